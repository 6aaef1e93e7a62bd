// The local rebuild's toolchain: pack discovery, environment, tools, downloads and unpacking.
#include "host/codegen_toolchain.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/zip_reader.h"
#include "platform/platform.h"
#include "services/text.h"
#include "platform/process.h"
#include "runtime/base/digest.h"

// Finds or installs the cmake, Python and C compiler that a local rebuild needs, and leaves the
// result in g_codegen and in the process environment. codegen_ensure_toolchain drives it: it tries
// codegen_resolve_tools on what is already there, otherwise installs a given zip or a download
// whose digest matches the manifest, then resolves again. A new pack is unpacked beside its
// destination and swapped in by renaming. The exe_dir and project_root fields are read here but
// not filled, so they must be set before a search can look there. g_codegen and the downloader are
// shared without a lock, so calls must not overlap.
CodegenState g_codegen;

namespace {

// Used when the manifest pins a digest but gives no usable https address; the digest must still
// match.
constexpr const char *kReleaseDownloadUrl =
    "https://github.com/pellix/pellix-toolchains/releases/latest/download/cmake-clang-v1-windows-x64.zip";
// Asked only by codegen_check_update, which reads the tag_name text from the answer.
constexpr const char *kReleaseQueryUrl = "https://api.github.com/repos/pellix/pellix-toolchains/releases/latest";

void progress_note(CodegenProgressFn progress, void *user, float fraction, const char *text) {
  if (progress) progress(user, fraction, text);
}

// Cuts a text that does not fit without reporting it, so callers that store paths compare strlen
// with the size first. A null source gives an empty text.
void copy_text(char *out, size_t size, const char *src) {
  if (!out || size == 0) return;
  snprintf(out, size, "%s", src ? src : "");
}

// An empty file counts, since its size 0 passes the test; only a negative size means no regular
// file.
bool is_file(const char *path) { return path && *path && plat_regular_file_size(path) >= 0; }

// Treats a variable that is set but empty like one that is not set, so it cannot hide a later
// choice.
const char *env_nonempty(const char *name) {
  const char *v = plat_getenv(name);
  return v && *v ? v : nullptr;
}

// The real downloader: curl, started with an argument vector (never a shell line), https only.
int curl_fetch(void *, const char *url, const char *dest, int quick, unsigned long *status) {
  char curl[32];
  snprintf(curl, sizeof curl, "curl%s", plat_exe_suffix());
  // Meant for the large pack: three retries, two seconds apart, and no limit on the total time.
  // With -f an HTTP error becomes a nonzero exit instead of an error page saved as the file.
  const char *slow[] = {curl, "-fsSL", "--proto", "=https", "--retry", "3", "--retry-delay", "2",
                        "-o", dest, url, nullptr};
  // Meant for the update check: it gives up after 5 seconds without a connection or 15 seconds in
  // all, and does not retry.
  const char *fast[] = {curl, "-fsSL", "--proto", "=https", "--connect-timeout", "5", "--max-time", "15",
                        "-o", dest, url, nullptr};
  unsigned long code = 1;
  // A curl that could not be started is reported as status 1, so callers see one kind of failure.
  if (!codegen_run_command_wait(quick ? fast : slow, &code)) code = 1;
  if (status) *status = code;
  return code == 0;
}

const CodegenDownloader kCurlDownloader = {curl_fetch, nullptr};
CodegenDownloader g_downloader = kCurlDownloader;

bool valid_https_url(const char *url) {
  if (strncmp(url, "https://", 8) != 0 || !url[8]) return false;
  for (const char *p = url; *p; ++p)
    if (unsigned(*p) <= 32 || *p == '"' || *p == '\\') return false;
  return true;
}

// Moves a finished folder over `dest`: the old one is set aside first and only removed once the
// new one stands in its place, so a failure keeps whatever pack was there.
bool replace_folder(const char *fresh, const char *dest) {
  // With nothing at the destination there is nothing to set aside, and one rename finishes the
  // job.
  if (!plat_path_exists(dest)) return plat_rename_path(fresh, dest);
  char parent[kCodegenPathMax], aside[kCodegenPathMax];
  const char *name = dest + strlen(dest);
  while (name > dest && name[-1] != '/' && name[-1] != '\\') --name;
  if (!codegen_path_parent(dest, parent, sizeof parent)) return false;
  char aside_name[300];
  // The leading dot matters: codegen_toolchain_pack_root skips such names, so a pack set aside in
  // a cache folder is not picked up as a candidate. For "latest" the name is ".latest.old".
  snprintf(aside_name, sizeof aside_name, ".%s.old", name);
  if (!codegen_path_join(aside, sizeof aside, parent, aside_name)) return false;
  // Clears what an interrupted earlier run may have left, which could otherwise block the rename
  // below.
  plat_remove_tree(aside);
  if (!plat_rename_path(dest, aside)) return false;
  if (!plat_rename_path(fresh, dest)) {
    // Puts the former pack back under its own name, since the new one could not take its place.
    plat_rename_path(aside, dest);
    return false;
  }
  plat_remove_tree(aside);
  return true;
}

// Unpacks with the tree's own ZIP reader (names checked to stay inside, every entry's CRC
// verified); a pack larger than it reads in memory goes to tar, then unzip, by argument vector.
bool unpack_into(const char *zip_path, const char *dest) {
  const int64_t size = plat_regular_file_size(zip_path);
  // Size alone picks the method. An archive within the limit that the ZIP reader rejects is a
  // failure and is not tried again with tar; an unknown size (negative) goes to the external
  // tools.
  if (size >= 0 && uint64_t(size) <= kZipMaxArchiveBytes) {
    try {
      std::vector<uint8_t> archive;
      std::vector<ZipEntry> entries;
      std::string error;
      return mod_read_file_limited(zip_path, archive, &error) && zip_read_central_directory(archive, entries, &error) &&
             zip_extract_to_directory(archive, entries, dest, &error);
    } catch (...) {
      return false;
    }
  }
  char tar[32], unzip[32];
  snprintf(tar, sizeof tar, "tar%s", plat_exe_suffix());
  snprintf(unzip, sizeof unzip, "unzip%s", plat_exe_suffix());
  const char *tar_argv[] = {tar, "-xf", zip_path, "-C", dest, nullptr};
  const char *unzip_argv[] = {unzip, "-q", zip_path, "-d", dest, nullptr};
  unsigned long code = 1;
  if (codegen_run_command_wait(tar_argv, &code) && code == 0) return true;
  // A failed tar may have left part of the pack behind, so unzip starts from an empty folder.
  plat_remove_tree(dest);
  codegen_mkdirs(dest);
  code = 1;
  return codegen_run_command_wait(unzip_argv, &code) && code == 0;
}

struct NameList {
  std::vector<std::string> names;
};

// Callback for plat_list_directory. Exceptions are swallowed so none passes through the platform's
// listing code; a name that cannot be stored is just left out.
void collect_name(void *ctx, const char *name) {
  try {
    static_cast<NameList *>(ctx)->names.emplace_back(name);
  } catch (...) {
  }
}

// Reads the dot-separated number at *p (0 when none); advances past the digits.
unsigned long long read_number(const char **p) {
  unsigned long long v = 0;
  while (isdigit(static_cast<unsigned char>(**p))) {
    // Once the value reaches 1000000000000, further digits are skipped but still stepped over. The
    // result therefore stays below 10^13 and cannot overflow, and the caller still lands behind
    // the whole number.
    if (v < 1000000000000ULL) v = v * 10 + unsigned(**p - '0');
    ++*p;
  }
  return v;
}

}  // namespace

