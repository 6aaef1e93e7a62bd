// Cost of the running code's bus accesses (work RAM, ROM, I/O) and of catching the machine
// clock up after a typical instruction.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/startup.h"
#include "snes/bus.h"
#include "snes/snes.h"

namespace {

// A 1 MiB LoROM image with a header the loader accepts.
std::vector<u8> bench_image() {
  // The image starts as a repeating byte pattern, and only the header, the reset vector and the
  // first opcode are then set on top of it.
  std::vector<u8> img(1 << 20);
  for (size_t i = 0; i < img.size(); i++) img[i] = u8(i * 31);
  u8 *h = img.data() + 0x7FC0;
  for (int i = 0; i < 21; i++) h[i] = ' ';
  // The header sits at image $7FC0, so h[21] is the map mode ($20, LoROM) and h[23] the size code:
  // $0A means 1 KiB << 10, the 1 MiB allocated above.
  h[21] = 0x20;
  h[23] = 0x0A;
  // Complement $FFFF and checksum $0000 XOR to $FFFF, as a header's pair should.
  h[28] = 0xFF;
  h[29] = 0xFF;
  h[30] = 0x00;
  h[31] = 0x00;
  // Reset vector $8000, low byte first; in LoROM that is image offset 0, where the SEI opcode
  // goes.
  h[60] = 0x00;
  h[61] = 0x80;
  img[0] = 0x78;
  return img;
}

// Boots the machine on the first call and does nothing later, so the benchmarks share one machine
// and its clocks carry over from one to the next.
void machine() {
  static bool built;
  if (built) return;
  built = true;
  const std::vector<u8> img = bench_image();
  SnesInit(img.data(), int(img.size()));
}

void BM_Read8Wram(benchmark::State &state) {
  machine();
  u16 a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read8(&g_cpu, 0x7E, a));
    // The odd stride reaches all 65536 offsets of the bank before one repeats; the cast wraps
    // $FFFF to $0000.
    a = u16(a + 97);
  }
}
BENCHMARK(BM_Read8Wram);

void BM_Read8WramLowMirror(benchmark::State &state) {
  machine();
  u16 a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read8(&g_cpu, 0x00, a));
    // The mask keeps the address in the first 8 KiB of bank 0, the part that mirrors work RAM.
    a = u16((a + 97) & 0x1FFF);
  }
}
BENCHMARK(BM_Read8WramLowMirror);

void BM_Read16Wram(benchmark::State &state) {
  machine();
  u16 a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read16(&g_cpu, 0x7E, a));
    // An even stride from 0 keeps the address even, so the highest word read is at $FFFE and none
    // straddles the bank's end.
    a = u16(a + 98);
  }
}
BENCHMARK(BM_Read16Wram);

void BM_Write8Wram(benchmark::State &state) {
  machine();
  u16 a = 0;
  for (auto _ : state) {
    bus_write8(&g_cpu, 0x7E, a, u8(a));
    a = u16(a + 97);
  }
}
BENCHMARK(BM_Write8Wram);

void BM_Read8Rom(benchmark::State &state) {
  machine();
  u16 a = 0x8000;
  u8 bank = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read8(&g_cpu, bank, a));
    // Setting bit 15 after the wrap keeps the address in the ROM half of the bank: $FFF0 + 97
    // wraps to $0051 and becomes $8051.
    a = u16((a + 97) | 0x8000);
    // 32 banks of 32 KiB span the whole 1 MiB image.
    bank = u8((bank + 1) & 0x1F);
  }
}
BENCHMARK(BM_Read8Rom);

void BM_Read16Rom(benchmark::State &state) {
  machine();
  u16 a = 0x8000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read16(&g_cpu, 0x80, a));
    a = u16((a + 98) | 0x8000);
  }
}
BENCHMARK(BM_Read16Rom);

void BM_Read8IoMultiplier(benchmark::State &state) {
  machine();
  for (auto _ : state) benchmark::DoNotOptimize(bus_read8(&g_cpu, 0x00, 0x4216));
}
BENCHMARK(BM_Read8IoMultiplier);

void BM_Write8IoMultiplier(benchmark::State &state) {
  machine();
  u8 v = 0;
  for (auto _ : state) {
    // Writing $4203 starts a multiplication, so guest time moves on between writes instead of
    // piling them all up at one instant.
    g_cpu.master_cycles += 24;
    bus_write8(&g_cpu, 0x00, 0x4203, v++);
  }
}
BENCHMARK(BM_Write8IoMultiplier);

void BM_Read8IoHvbjoy(benchmark::State &state) {
  machine();
  for (auto _ : state) benchmark::DoNotOptimize(bus_read8(&g_cpu, 0x00, 0x4212));
}
BENCHMARK(BM_Read8IoHvbjoy);

// A typical instruction takes three or four accesses, 24-32 master cycles.
void BM_CatchUpAfterInstruction(benchmark::State &state) {
  machine();
  Snes *s = g_snes;
  // Start from the machine's present clock, which earlier benchmarks may have advanced, so that
  // each target lies ahead of it.
  u64 t = s->master_clock;
  for (auto _ : state) {
    t += 28;
    snes_catchup(s, t);
  }
  benchmark::DoNotOptimize(s->hpos);
}
BENCHMARK(BM_CatchUpAfterInstruction);

void BM_CatchUpWholeFrame(benchmark::State &state) {
  machine();
  Snes *s = g_snes;
  u64 t = s->master_clock;
  for (auto _ : state) {
    t += kSnesFrameCycles;
    snes_catchup(s, t);
  }
}
BENCHMARK(BM_CatchUpWholeFrame);

}  // namespace
