// Controller ports: serial read-out, multitap seats and presence, auto-joypad results, the
// select lines and the state block.
#include <gtest/gtest.h>

#include "runtime/base/state_stream.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

class Joy : public testing::Test {
 protected:
  void SetUp() override { snes = test_snes_build(make_rom_image(RomSpec{})); }
  void TearDown() override { test_machine_teardown(); }
  void strobe() {
    bus_write8(&g_cpu, 0x00, 0x4016, 1);
    bus_write8(&g_cpu, 0x00, 0x4016, 0);
  }
  u8 read(int port) { return bus_read8(&g_cpu, 0x00, u16(0x4016 + port)); }
  Snes *snes = nullptr;
};

TEST_F(Joy, SerialReadShiftsButtonsInWireOrder) {
  snes->pad1 = kPadB | kPadSelect | kPadDown | kPadA | kPadR;
  strobe();
  const u8 want[16] = {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(read(0) & 1, want[i]) << "bit " << i;
  EXPECT_EQ(read(0), 1);  // seventeenth and later reads return 1
  EXPECT_EQ(read(0), 1);
  EXPECT_EQ(snes->port_serial_count[0], 16);
  EXPECT_EQ(read(1), 0);  // pad 2 empty, bit 0 first
}

TEST_F(Joy, StrobeHighReadsTheLiveButton) {
  bus_write8(&g_cpu, 0x00, 0x4016, 1);
  snes->pad1 = kPadB;
  EXPECT_EQ(read(0), 1);
  snes->pad1 = 0;
  EXPECT_EQ(read(0), 0);
}

TEST_F(Joy, SeatCountsAndPadWords) {
  EXPECT_EQ(joy_seat_count(), 2);
  joy_set_multitap(1, true);
  EXPECT_EQ(joy_seat_count(), 5);
  joy_set_multitap(1, false);
  joy_set_multitap(0, true);
  EXPECT_EQ(joy_seat_count(), 5);
  joy_set_multitap(1, true);
  EXPECT_EQ(joy_seat_count(), 8);
  EXPECT_TRUE(joy_multitap_on_port(0));
  EXPECT_FALSE(joy_multitap_on_port(2));
  joy_set_pad(3, 0xFFFF);
  EXPECT_EQ(g_joy_ports.seat_pads[3], 0xFFF);
  joy_set_pad(8, 1);  // ignored
}

TEST_F(Joy, SeatsOfDataLines) {
  struct Row {
    bool tap0, tap1;
    u8 wrio;
    int port, line, seat;
  };
  const Row rows[] = {
      {false, false, 0xC0, 0, 0, 0}, {false, false, 0xC0, 1, 0, 1}, {false, false, 0xC0, 0, 1, -1},
      {false, true, 0xC0, 1, 0, 1},  {false, true, 0xC0, 1, 1, 2},  {false, true, 0x40, 1, 0, 3},
      {false, true, 0x40, 1, 1, 4},  {true, false, 0xC0, 1, 0, 4},  {true, true, 0x00, 1, 1, 7},
      {true, true, 0x00, 0, 0, 2},   {true, true, 0xC0, 2, 0, -1},
  };
  for (const Row &r : rows) {
    joy_set_multitap(0, r.tap0);
    joy_set_multitap(1, r.tap1);
    joy_write_wrio(snes, r.wrio);
    EXPECT_EQ(joy_seat_for_line(r.port, r.line), r.seat) << r.tap0 << r.tap1 << " port " << r.port << " line " << r.line;
  }
}

TEST_F(Joy, MultitapPresenceAndConnectedSeats) {
  joy_set_multitap(1, true);
  bus_write8(&g_cpu, 0x00, 0x4201, 0x80);  // port 2 select line 1
  bus_write8(&g_cpu, 0x00, 0x4016, 1);
  EXPECT_EQ(read(1), 2);  // line 2 high while strobed: a multitap is there
  bus_write8(&g_cpu, 0x00, 0x4016, 0);
  for (int i = 0; i < 16; i++) read(1);
  EXPECT_EQ(read(1) & 1, g_joy_ports.seat_connected[1]);
  EXPECT_EQ(read(1), 3);
}

TEST_F(Joy, MultitapSerialSeatsFollowTheSelectLine) {
  joy_set_multitap(1, true);
  joy_set_pad(1, kPadB);
  joy_set_pad(2, kPadY);
  joy_set_pad(3, kPadSelect);
  joy_set_pad(4, kPadStart);
  bus_write8(&g_cpu, 0x00, 0x4201, 0x80);
  strobe();
  EXPECT_EQ(read(1), 1);  // seat 1 on line 1: B
  EXPECT_EQ(read(1), 2);  // seat 2 on line 2: Y
  bus_write8(&g_cpu, 0x00, 0x4201, 0x00);
  EXPECT_EQ(read(1), 0);  // seats 3 and 4 have their own counter, still at bit 0
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(read(1), 1);  // seat 3: Select in bit 2
  EXPECT_EQ(read(1), 2);  // seat 4: Start in bit 3
}

TEST_F(Joy, AutoResultsWithAndWithoutMultitap) {
  snes->pad1 = kPadB;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x4219), 0x80);  // follows pad1 without an auto read
  joy_set_multitap(0, true);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x4219), 0x00);  // a multitap reads 0 until the first read
  joy_set_pad(0, kPadA);
  joy_set_pad(1, kPadX);
  joy_set_pad(4, kPadL);
  bus_write8(&g_cpu, 0x00, 0x4201, 0xC0);
  joy_auto_read(snes);
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x4218), 0x80);  // JOY1 seat 0: A
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x421C), 0x40);  // JOY3 seat 1: X
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x421A), 0x20);  // JOY2 seat 4: L
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x421E), 0x00);  // JOY4: port 2 has no multitap
  EXPECT_EQ(joy_bit_reverse(kPadB, true), 0x80);
  EXPECT_EQ(joy_bit_reverse(kPadR, false), 0x10);
}

TEST_F(Joy, StateBlockRoundTrips) {
  joy_set_multitap(0, true);
  joy_set_pad(6, 0x0ABC);
  u8 image[58];
  StateStream out = state_stream_open_mem(image, sizeof image, true);
  joy_save_load(&out);
  joy_set_pad(6, 0);
  StateStream in = state_stream_open_mem(image, sizeof image, false);
  joy_save_load(&in);
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(g_joy_ports.seat_pads[6], 0x0ABC);
  joy_reset();
  EXPECT_EQ(g_joy_ports.multitap[0], 1);  // the reset keeps the multitaps
  EXPECT_EQ(g_joy_ports.seat_pads[6], 0);
  EXPECT_EQ(g_joy_ports.seat_connected[4], 1);
  EXPECT_EQ(g_joy_ports.seat_connected[5], 0);
}

}  // namespace
