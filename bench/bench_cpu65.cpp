// Throughput of the 65816 interpreter core on a realistic mix (loops, 16-bit arithmetic,
// indexed loads and stores, calls) over a flat RAM bus through the callbacks. Reports
// millions of instructions per second and nanoseconds per instruction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/base/cpu65.h"

namespace {

struct Ram {
  std::vector<u8> mem = std::vector<u8>(1u << 24);
};

u8 ram_read8(void *ctx, u32 a) { return static_cast<Ram *>(ctx)->mem[a]; }
void ram_write8(void *ctx, u32 a, u8 v) { static_cast<Ram *>(ctx)->mem[a] = v; }
bool ram_read16(void *ctx, u32 lo, u32 hi, u16 *out) {
  const u8 *m = static_cast<Ram *>(ctx)->mem.data();
  *out = u16(m[lo] | (m[hi] << 8));
  return true;
}
bool ram_write16(void *ctx, u32 lo, u32 hi, u16 v, bool) {
  u8 *m = static_cast<Ram *>(ctx)->mem.data();
  m[lo] = u8(v);
  m[hi] = u8(v >> 8);
  return true;
}

void put(Ram &ram, u32 at, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) ram.mem[at++] = b;
}

// main: three calls in an endless loop. A word sum over a table (long,X), a shift-and-add
// multiply reached through JSL, and an 8-bit copy through a direct-page pointer ((d),Y).
void load_program(Ram &ram) {
  put(ram, 0x00FFFC, {0x00, 0x80});
  put(ram, 0x008000, {0x18, 0xFB, 0xC2, 0x30,  // clc, xce, rep #$30
                      0xA2, 0xFF, 0x01, 0x9A,  // ldx #$01FF, txs
                      0xA9, 0x00, 0x00, 0x5B,  // lda #0, tcd
                      0x20, 0x00, 0x90,        // main: jsr sum_table
                      0x22, 0x00, 0x80, 0x01,  // jsl multiply
                      0x20, 0x00, 0xB0,        // jsr copy_bytes
                      0x80, 0xF4});            // bra main
  put(ram, 0x009000, {0xA2, 0x00, 0x00,        // sum_table: ldx #0
                      0xA9, 0x00, 0x00, 0x18,  // lda #0, clc
                      0x7F, 0x00, 0x10, 0x7E,  // adc $7E1000,x
                      0xE8, 0xE8,              // inx, inx
                      0xE0, 0x80, 0x00,        // cpx #$0080
                      0xD0, 0xF5,              // bne
                      0x85, 0x20, 0x60});      // sta $20, rts
  put(ram, 0x018000, {0xA5, 0x20, 0x85, 0x00,  // multiply: lda $20, sta $00
                      0xA9, 0x39, 0x30, 0x85, 0x02,  // lda #$3039, sta $02
                      0x64, 0x04, 0x64, 0x06,  // stz $04, stz $06
                      0xA2, 0x10, 0x00,        // ldx #16
                      0x46, 0x02, 0x90, 0x07,  // next: lsr $02, bcc shift
                      0x18, 0xA5, 0x06, 0x65, 0x00, 0x85, 0x06,  // clc, lda $06, adc $00, sta $06
                      0x66, 0x06, 0x66, 0x04,  // shift: ror $06, ror $04
                      0xCA, 0xD0, 0xEE,        // dex, bne next
                      0x6B});                  // rtl
  put(ram, 0x00B000, {0xE2, 0x20,              // copy_bytes: sep #$20
                      0xA0, 0x00, 0x00,        // ldy #0
                      0xB1, 0x30, 0x49, 0x5A,  // loop: lda ($30),y, eor #$5A
                      0x99, 0x00, 0x20,        // sta $2000,y
                      0xC8, 0xC0, 0x20, 0x00,  // iny, cpy #$0020
                      0xD0, 0xF3,              // bne loop
                      0xC2, 0x20, 0xE6, 0x40,  // rep #$20, inc $40
                      0x60});                  // rts
  put(ram, 0x000030, {0x00, 0x10});            // the copy's source pointer
  for (u32 k = 0; k < 128; k++) ram.mem[0x7E1000 + k] = u8(k * 37);
}

void run(benchmark::State &state, bool fast_paths) {
  static Ram ram;
  load_program(ram);
  Cpu65 core{};
  core.ctx = &ram;
  core.read8 = ram_read8;
  core.write8 = ram_write8;
  if (fast_paths) {
    core.read16 = ram_read16;
    core.write16 = ram_write16;
  }
  cpu65_reset(&core);
  constexpr int kStepsPerRound = 1 << 20;
  u64 instructions = 0, cycles = 0, elapsed = 0;
  for (auto _ : state) {
    u64 start = now_ns();
    for (int n = 0; n < kStepsPerRound; n++) cycles += runOpcode(&core);
    elapsed += now_ns() - start;
    instructions += kStepsPerRound;
  }
  benchmark::DoNotOptimize(cycles);
  state.counters["MIPS"] = double(instructions) * 1e3 / double(elapsed);
  state.counters["ns_per_instr"] = double(elapsed) / double(instructions);
  state.counters["cycles_per_instr"] = double(cycles) / double(instructions);
}

void BM_Cpu65Mix(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_Cpu65Mix)->Unit(benchmark::kMillisecond);

void BM_Cpu65MixBytePath(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_Cpu65MixBytePath)->Unit(benchmark::kMillisecond);

}  // namespace
