/*
 * Flattens the variants declared by the selected manifests into fixed-size descriptors and hands
 * them to the runtime's variant registry. A pass calls variant_compact first, then fills one
 * descriptor per variant and registers it at once. No state is kept here between passes. A source
 * ROM or patch the manifest does not list leaves its hash flag at 0 and does not stop the
 * registration.
 */
#include "mods/mod_variants.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "runtime/program_module.h"

namespace {

template <size_t N>
void copy_text(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte; a character that is not a digit stops, keeping the bytes written.
bool decode_sha256(const std::string &hex, u8 (&out)[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; i++) {
    // For "a3", hi is 10 and lo is 3, which gives 0xA3.
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = u8(hi << 4 | lo);
  }
  return true;
}

// Both slash styles and a drive letter count on every platform; "C:x" does too, so it is not
// joined to the package directory.
bool is_absolute(const std::string &file) {
  if (!file.empty() && (file[0] == '/' || file[0] == '\\')) return true;
  return file.size() >= 2 && file[1] == ':' &&
         ((file[0] >= 'a' && file[0] <= 'z') || (file[0] >= 'A' && file[0] <= 'Z'));
}

}  // namespace

void mod_variant_descriptor(const Manifest &m, const ManifestVariant &v, ModVariantDescriptor &d) {
  memset(&d, 0, sizeof d);
  copy_text(d.name, v.id);
  copy_text(d.display_name, v.display_name);
  copy_text(d.module, v.module);
  copy_text(d.save_namespace, v.save_namespace);
  copy_text(d.selector_group, v.selector_group);
  // Keeps the low 32 bits: 4294967297 becomes 1.
  d.selector_order = i32(uint32_t(uint64_t(v.selector_order)));
  d.has_selector_wram = v.has_selector_wram ? 1 : 0;
  d.selector_wram_address = v.selector_wram_address;
  d.selector_wram_value = v.selector_wram_value;
  copy_text(d.package_id, m.id);
  copy_text(d.feature_id, v.feature);
  copy_text(d.source_rom, v.source_rom);
  if (!v.source_rom.empty())
    if (const ManifestResource *r = mod_manifest_find_resource(m, v.feature, v.source_rom))
      d.has_source_sha256 = decode_sha256(r->sha256, d.source_sha256) ? 1 : 0;
  if (!v.patch.empty()) {
    for (const ManifestPatch &p : m.patches) {
      if (p.feature != v.feature || p.id != v.patch) continue;
      copy_text(d.patch_path, is_absolute(p.file) ? p.file : mod_path_join(m.package_dir, p.file));
      // The loop runs on after a match, so a later patch with the same feature and id wins; the
      // reset keeps it from inheriting the earlier one's hash flag.
      d.has_patch_sha256 = 0;
      if (p.target_sha256.size() == 64) d.has_patch_sha256 = decode_sha256(p.target_sha256, d.patch_sha256) ? 1 : 0;
    }
  }
  // Pokes past the eighth are dropped, and the count covers only those copied.
  const size_t pokes = v.boot_pokes.size() < 8 ? v.boot_pokes.size() : 8;
  for (size_t i = 0; i < pokes; i++) d.boot_pokes[i] = ModVariantBootPoke{v.boot_pokes[i].address, v.boot_pokes[i].value};
  d.boot_poke_count = i32(pokes);
  d.boot_entry = v.boot_entry;
}

void mod_register_variants(const ModRuntimeState &state) {
  variant_compact();
  for (const Manifest *m : mod_selected_manifest_list(state)) {
    for (const ManifestVariant &v : m->variants) {
      ModVariantDescriptor d;
      mod_variant_descriptor(*m, v, d);
      variant_register_package(&d);  // a refusal (built-in name, full registry) is the registry's to report
    }
  }
}
