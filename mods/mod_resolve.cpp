/*
 * Checks the enabled features of the selected packages against the target ROM, their required
 * resources and the plugins they name, and collects diagnostics and plugin bindings. The resolver
 * asks for each required resource's path first and then its status; a resource with a declared
 * digest goes on to a hash check backed by a process-wide cache keyed by path. Lookups here can
 * write to the state they are given, since a path found for one feature is recorded under its
 * shared key. The runtime resolves again after changes, and its commit adopts the result only when
 * it is ok.
 */
#include "mods/mod_resolve.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/zip_reader.h"
#include "platform/file_time.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/coverage.h"
#include "services/rom_check.h"
#include "snes/cart.h"

namespace {

// Tested against the size on disk before any hashing, so an oversized file is refused without
// being read.
constexpr int64_t kRomResourceMaxBytes = 64ll * 1024 * 1024;

// Holds two results with separate lifetimes: the digest is good while size and mtime match the
// file, the message only for one wanted digest and one catalog generation.
struct RomCheckCacheEntry {
  uint64_t size = 0;
  long long mtime = 0;
  std::string sha256;
  std::string message_sha256;
  std::string message;
  int generation = 0;
};

std::map<std::string, RomCheckCacheEntry> &rom_cache() {
  static std::map<std::string, RomCheckCacheEntry> cache;
  return cache;
}

// Both the game id and the digest must match within the same target entry. A manifest without
// targets suits nothing.
bool suits_target(const ModRuntimeState &state, const Manifest &m) {
  for (const ManifestTarget &t : m.targets)
    if (t.game_id == state.game_id && t.rom_sha256 == state.rom_sha256) return true;
  return false;
}

bool rom_status(const ManifestResource &r, const std::string &path, std::string &status) {
  const int64_t size = plat_regular_file_size(path.c_str());
  if (size < 0 || size > kRomResourceMaxBytes) {
    status = "ROM size is invalid";
    return false;
  }
  long long mtime = 0;
  if (!plat_file_mtime(path.c_str(), &mtime)) {
    status = "Cannot read ROM";
    return false;
  }
  auto &cache = rom_cache();
  auto it = cache.find(path);
  // A change in either size or mtime forces a new hash. Otherwise the file is not read again,
  // which matters because the resolver runs repeatedly.
  if (it == cache.end() || it->second.size != uint64_t(size) || it->second.mtime != mtime) {
    RomCheckCacheEntry fresh;
    fresh.size = uint64_t(size);
    fresh.mtime = mtime;
    if (!mod_rom_sha256(path, fresh.sha256, nullptr)) {
      // Drops the entry for the earlier contents, so no digest outlives a failed read.
      cache.erase(path);
      status = "Cannot read ROM";
      return false;
    }
    // Replaces the whole entry, so a message about the old contents goes too, and its empty
    // successor fails the reuse test below.
    it = cache.insert_or_assign(path, std::move(fresh)).first;
  }
  RomCheckCacheEntry &e = it->second;
  if (e.sha256 == r.normalized_sha256) {
    status = "ROM verified";
    return true;
  }
  const int generation = mod_runtime_rom_catalog_generation();
  // The wording depends on the digest wanted and the registered catalog. Two resources that want
  // different digests of one path share this entry, so each overwrites the other's message.
  if (e.message_sha256 == r.normalized_sha256 && e.generation == generation && !e.message.empty()) {
    status = e.message;
    return false;
  }
  int count = 0;
  const RomCatalogEntry *rows = mod_runtime_rom_catalog(&count);
  char message[256] = "";
  // The digest has already failed to match, so this call only supplies the wording; the result is
  // false whatever the verdict.
  const int verdict = rom_verify_file(path.c_str(), rows, count, r.normalized_sha256.c_str(), nullptr, nullptr,
                                      nullptr, message, sizeof message);
  // The fallback also keeps the stored message from being empty, which the reuse test above
  // requires.
  e.message = verdict == 0 || !message[0] ? "Wrong ROM: select the original supported version" : message;
  e.message_sha256 = r.normalized_sha256;
  e.generation = generation;
  status = e.message;
  return false;
}

bool shares_plugin(const ManifestFeature &a, const ManifestFeature &b) {
  for (const std::string &p : a.plugins)
    if (std::find(b.plugins.begin(), b.plugins.end(), p) != b.plugins.end()) return true;
  return false;
}

}  // namespace

void mod_rom_cache_reset_for_tests() { rom_cache().clear(); }

