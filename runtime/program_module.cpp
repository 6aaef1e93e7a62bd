/*
 * Finds the compiled body for a guest address and decides whether it may run, and keeps the table
 * of runtime variants. Modules are registered first; lookups then use only the tables of the
 * module named "main", by binary search, so they find nothing before it is registered. A body is
 * chosen by address and M/X flags, with a second try at the ROM mirror, and a work-RAM body runs
 * only while the live bytes hash to the value in its guard. Refusals are counted per address,
 * which also limits the messages. The variant table is separate state with its own reset.
 */
#include "runtime/program_module.h"

#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "snes/bus.h"

namespace {

// Holds the caller's pointers, not copies, so a module must stay valid for as long as it is
// registered.
const ProgramModule *s_modules[kMaxProgramModules];
u32 s_module_count;
const ProgramModule *s_title;   // the module "main", which dispatch serves

struct FallbackSlot {
  u32 address;
  u64 count;
};
// Distinct addresses counted separately; later ones are added to the first slot.
constexpr int kFallbackSlots = 32;
FallbackSlot s_fallbacks[kFallbackSlots];
int s_fallback_used;

RuntimeVariant s_variants[kMaxRuntimeVariants];
int s_variant_count;

inline u32 addr24(u32 a) { return a & 0xFFFFFF; }
// Flips bit 23, so it works both ways: $808000 gives $008000, and $008000 gives $808000.
inline u32 mirror_of(u32 a) { return addr24(a) ^ 0x800000; }
// M is bit 1 and X bit 0, as in DispatchEntry::bodies: M=1, X=0 picks body 2.
inline int flag_index(const CpuState *cpu) { return ((cpu->m & 1) << 1) | (cpu->xf & 1); }

template <typename T>
const T *search(const T *table, u32 count, u32 address) {
  // Narrows to the first entry not below the address, then tests it for equality. The table must
  // be sorted by address; an empty one, or an address past the last entry, leaves lo == count and
  // gives null.
  u32 lo = 0, hi = count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (table[mid].address < address) lo = mid + 1;
    else hi = mid;
  }
  return (lo < count && table[lo].address == address) ? &table[lo] : nullptr;
}

// Runnable body at the exact address, else at its ROM mirror.
CompiledBody find_body(CpuState *cpu, u32 address) {
  if (CompiledBody b = aot_variant_body(cpu, address)) return b;
  // Also reached when the exact address has an entry but no body for the current flags.
  if (bus_is_rom_mirror(addr24(address))) return aot_variant_body(cpu, mirror_of(address));
  return nullptr;
}

void copy_text(char *dst, size_t cap, const char *src) {
  // Cuts to cap - 1 bytes and always terminates, so `cap` must be at least 1. The source needs no
  // terminator within those bytes.
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

int program_module_register(const ProgramModule *m) {
  if (!m || !m->id || !*m->id) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  // Ids must be unique, since program_module_find compares by id alone. The first registration
  // stays.
  if (program_module_find(m->id)) {
    fprintf(stderr, "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the second is ignored\n",
            m->id);
    return 0;
  }
  if (s_module_count >= kMaxProgramModules) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", unsigned(kMaxProgramModules), m->id);
    return 0;
  }
  s_modules[s_module_count++] = m;
  if (!s_title && strcmp(m->id, "main") == 0) s_title = m;
  return 1;
}

