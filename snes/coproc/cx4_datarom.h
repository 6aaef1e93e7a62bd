// The CX4's data ROM: 1024 entries of 24-bit mathematical tables (reciprocals, square roots,
// sine, arcsine, tangent, cosine) computed from their closed forms, and the optional check of
// the tables against a dump the player keeps beside the program.
#pragma once

#include "runtime/base/types.h"

struct Cx4;

constexpr u32 kCx4DataRomEntries = 1024;
constexpr u32 kCx4DataRomFileBytes = 3072;

// Fills `out` with the 1024 table entries.
void cx4_synthesize_data_rom(u32 *out);
// Synthesises the data ROM, then compares it with the first dump found ($DROVANE_CX4_ROM,
// "cx4.rom", "cx4.data.rom", "firmware/cx4.rom", "cx4.rom" beside `rom_path`). 0 for a null
// record, else 1.
int cx4_load_firmware(Cx4 *c, const char *rom_path);
// Compares the data ROM with the dump at `path`, taking the file's entries where they differ.
// False when the file is missing or has the wrong size (the search goes on), true otherwise.
bool cx4_verify_data_rom(Cx4 *c, const char *path);