// On failure `digest` is left as it was, and the reason is written only when `error` is not null.
bool mod_rom_sha256(const std::string &path, std::string &digest, std::string *error) {
  std::vector<uint8_t> bytes;
  // The one cap for a ROM: a larger file is no cartridge.
  PlatReadError why = kPlatReadOk;
  if (!plat_read_file_to(path.c_str(), kSnesMaxImageSize, &bytes, &why)) {
    if (error)
      *error = why == kPlatReadMissing   ? "cannot open " + path
               : why == kPlatReadFailed  ? "cannot read " + path
               : why == kPlatReadTooLarge ? path + " is larger than any SNES ROM"
                                          : "cannot open " + path + ": " + plat_read_error_text(why);
    return false;
  }
  // A remainder of 512 over whole 32768-byte blocks marks a copier header. For example, 1049088
  // bytes is 32 blocks plus 512, so hashing starts at byte 512 and covers 1048576 bytes; a file of
  // exactly 1048576 bytes is hashed whole.
  size_t skip = bytes.size() >= 512 && bytes.size() % 32768 == 512 ? 512 : 0;
  u8 raw[32];
  sha256_buffer(bytes.data() + skip, bytes.size() - skip, raw);
  char hex[65];
  digest_to_hex(raw, 32, hex);
  digest = hex;
  return true;
}

std::string mod_resource_path(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature,
                              const ManifestResource &resource) {
  if (resource.shared_key.empty()) {
    ModFeatureSelection &f = mod_feature_state(state, manifest, feature);
    auto p = f.resource_paths.find(resource.id);
    return p != f.resource_paths.end() ? p->second : std::string();
  }
  if (auto shared = state.shared_resource_paths.find(resource.shared_key); shared != state.shared_resource_paths.end())
    return shared->second;
  // A path chosen for one feature before the key was shared serves every feature that shares it.
  for (const Manifest *m : mod_selected_manifest_list(state)) {
    for (const ManifestResource &r : m->resources) {
      if (r.shared_key != resource.shared_key) continue;
      const ManifestFeature *owner = mod_manifest_find_feature(*m, r.feature);
      // When the manifest has no feature of that name, the selection is taken straight from the
      // package's map, where indexing adds an empty entry if there is none.
      ModFeatureSelection &f = owner ? mod_feature_state(state, *m, *owner)
                                     : mod_package_state(state, *m).features[r.feature];
      auto p = f.resource_paths.find(r.id);
      if (p != f.resource_paths.end() && !p->second.empty()) {
        const std::string path = p->second;
        // Recorded so that later lookups of this key stop at the shared map. The first non-empty
        // path in manifest order becomes the shared one.
        state.shared_resource_paths[resource.shared_key] = path;
        return path;
      }
    }
  }
  return std::string();
}

// The tests run from cheap to costly: presence, kind, size, and the digest last.
bool mod_resource_status(const ManifestResource &r, const std::string &path, std::string &status) {
  const bool folder = manifest_resource_is_directory(r);
  if (path.empty()) {
    if (!r.required) {
      status = "Not selected";
      return true;
    }
    status = folder ? "Required: select a folder" : "Required: select a file";
    return false;
  }
  if (folder) {
    if (!plat_is_directory(path.c_str())) {
      status = "Folder not found";
      return false;
    }
  } else if (plat_regular_file_size(path.c_str()) < 0) {  // a folder, a device or a pipe is no file
    status = "File not found";
    return false;
  }
  // A declared size of zero or less skips this test. The size compared is that of the whole file,
  // with any copier header counted.
  if (!folder && r.size > 0 && plat_regular_file_size(path.c_str()) != r.size) {
    status = "File size does not match";
    return false;
  }
  if (!r.normalized_sha256.empty()) return rom_status(r, path, status);
  // Only a SHA-256 is checked here; a resource that declares nothing else is taken as chosen.
  status = r.normalized_sha1.empty() ? "Selected" : "Selected; its SHA-1 is not checked";
  return true;
}

bool mod_resource_check(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature,
                        const ManifestResource &resource, std::string &path, std::string &status) {
  path = mod_resource_path(state, manifest, feature, resource);
  if (path.empty()) {
    const std::string why = mod_state_path_refusal(state, manifest.id, feature.id, resource.id, resource.shared_key);
    if (!why.empty()) {
      status = why;
      // An optional resource with a refused path still passes, with the reason in `status` and
      // `path` empty, so a true result does not promise a usable path.
      return !resource.required;
    }
  }
  return mod_resource_status(resource, path, status);
}

