#include "mods/mod_runtime.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "mods/manifest.h"
#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "mods/mod_install.h"
#include "mods/mod_plugins.h"
#include "mods/mod_provider.h"
#include "mods/mod_resolve.h"
#include "mods/mod_state.h"
#include "mods/mod_variants.h"
#include "platform/platform.h"
#include "services/host_log.h"

namespace {

struct Catalog {
  const RomCatalogEntry *rows;
  int count;
  int generation;
};
Catalog g_catalog;

constexpr const char *kMsu1Identity = "snes.msu1.pack";

bool fail(ModRuntimeState &s, const std::string &reason, std::string *error) {
  s.last_error = reason;
  mod_copy_error_out(s.last_error, error);
  return false;
}

// The ROM must be the dump the catalog targets; an empty path is not checked.
bool rom_matches_target(ModRuntimeState &s, const std::string &rom_path, std::string *error) {
  if (rom_path.empty()) return true;
  std::string digest, reason;
  if (!mod_rom_sha256(rom_path, digest, &reason)) return fail(s, reason, error);
  if (digest != s.rom_sha256) return fail(s, "The selected ROM does not match this mod catalog target.", error);
  return true;
}

// The commit's refusal: what stops play feature by feature and how to get past it; the
// launcher, which highlights those features, puts its sentence first.
std::string plan_refusal(const ModRuntimeState &s, bool for_launcher) {
  constexpr size_t kShown = 3;
  std::string text = for_launcher ? "Resolve the highlighted mod conflicts before Play." : "";
  const std::string state_path = mod_path_join(s.mods_dir, "state.toml");
  size_t shown = 0, more = 0;
  for (const ModDiagnostic &d : s.resolution.diagnostics) {
    if (!mod_diagnostic_blocks(d)) continue;
    if (shown == kShown) {
      more++;
      continue;
    }
    shown++;
    const Manifest *m = mod_selected_manifest(s, d.package_id);
    if (!text.empty()) text += " ";
    text += d.package_id + (m ? " " + m->version : std::string()) + ", " + mod_diagnostic_text(d);
    if (text.back() != '.') text += '.';
    text += " To play, ";
    if (m && !m->package_dir.empty()) text += "remove the folder " + m->package_dir + ", or ";
    text += "turn the feature off in " + state_path + " (enabled = false in the [[feature]] with package_id = \"" +
            d.package_id + "\" and id = \"" + d.feature_id + "\").";
  }
  if (more) text += " " + std::to_string(more) + " more like these.";
  return text;
}

// What an install from the command line checks before it publishes a package: whether, with the
// player's selections, it would keep every start from playing (a feature that is on, for another
// dump, needing a file no one chose, or naming a plugin this program lacks). The selections it
// reads are the ones the install then writes with the new version chosen.
struct InstallCheck {
  ModRuntimeState state;  // the mods folder, the target identity, the catalog with the new package
  std::string selected_before;  // the version state.toml chose for the package, when it chose one
};

bool install_keeps_play(void *ctx, const Manifest &manifest, std::string *error) {
  InstallCheck &c = *static_cast<InstallCheck *>(ctx);
  std::string why;
  if (!mod_catalog_scan(c.state, &why)) {
    mod_copy_error_out(why, error);
    return false;
  }
  c.state.catalog[manifest.id][manifest.version] = manifest;
  // An install that could not select what it installs is refused before anything changes.
  if (!mod_state_read(c.state, &why)) {
    mod_copy_error_out("the install of " + manifest.id + " " + manifest.version +
                           " is refused: state.toml cannot be read, so the package could not be selected (" + why +
                           "); mend or move state.toml, then install again",
                       error);
    return false;
  }
  if (auto before = c.state.selections.find(manifest.id); before != c.state.selections.end())
    c.selected_before = before->second.version;
  c.state.selections[manifest.id].version = manifest.version;
  c.state.selections[manifest.id].version_chosen = true;
  ModRuntimeState trial = c.state;
  // The built-in package's switch belongs to a running program, not to this look.
  trial.catalog.erase(kModEnginePackageId);
  const bool identity_known = mod_is_sha256_hex(trial.rom_sha256);
  std::string problems;
  for (const ModDiagnostic &d : mod_resolve_features(trial).diagnostics) {
    if (d.package_id != manifest.id || !mod_diagnostic_blocks(d)) continue;
    if (!identity_known && d.code.rfind("target:", 0) == 0) continue;
    problems += (problems.empty() ? "" : "; ") + mod_diagnostic_text(d);
  }
  if (problems.empty()) return true;
  mod_copy_error_out(manifest.id + " " + manifest.version + " is not installed: every start would stop on it (" +
                         problems + ")",
                     error);
  return false;
}

// An install whose state.toml write failed: the package is in place but not chosen there, so the
// line says what the next start plays of it.
std::string unsaved_install(const InstallCheck &c, const std::string &id, const std::string &version,
                            const std::string &error) {
  // The writer's reason without the path the line names already.
  const std::string marker = "state.toml: ";
  const size_t at = error.find(marker);
  const std::string why = at == std::string::npos ? error : error.substr(at + marker.size());
  std::string plays;
  ModRuntimeState next = c.state;
  next.selections[id].version = c.selected_before;
  const Manifest *m = mod_selected_manifest(next, id);
  if (!m || m->version == version)
    plays = "it, as the highest installed version";
  else if (!c.selected_before.empty() && m->version == c.selected_before)
    plays = id + " " + m->version + ", the version state.toml selects";
  else
    plays = id + " " + m->version + ", the highest installed version";
  return id + " " + version + " is installed; state.toml could not be written (" + why +
         "), so the next start plays " + plays;
}

// How long a start waits for the folder to sweep it: another program busy with it now is let be,
// and the next start sweeps.
constexpr uint32_t kStartSweepWaitMs = 1000;

// What killed programs left, by the program's own marks: a player's folder an install had set
// aside goes back to its place or on to set-aside/ before the catalog is read, so the catalog
// sees it where it now stands.
void sweep_at_start(ModRuntimeState &s) {
  ModFolderLock lock(s.mods_dir, kStartSweepWaitMs);
  if (lock.held()) mod_install_sweep_staging(s.mods_dir, static_cast<long long>(time(nullptr)), &s.attention);
}

// Every version folder without its manifest named, with what to do: those are the player's (the
// program's removals and installs never leave one), and they stay as they are; and every package
// that cannot be used.
void name_what_needs_the_player(ModRuntimeState &s) {
  const std::string packages = mod_path_join(s.mods_dir, "packages");
  for (const auto &[id, versions] : s.incomplete) {
    for (const std::string &version : versions) {
      const std::string dir = mod_path_join(mod_path_join(packages, id), version);
      std::string why, todo;
      if (mod_version_folder_look(dir, &why, &todo) != ModVersionFolder::Players) continue;  // the next scan has it
      const char *left = plat_is_directory(dir.c_str()) ? "its folder is left" : "it is left";
      // Two short lines, each outcome first: a host log line is cut at its end.
      host_log("mods: %s %s is not installed, and %s as it is: %s", id.c_str(), version.c_str(), left, why.c_str());
      host_log("mods: %s %s: %s: %s", id.c_str(), version.c_str(), todo.c_str(), dir.c_str());
      s.attention.push_back("mods: " + id + " " + version + " is not installed, and " + left + " as it is: " + why +
                            "; " + todo + ": " + dir);
    }
  }
  for (const auto &[id, versions] : s.broken)
    for (const auto &[version, why] : versions) {
      const auto incomplete = s.incomplete.find(id);
      if (incomplete != s.incomplete.end() &&
          std::find(incomplete->second.begin(), incomplete->second.end(), version) != incomplete->second.end())
        continue;
      s.attention.push_back("mods: package " + id + (version.empty() ? "" : " " + version) + " is unavailable: " + why);
    }
}

void copy_out(const std::string &text, char *out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", text.c_str());
}

}  // namespace

