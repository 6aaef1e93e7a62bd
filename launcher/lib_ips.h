// Page library: the IPS / IPS32 patch applier and the MSU-1 patched copy of the chosen ROM,
// written beside it (the chosen ROM itself is never changed).
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

struct LauncherContext;

// Applies an IPS ("PATCH" ... "EOF") or IPS32 ("IPS32" ... "EEOF") patch to a copy of the
// source. True hands over a new malloc'd image (the caller frees it) and its size; false leaves
// both outputs untouched. A record that reaches past kLauncherIpsMaxImage is refused.
bool launcher_ips_apply(const u8 *source, size_t source_size, const u8 *patch, size_t patch_size, u8 **out,
                        size_t *out_size);
// The largest image a patch may produce: the largest cartridge image the machine loads.
extern const size_t kLauncherIpsMaxImage;

// Writes "<folder><name>.msu1<.ext>" from the chosen ROM and the context's patch, then chooses
// it. Only while the patch offer is open.
void launcher_write_msu1_patched_rom(LauncherContext *ctx);
