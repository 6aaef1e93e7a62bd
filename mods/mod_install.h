// The package installer: a ".snesmod" archive becomes "packages/<id>/<version>" in the mods
// directory, extracted and checked in a private staging folder and published in one move.
#pragma once

#include <string>

struct Manifest;

// A look at a package's validated manifest before anything is published: false, with the
// reason in `error`, refuses the install.
using ModInstallCheck = bool (*)(void *ctx, const Manifest &manifest, std::string *error);

// Installs the archive. With `replace` clear an installed version with the same id and version
// is never touched; with it set, that version is replaced. On success `id` and `version` (when
// given) receive the manifest's; on failure `error` receives one message. `check` (when given)
// is asked last, with `check_ctx`.
bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check = nullptr,
                         void *check_ctx = nullptr);

// A staging folder older than this belongs to an install that died; a younger one may be
// another process's install in progress.
constexpr long long kModStaleStagingSeconds = 24 * 60 * 60;
// Removes the ".staging-" folders in the mods directory that were last written more than
// kModStaleStagingSeconds before `now` (seconds since 1970); every install starts with it.
void mod_install_sweep_staging(const std::string &mods_dir, long long now);
