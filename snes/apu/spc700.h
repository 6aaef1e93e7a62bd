// The SPC700, the audio unit's 8-bit processor: an instruction-at-a-time interpreter whose
// every memory access goes through the APU board, and which reports the APU cycles each
// instruction takes. Halts for good on SLEEP and STOP.
#pragma once

#include "runtime/base/types.h"

struct Apu;
struct StateStream;

struct Spc700 {
  Apu *apu;  // the board whose bus it uses; not owned
  u8 a, x, y;
  u8 sp;     // the stack lives at $0100 + sp
  u16 pc;
  u8 c, z, v, n, i, h, p, b;  // one byte per flag, 0 or 1; p selects the direct page
  u8 halted;
  u8 cycles;  // cycles of the instruction now running
};

// Base cycle counts; a taken conditional branch adds 2.
extern const u8 kSpcCycles[256];

Spc700 *spc_new(Apu *apu);
void spc_free(Spc700 *spc);
void spc_reset(Spc700 *spc);
// Runs one instruction and returns its cycles (1 without running anything when halted).
u8 spc_run_opcode(Spc700 *spc);
// Runs instructions until at least `budget` cycles have passed and returns their cycles (the
// last may end past the budget). Each adds its cycles to the board's timer debt, so a timer
// register read inside the run sees the time the instruction starts at. A loop that only
// waits on an input port is run on in whole turns up to `port_wait_limit` (>= budget): the
// cycles before the next port write, when nothing else can change what it reads.
u32 spc_run_batch(Spc700 *spc, u32 budget, u32 port_wait_limit);
void spc_do_opcode(Spc700 *spc, u8 opcode);
void spc_save_load(Spc700 *spc, StateStream *s);

// PSW packing: N V P B H I Z C from bit 7 down.
u8 spc_get_psw(const Spc700 *spc);
void spc_set_psw(Spc700 *spc, u8 psw);