// The struct is copied, so the caller's own may go away, but whatever its user pointer refers to
// must outlive the use. Null, or a struct without fetch, brings curl back.
void codegen_set_downloader(const CodegenDownloader *downloader) {
  g_downloader = downloader && downloader->fetch ? *downloader : kCurlDownloader;
}

// Adds "/" only when the folder is not empty and does not already end in either kind of separator:
// "a" and "b" give "a/b", "a/" and "b" give the same, "" and "b" give "b". Returns 0 for an empty
// result or one that does not fit; in the latter case the buffer holds a cut path that must not be
// used.
int codegen_path_join(char *out, size_t size, const char *folder, const char *name) {
  if (!out || size == 0) return 0;
  folder = folder ? folder : "";
  name = name ? name : "";
  const size_t len = strlen(folder);
  const bool sep = len > 0 && folder[len - 1] != '/' && folder[len - 1] != '\\';
  const int n = snprintf(out, size, "%s%s%s", folder, sep ? "/" : "", name);
  return n > 0 && size_t(n) < size;
}

void codegen_mkdirs(const char *path) {
  if (!path || !*path || strlen(path) >= kCodegenPathMax) return;
  plat_make_directories(path);
}

// Works on the text alone and never asks the file system. It drops trailing separators, then the
// last name, then the separators before it: "/a/b/" becomes "/a/b", then "/a/", then "/a". A bare
// name such as "x" has the parent ".".
int codegen_path_parent(const char *path, char *out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = path ? strlen(path) : 0;
  while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) --n;
  while (n > 0 && path[n - 1] != '/' && path[n - 1] != '\\') --n;
  const size_t name_start = n;
  while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) --n;
  // A path right under the root keeps the root itself ("/x" -> "/").
  if (n == 0 && name_start > 0) n = 1;
  if (n == 0) return codegen_path_join(out, size, "", ".");
  if (n >= size) return 0;
  memcpy(out, path, n);
  out[n] = 0;
  return 1;
}

