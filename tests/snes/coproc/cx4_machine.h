// A CX4 cartridge on the test machine, programmed as the game's CPU does it: programs written
// into the cartridge ROM, parameters and results through the register window at $6000-$7FFF,
// the chip caught up on every access as the CPU's clock moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "snes/coproc/cx4.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

// Instruction words by their high byte and operand byte.
inline u16 cx4_op(u8 high, u8 low = 0) { return u16(high << 8 | low); }
constexpr u8 kCx4LdA = 0x60, kCx4LdMdr = 0x61, kCx4LdMar = 0x62, kCx4LdP = 0x63;
constexpr u8 kCx4StA = 0xE0, kCx4StMdr = 0xE1, kCx4Halt = 0xFC;
constexpr u8 kCx4Gpr0 = 0x60, kCx4Gpr1 = 0x61, kCx4Gpr14 = 0x6E, kCx4Gpr15 = 0x6F;
// Where the tests' programs live on the chip's bus: page n is 512 bytes from here.
constexpr u32 kCx4ProgramBase = 0x018000;

inline RomSpec cx4_rom_spec() {
  RomSpec s;
  s.map_mode = 0x20;
  s.chipset = 0xF3;
  s.maker = 0x33;
  s.subtype = 0x10;
  return s;
}

class Cx4Machine : public testing::Test {
 protected:
  Snes *snes = nullptr;
  Cx4 *chip = nullptr;

  void SetUp() override {
    testing::internal::CaptureStdout();  // the loader's line
    testing::internal::CaptureStderr();  // the data ROM's note
    snes = test_snes_build(make_rom_image(cx4_rom_spec()));
    fflush(stdout);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(snes, nullptr);
    chip = static_cast<Cx4 *>(snes->cart->cx4);
    ASSERT_NE(chip, nullptr);
    g_cpu.op_start_cycles = 1000;
    write24(0x7F49, kCx4ProgramBase);
    w(0x7F51, 1);  // no IRQ unless a test asks for it
  }
  void TearDown() override { test_machine_teardown(); }

  // One CPU access a few master cycles after the last.
  void w(u16 address, u8 value, u8 bank = 0x00) {
    g_cpu.op_start_cycles += 6;
    bus_write8(&g_cpu, bank, address, value);
  }
  u8 r(u16 address, u8 bank = 0x00) {
    g_cpu.op_start_cycles += 6;
    return bus_read8(&g_cpu, bank, address);
  }
  void write24(u16 address, u32 v) {
    for (int k = 0; k < 3; k++) w(u16(address + k), u8(v >> (8 * k)));
  }
  u32 read24(u16 address) {
    u32 v = 0;
    for (int k = 0; k < 3; k++) v |= u32(r(u16(address + k))) << (8 * k);
    return v;
  }
  void set_gpr(int n, u32 v) { write24(u16(0x7F80 + 3 * n), v); }
  u32 gpr(int n) { return read24(u16(0x7F80 + 3 * n)); }

  // Puts a program into the cartridge ROM at `page` of the program base (LoROM banks $01-).
  void put(u16 page, const std::vector<u16> &words, u32 first = 0) {
    u32 bus = kCx4ProgramBase + page * 512u + first * 2;
    for (u16 word : words) {
      for (int k = 0; k < 2; k++, bus++) {
        const u32 offset = (bus >> 16 & 0x7F) << 15 | (bus & 0x7FFF);
        snes->cart->rom[offset] = u8(word >> (8 * k));
      }
    }
  }
  // Starts the chip at `page`:`pc` and polls the status until it has halted; the number of
  // polls, or -1 when it never halts.
  int run(u16 page, u8 pc = 0, int max_polls = 20000) {
    w(0x7F4D, u8(page));
    w(0x7F4E, u8(page >> 8));
    w(0x7F4F, pc);
    return wait_halted(max_polls);
  }
  int wait_halted(int max_polls = 20000) {
    for (int polls = 1; polls <= max_polls; polls++) {
      g_cpu.op_start_cycles += 200;
      if (!(r(0x7F5E) & 0x40)) return polls;
    }
    return -1;
  }
};
