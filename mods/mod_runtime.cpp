#include "mods/mod_runtime.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "mods/manifest.h"
#include "mods/mod_fs.h"
#include "mods/mod_install.h"
#include "mods/mod_plugins.h"
#include "mods/mod_state.h"
#include "platform/platform.h"

namespace {

struct Catalog {
  const RomCatalogEntry *rows;
  int count;
  int generation;
};
Catalog g_catalog;

}  // namespace

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogEntry *rows, int count) {
  g_catalog.rows = count >= 1 ? rows : nullptr;
  g_catalog.count = rows && count >= 1 ? count : 0;
  g_catalog.generation++;
}

const RomCatalogEntry *mod_runtime_rom_catalog(int *count) {
  if (count) *count = g_catalog.count;
  return g_catalog.rows;
}

int snes_mod_runtime_initialize_c(const char *, const char *, const char *) {
  mod_runtime_install_emulation_calls();
  mod_runtime_set_last_error("Mods are unavailable: this build installs mod packages but does not load them yet");
  return 0;
}

int snes_mod_runtime_commit_c(const char *) { return 1; }

void snes_mod_runtime_activate_plugins_c() {}

const ModProviderOps *snes_mod_runtime_launcher_provider_c() { return nullptr; }

namespace {

// The installed versions whose manifests parse, so that reading state.toml can attach resource
// paths to their features. Anything unreadable is left out: nothing here decides what is valid.
void read_installed_manifests(ModRuntimeState &state) {
  const std::string packages = mod_path_join(state.mods_dir, "packages");
  struct Walk {
    std::vector<std::string> names;
    static void add(void *ctx, const char *name) { static_cast<Walk *>(ctx)->names.push_back(name); }
  };
  Walk ids;
  plat_list_directory(packages.c_str(), Walk::add, &ids);
  for (const std::string &id : ids.names) {
    Walk versions;
    const std::string package_dir = mod_path_join(packages, id);
    plat_list_directory(package_dir.c_str(), Walk::add, &versions);
    for (const std::string &version : versions.names) {
      Manifest m;
      const std::string dir = mod_path_join(package_dir, version);
      if (plat_regular_file_size(mod_path_join(dir, "manifest.toml").c_str()) < 0) continue;
      if (!mod_manifest_parse(mod_path_join(dir, "manifest.toml"), m, nullptr) || m.id != id || m.version != version)
        continue;
      m.package_dir = dir;
      state.catalog[id][version] = std::move(m);
    }
  }
}

void copy_out(const std::string &text, char *out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", text.c_str());
}

}  // namespace

int snes_mod_runtime_install_package_c(const char *mods_dir, const char *archive_path, char *id_out,
                                       char *version_out, size_t out_size) {
  try {
    const std::string dir = mods_dir ? mods_dir : "mods";
    std::string id, version, error;
    if (!mod_package_install(dir, archive_path ? archive_path : "", &id, &version, &error, false)) {
      mod_runtime_set_last_error(error);
      return 0;
    }
    copy_out(id, id_out, out_size);
    copy_out(version, version_out, out_size);
    ModRuntimeState state;
    state.mods_dir = dir;
    read_installed_manifests(state);
    if (!mod_state_read(state, &error)) {
      mod_runtime_set_last_error(id + " " + version + " is installed, but it is not selected: " + error);
      return 0;
    }
    state.selections[id].version = version;
    if (!mod_state_write(state, &error)) {
      mod_runtime_set_last_error(id + " " + version + " is installed, but it is not selected: " + error);
      return 0;
    }
    mod_runtime_set_last_error("");
    return 1;
  } catch (const std::exception &e) {
    mod_runtime_report_failure("snes_mod_runtime_install_package_c", e.what());
  } catch (...) {
    mod_runtime_report_failure("snes_mod_runtime_install_package_c", "unknown exception");
  }
  return 0;
}
