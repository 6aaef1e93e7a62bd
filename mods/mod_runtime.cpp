#include "mods/mod_runtime.h"

#include "mods/mod_plugins.h"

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
  mod_runtime_set_last_error("Mods are unavailable: this build does not read mod packages yet");
  return 0;
}

int snes_mod_runtime_commit_c(const char *) { return 1; }

void snes_mod_runtime_activate_plugins_c() {}

const ModProviderOps *snes_mod_runtime_launcher_provider_c() { return nullptr; }