// The test is for a prefix: the "target:", "resource:" and "plugin:" codes made by the resolver
// block play.
bool mod_diagnostic_blocks(const ModDiagnostic &d) { return d.code.rfind("package:", 0) != 0; }

std::string mod_diagnostic_text(const ModDiagnostic &d) {
  std::string text = "feature '" + d.feature_id + "'";
  // With code "plugin:abc" and feature "f" the text begins "feature 'f', plugin 'abc': ". A
  // "target:" code matches neither kind and adds nothing.
  for (const char *kind : {"resource", "plugin"}) {
    const std::string prefix = std::string(kind) + ":";
    if (d.code.rfind(prefix, 0) == 0) text += ", " + std::string(kind) + " '" + d.code.substr(prefix.size()) + "'";
  }
  text += ": " + d.message;
  if (!d.other_package_id.empty())
    text += " (so does " + d.other_package_id + " feature '" + d.other_feature_id + "')";
  return text;
}

ModResolution mod_resolve_features(ModRuntimeState &state) {
  ModResolution res;
  // Packages that cannot be used are named, but they keep no one from playing.
  for (const auto &[package, versions] : state.broken)
    for (const auto &[version, why] : versions)
      res.diagnostics.push_back(ModDiagnostic{package, "", "", "", "package:" + version, why});
  // Keyed by plugin name, so each plugin has one owner and the bindings come out in name order,
  // not manifest order.
  std::map<std::string, ModPluginBinding> claims;
  for (const Manifest *m : mod_selected_manifest_list(state)) {
    for (const ManifestFeature &f : m->features) {
      if (!mod_feature_enabled(state, *m, f)) continue;
      if (!suits_target(state, *m)) {
        res.ok = false;
        res.diagnostics.push_back(ModDiagnostic{m->id, f.id, "", "", "target:" + state.game_id,
                                                "This feature does not support the selected stock ROM."});
        // An unsuitable feature gets this one diagnostic; its resources are not examined and it
        // claims no plugin.
        continue;
      }
      for (const ManifestResource &r : m->resources) {
        // A bad optional resource does not stop play, so it is not looked at here.
        if (r.feature != f.id || !r.required) continue;
        std::string path, status;
        if (!mod_resource_check(state, *m, f, r, path, status)) {
          res.ok = false;
          res.diagnostics.push_back(ModDiagnostic{m->id, f.id, "", "", "resource:" + r.id, status});
        }
      }
      for (const std::string &plugin : f.plugins) {
        ModPluginActivate activate = mod_plugins_find_trusted(plugin);
        if (!activate) {
          res.ok = false;
          res.diagnostics.push_back(ModDiagnostic{m->id, f.id, "", "", "plugin:" + plugin,
                                                  "The executable does not provide this trusted plugin."});
          continue;
        }
        auto claim = claims.find(plugin);
        if (claim != claims.end()) {
          res.ok = false;
          const ModPluginBinding &c = claim->second;
          const std::string message = "Two enabled features claim the same trusted plugin.";
          // The first claimant keeps the binding, and the clash is reported from both sides so
          // that either feature can be shown as conflicting. With three claimants A, B and C, A is
          // paired with B and then with C, giving four diagnostics.
          res.diagnostics.push_back(ModDiagnostic{m->id, f.id, c.package_id, c.feature_id, "plugin:" + plugin, message});
          res.diagnostics.push_back(ModDiagnostic{c.package_id, c.feature_id, m->id, f.id, "plugin:" + plugin, message});
          continue;
        }
        claims.emplace(plugin, ModPluginBinding{plugin, m->id, f.id, activate});
      }
    }
  }
  // Bindings are filled in even when `ok` is false, so a caller must test `ok` before using them.
  for (auto &entry : claims) res.bindings.push_back(std::move(entry.second));
  return res;
}

// Changes the selections only; an existing resolution keeps the old claims until the resolver runs
// again.
void mod_release_plugin_claims(ModRuntimeState &state, const Manifest &manifest, const ManifestFeature &feature) {
  for (const Manifest *m : mod_selected_manifest_list(state)) {
    for (const ManifestFeature &f : m->features) {
      if (m->id == manifest.id && f.id == feature.id) continue;
      if (!shares_plugin(f, feature) || !mod_feature_enabled(state, *m, f)) continue;
      ModFeatureSelection &sel = mod_feature_state(state, *m, f);
      sel.enabled = false;
      sel.is_explicit = true;
      // Coverage has a switch of its own outside the selections, so it has to be turned off along
      // with the feature.
      if (m->engine_owned) coverage_set_mod_enabled(false);
    }
  }
}
