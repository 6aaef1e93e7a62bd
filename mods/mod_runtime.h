// The mod runtime's entry functions the host calls (the ROM catalog, initialise, commit the
// plan before play, activate plugins, the launcher's provider table, installing a package) and
// the internal operations the rest of the mod system shares. No failure crosses these
// functions: each catches everything, prints "mods: <what it was doing> failed: <reason>" and
// answers 0.
#pragma once

#include <cstddef>
#include <string>

#include "mods/mod_runtime_state.h"

struct RomCatalogEntry;
struct ModProviderOps;

void snes_mod_runtime_set_rom_catalog_c(const RomCatalogEntry *rows, int count);
// 1 when mods are available; otherwise the reason is in snes_mod_runtime_last_error_c.
int snes_mod_runtime_initialize_c(const char *mods_dir, const char *game_id, const char *rom_sha256);
// 1 when the plan was committed or mods are unavailable (then at once, touching nothing). With
// mods, a ROM that is not the target dump is refused; an absent or empty path skips that check.
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
// Installs a ".snesmod" archive into the mods directory ("mods" when null) and records the
// installed version as the package's selected one in state.toml. A package that, with the
// selections there, would keep every start of the game `game_id` with the ROM `rom_sha256`
// (unchecked when that is not a digest) from playing is refused. 1 on success, with the id and
// version in `id_out` and `version_out` (when given, each `out_size` bytes); 0 otherwise, with
// the reason in snes_mod_runtime_last_error_c.
int snes_mod_runtime_install_package_c(const char *mods_dir, const char *game_id, const char *rom_sha256,
                                       const char *archive_path, char *id_out, char *version_out, size_t out_size);
// What the last initialize found in the mods folder for the player to see to, or what the last
// install said of the player's folders (where one went), one line each (already in the log), or
// "" when nothing; valid until the next call.
const char *snes_mod_runtime_attention_c();
// How many things those lines ask the player to see to (a line may count many: the lines of
// state.toml past those listed).
int snes_mod_runtime_attention_count_c();
// The launcher's provider table while mods are available, else null.
const ModProviderOps *snes_mod_runtime_launcher_provider_c();

// The state, created on first use.
ModRuntimeState &mod_runtime_instance();
bool mod_runtime_initialize(const std::string &mods_dir, const std::string &game_id, const std::string &rom_sha256,
                            std::string *error);
// `for_launcher`: the refusal of a plan that cannot run starts with the launcher's sentence on
// the features it highlights.
bool mod_runtime_commit(const std::string &rom_path, std::string *error, bool for_launcher = false);
// Resolves again into `resolution` (after every change the provider makes).
void mod_runtime_reresolve();
bool mod_publish_msu1_environment(std::string *error);
// Copies `reason` into `out` unless there is none or it is the reason itself.
void mod_copy_error_out(const std::string &reason, std::string *out);

// The registered catalog (the host keeps the rows alive) and how often it was registered.
const RomCatalogEntry *mod_runtime_rom_catalog(int *count);
int mod_runtime_rom_catalog_generation();
