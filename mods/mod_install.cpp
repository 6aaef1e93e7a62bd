#include "mods/mod_install.h"

#include <algorithm>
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

}  // namespace

namespace {

// Reads a number as the program writes one (in decimal, no sign, no leading zero) of up to `most`
// digits of `name` from `i` on, moving `i` past them, into `out` (when given); false when there is
// none or it is written otherwise ("0004" is no name of the program's).
bool digits_at(const std::string &name, size_t &i, size_t most, long *out) {
  const size_t from = i;
  size_t digits = 0;
  long n = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < most; i++, digits++) n = n * 10 + (name[i] - '0');
  if (out) *out = n;
  return digits > 0 && (name[from] != '0' || digits == 1);
}

// The pid a leftover of the program's own carries: its name is exactly "<prefix><pid>-<n>", as
// unique_suffix() makes it, or 0 for any other name (a player's ".staging-2024-backup" is theirs).
long leftover_pid(const std::string &name, const std::string &prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  long pid = 0;
  if (!digits_at(name, i, 10, &pid) || pid <= 0 || i >= name.size() || name[i] != '-') return 0;
  i++;
  if (!digits_at(name, i, 20, nullptr) || i != name.size()) return 0;
  return pid;
}

// Whether a name is an older build's staging folder, ".staging-<n>" with <n> a nanosecond clock
// read when its install started: digits only, and at least a second's worth of them.
bool older_staging_name(const std::string &name) {
  const std::string prefix = ".staging-";
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 10) return false;
  for (size_t i = prefix.size(); i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The pid of a state.toml temporary of the program's own ("state.toml.drovane-<pid>.tmp", or
// "-<pid>-<n>.tmp" when that name was taken), or 0 for any other name: a player's
// "state.toml.2024.tmp" is theirs.
long state_temporary_pid(const std::string &name) {
  const std::string prefix = "state.toml.drovane-";
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  long pid = 0, n = 0;
  if (!digits_at(name, i, 10, &pid) || pid <= 0) return 0;
  if (i < name.size() && name[i] == '-') {
    i++;
    // The writer's later names count from 1.
    if (!digits_at(name, i, 10, &n) || n < 1) return 0;
  }
  return name.compare(i, std::string::npos, ".tmp") == 0 ? pid : 0;
}

// The names in a folder; `listed` (when given) says whether it could be listed.
std::vector<std::string> names_in(const std::string &dir, bool *listed = nullptr) {
  std::vector<std::string> names;
  const bool ok = plat_list_directory(
      dir.c_str(), [](void *ctx, const char *name) { static_cast<std::vector<std::string> *>(ctx)->push_back(name); },
      &names);
  if (listed) *listed = ok;
  return names;
}

std::string unique_suffix() {
  return std::to_string(plat_process_id()) + "-" + std::to_string(monotonic_nanoseconds());
}

// The names of this process's own folders that it holds now (made and not yet dropped): the
// sweep passes over these alone. Pids repeat (in a container, on Windows), so another name with
// this process's pid is what a killed program left.
std::vector<std::string> g_held;

bool held(const std::string &name) { return std::find(g_held.begin(), g_held.end(), name) != g_held.end(); }

// A name in that record from hold() until release() or the end of its scope.
struct HeldName {
  std::string name;
  HeldName() = default;
  HeldName(const HeldName &) = delete;
  HeldName &operator=(const HeldName &) = delete;
  void hold(const std::string &made) {
    release();
    name = made;
    g_held.push_back(name);
  }
  void release() {
    if (name.empty()) return;
    g_held.erase(std::find(g_held.begin(), g_held.end(), name));
    name.clear();
  }
  ~HeldName() { release(); }
};

// Removes the staging folder however the install leaves its scope.
struct StagingFolder {
  HeldName held;
  std::string path;
  explicit StagingFolder(const std::string &mods_dir) {
    held.hold(".staging-" + unique_suffix());
    path = mod_path_join(mods_dir, held.name);
  }
  ~StagingFolder() { plat_remove_tree(path.c_str()); }
};

}  // namespace

