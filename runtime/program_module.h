// Generated program modules: the registry, dispatch lookups by address and M/X (with the ROM
// mirror), the RAM guards that keep work-RAM bodies honest with their fallback counters, the
// coverage capture's fallback reasons, and the registry of runtime variants the mod system fills.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

struct CpuState;

// A compiled body: 0 = returned to its caller; kBodyYieldSentinel = yield to the bridge.
using CompiledBody = int (*)(CpuState *cpu);
constexpr int kBodyYieldSentinel = 0x40000000;

struct DispatchEntry {
  u32 address;              // 24-bit guest address
  CompiledBody bodies[4];   // indexed by (M << 1) | X
  u8 skip;                  // bytes the bridge adds to the return PC after the body returns 0
};

struct RamGuard {
  u32 address;
  u32 length;
  u32 hash;                 // FNV-1a of the bytes as compiled
};

struct ProgramModule {
  const char *id;
  const char *reserved;
  const DispatchEntry *dispatch;   // sorted by address
  u32 dispatch_count;
  const RamGuard *guards;          // sorted by address
  u32 guard_count;
  u32 rom_size;
  u8 rom_sha256[32];
  const char *program_digest;
  const char *generation_digest;
};

constexpr int kMaxProgramModules = 16;

int program_module_register(const ProgramModule *module);
const ProgramModule *program_module_find(const char *id);
// Empties the registry and the fallback counters. Tests only.
void program_module_registry_reset_for_tests();

const DispatchEntry *aot_dispatch_lookup(u32 address);
CompiledBody aot_variant_body(CpuState *cpu, u32 address);
bool aot_has_body(CpuState *cpu, u32 address);
u8 aot_entry_skip(u32 address);
int aot_call_compiled_entry(CpuState *cpu, u32 address, u8 frame_size);
bool aot_ram_guard_mismatch(CpuState *cpu, u32 address);
const RamGuard *aot_guard_lookup(u32 address);
// Counts one fallback for the address and returns its new count.
u64 aot_guard_fallback_count(u32 address);
const char *aot_dispatch_policy_reason(u32 address, u32 entry_flags);
void aot_write_dispatch_log_json(FILE *f);

// One package variant as the mod system describes it.
struct ModVariantBootPoke {
  u32 address;
  u8 value;
};
struct ModVariantDescriptor {
  char name[64];            // the variant's id
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  i32 selector_order;
  i32 has_selector_wram;
  u32 selector_wram_address;
  u8 selector_wram_value;
  char package_id[64];
  char feature_id[64];
  char source_rom[64];
  u8 source_sha256[32];
  i32 has_source_sha256;
  char patch_path[1024];
  u8 patch_sha256[32];
  i32 has_patch_sha256;
  ModVariantBootPoke boot_pokes[8];
  i32 boot_poke_count;
  u32 boot_entry;
};

struct RuntimeVariant {
  ModVariantDescriptor desc;
  int enabled;              // 0 for package variants
  char status[160];
  u64 value;
};

constexpr int kMaxRuntimeVariants = 32;

RuntimeVariant *variant_find_or_add(const char *id);
void variant_compact();
RuntimeVariant *variant_register_package(const ModVariantDescriptor *desc);
int variant_count();
RuntimeVariant *variant_at(int index);
void variant_registry_reset_for_tests();