void codegen_setenv(const char *name, const char *value) { plat_setenv(name, value); }

// The folder must come without a trailing separator, because separators are stripped only from the
// PATH entries it is compared with. A folder that is already listed keeps its position and is not
// moved to the front.
void codegen_path_prepend(const char *folder) {
  if (!folder || !*folder) return;
  const char *old = plat_getenv("PATH");
  // Compared entry by entry: a folder whose text merely occurs inside another entry (the
  // pack's "python" inside its "python/bin") is not on PATH yet.
  const size_t len = strlen(folder);
  const char sep = plat_path_list_separator();
  for (const char *p = old; p && *p;) {
    const char *end = strchr(p, sep);
    size_t n = end ? size_t(end - p) : strlen(p);
    while (n > 0 && (p[n - 1] == '/' || p[n - 1] == '\\')) --n;
    if (n == len && strncmp(p, folder, n) == 0) return;
    if (!end) break;
    p = end + 1;
  }
  static char line[8192];
  if (old && *old) snprintf(line, sizeof line, "%s%c%s", folder, sep, old);
  else snprintf(line, sizeof line, "%s", folder);
  codegen_setenv("PATH", line);
}

// Fills the list in order of preference, the explicit cache variable first. Variables that are
// unset, empty or give too long a path take no slot, so the entries are contiguous and the return
// value is their number.
int codegen_toolchain_cache_dir(char (*out)[kCodegenPathMax], int capacity) {
  struct Source {
    const char *var;
    const char *suffix;  // null: the value unchanged
  };
  static const Source kSources[] = {
      {"PELLIX_TOOLCHAIN_CACHE", nullptr},
      {"PELLIX_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"LOCALAPPDATA", "pellix/toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "pellix/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/pellix/toolchains/cmake-clang-v1"},
  };
  int count = 0;
  for (const Source &s : kSources) {
    if (!out || count >= capacity) break;
    const char *v = env_nonempty(s.var);
    if (!v) continue;
    if (s.suffix ? codegen_path_join(out[count], kCodegenPathMax, v, s.suffix)
                 : (snprintf(out[count], kCodegenPathMax, "%s", v) < kCodegenPathMax))
      ++count;
  }
  return count;
}

// Commits to the first candidate: if that folder cannot be created, the result is 0 and the later
// ones are not tried. Searching for a pack, by contrast, goes through the whole list.
int codegen_cache_dir_pick(char *out, size_t size) {
  char list[6][kCodegenPathMax];
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (codegen_toolchain_cache_dir(list, 6) == 0) return 0;
  if (strlen(list[0]) >= size) return 0;
  copy_text(out, size, list[0]);
  codegen_mkdirs(out);
  return plat_is_directory(out) ? 1 : 0;
}

// Writes the path it looked for even when the tool is missing, so the buffer means something only
// after a return of 1.
int codegen_dir_has_tool(const char *folder, const char *tool, char *out, size_t size) {
  char rel[128];
  snprintf(rel, sizeof rel, "bin/%s%s", tool, plat_exe_suffix());
  if (!codegen_path_join(out, size, folder, rel)) return 0;
  return is_file(out) ? 1 : 0;
}

int codegen_dir_has_cmake(const char *folder) {
  char path[kCodegenPathMax];
  return codegen_dir_has_tool(folder, "cmake", path, sizeof path);
}

