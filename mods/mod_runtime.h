// The mod runtime's entry functions the host calls at start-up: the ROM catalog, initialise,
// commit the plan before play, activate plugins, and the launcher's provider table. Installed
// packages are not supported by this build yet, so initialising reports mods as unavailable and
// every later call answers as the runtime does without mods.
#pragma once

struct RomCatalogEntry;
struct ModProviderOps;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogEntry *rows, int count);
// 1 when mods are available; otherwise the reason is in snes_mod_runtime_last_error_c.
int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256);
// 1 when the plan was committed or mods are unavailable.
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
// The launcher's provider table while mods are available, else null.
const ModProviderOps *snes_mod_runtime_launcher_provider_c();

// The registered catalog (the host keeps the rows alive).
const RomCatalogEntry *mod_runtime_rom_catalog(int *count);
