// The DSP-1 of cartridge types 5 and 6: a uPD77C25 run instruction by instruction from the
// player's 8 KiB firmware image, its data and status ports for the S-CPU, the clock that
// follows the CPU's time, and its state section. It fills the DSP-1 entries of the
// coprocessor links when it is built into the program.
#pragma once

#include "runtime/base/types.h"

struct Cart;
struct StateStream;

constexpr u32 kDsp1FirmwareBytes = 8192;
constexpr u32 kDsp1RegisterBytes = 76;
constexpr u32 kDsp1StateBytes = 716;

struct Dsp1Regs {
  u16 stack[16];
  u16 pc;    // 11 bits
  u16 rp;    // 10 bits
  u16 dp;    // 8 bits
  u8 sp;     // 4 bits
  u16 si, so, k, l, m, n, a, b, tr, trb, dr;
  u8 p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;
  u8 siack, soack;
};

struct Dsp1Flags {
  u8 ov0, ov1, z, c, s0, s1;
};

struct Dsp1Trace {
  u64 start_cycle;
  u8 command;
  u16 stage;
  u16 inputs[7];
  u8 input_count;
};

struct Dsp1 {
  u32 program_rom[2048];
  u16 data_rom[1024];
  u16 data_ram[256];
  Dsp1Regs r;
  Dsp1Flags fa, fb;
  u32 firmware_loaded;
  u32 missing_count;
  u32 running;
  u64 last_master;
  u32 remainder;   // of the clock conversion, in 1/21,477,272 cycle
  i64 budget;      // DSP cycles still to run
  u64 cycle_count;
  Dsp1Trace trace;
  u8 reserved[104];
  const Cart *cart;  // whose clock the chip follows across resets and loads (not owned)
};

Dsp1 *dsp1_new();
void dsp1_free(Dsp1 *d);
// Prints the implementation line and looks for the firmware; 1 when one was loaded.
int dsp1_init(Dsp1 *d, const char *rom_path);
// 1 when the file is an 8 KiB image and was loaded; the reason goes to stderr otherwise.
int dsp1_load_firmware_file(Dsp1 *d, const char *path);
// Fills both ROMs from an 8 KiB image in the order its first bytes show; returns the order's
// name ("little-endian" or "reversed").
const char *dsp1_parse_firmware(Dsp1 *d, const u8 *image);
bool dsp1_firmware_little_endian(const u8 *image);
void dsp1_reset(Dsp1 *d);
void dsp1_run(Dsp1 *d, u64 master_time);
u8 dsp1_read(Dsp1 *d, int select);          // 0 DR, 1 SR
void dsp1_write(Dsp1 *d, int select, u8 value);
u16 dsp1_status(const Dsp1 *d);
void dsp1_serialize(Dsp1 *d, StateStream *s);

// Fills the DSP-1 entries of the coprocessor links (done at start-up; tests call it again).
extern "C" void dsp1_install_links();