// A folder counts as a pack when it holds bin/cmake. The folder itself is tried first, then
// "latest" (where downloads go), then "offline" (where picked zips go), then its other subfolders
// in listing order, one level deep.
int codegen_toolchain_pack_root(const char *folder, char *out, size_t size) {
  if (!folder || !*folder || !plat_is_directory(folder) || !out || size == 0) return 0;
  if (codegen_dir_has_cmake(folder)) {
    if (strlen(folder) >= size) return 0;
    copy_text(out, size, folder);
    return 1;
  }
  char sub[kCodegenPathMax];
  for (const char *name : {"latest", "offline"}) {
    if (codegen_path_join(sub, sizeof sub, folder, name) && plat_is_directory(sub) && codegen_dir_has_cmake(sub) &&
        strlen(sub) < size) {
      copy_text(out, size, sub);
      return 1;
    }
  }
  NameList list;
  plat_list_directory(folder, collect_name, &list);
  for (const std::string &name : list.names) {
    // Dot names include the ".latest.new" and ".latest.old" folders of an install under way, which
    // may be incomplete or about to be removed.
    if (name.empty() || name[0] == '.' || name == "latest" || name == "offline") continue;
    if (codegen_path_join(sub, sizeof sub, folder, name.c_str()) && plat_is_directory(sub) &&
        codegen_dir_has_cmake(sub) && strlen(sub) < size) {
      copy_text(out, size, sub);
      return 1;
    }
  }
  return 0;
}

// The first hit wins: the environment variable, then "toolchain" beside the executable, then
// "toolchain" in the project, then the caches. A variable that points to no pack does not end the
// search. On failure the output is empty.
int codegen_find_toolchain(char *out, size_t size) {
  if (!out || size == 0) return 0;
  char folder[kCodegenPathMax];
  if (const char *dir = env_nonempty("PELLIX_TOOLCHAIN_DIR"))
    if (codegen_toolchain_pack_root(dir, out, size)) return 1;
  if (g_codegen.exe_dir[0] && codegen_path_join(folder, sizeof folder, g_codegen.exe_dir, "toolchain") &&
      codegen_toolchain_pack_root(folder, out, size))
    return 1;
  if (g_codegen.project_root[0] && codegen_path_join(folder, sizeof folder, g_codegen.project_root, "toolchain") &&
      codegen_toolchain_pack_root(folder, out, size))
    return 1;
  char list[6][kCodegenPathMax];
  const int n = codegen_toolchain_cache_dir(list, 6);
  for (int i = 0; i < n; ++i)
    if (codegen_toolchain_pack_root(list[i], out, size)) return 1;
  out[0] = 0;
  return 0;
}

void codegen_toolchain_env_setup() {
  char root[sizeof g_codegen.toolchain_dir];
  if (!codegen_find_toolchain(root, sizeof root)) {
    // Only the recorded folder is cleared; PATH, CC and the other variables from an earlier
    // successful call stay as they are.
    g_codegen.toolchain_dir[0] = 0;
    return;
  }
  copy_text(g_codegen.toolchain_dir, sizeof g_codegen.toolchain_dir, root);
  char path[kCodegenPathMax];
  // Each prepend goes in front of the previous one, so new entries end up as "python",
  // "python/bin", "bin", ahead of the system's own. The python folders are optional because packs
  // lay them out differently.
  if (codegen_path_join(path, sizeof path, root, "bin")) codegen_path_prepend(path);
  if (codegen_path_join(path, sizeof path, root, "python/bin") && plat_is_directory(path)) codegen_path_prepend(path);
  if (codegen_path_join(path, sizeof path, root, "python") && plat_is_directory(path)) codegen_path_prepend(path);
  // Names the pack that was found, so child processes see it and later searches here try this same
  // folder first.
  codegen_setenv("PELLIX_TOOLCHAIN_DIR", root);
  // CC and CXX are changed only when the pack really has that compiler; otherwise the user's own
  // values stay in force.
  if (codegen_dir_has_tool(root, "clang", path, sizeof path)) codegen_setenv("CC", path);
  if (codegen_dir_has_tool(root, "clang++", path, sizeof path)) codegen_setenv("CXX", path);
  if (codegen_path_join(path, sizeof path, root, "deps/lib/cmake/SDL3") && plat_is_directory(path))
    codegen_setenv("SDL3_DIR", path);
  // The header shows that zlib is present, while the variable needs the "deps" folder above it, so
  // the path is built a second time.
  if (codegen_path_join(path, sizeof path, root, "deps/include/zlib.h") && is_file(path)) {
    if (codegen_path_join(path, sizeof path, root, "deps")) codegen_setenv("ZLIB_ROOT", path);
  }
  // Keeps Python from loading packages of the user's own site folder, which could differ from
  // machine to machine.
  codegen_setenv("PYTHONNOUSERSITE", "1");
}