ModRuntimeState &mod_runtime_instance() {
  static ModRuntimeState state;
  return state;
}

void mod_copy_error_out(const std::string &reason, std::string *out) {
  if (out && out != &reason) *out = reason;
}

const RomCatalogEntry *mod_runtime_rom_catalog(int *count) {
  if (count) *count = g_catalog.count;
  return g_catalog.rows;
}

int mod_runtime_rom_catalog_generation() { return g_catalog.generation; }

bool mod_runtime_initialize(const std::string &mods_dir, const std::string &game_id, const std::string &rom_sha256,
                            std::string *error) {
  ModRuntimeState &s = mod_runtime_instance();
  s = ModRuntimeState{};
  s.mods_dir = mods_dir;
  s.game_id = game_id;
  s.rom_sha256 = rom_sha256;
  if (game_id.empty() || !mod_is_sha256_hex(rom_sha256)) return fail(s, "invalid SNES mod target identity", error);
  std::string reason;
  sweep_at_start(s);
  if (!mod_catalog_scan(s, &reason)) return fail(s, reason, error);
  name_what_needs_the_player(s);
  if (!mod_state_read(s, &reason)) return fail(s, reason, error);
  // Each line of state.toml to see to is one thing to do: the first ones each a line, the rest
  // counted in one.
  const std::string state_path = mod_path_join(s.mods_dir, "state.toml");
  for (const ModStateNotice &n : s.state_notices)
    s.attention.push_back("mods: " + state_path + " line " + std::to_string(n.line) + ": " + n.text);
  if (s.state_notices_dropped) {
    s.attention.push_back("mods: " + state_path + ": " + std::to_string(s.state_notices_dropped) +
                          " more lines like these");
    s.attention_more += s.state_notices_dropped - 1;
  }
  s.resolution = mod_resolve_features(s);
  mod_register_variants(s);
  s.available = true;
  s.last_error.clear();
  return true;
}

