// The SPC700, the audio unit's 8-bit processor: an instruction-at-a-time interpreter whose
// every memory access goes through the APU board, and which reports the APU cycles each
// instruction takes. Halts for good on SLEEP and STOP.
#pragma once

#include "runtime/base/types.h"

struct Apu;
struct StateStream;

// The wait loop last seen going round: a read-only test of one byte and a conditional branch
// taken back to it. While the core stands in it with the registers, the code and the byte under
// test as they were then, each turn repeats that one, so a later batch runs on without running
// it. Not part of the saved state: a reset, a load or any other instruction forgets it, and an
// input-port write (the board's input_epoch) ends a wait on a port.
struct SpcWait {
  u8 valid;
  u8 on_port;
  u16 test_at, branch_at;
  u16 address;                    // the byte the test reads
  u8 value;                       // what it read
  u8 test_cycles, branch_cycles;  // the branch's in its taken form
  u8 code_len;
  u8 code[5];                     // the test and the branch
  u32 registers;                  // a, x, y and sp as the turn left them
  u64 flags;                      // c to b, likewise
  u32 epoch;
};

struct Spc700 {
  Apu *apu;  // the board whose bus it uses; not owned
  u8 a, x, y;
  u8 sp;     // the stack lives at $0100 + sp; a to sp and c to b are compared as one each
  u16 pc;
  u8 c, z, v, n, i, h, p, b;  // one byte per flag, 0 or 1; p selects the direct page
  u8 halted;
  u8 cycles;  // cycles of the instruction now running
  SpcWait wait;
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
// cycles before the next port write, when nothing else can change what it reads. A wait seen
// in an earlier batch is run on from its first cycle.
u32 spc_run_batch(Spc700 *spc, u32 budget, u32 port_wait_limit);
void spc_do_opcode(Spc700 *spc, u8 opcode);
void spc_save_load(Spc700 *spc, StateStream *s);

// PSW packing: N V P B H I Z C from bit 7 down.
u8 spc_get_psw(const Spc700 *spc);
void spc_set_psw(Spc700 *spc, u8 psw);