// Succeeds only when cmake, Python and some C compiler are all found. The environment is set up
// first because the PATH searches below depend on it. On failure err names the first tool that is
// missing, and fields found before it stay filled.
int codegen_resolve_tools(char *err, size_t err_size) {
  codegen_toolchain_env_setup();
  g_codegen.cmake[0] = 0;
  g_codegen.python[0] = 0;
  const char *pack = g_codegen.toolchain_dir;
  char found[kCodegenPathMax];
  if (*pack) {
    // The result can be ignored: a folder becomes toolchain_dir only after bin/cmake was seen in
    // it.
    codegen_dir_has_tool(pack, "cmake", g_codegen.cmake, sizeof g_codegen.cmake);
    char rel[64];
    const char *kPythons[] = {"python/bin/python3", "python/bin/python3.exe", "python/python.exe", "python/python3.exe"};
    for (const char *candidate : kPythons) {
      snprintf(rel, sizeof rel, "%s", candidate);
      if (codegen_path_join(found, sizeof found, pack, rel) && is_file(found) && strlen(found) < sizeof g_codegen.python) {
        copy_text(g_codegen.python, sizeof g_codegen.python, found);
        break;
      }
    }
  } else {
    const char *cmake_var = plat_getenv("CMAKE");
    char name[64];
    snprintf(name, sizeof name, "cmake%s", plat_exe_suffix());
    if (cmake_var && is_file(cmake_var) && strlen(cmake_var) < sizeof g_codegen.cmake) {
      copy_text(g_codegen.cmake, sizeof g_codegen.cmake, cmake_var);
    } else if (plat_find_program(name, found, sizeof found) && strlen(found) < sizeof g_codegen.cmake) {
      copy_text(g_codegen.cmake, sizeof g_codegen.cmake, found);
    } else {
      text_format_message(err, err_size, "cmake was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  // Also reached with a pack that has no Python of its own; PYTHON is then tried before the names
  // on PATH.
  if (!g_codegen.python[0]) {
    const char *python_var = plat_getenv("PYTHON");
    if (python_var && is_file(python_var) && strlen(python_var) < sizeof g_codegen.python) {
      copy_text(g_codegen.python, sizeof g_codegen.python, python_var);
    } else {
#ifdef _WIN32
      const char *kNames[] = {"python.exe", "python3.exe", "py.exe"};
#else
      const char *kNames[] = {"python3", "python"};
#endif
      for (const char *name : kNames) {
        if (plat_find_program(name, found, sizeof found) && strlen(found) < sizeof g_codegen.python) {
          copy_text(g_codegen.python, sizeof g_codegen.python, found);
          break;
        }
      }
      if (!g_codegen.python[0]) {
        text_format_message(err, err_size, "python3 was not found (no toolchain pack, none on PATH).");
        return 0;
      }
    }
  }
  // The compiler is only checked for existence and its path is not stored. With a pack lacking
  // clang, one on PATH is enough.
  if (*pack && codegen_dir_has_tool(pack, "clang", found, sizeof found)) return 1;
  for (const char *cc : {"cc", "clang", "gcc"}) {
    char name[64];
    snprintf(name, sizeof name, "%s%s", cc, plat_exe_suffix());
    if (plat_find_program(name, found, sizeof found)) return 1;
  }
  text_format_message(err, err_size, "No C compiler found (toolchain pack incomplete?).");
  return 0;
}

// The return value says only that the program started and was waited for; success needs a look at
// *exit_code as well. When the start fails, *exit_code is left untouched, which is why callers set
// it to 1 beforehand.
int codegen_run_command_wait(const char *const *argv, unsigned long *exit_code) {
  PlatChild *child = nullptr;
  unsigned long error = 0;
  if (!plat_child_start(argv, nullptr, kPlatChildNoWindow, &child, &error)) return 0;
  int code = 1;
  plat_child_wait(child, &code);
  if (exit_code) *exit_code = static_cast<unsigned long>(code);
  return 1;
}

int codegen_download(const char *url, const char *dest, char *err, size_t err_size) {
  char folder[kCodegenPathMax + 8];
  if (!dest || !codegen_path_parent(dest, folder, sizeof folder) || strlen(folder) >= kCodegenPathMax) {
    text_format_message(err, err_size, "Bad download destination.");
    return 0;
  }
  codegen_mkdirs(folder);
  // An old file must go first, or the check after the fetch could take it for the new download.
  plat_remove_file(dest);
  unsigned long status = 1;
  if (!g_downloader.fetch(g_downloader.user, url, dest, 0, &status)) {
    text_format_message(err, err_size,
              "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip you "
              "downloaded.",
              status ? status : 1ul);
    return 0;
  }
  return is_file(dest) ? 1 : 0;
}

int codegen_extract_zip(const char *zip_path, const char *dest, char *err, size_t err_size) {
  if (!is_file(zip_path)) {
    text_format_message(err, err_size, "Toolchain zip not found: %s", zip_path ? zip_path : "");
    return 0;
  }
  // Unpacked beside the destination first; the pack there now is replaced only by a complete one.
  char parent[kCodegenPathMax], staging[kCodegenPathMax], root[kCodegenPathMax];
  const char *name = dest + strlen(dest);
  while (name > dest && name[-1] != '/' && name[-1] != '\\') --name;
  char staging_name[300];
  snprintf(staging_name, sizeof staging_name, ".%s.new", name);
  // An empty name means dest ends in a separator; the staging folder would then have no name of
  // its own.
  if (!*name || !codegen_path_parent(dest, parent, sizeof parent) ||
      !codegen_path_join(staging, sizeof staging, parent, staging_name)) {
    text_format_message(err, err_size, "Failed to extract the toolchain zip (tar/unzip).");
    return 0;
  }
  // Staging shares its parent with dest, so the later swap is a rename between neighbours and not
  // a copy. Remains of an earlier attempt are removed so that old and new files do not mix.
  plat_remove_tree(staging);
  codegen_mkdirs(staging);
  if (!plat_is_directory(staging) || !unpack_into(zip_path, staging)) {
    plat_remove_tree(staging);
    text_format_message(err, err_size, "Failed to extract the toolchain zip (tar/unzip).");
    return 0;
  }
  if (!codegen_toolchain_pack_root(staging, root, sizeof root)) {
    plat_remove_tree(staging);
    text_format_message(err, err_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  // A pack inside one folder of the zip becomes the destination itself, so discovery finds it.
  if (!replace_folder(root, dest)) {
    plat_remove_tree(staging);
    text_format_message(err, err_size, "Failed to extract the toolchain zip (tar/unzip).");
    return 0;
  }
  // Removes the rest of the staging folder when the pack sat in a subfolder; when the pack was the
  // staging folder itself, the swap has already moved it away.
  plat_remove_tree(staging);
  return 1;
}

// Looks beside the executable first, then in the project. The first manifest that can be read
// decides: if its digest is invalid the answer is 0, without a look at the second. The url is
// optional and stays empty when it is missing or refused by valid_https_url.
int codegen_manifest_pin(char *sha256, size_t sha_size, char *url, size_t url_size) {
  copy_text(sha256, sha_size, "");
  copy_text(url, url_size, "");
  char path[kCodegenPathMax];
  for (const char *folder : {g_codegen.exe_dir, g_codegen.project_root}) {
    if (!*folder || !codegen_path_join(path, sizeof path, folder, kCodegenManifestName)) continue;
    char *text = codegen_read_text(path);
    if (!text) continue;
    char digest[80];
    // The buffer is larger than the 65 bytes a digest needs, so a longer text keeps a length other
    // than 64 and is rejected instead of being cut to a valid-looking one.
    const bool pinned = codegen_json_string(text, "sha256", digest, sizeof digest) && strlen(digest) == 64 &&
                        strspn(digest, "0123456789abcdefABCDEF") == 64;
    if (!pinned) {
      free(text);
      return 0;
    }
    // The digest is later compared with strcmp, where letter case counts.
    for (char *c = digest; *c; c++) *c = char(tolower(static_cast<unsigned char>(*c)));
    char address[1024];
    if (codegen_json_string(text, "url", address, sizeof address) && valid_https_url(address)) copy_text(url, url_size, address);
    free(text);
    copy_text(sha256, sha_size, digest);
    return 1;
  }
  return 0;
}

// On failure out is an empty text, which codegen_ensure_toolchain shows as "(unreadable)".
int codegen_file_sha256(const char *path, char out[65]) {
  out[0] = 0;
  FILE *f = plat_open_read(path);
  if (!f) return 0;
  Sha256Ctx ctx;
  sha256_init(&ctx);
  // Static to keep 64 KB off the stack, so two threads must not hash at the same time.
  static unsigned char block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) sha256_update(&ctx, block, n);
  // fread returns 0 for a read error as well as for the end of the file; without this check the
  // digest of a half-read file would be returned.
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) return 0;
  u8 digest[32];
  sha256_final(&ctx, digest);
  digest_to_hex(digest, 32, out);
  return 1;
}

// The caller releases the text with free. A missing file is normal and gives null silently; other
// failures are also printed to stderr.
char *codegen_read_text(const char *path) {
  PlatReadError why = kPlatReadMissing;
  char *text = plat_read_file(path, kCodegenTextMaxBytes, nullptr, &why);
  if (!text && why != kPlatReadMissing) fprintf(stderr, "drovane-codegen: %s: %s\n", path, plat_read_error_text(why));
  return text;
}

// Mode 0 uses only what is installed or the given zip, mode 2 installs even when working tools
// exist, and other modes download only if the tools cannot be resolved. Outside mode 2, a zip is
// therefore ignored when the tools already resolve. Returns 1 once they are usable, otherwise 0.
int codegen_ensure_toolchain(int mode, const char *zip_path, char *err, size_t err_size, CodegenProgressFn progress,
                             void *user) {
  char resolve_error[256] = "";
  if (mode != 2 && codegen_resolve_tools(resolve_error, sizeof resolve_error)) return 1;
  char cache[kCodegenPathMax];
  if (!codegen_cache_dir_pick(cache, sizeof cache)) {
    text_format_message(err, err_size, "No writable toolchain cache (set PELLIX_TOOLCHAIN_CACHE).");
    return 0;
  }
  char dest[kCodegenPathMax];
  if (zip_path && *zip_path) {
    progress_note(progress, user, 0.05f, "Installing toolchain from zip\xE2\x80\xA6");
    if (!codegen_path_join(dest, sizeof dest, cache, "offline") || !codegen_extract_zip(zip_path, dest, err, err_size))
      return 0;
  } else if (mode == 0) {
    text_format_message(err, err_size,
              "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set PELLIX_TOOLCHAIN_DIR. (%s)",
              resolve_error);
    return 0;
  } else {
    // Nothing downloaded is unpacked or run unless it matches the digest the manifest pins.
    char pinned[80], url[1024];
    // Asked before any transfer, so a missing pin does not cost a large download first.
    if (!codegen_manifest_pin(pinned, sizeof pinned, url, sizeof url)) {
      text_format_message(err, err_size,
                "Toolchain download refused: no pinned SHA-256 (%s is missing or invalid). Pick a cmake-clang-v1 zip "
                "you downloaded, or set PELLIX_TOOLCHAIN_DIR.",
                kCodegenManifestName);
      return 0;
    }
    char zip[kCodegenPathMax];
    if (!codegen_path_join(zip, sizeof zip, cache, "dl/cmake-clang-v1-windows-x64.zip") ||
        !codegen_path_join(dest, sizeof dest, cache, "latest")) {
      text_format_message(err, err_size, "Bad download destination.");
      return 0;
    }
    progress_note(progress, user, 0.05f,
                  mode == 2 ? "Downloading toolchain update\xE2\x80\xA6"
                            : "Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6");
    if (!codegen_download(*url ? url : kReleaseDownloadUrl, zip, err, err_size)) {
      // A broken transfer can leave a partial file behind.
      plat_remove_file(zip);
      return 0;
    }
    char got[65];
    if (!codegen_file_sha256(zip, got) || strcmp(got, pinned) != 0) {
      plat_remove_file(zip);
      text_format_message(err, err_size,
                "Toolchain download refused: its SHA-256 %s does not match the pinned %s. The installed toolchain "
                "was kept.",
                got[0] ? got : "(unreadable)", pinned);
      return 0;
    }
    progress_note(progress, user, 0.7f, "Unpacking toolchain\xE2\x80\xA6");
    if (!codegen_extract_zip(zip, dest, err, err_size)) return 0;
    plat_remove_file(zip);
  }
  progress_note(progress, user, 0.95f, "Checking toolchain\xE2\x80\xA6");
  char again[256] = "";
  // Runs the full search again to record the tool paths and set the environment for the
  // installation as it now stands.
  if (!codegen_resolve_tools(again, sizeof again)) {
    text_format_message(err, err_size, "Toolchain installed but unusable: %s", again);
    return 0;
  }
  progress_note(progress, user, 1.0f, "Toolchain ready");
  return 1;
}

// Compares number by number, not as text: "v1.9" against "v1.10" finds 9 < 10 and returns 1. When
// all shared numbers are equal, the version with more parts is the newer one, so "1.2" against
// "1.2.0" also gives 1, while "1.2.0-rc1" and "1.2.0" count as equal.
int codegen_version_newer(const char *installed, const char *latest) {
  const char *a = installed ? installed : "", *b = latest ? latest : "";
  if (*a == 'v' || *a == 'V') ++a;
  if (*b == 'v' || *b == 'V') ++b;
  for (;;) {
    const unsigned long long x = read_number(&a), y = read_number(&b);
    if (x != y) return x < y ? 1 : 0;
    // A side goes on only past a dot; its end, or anything else after a number (a suffix
    // such as -rc1), ends it. Both sides move every round, so the loop always ends.
    const bool more_a = *a == '.', more_b = *b == '.';
    if (more_a) ++a;
    if (more_b) ++b;
    if (!more_a || !more_b) return !more_a && more_b ? 1 : 0;
  }
}

// Returns 1 only for a newer release; 0 covers both "up to date" and "could not tell". An empty
// latest text marks the second case. The installed text may be filled even when the query fails.
int codegen_check_update(char *installed, size_t installed_size, char *latest, size_t latest_size) {
  copy_text(installed, installed_size, "");
  copy_text(latest, latest_size, "");
  codegen_toolchain_env_setup();
  if (!g_codegen.toolchain_dir[0]) return 0;
  char path[kCodegenPathMax];
  if (!codegen_path_join(path, sizeof path, g_codegen.toolchain_dir, "pellix-toolchain.json")) return 0;
  char *record = codegen_read_text(path);
  const bool known = record && codegen_json_string(record, "version", installed, installed_size);
  free(record);
  if (!known) return 0;
  char cache[kCodegenPathMax], dl[kCodegenPathMax], answer[kCodegenPathMax];
  if (!codegen_cache_dir_pick(cache, sizeof cache) || !codegen_path_join(dl, sizeof dl, cache, "dl") ||
      !codegen_path_join(answer, sizeof answer, dl, "latest.json"))
    return 0;
  codegen_mkdirs(dl);
  plat_remove_file(answer);
  unsigned long status = 1;
  // The 1 asks for the quick form, so an unreachable server holds the caller up only briefly with
  // the curl downloader.
  if (!g_downloader.fetch(g_downloader.user, kReleaseQueryUrl, answer, 1, &status)) {
    plat_remove_file(answer);
    return 0;
  }
  char *text = codegen_read_text(answer);
  plat_remove_file(answer);
  const bool tagged = text && codegen_json_string(text, "tag_name", latest, latest_size);
  free(text);
  if (!tagged) return 0;
  return codegen_version_newer(installed, latest);
}

// A text search, not a parser: it takes the first spot where the quoted key, a colon and an
// opening quote follow each other directly, whatever object that is in. A value too long for the
// buffer is cut and still returns 1; a missing or empty value returns 0.
int codegen_json_string(const char *json, const char *key, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!json || !key) return 0;
  char pattern[160];
  const int plen = snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  if (plen <= 0 || size_t(plen) >= sizeof pattern) return 0;
  const char *p = strstr(json, pattern);
  if (!p) return 0;
  p += plen;
  size_t n = 0;
  while (*p && *p != '"' && n + 1 < size) {
    char c = *p++;
    if (c == '\\') {
      if (!*p) {
        out[n++] = '\\';
        break;
      }
      const char e = *p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          unsigned code = 0;
          bool ok = true;
          for (int i = 0; i < 4; ++i) {
            if (!isxdigit(static_cast<unsigned char>(*p))) {
              ok = false;
              break;
            }
            const char h = *p++;
            code = code * 16 + unsigned(isdigit(static_cast<unsigned char>(h)) ? h - '0' : (tolower(h) - 'a' + 10));
          }
          c = ok && code >= 32 && code <= 126 ? char(code) : '?';
          break;
        }
        // Covers the quote, backslash and slash, which stand for themselves; an escaped quote thus
        // does not end the value.
        default: c = e; break;
      }
    }
    out[n++] = c;
  }
  out[n] = 0;
  return n > 0 ? 1 : 0;
}

// The log must be closed before the state is overwritten, since that drops the only handle held
// here. Environment variables set by codegen_toolchain_env_setup are not undone.
void codegen_reset_for_tests() {
  if (g_codegen.log) fclose(g_codegen.log);
  g_codegen = CodegenState{};
  codegen_set_downloader(nullptr);
}
