// The mod runtime's entry functions the host calls: the ROM catalog, initialise, commit the plan
// before play, activate plugins, the launcher's provider table, and installing a package.
// Installed packages are not loaded into the game yet, so initialising reports mods as
// unavailable and every later call answers as the runtime does without mods.
#pragma once

#include <cstddef>

struct RomCatalogEntry;
struct ModProviderOps;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogEntry *rows, int count);
// 1 when mods are available; otherwise the reason is in snes_mod_runtime_last_error_c.
int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256);
// 1 when the plan was committed or mods are unavailable.
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
// Installs a ".snesmod" archive into the mods directory ("mods" when null) and records the
// installed version as the package's selected one in state.toml. 1 on success, with the id and
// version in `id_out` and `version_out` (when given, each `out_size` bytes); 0 otherwise, with
// the reason in snes_mod_runtime_last_error_c.
int snes_mod_runtime_install_package_c(const char *mods_dir, const char *archive_path, char *id_out,
                                       char *version_out, size_t out_size);
// The launcher's provider table while mods are available, else null.
const ModProviderOps *snes_mod_runtime_launcher_provider_c();

// The registered catalog (the host keeps the rows alive).
const RomCatalogEntry *mod_runtime_rom_catalog(int *count);
