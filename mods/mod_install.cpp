#include "mods/mod_install.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "mods/manifest.h"
#include "mods/mod_catalog.h"
#include "mods/mod_fs.h"
#include "mods/zip_reader.h"
#include "platform/file_time.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "services/host_log.h"

namespace {

bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// The file name's extension from its last ".", none when the only dot starts the name.
std::string file_extension(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  return name.substr(dot);
}

// The text for a message, with bytes that would not show (a NUL would end it) as "\xNN".
std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

uint64_t monotonic_nanoseconds() {
  const uint64_t ticks = plat_perf_counter(), freq = plat_perf_frequency();
  if (freq == 0) return ticks;
  return ticks / freq * 1000000000ull + ticks % freq * 1000000000ull / freq;
}

// Removes the staging folder however the install leaves its scope.
struct StagingFolder {
  std::string path;
  ~StagingFolder() { plat_remove_tree(path.c_str()); }
};

}  // namespace

namespace {

// The pid a leftover's name carries after its prefix ("<prefix><pid>-..."), or 0 when it carries
// none.
long leftover_pid(const std::string &name, const std::string &prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size(), digits = 0;
  long pid = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10; i++, digits++) pid = pid * 10 + (name[i] - '0');
  if (digits == 0 || i >= name.size() || name[i] != '-') return 0;
  return pid;
}

// The pid of a state.toml temporary of the program's own ("state.toml.drovane-<pid>.tmp", or
// "-<pid>-<n>.tmp" when that name was taken), or 0 for any other name: a player's
// "state.toml.2024.tmp" is theirs.
long state_temporary_pid(const std::string &name) {
  const std::string prefix = "state.toml.drovane-";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  long pid = 0;
  auto number = [&](long *out) {
    size_t digits = 0;
    long n = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10; i++, digits++) n = n * 10 + (name[i] - '0');
    if (out) *out = n;
    return digits > 0;
  };
  if (!number(&pid)) return 0;
  if (i < name.size() && name[i] == '-') {
    i++;
    if (!number(nullptr)) return 0;
  }
  return name.compare(i, std::string::npos, ".tmp") == 0 ? pid : 0;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  plat_list_directory(
      dir.c_str(), [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
      &names);
  return names;
}

std::string unique_suffix() {
  return std::to_string(plat_process_id()) + "-" + std::to_string(monotonic_nanoseconds());
}

}  // namespace

void mod_install_sweep_staging(const std::string &mods_dir, long long now) {
  for (const std::string &name : names_in(mods_dir)) {
    const std::string path = mod_path_join(mods_dir, name);
    // What a program that no longer runs left: its staging, a removal it did not finish, the
    // temporary of a state.toml it did not publish. The caller holds the folder's lock, so none
    // of it is in use by another program's install, removal or commit.
    long pid = 0;
    for (const char *prefix : {".staging-", ".removing-"})
      if (!pid) pid = leftover_pid(name, prefix);
    if (!pid) pid = state_temporary_pid(name);
    if (pid) {
      if (pid != plat_process_id() && !plat_process_alive(pid)) plat_remove_tree(path.c_str());
      continue;
    }
    if (name.rfind(".staging-", 0) != 0) continue;
    // A staging folder that names no program (an older build's): one whose age cannot be read, or
    // that is younger than the threshold, may belong to an install running now; it stays.
    long long written = 0;
    if (plat_file_mtime(path.c_str(), &written) && now - written > kModStaleStagingSeconds)
      plat_remove_tree(path.c_str());
  }
}

bool mod_remove_version_folder(const std::string &mods_dir, const std::string &dir) {
  // Out of the catalog's sight in one step, then deleted: a removal cut short leaves a folder
  // the next install or start sweeps, never a version without its manifest.
  const std::string away = mod_path_join(mods_dir, ".removing-" + unique_suffix());
  if (!plat_rename_path(dir.c_str(), away.c_str())) return false;
  plat_remove_tree(away.c_str());
  return true;
}

namespace {

// Moves a player's folder out of "packages" in one rename, to "set-aside/<name>" (with "-2",
// "-3" ... when that is taken): the name says what happened, and nothing of it is deleted.
bool set_aside(const std::string &mods_dir, const std::string &dir, const std::string &name, std::string *to) {
  const std::string folder = mod_path_join(mods_dir, "set-aside");
  if (!plat_make_directories(folder.c_str())) return false;
  std::vector<char> moved_to(kPlatPathMax);
  if (plat_move_to_free_name(dir.c_str(), mod_path_join(folder, name).c_str(), "", 1000, moved_to.data(),
                             moved_to.size()) != 1)
    return false;
  *to = moved_to.data();
  return true;
}

// A player's folder set aside for an install: put back where it stood unless the install
// publishes (also when the install leaves by an exception).
struct PlayersFolder {
  std::string home;
  std::string aside;  // empty: nothing set aside, or it stays there
  bool restore() {
    if (aside.empty()) return true;
    if (!plat_rename_path(aside.c_str(), home.c_str())) return false;
    aside.clear();
    return true;
  }
  ~PlayersFolder() { restore(); }
};

}  // namespace

bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check,
                         void *check_ctx, bool *already_there) {
  if (already_there) *already_there = false;
  if (file_extension(archive_path) != ".snesmod") return fail(error, "SNES mod archives must use the .snesmod extension");
  std::vector<uint8_t> archive;
  std::vector<ZipEntry> entries;
  if (!mod_read_file_limited(archive_path, archive, error) || !zip_read_central_directory(archive, entries, error))
    return false;
  const ZipEntry *manifest_entry = nullptr;
  for (const ZipEntry &e : entries)
    if (!e.is_directory && e.name == "manifest.toml") manifest_entry = &e;
  if (!manifest_entry) return fail(error, "archive has no root manifest.toml");
  // Refused before anything is unpacked: the parser would refuse it after.
  if (manifest_entry->uncompressed_size > kModManifestMaxBytes)
    return fail(error, "manifest.toml is larger than " + std::to_string(kModManifestMaxBytes) + " bytes");

  mod_install_sweep_staging(mods_dir, static_cast<long long>(time(nullptr)));
  StagingFolder staging{mod_path_join(mods_dir, ".staging-" + unique_suffix())};
  if (!zip_extract_to_directory(archive, entries, staging.path, error)) return false;
  archive.clear();
  archive.shrink_to_fit();
  Manifest manifest;
  if (!mod_manifest_parse(mod_path_join(staging.path, "manifest.toml"), manifest, error)) return false;
  // The id and the version each name one folder, and must be stored exactly as written: a cut
  // or changed name would publish a package the catalog cannot match to its manifest.
  if (!zip_name_is_one_element(manifest.id))
    return fail(error, "package id '" + shown(manifest.id) + "' cannot be used as a folder name");
  if (!zip_name_is_one_element(manifest.version))
    return fail(error, "package version '" + shown(manifest.version) + "' cannot be used as a folder name");
  // The catalog sets aside a folder under the built-in package's id, so one would be neither
  // used nor listed as a package.
  if (manifest.id == kModEnginePackageId)
    return fail(error, kModEngineIdTaken);

  const std::string parent = mod_path_join(mod_path_join(mods_dir, "packages"), manifest.id);
  const std::string destination = mod_path_join(parent, manifest.version);
  const std::string what = manifest.id + " " + manifest.version;
  bool installed = mod_path_exists(destination);
  bool same = false, players = false;
  if (installed) {
    // The version folder the file system found may be another's that it takes as the same name
    // ("1.0-rc" for "1.0-RC"): that one is not this version.
    bool exact = false;
    std::string other;
    for (const std::string &name : names_in(parent)) {
      if (name == manifest.version) exact = true;
      else if (other.empty() && mod_path_exists(mod_path_join(parent, name)) &&
               plat_same_file(mod_path_join(parent, name).c_str(), destination.c_str()))
        other = name;
    }
    if (!exact && !other.empty())
      return fail(error, what + " cannot be installed beside " + manifest.id + " " + shown(other) +
                             ": this file system takes the two version names as one folder");
    std::string why;
    switch (mod_version_folder_look(destination, &why)) {
      case ModVersionFolder::Unreadable: return fail(error, what + " cannot be installed: " + why);
      case ModVersionFolder::Players:
        // The player's own folder under this version's name: never replaced, set aside below.
        players = true;
        installed = false;
        break;
      case ModVersionFolder::Whole: {
        std::string here, staged;
        PlatReadError unread;
        same = mod_read_text(mod_path_join(destination, "manifest.toml"), kModManifestMaxBytes, here, &unread) &&
               mod_read_text(mod_path_join(staging.path, "manifest.toml"), kModManifestMaxBytes, staged, &unread) &&
               here == staged;
        break;
      }
    }
  }
  // The same package already in place (an install cut short after it was published) is finished:
  // the caller selects it.
  if (installed && !replace && !same) return fail(error, what + " is already installed");
  // The player's folder under this version's name goes aside first, so that every refusal from
  // here on (the caller's check, a failed publish) puts it back where it stood.
  PlayersFolder players_folder{destination, ""};
  if (players && !set_aside(mods_dir, destination, manifest.id + "-" + manifest.version, &players_folder.aside))
    return fail(error, what + " is not installed: the folder " + destination +
                           " (yours, with no manifest.toml) cannot be set aside: " + mod_system_message());
  auto refuse = [&](bool reason_given, const std::string &text) {
    if (!reason_given && error) *error = text;
    if (!players_folder.restore() && error)
      *error += "; the folder that stood in its place is at " + players_folder.aside;
    return false;
  };
  manifest.package_dir = staging.path;
  if (check && !check(check_ctx, manifest, error)) return refuse(true, "");
  if (installed && !replace) {
    if (already_there) *already_there = true;
    if (id) *id = manifest.id;
    if (version) *version = manifest.version;
    return true;
  }
  if (installed) {
    if (!mod_remove_version_folder(mods_dir, destination))
      return fail(error, "cannot replace the installed package: " + mod_system_message());
  }
  const bool had_parent = mod_path_exists(parent);
  if (!plat_make_directories(parent.c_str()) || !plat_rename_path(staging.path.c_str(), destination.c_str())) {
    const std::string reason = mod_system_message();
    if (!had_parent) plat_remove_tree(parent.c_str());  // still empty: nothing was published
    return refuse(false, "cannot publish installed package: " + reason);
  }
  if (!players_folder.aside.empty())
    host_log("mods: %s is installed; your folder in its place is kept, set aside to %s", what.c_str(),
             players_folder.aside.c_str());
  players_folder.aside.clear();
  if (id) *id = manifest.id;
  if (version) *version = manifest.version;
  return true;
}