const ProgramModule *program_module_find(const char *id) {
  if (!id) return nullptr;
  for (u32 i = 0; i < s_module_count; i++) {
    if (strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  }
  return nullptr;
}

void program_module_registry_reset_for_tests() {
  memset(s_modules, 0, sizeof s_modules);
  s_module_count = 0;
  // The title pointer has to go with the table, or lookups would still be served from the old
  // module.
  s_title = nullptr;
  memset(s_fallbacks, 0, sizeof s_fallbacks);
  s_fallback_used = 0;
}

// Masks the address to 24 bits but does not try the mirror; callers that want it ask a second
// time.
const DispatchEntry *aot_dispatch_lookup(u32 address) {
  if (!s_title || !s_title->dispatch) return nullptr;
  return search(s_title->dispatch, s_title->dispatch_count, addr24(address));
}

const RamGuard *aot_guard_lookup(u32 address) {
  if (!s_title || !s_title->guards) return nullptr;
  return search(s_title->guards, s_title->guard_count, addr24(address));
}

CompiledBody aot_variant_body(CpuState *cpu, u32 address) {
  const DispatchEntry *e = aot_dispatch_lookup(address);
  if (!e) return nullptr;
  CompiledBody body = e->bodies[flag_index(cpu)];
  // The guard is tested only once a body exists for these flags, so a missing variant adds nothing
  // to the fallback counts.
  if (!body || aot_ram_guard_mismatch(cpu, address)) return nullptr;
  return body;
}

// Makes the same search as a real call, so for work RAM it hashes the live bytes and can add to
// the fallback count.
bool aot_has_body(CpuState *cpu, u32 address) { return find_body(cpu, address) != nullptr; }

// Looks at neither flags nor guards. 0 stands both for no entry and for an entry without a skip.
u8 aot_entry_skip(u32 address) {
  if (const DispatchEntry *e = aot_dispatch_lookup(address)) return e->skip;
  if (bus_is_rom_mirror(addr24(address))) {
    if (const DispatchEntry *e = aot_dispatch_lookup(mirror_of(address))) return e->skip;
  }
  return 0;
}

int aot_call_compiled_entry(CpuState *cpu, u32 address, u8 frame_size) {
  CompiledBody body = find_body(cpu, address);
  // 0 is also what a body returns on a normal return, so a caller that must tell the two apart has
  // to ask aot_has_body first.
  if (!body) return 0;
  // Must be set before the body starts: rt_body_prologue reads the return frame's size from it.
  cpu->hrv = frame_size;
  return body(cpu);
}

u64 aot_guard_fallback_count(u32 address) {
  FallbackSlot *slot = nullptr;
  for (int i = 0; i < s_fallback_used; i++) {
    if (s_fallbacks[i].address == address) slot = &s_fallbacks[i];
  }
  if (!slot) {
    if (s_fallback_used < kFallbackSlots) {
      slot = &s_fallbacks[s_fallback_used++];
      slot->address = address;
      slot->count = 0;
    } else {
      slot = &s_fallbacks[0];  // a full table shares the first slot's count
    }
  }
  return ++slot->count;
}

bool aot_ram_guard_mismatch(CpuState *cpu, u32 address) {
  address = addr24(address);
  const u8 bank = u8(address >> 16);
  // Only the work-RAM banks need a guard, since code there can be overwritten at run time.
  if (bank != 0x7E && bank != 0x7F) return false;
  const RamGuard *g = aot_guard_lookup(address);
  // A work-RAM body without a guard cannot be checked against live memory, so it counts as a
  // mismatch and the interpreter runs instead.
  if (!g) {
    const u64 n = aot_guard_fallback_count(address);
    // True for powers of two only, so messages thin out: counts 1, 2, 4 and 8 print, while 5 does
    // not (5 & 4 is 4).
    if ((n & (n - 1)) == 0) {
      fprintf(stderr, "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter floor [x%llu]\n",
              address, (unsigned long long)n);
      fflush(stderr);
    }
    return true;
  }
  u32 hash = kFnv1aBasis;
  // The offset wraps inside the bank: a 4-byte guard at $7EFFFE reads $FFFE, $FFFF, $0000 and
  // $0001.
  for (u32 i = 0; i < g->length; i++) hash = fnv1a32_step(hash, bus_read8(cpu, bank, u16(address + i)));
  if (hash == g->hash) return false;
  const u64 n = aot_guard_fallback_count(address);
  if ((n & (n - 1)) == 0) {
    fprintf(stderr, "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got %08X); running interpreter floor [x%llu]\n",
            address, g->hash, hash, (unsigned long long)n);
    fflush(stderr);
  }
  return true;
}

// Explains a lookup without side effects: it takes the flags as an argument, prints nothing and
// leaves the fallback counts alone. The tests run from missing entry to guard, and the first to
// fail names the reason.
const char *aot_dispatch_policy_reason(u32 address, u32 entry_flags) {
  address = addr24(address);
  const DispatchEntry *e = aot_dispatch_lookup(address);
  if (!e && bus_is_rom_mirror(address)) e = aot_dispatch_lookup(mirror_of(address));
  if (!e) return "missing_entry";
  if (!e->bodies[entry_flags & 3]) return "missing_exact_variant";
  if (address < 0x7E0000 || address > 0x7FFFFF) return "compiled_entry_available_check_policy";
  const RamGuard *g = aot_guard_lookup(address);
  if (!g) return "ram_guard_missing";
  u32 hash = kFnv1aBasis;
  for (u32 i = 0; i < g->length; i++) {
    // Bit 16 picks the half of g_ram and the low 16 bits wrap within it: $7F1234 becomes 0x11234,
    // $7E1234 becomes 0x01234.
    const u32 off = ((address & 0x10000) | ((address + i) & 0xFFFF));
    hash = fnv1a32_step(hash, g_ram[off]);
  }
  return hash == g->hash ? "compiled_entry_available_check_policy" : "ram_guard_mismatch";
}

void aot_write_dispatch_log_json(FILE *f) {
  // Ends in a comma, so the caller must write another member after it.
  fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", f);
}

// The result points into the table itself. variant_compact moves entries, so do not keep the
// pointer across it.
RuntimeVariant *variant_find_or_add(const char *id) {
  if (!id) return nullptr;
  for (int i = 0; i < s_variant_count; i++) {
    if (strncmp(s_variants[i].desc.name, id, sizeof s_variants[i].desc.name) == 0) return &s_variants[i];
  }
  if (s_variant_count >= kMaxRuntimeVariants) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kMaxRuntimeVariants), id);
    return nullptr;
  }
  RuntimeVariant *v = &s_variants[s_variant_count++];
  // A slot may have been used before; clearing it leaves a new variant disabled, with empty texts.
  memset(v, 0, sizeof *v);
  copy_text(v->desc.name, sizeof v->desc.name, id);
  return v;
}

