// The machine state image: one walk over every part of the console (CPU register record, audio
// unit, DMA, PPU, cartridge, timing, work RAM, ports, controller block) that saves or loads by the
// stream's direction, and the process-wide format version that gates chunks added over time.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct StateStream;

constexpr u32 kSnesStateVersion = 10;
constexpr u32 kSnesTimingBytes = 96;
constexpr u32 kSnesLegacyTimingBytes = 40;

// Saves or loads the whole machine. Failures (short transfers, values no machine can hold) end
// up in the stream's failure flag; every chunk is still visited.
void snes_save_load(Snes *snes, StateStream *s);

u32 snes_get_state_version();
// 0 means the current version.
void snes_set_state_version(u32 version);
