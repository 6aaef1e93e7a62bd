// The two controller ports with an optional four-player multitap on either: up to eight seats,
// the strobe and serial read-out of $4016/$4017, the auto-joypad read and its result registers,
// and the select lines that WRIO drives and RDIO reads back.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct StateStream;

// 58 bytes; the raw block is also its state chunk.
struct JoyPorts {
  u16 seat_pads[8];
  u8 seat_connected[8];
  u8 multitap[2];
  u8 select_line[2];
  u16 latched[8];
  u8 shift_count[4];   // port 1 (select 1 or no tap), port 1 select 0, then port 2 likewise
  u16 auto_result[4];
  u8 auto_valid;
  u8 zero;
};
static_assert(sizeof(JoyPorts) == 58, "the controller-port block is a state-file layout");

extern JoyPorts g_joy_ports;

// Button bits of a pad word (serial order, bit 0 first).
enum : u16 {
  kPadB = 1u << 0, kPadY = 1u << 1, kPadSelect = 1u << 2, kPadStart = 1u << 3,
  kPadUp = 1u << 4, kPadDown = 1u << 5, kPadLeft = 1u << 6, kPadRight = 1u << 7,
  kPadA = 1u << 8, kPadX = 1u << 9, kPadL = 1u << 10, kPadR = 1u << 11,
};

void joy_set_pad(int seat, u16 word);
void joy_set_multitap(int port, bool on);
bool joy_multitap_on_port(int port);
int joy_seat_count();
void joy_reset();

void joy_write_strobe(Snes *snes, u8 value);
u8 joy_read_serial(Snes *snes, int port);
void joy_write_wrio(Snes *snes, u8 value);
u8 joy_read_rdio();
void joy_auto_read(Snes *snes);
u8 joy_read_auto_result(Snes *snes, u16 address);

int joy_seat_for_line(int port, int line);
u8 joy_read_bit(Snes *snes, int port, int line, u8 count);
// One byte of the word bit-reversed over 16 bits (B lands in bit 15): the high byte when `high`.
u8 joy_bit_reverse(u16 word, bool high);

void joy_save_load(StateStream *s);
