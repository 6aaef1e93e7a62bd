/*
 * Turns one button word per seat into what a game reads from the controller ports, either bit by
 * bit or as ready-made words. A strobe or an auto-read copies the words into a latch; with the
 * strobe low, serial reads shift through that latch by counters, so later button changes wait for
 * the next latch. State sits in g_joy_ports, while Snes holds the strobe level and a copy of the
 * first two seats' latch and counters. With no multitap the pad words come from Snes.
 */
#include "snes/joy.h"

#include <cstring>

#include "runtime/base/state_stream.h"
#include "snes/snes.h"

JoyPorts g_joy_ports;

namespace {

bool no_multitap() { return !g_joy_ports.multitap[0] && !g_joy_ports.multitap[1]; }

// First seat of a port: port 2 follows port 1's one or four seats.
int port_base(int port) { return port == 0 ? 0 : (g_joy_ports.multitap[0] ? 4 : 1); }

// The counter that serves the port's current select state.
int counter_index(int port) {
  // Port index 1 with a tap and select 0 uses counter 3; without a tap the select line is ignored
  // and counter 2 serves.
  const bool low_half = g_joy_ports.multitap[port] && !g_joy_ports.select_line[port];
  return port * 2 + (low_half ? 1 : 0);
}

void latch(Snes *snes) {
  JoyPorts &j = g_joy_ports;
  // Without a tap this overwrites seats 0 and 1, so words given to joy_set_pad for them do not
  // last.
  if (no_multitap()) {
    j.seat_pads[0] = snes->pad1 & 0xFFF;
    j.seat_pads[1] = snes->pad2 & 0xFFF;
  }
  memcpy(j.latched, j.seat_pads, sizeof j.latched);
  memset(j.shift_count, 0, sizeof j.shift_count);
  snes->port_latched[0] = j.latched[0];
  snes->port_latched[1] = j.latched[1];
  snes->port_serial_count[0] = 0;
  snes->port_serial_count[1] = 0;
}

// The first serial bit becomes the top bit: B and Start, 0x0009, give 0x9000.
u16 reverse16(u16 w) {
  u16 r = 0;
  for (int i = 0; i < 16; i++) r = u16(r | (((w >> i) & 1) << (15 - i)));
  return r;
}

}  // namespace

void joy_set_pad(int seat, u16 word) {
  if (seat < 0 || seat > 7) return;
  g_joy_ports.seat_pads[seat] = word & 0xFFF;
}

int joy_seat_count() {
  return 2 + (g_joy_ports.multitap[0] ? 3 : 0) + (g_joy_ports.multitap[1] ? 3 : 0);
}

void joy_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  if (g_joy_ports.multitap[port] == u8(on)) return;
  g_joy_ports.multitap[port] = u8(on);
  const int count = joy_seat_count();
  for (int i = 0; i < count; i++) g_joy_ports.seat_connected[i] = 1;
}

bool joy_multitap_on_port(int port) { return port >= 0 && port <= 1 && g_joy_ports.multitap[port]; }

void joy_reset() {
  // Only the multitap flags outlive a reset; the seat flags are set again from them.
  const u8 tap0 = g_joy_ports.multitap[0], tap1 = g_joy_ports.multitap[1];
  memset(&g_joy_ports, 0, sizeof g_joy_ports);
  g_joy_ports.multitap[0] = tap0;
  g_joy_ports.multitap[1] = tap1;
  const int count = joy_seat_count();
  for (int i = 0; i < count; i++) g_joy_ports.seat_connected[i] = 1;
}

void joy_write_strobe(Snes *snes, u8 value) {
  const u8 bit = value & 1;
  // Every write of 1 latches, and so does the fall to 0. A 0 after a 0 does not, so a read-out in
  // progress keeps its place.
  if (bit == 1 || bit != snes->port_strobe) latch(snes);
  snes->port_strobe = bit;
}

int joy_seat_for_line(int port, int line) {
  if (port < 0 || port > 1) return -1;
  if (g_joy_ports.multitap[port]) return port_base(port) + line + (g_joy_ports.select_line[port] ? 0 : 2);
  if (line != 0) return -1;
  return port_base(port);
}

