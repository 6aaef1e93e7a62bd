// The package installer: a ".snesmod" archive becomes "packages/<id>/<version>" in the mods
// directory, extracted and checked in a private staging folder and published in one move.
#pragma once

#include <string>
#include <vector>

struct Manifest;

// A look at a package's validated manifest before anything is published: false, with the
// reason in `error`, refuses the install.
using ModInstallCheck = bool (*)(void *ctx, const Manifest &manifest, std::string *error);

// Installs the archive; the caller holds the mods folder's lock. With `replace` clear an
// installed version with the same id and version is never touched: when it holds the same
// manifest (an install cut short after publishing) the install is finished as it stands and
// `already_there` (when given) is set; otherwise it is refused. With `replace` set, that version
// is replaced. A version folder without its manifest (or a file at its name) is the player's: it
// is set aside, as it is, to "set-aside/<id>-<version>" (a number added when taken) and the
// package published in its place; a refusal or a publish that fails moves it back, and so does
// the next start after a kill before the publish. On
// success `id` and `version` (when given) receive the manifest's; on failure `error` receives
// one message. `check` (when given) is asked last, with `check_ctx`. `said` (when given) gets the
// lines of the log that tell the player where a folder of theirs went, this install's and those of
// installs that did not finish.
bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check = nullptr,
                         void *check_ctx = nullptr, bool *already_there = nullptr,
                         std::vector<std::string> *said = nullptr);

// Takes a version folder out of the catalog's sight in one rename, then deletes it. False when
// the rename fails (nothing changed).
bool mod_remove_version_folder(const std::string &mods_dir, const std::string &dir);

// A staging folder of an older build (".staging-<n>", no program named) older than this
// belongs to an install that died; a younger one may be another process's install in progress.
constexpr long long kModStaleStagingSeconds = 24 * 60 * 60;
// Finishes or undoes what programs that no longer run left in the mods directory, by the
// program's own marks: the names it makes ("<prefix><pid>-<n>" exactly, the pid a program that
// has ended, or this one's in a name it does not hold now), never a name a player may have made.
// Their ".staging-" and ".removing-" folders and "state.toml.drovane-<pid>.tmp" files are
// removed, and an older build's staging folder once it was last written more than
// kModStaleStagingSeconds before `now` (seconds since 1970). A player's folder that an install
// had set aside (".setting-aside-") goes back to its place when that stands empty, else on to
// "set-aside/". What it did is said in the log, and the lines on the player's folders also in
// `said` (when given). The caller holds the folder's lock; every install and start runs it.
void mod_install_sweep_staging(const std::string &mods_dir, long long now, std::vector<std::string> *said = nullptr);

// Tests: `hook` gets the name of each step of an install as soon as it is done ("folder aside":
// a player's folder moved out of the package's place; "published": the package is in place;
// "folder kept": that folder is in "set-aside/", and the log says so), so a test can stop the process at any of them;
// null ends it.
void mod_install_set_step_hook_for_tests(void (*hook)(const char *step));