namespace {

constexpr const char *kSettingAsidePrefix = ".setting-aside-";

void (*g_step_hook)(const char *step);

void step_done(const char *step) {
  if (g_step_hook) g_step_hook(step);
}

void say(std::vector<std::string> *said, const std::string &line) {
  host_log("%s", line.c_str());
  if (said) said->push_back(line);
}

// Removes one of the program's own folders once nothing is left in it.
void remove_if_empty(const std::string &dir) {
  bool listed = false;
  if (names_in(dir, &listed).empty() && listed) plat_remove_tree(dir.c_str());
}

// Moves a player's folder to "set-aside/<name>" (with "-2", "-3" ... when that is taken) in one
// rename: the name says what happened, and nothing of it is deleted.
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

// What an install that did not finish left while a player's folder stood aside for it
// (".setting-aside-<pid>-<n>/<id>/<version>"): the folder goes back to its place in "packages"
// when that stands empty (the install never published), else on to "set-aside/" (the package
// took its place, or the player made something there since), as the install would have done.
void finish_setting_aside(const std::string &mods_dir, const std::string &root, std::vector<std::string> *said) {
  const std::string packages = mod_path_join(mods_dir, "packages");
  for (const std::string &id : names_in(root)) {
    const std::string id_dir = mod_path_join(root, id);
    for (const std::string &version : names_in(id_dir)) {
      const std::string aside = mod_path_join(id_dir, version);
      const std::string home = mod_path_join(mod_path_join(packages, id), version);
      const std::string what = id + " " + version;
      const int standing = plat_entry_exists(home.c_str());
      if (standing < 0) {
        say(said, "mods: an install of " + what + " did not finish, and your folder that it had set aside stays at " +
                      aside + ": could not look at " + home + " (" + mod_system_message() + ")");
        continue;
      }
      if (standing == 0) {
        if (plat_make_directories(mod_path_join(packages, id).c_str()) && plat_rename_path(aside.c_str(), home.c_str())) {
          say(said, "mods: an install of " + what + " did not finish, so it is not installed; your folder that it "
                    "had set aside is back in its place: " + home);
          continue;
        }
      } else {
        // Only a whole package there is the install's; else the player made something there since.
        const bool installed = mod_version_folder_look(home) == ModVersionFolder::Whole;
        std::string kept;
        if (set_aside(mods_dir, aside, id + "-" + version, &kept)) {
          say(said, installed ? "mods: " + what + " is installed; your folder in its place is kept, set aside to " + kept
                              : "mods: an install of " + what + " did not finish, and something else now stands in "
                                "the place of your folder that it had set aside (" + home + "): your folder is kept, "
                                "set aside to " + kept);
          continue;
        }
      }
      say(said, "mods: an install of " + what + " did not finish, and your folder that it had set aside could not be " +
                    (standing == 0 ? "put back" : "set aside") + " (" + mod_system_message() + "): it is at " + aside);
    }
    remove_if_empty(id_dir);
  }
  remove_if_empty(root);
}

// A player's folder an install had set aside (".setting-aside-<pid>-<n>/<id>/<version>") whose pid
// runs now: the install may still be at work (an older build locks no folder), or another program
// has the number since (pids repeat). Either way it is let be, and said where it is.
void name_folder_let_be(const std::string &mods_dir, const std::string &root, long pid, std::vector<std::string> *said) {
  const std::string packages = mod_path_join(mods_dir, "packages");
  for (const std::string &id : names_in(root)) {
    for (const std::string &version : names_in(mod_path_join(root, id))) {
      say(said, "mods: your folder for " + id + " " + version + " stands at " +
                    mod_path_join(mod_path_join(root, id), version) +
                    ", where an install set it aside; the process whose number is in that name (" + std::to_string(pid) +
                    ") runs now, or another program has that number since, so the folder is let be until it ends "
                    "and a start after that puts it back in " + mod_path_join(mod_path_join(packages, id), version) +
                    " (or, with a package there, in set-aside/); to have it now, move it yourself");
    }
  }
}

}  // namespace

void mod_install_set_step_hook_for_tests(void (*hook)(const char *step)) { g_step_hook = hook; }

void mod_install_sweep_staging(const std::string &mods_dir, long long now, std::vector<std::string> *said) {
  for (const std::string &name : names_in(mods_dir)) {
    const std::string path = mod_path_join(mods_dir, name);
    // What a program that no longer runs left: its staging, a removal it did not finish, the
    // temporary of a state.toml it did not publish, a player's folder it had set aside. The
    // caller holds the folder's lock, so none of it is in use by another program's install,
    // removal or commit; a name with this process's pid is in use only when this process holds it.
    long pid = 0;
    for (const char *prefix : {".staging-", ".removing-", kSettingAsidePrefix})
      if (!pid) pid = leftover_pid(name, prefix);
    if (!pid) pid = state_temporary_pid(name);
    if (pid) {
      if (pid == plat_process_id() ? held(name) : plat_process_alive(pid)) {
        // A player's folder is named at every start that lets it be: it is out of sight there.
        if (pid != plat_process_id() && name.rfind(kSettingAsidePrefix, 0) == 0) name_folder_let_be(mods_dir, path, pid, said);
        continue;
      }
      if (name.rfind(kSettingAsidePrefix, 0) == 0) finish_setting_aside(mods_dir, path, said);
      else if (plat_remove_tree(path.c_str())) host_log("mods: removed %s, left by a program that ended before it was done", path.c_str());
      continue;
    }
    if (!older_staging_name(name)) continue;
    // An older build's staging folder: one whose age cannot be read, or that is younger than the
    // threshold, may belong to an install running now; it stays.
    long long written = 0;
    if (plat_file_mtime(path.c_str(), &written) && now - written > kModStaleStagingSeconds &&
        plat_remove_tree(path.c_str()))
      host_log("mods: removed %s, left by an install that ended before it was done", path.c_str());
  }
}