// Closes the gaps left by disabled entries and keeps the order: with enabled 1, 0, 1 the third
// entry moves to index 1 and index 2 is cleared. Package variants still at enabled 0 are dropped
// as well.
void variant_compact() {
  int kept = 0;
  for (int i = 0; i < s_variant_count; i++) {
    if (!s_variants[i].enabled) continue;
    if (kept != i) s_variants[kept] = s_variants[i];
    kept++;
  }
  for (int i = kept; i < s_variant_count; i++) memset(&s_variants[i], 0, sizeof s_variants[i]);
  s_variant_count = kept;
}

RuntimeVariant *variant_register_package(const ModVariantDescriptor *desc) {
  if (!desc || !desc->name[0]) return nullptr;
  char id[64];
  // Cut to the stored length first, so the comparisons below see the text as the table holds it.
  copy_text(id, sizeof id, desc->name);
  for (int i = 0; i < s_variant_count; i++) {
    // Only an enabled entry blocks the name; a disabled one with the same name is reused and
    // overwritten.
    if (strcmp(s_variants[i].desc.name, id) == 0 && s_variants[i].enabled) {
      fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", id);
      return nullptr;
    }
  }
  RuntimeVariant *v = variant_find_or_add(id);
  if (!v) return nullptr;
  v->desc = *desc;
  // The descriptor's arrays may be filled to the last byte, so these are terminated before being
  // read as text.
  v->desc.name[63] = 0;
  v->desc.display_name[63] = 0;
  v->desc.save_namespace[63] = 0;
  v->desc.selector_group[63] = 0;
  if (!v->desc.display_name[0]) copy_text(v->desc.display_name, sizeof v->desc.display_name, id);
  if (!v->desc.save_namespace[0]) copy_text(v->desc.save_namespace, sizeof v->desc.save_namespace, id);
  if (!v->desc.selector_group[0]) copy_text(v->desc.selector_group, sizeof v->desc.selector_group, "default");
  // Keeps the count within the boot_pokes array, which has 8 elements.
  if (v->desc.boot_poke_count > 8) v->desc.boot_poke_count = 8;
  if (v->desc.boot_poke_count < 0) v->desc.boot_poke_count = 0;
  v->enabled = 0;
  copy_text(v->status, sizeof v->status, "not yet checked");
  v->value = 0;
  return v;
}

int variant_count() { return s_variant_count; }
RuntimeVariant *variant_at(int index) { return (index >= 0 && index < s_variant_count) ? &s_variants[index] : nullptr; }

void variant_registry_reset_for_tests() {
  memset(s_variants, 0, sizeof s_variants);
  s_variant_count = 0;
}
