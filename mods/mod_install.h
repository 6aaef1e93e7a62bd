// The package installer: a ".snesmod" archive becomes "packages/<id>/<version>" in the mods
// directory, extracted and checked in a private staging folder and published in one move.
#pragma once

#include <string>

struct Manifest;

// A look at a package's validated manifest before anything is published: false, with the
// reason in `error`, refuses the install.
using ModInstallCheck = bool (*)(void *ctx, const Manifest &manifest, std::string *error);

// Installs the archive; the caller holds the mods folder's lock. With `replace` clear an
// installed version with the same id and version is never touched: when it holds the same
// manifest (an install cut short after publishing) the install is finished as it stands and
// `already_there` (when given) is set; otherwise it is refused. With `replace` set, that version
// is replaced. A version folder without its manifest is the player's: it is set aside, as it
// is, to "set-aside/<id>-<version>" (a number added when taken) and the package published in
// its place; a publish that fails moves it back. On
// success `id` and `version` (when given) receive the manifest's; on failure `error` receives
// one message. `check` (when given) is asked last, with `check_ctx`.
bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check = nullptr,
                         void *check_ctx = nullptr, bool *already_there = nullptr);

// Takes a version folder out of the catalog's sight in one rename, then deletes it. False when
// the rename fails (nothing changed).
bool mod_remove_version_folder(const std::string &mods_dir, const std::string &dir);

// A staging folder older than this belongs to an install that died; a younger one may be
// another process's install in progress.
constexpr long long kModStaleStagingSeconds = 24 * 60 * 60;
// Removes what programs that no longer run left in the mods directory (their ".staging-" and
// ".removing-" folders and "state.toml.drovane-<pid>.tmp" files, by the pid in the name), and staging
// folders naming no program that were last written more than kModStaleStagingSeconds before
// `now` (seconds since 1970). The caller holds the folder's lock; every install and start runs it.
void mod_install_sweep_staging(const std::string &mods_dir, long long now);