bool mod_runtime_commit(const std::string &rom_path, std::string *error, bool for_launcher) {
  ModRuntimeState &s = mod_runtime_instance();
  // Without mods there is no plan to commit; which ROM runs is the ROM check's decision.
  if (!s.available) return true;
  if (!rom_matches_target(s, rom_path, error)) return false;
  // Under the folder's lock from the read to the write: what another program wrote to state.toml
  // since this one read it stays, beside what the player changed here. A folder that cannot be
  // locked, read again or written does not stop play: the plan is the one in memory, and one
  // line says that it was not saved.
  ModFolderLock lock(s.mods_dir);
  std::string reason, unsaved;
  if (!lock.held()) unsaved = lock.error;
  else if (!mod_state_refresh(s, &reason)) unsaved = reason;
  s.resolution = mod_resolve_features(s);
  if (!s.resolution.ok) return fail(s, plan_refusal(s, for_launcher), error);
  if (unsaved.empty() && !mod_state_write(s, &reason)) unsaved = reason;
  if (unsaved.empty()) {
    s.saved_selections = s.selections;
    s.saved_shared_resource_paths = s.shared_resource_paths;
  } else {
    // Said where the player looks too: the start's toast and the run's report.
    const std::string line = "mods: the mods play as chosen, but the choice is not saved: " + unsaved;
    host_log("%s", line.c_str());
    s.attention.push_back(line);
  }
  s.active_resolution = s.resolution;
  if (!mod_publish_msu1_environment(&reason)) return fail(s, reason, error);
  mod_register_variants(s);
  s.last_error.clear();
  return true;
}

void mod_runtime_reresolve() {
  ModRuntimeState &s = mod_runtime_instance();
  s.resolution = mod_resolve_features(s);
}

bool mod_publish_msu1_environment(std::string *error) {
  ModRuntimeState &s = mod_runtime_instance();
  std::string winner;
  for (const Manifest *m : mod_selected_manifest_list(s)) {
    for (const ManifestFeature &f : m->features) {
      if (!mod_feature_enabled(s, *m, f)) continue;
      for (const ManifestResource &r : m->resources) {
        if (r.feature != f.id || r.identity != kMsu1Identity) continue;
        std::string path, status;
        if (!mod_resource_check(s, *m, f, r, path, status)) {
          mod_copy_error_out(status, error);
          return false;
        }
        if (winner.empty()) winner = path;
      }
    }
  }
  if (!plat_setenv("DROVANE_MSU1", winner.c_str())) {
    mod_copy_error_out(winner.empty() ? "cannot clear MSU-1 resource environment" : "cannot set MSU-1 resource environment",
                       error);
    return false;
  }
  return true;
}

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogEntry *rows, int count) {
  g_catalog.rows = count >= 1 ? rows : nullptr;
  g_catalog.count = rows && count >= 1 ? count : 0;
  g_catalog.generation++;
}

