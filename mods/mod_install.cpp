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

void mod_install_sweep_staging(const std::string &mods_dir, long long now) {
  std::vector<std::string> names;
  plat_list_directory(
      mods_dir.c_str(),
      [](void *ctx, const char *name) {
        if (std::string(name).rfind(".staging-", 0) == 0) static_cast<std::vector<std::string> *>(ctx)->push_back(name);
      },
      &names);
  for (const std::string &name : names) {
    const std::string path = mod_path_join(mods_dir, name);
    long long written = 0;
    // A folder whose age cannot be read, or that is younger than the threshold, may belong to an
    // install running right now in another process: it stays.
    if (plat_file_mtime(path.c_str(), &written) && now - written > kModStaleStagingSeconds)
      plat_remove_tree(path.c_str());
  }
}

bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace, ModInstallCheck check,
                         void *check_ctx) {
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
  StagingFolder staging{mod_path_join(mods_dir, ".staging-" + std::to_string(monotonic_nanoseconds()))};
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
  const bool installed = mod_path_exists(destination);
  if (installed && !replace) return fail(error, manifest.id + " " + manifest.version + " is already installed");
  manifest.package_dir = staging.path;
  if (check && !check(check_ctx, manifest, error)) return false;
  if (installed) {
    if (!plat_remove_tree(destination.c_str()))
      return fail(error, "cannot replace the installed package: " + mod_system_message());
  }
  const bool had_parent = mod_path_exists(parent);
  if (!plat_make_directories(parent.c_str()) || !plat_rename_path(staging.path.c_str(), destination.c_str())) {
    const std::string reason = mod_system_message();
    if (!had_parent) plat_remove_tree(parent.c_str());  // still empty: nothing was published
    return fail(error, "cannot publish installed package: " + reason);
  }
  if (id) *id = manifest.id;
  if (version) *version = manifest.version;
  return true;
}