bool mod_remove_version_folder(const std::string &mods_dir, const std::string &dir) {
  // Out of the catalog's sight in one step, then deleted: a removal cut short leaves a folder
  // the next install or start sweeps, never a version without its manifest.
  HeldName away_name;
  away_name.hold(".removing-" + unique_suffix());
  const std::string away = mod_path_join(mods_dir, away_name.name);
  if (!plat_rename_path(dir.c_str(), away.c_str())) return false;
  plat_remove_tree(away.c_str());
  return true;
}

namespace {

// A player's folder under the version's name, out of the way while the install publishes: first
// to ".setting-aside-<pid>-<n>/<id>/<version>", a path that names its place, so that a start
// after a kill at any step knows where it stood (finish_setting_aside); once the package is in
// its place, on to "set-aside/". Put back where it stood unless the install publishes (also when
// the install leaves by an exception).
struct PlayersFolder {
  std::string mods_dir, home, id, version;
  std::string root;     // the install's own ".setting-aside-" folder, while it holds the folder
  std::string pending;  // where the folder is while it is aside, or empty
  HeldName held;        // root's name, until it is dropped or this scope ends

  bool take() {
    held.hold(kSettingAsidePrefix + unique_suffix());
    root = mod_path_join(mods_dir, held.name);
    const std::string id_dir = mod_path_join(root, id);
    const std::string to = mod_path_join(id_dir, version);
    if (!plat_make_directories(id_dir.c_str()) || !plat_rename_path(home.c_str(), to.c_str())) {
      failure = mod_system_message();
      // Only what stands empty: a rename that moved the folder and still said it failed (a
      // network disk) leaves it inside, for the next sweep to put back.
      drop_root();
      return false;
    }
    pending = to;
    step_done("folder aside");
    return true;
  }
  bool restore() {
    if (pending.empty()) return true;
    if (!plat_rename_path(pending.c_str(), home.c_str())) return false;
    pending.clear();
    drop_root();
    return true;
  }
  // The package is in the folder's place: the folder goes on to "set-aside/". False (the folder
  // still at `pending`, for the next start to move on) when it cannot.
  bool keep(std::string *kept) {
    if (!set_aside(mods_dir, pending, id + "-" + version, kept)) return false;
    pending.clear();
    return true;
  }
  void drop_root() {
    if (root.empty()) return;
    remove_if_empty(mod_path_join(root, id));
    remove_if_empty(root);
    root.clear();
    held.release();
  }
  ~PlayersFolder() { restore(); }
  std::string failure;  // why take() failed
};

}  // namespace

bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check,
                         void *check_ctx, bool *already_there, std::vector<std::string> *said) {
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

  mod_install_sweep_staging(mods_dir, static_cast<long long>(time(nullptr)), said);
  StagingFolder staging(mods_dir);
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
  // A link that leads nowhere stands at the name as much as a folder does.
  const int standing = plat_entry_exists(destination.c_str());
  if (standing < 0) throw ModFsError(mod_look_failure(destination));
  bool installed = standing == 1;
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
  PlayersFolder players_folder{mods_dir, destination, manifest.id, manifest.version};
  if (players && !players_folder.take())
    return fail(error, what + " is not installed: the folder " + destination +
                           " (yours, with no manifest.toml) cannot be set aside: " + players_folder.failure +
                           "; move it out of the packages folder yourself, then install again");
  auto refuse = [&](bool reason_given, const std::string &text) {
    if (!reason_given && error) *error = text;
    if (!players_folder.restore() && error)
      *error += "; the folder that stood in its place is at " + players_folder.pending +
                " (the next start puts it back)";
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
  step_done("published");
  if (!players_folder.pending.empty()) {
    std::string kept;
    if (players_folder.keep(&kept)) {
      say(said, "mods: " + what + " is installed; your folder in its place is kept, set aside to " + kept);
      step_done("folder kept");
      players_folder.drop_root();
    } else {
      say(said, "mods: " + what + " is installed; your folder in its place is kept at " + players_folder.pending + " (" +
                    mod_system_message() + "), and the next start sets it aside");
      players_folder.pending.clear();
    }
  }
  if (id) *id = manifest.id;
  if (version) *version = manifest.version;
  return true;
}