int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256) {
  return mod_guarded("starting the mods", 0, [&] {
    mod_runtime_install_emulation_calls();
    return mod_runtime_initialize(mods_dir ? mods_dir : "mods", game_id ? game_id : "", rom_sha256 ? rom_sha256 : "",
                                  nullptr)
               ? 1
               : 0;
  });
}

int snes_mod_runtime_commit_c(const char *rom_path) {
  return mod_guarded("readying the chosen mods for play", 0,
                     [&] { return mod_runtime_commit(rom_path ? rom_path : "", nullptr) ? 1 : 0; });
}

void snes_mod_runtime_activate_plugins_c() {
  mod_guarded("starting the mods' plugins", 0, [] {
    ModRuntimeState &s = mod_runtime_instance();
    if (!s.available) return 0;
    mod_plugins_clear_active();
    mod_plugins_run_activation_hooks();
    const std::vector<ModPluginBinding> bindings = s.active_resolution.bindings;
    for (const ModPluginBinding &b : bindings)
      if (b.activate) b.activate();
    return 0;
  });
}

const char *snes_mod_runtime_attention_c() {
  static std::string text;
  text.clear();
  mod_guarded("listing what the mods folder needs", 0, [] {
    for (const std::string &line : mod_runtime_instance().attention) text += (text.empty() ? "" : "\n") + line;
    return 0;
  });
  return text.c_str();
}

int snes_mod_runtime_attention_count_c() {
  return mod_guarded("counting what the mods folder needs", 0, [] {
    const ModRuntimeState &s = mod_runtime_instance();
    return int(std::min<size_t>(s.attention.size() + s.attention_more, 1u << 30));
  });
}

const ModProviderOps *snes_mod_runtime_launcher_provider_c() {
  return mod_guarded("opening the mods list", static_cast<const ModProviderOps *>(nullptr),
                     []() -> const ModProviderOps * {
                       return mod_runtime_instance().available ? &g_mod_provider_ops : nullptr;
                     });
}

int snes_mod_runtime_install_package_c(const char *mods_dir, const char *game_id, const char *rom_sha256,
                                       const char *archive_path, char *id_out, char *version_out, size_t out_size) {
  return mod_guarded("installing a mod package", 0, [&] {
    const std::string dir = mods_dir ? mods_dir : "mods";
    std::string id, version, error;
    // The folder stays locked from the read of state.toml to its write.
    ModFolderLock lock(dir);
    if (!lock.held()) {
      mod_runtime_set_last_error(lock.error);
      return 0;
    }
    InstallCheck check;
    check.state.mods_dir = dir;
    check.state.game_id = game_id ? game_id : "";
    check.state.rom_sha256 = rom_sha256 ? rom_sha256 : "";
    bool finished = false;
    // The install's lines on the player's folders are what it has for the player to see to.
    std::vector<std::string> &said = mod_runtime_instance().attention;
    said.clear();
    mod_runtime_instance().attention_more = 0;
    if (!mod_package_install(dir, archive_path ? archive_path : "", &id, &version, &error, false, install_keeps_play,
                             &check, &finished, &said)) {
      mod_runtime_set_last_error(error);
      return 0;
    }
    copy_out(id, id_out, out_size);
    copy_out(version, version_out, out_size);
    if (!mod_state_write(check.state, &error)) {
      mod_runtime_set_last_error(unsaved_install(check, id, version, error));
      return 0;
    }
    if (finished) host_log("mods: %s %s was already in place; its install is finished and it is selected", id.c_str(), version.c_str());
    mod_runtime_set_last_error("");
    return 1;
  });
}
