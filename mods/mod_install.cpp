#include "mods/mod_install.h"

#include <vector>

#include "mods/manifest.h"
#include "mods/mod_fs.h"
#include "mods/zip_reader.h"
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

bool version_is_one_folder(const std::string &v) {
  return v != "." && v != ".." && v.find_first_of("/\\:") == std::string::npos;
}

// Staging folders of installs that a dying process left behind: nothing else reads them.
void remove_stale_staging(const std::string &mods_dir) {
  std::vector<std::string> names;
  plat_list_directory(
      mods_dir.c_str(),
      [](void *ctx, const char *name) {
        if (std::string(name).rfind(".staging-", 0) == 0) static_cast<std::vector<std::string> *>(ctx)->push_back(name);
      },
      &names);
  for (const std::string &name : names) plat_remove_tree(mod_path_join(mods_dir, name).c_str());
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

bool mod_package_install(const std::string &mods_dir, const std::string &archive_path, std::string *id,
                         std::string *version, std::string *error, bool replace) {
  if (file_extension(archive_path) != ".snesmod") return fail(error, "SNES mod archives must use the .snesmod extension");
  std::vector<uint8_t> archive;
  std::vector<ZipEntry> entries;
  if (!mod_read_file_limited(archive_path, archive, error) || !zip_read_central_directory(archive, entries, error))
    return false;
  bool has_manifest = false;
  for (const ZipEntry &e : entries)
    if (!e.is_directory && e.name == "manifest.toml") has_manifest = true;
  if (!has_manifest) return fail(error, "archive has no root manifest.toml");

  remove_stale_staging(mods_dir);
  StagingFolder staging{mod_path_join(mods_dir, ".staging-" + std::to_string(monotonic_nanoseconds()))};
  if (!zip_extract_to_directory(archive, entries, staging.path, error)) return false;
  archive.clear();
  archive.shrink_to_fit();
  Manifest manifest;
  if (!mod_manifest_parse(mod_path_join(staging.path, "manifest.toml"), manifest, error)) return false;
  if (!version_is_one_folder(manifest.version))
    return fail(error, "package version '" + manifest.version + "' cannot be used as a folder name");

  const std::string parent = mod_path_join(mod_path_join(mods_dir, "packages"), manifest.id);
  const std::string destination = mod_path_join(parent, manifest.version);
  if (mod_path_exists(destination)) {
    if (!replace) return fail(error, manifest.id + " " + manifest.version + " is already installed");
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