u8 joy_read_bit(Snes *snes, int port, int line, u8 count) {
  const int seat = joy_seat_for_line(port, line);
  if (seat < 0) return 0;
  if (snes->port_strobe) {
    if (g_joy_ports.multitap[port]) return u8(line);  // the multitap's presence signal
    // While the strobe is high the first button is read live, not from the latch.
    if (no_multitap()) return u8((seat == 0 ? snes->pad1 : snes->pad2) & 1);
    return u8(g_joy_ports.seat_pads[seat] & 1);
  }
  if (count <= 15) return u8((g_joy_ports.latched[seat] >> count) & 1);
  // The seventeenth bit tells whether the seat is connected; after it the line stays at 1.
  if (count == 16 && g_joy_ports.multitap[port]) return g_joy_ports.seat_connected[seat];
  return 1;
}

u8 joy_read_serial(Snes *snes, int port) {
  if (port < 0 || port > 1) return 1;
  const int idx = counter_index(port);
  const u8 count = g_joy_ports.shift_count[idx];
  const u8 value = u8(joy_read_bit(snes, port, 0, count) | (joy_read_bit(snes, port, 1, count) << 1));
  // Both data lines share one count. It stops at 255, since wrapping to 0 would send the buttons
  // again.
  if (!snes->port_strobe) {
    if (g_joy_ports.shift_count[idx] < 255) g_joy_ports.shift_count[idx]++;
    if (!g_joy_ports.multitap[port] && snes->port_serial_count[port] < 16) snes->port_serial_count[port]++;
  }
  return value;
}

void joy_write_wrio(Snes *, u8 value) {
  g_joy_ports.select_line[0] = (value >> 6) & 1;
  g_joy_ports.select_line[1] = (value >> 7) & 1;
}

u8 joy_read_rdio() { return u8((g_joy_ports.select_line[0] << 6) | (g_joy_ports.select_line[1] << 7)); }

u8 joy_bit_reverse(u16 word, bool high) {
  const u16 r = reverse16(word);
  return high ? u8(r >> 8) : u8(r);
}

void joy_auto_read(Snes *snes) {
  JoyPorts &j = g_joy_ports;
  latch(snes);
  for (int p = 0; p < 2; p++) {
    const int half = j.select_line[p] ? 0 : 2;
    if (j.multitap[p]) {
      const int base = port_base(p);
      j.auto_result[p] = reverse16(j.latched[base + half]);
      j.auto_result[p + 2] = reverse16(j.latched[base + 1 + half]);
    } else {
      j.auto_result[p] = reverse16(j.latched[port_base(p)]);
      j.auto_result[p + 2] = 0;
    }
    // The auto-read has used up 16 bits, so serial reads go on at the seventeenth. With a tap, the
    // other select half stays at 0.
    j.shift_count[counter_index(p)] = 16;
  }
  snes->port_serial_count[0] = 16;
  snes->port_serial_count[1] = 16;
  j.auto_valid = 1;
}

u8 joy_read_auto_result(Snes *snes, u16 address) {
  const int i = address - 0x4218;
  if (i < 0 || i > 7) return 0;
  const bool high = i & 1;
  if (no_multitap()) {
    // Without a tap the answer follows the current pad words and does not depend on auto_valid.
    if (i < 2) return joy_bit_reverse(snes->pad1, high);
    if (i < 4) return joy_bit_reverse(snes->pad2, high);
    return 0;
  }
  if (!g_joy_ports.auto_valid) return 0;
  const u16 w = g_joy_ports.auto_result[i / 2];
  return high ? u8(w >> 8) : u8(w);
}

void joy_save_load(StateStream *s) {
  s->io(s, &g_joy_ports, sizeof g_joy_ports);
  if (!state_stream_fills(s)) return;
  // Flags read from an image choose seats and bits; keep them 0 or 1.
  JoyPorts &j = g_joy_ports;
  for (u8 &c : j.seat_connected) c = c != 0;
  for (int p = 0; p < 2; p++) {
    j.multitap[p] = j.multitap[p] != 0;
    j.select_line[p] = j.select_line[p] != 0;
  }
  j.auto_valid = j.auto_valid != 0;
}
