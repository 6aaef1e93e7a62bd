// The package installer: a ".snesmod" archive becomes "packages/<id>/<version>" in the mods
// directory, extracted and checked in a private staging folder and published in one move.
#pragma once

#include <string>

// Installs the archive. With `replace` clear an installed version with the same id and version
// is never touched; with it set, that version is replaced. On success `id` and `version` (when
// given) receive the manifest's; on failure `error` receives one message.
bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace);

// A staging folder older than this belongs to an install that died; a younger one may be
// another process's install in progress.
constexpr long long kModStaleStagingSeconds = 24 * 60 * 60;
// Removes the ".staging-" folders in the mods directory that were last written more than
// kModStaleStagingSeconds before `now` (seconds since 1970); every install starts with it.
void mod_install_sweep_staging(const std::string &mods_dir, long long now);
