// The local rebuild's toolchain: the shared CodegenState, finding a "cmake-clang-v1" pack
// (environment, beside the program, in the project tree or the cache), preparing the
// environment every child process inherits, resolving cmake/python/compiler, downloading a
// pack (checked against a pinned SHA-256 first) and unpacking it, the update check, child
// commands, and the small path, folder and JSON helpers the generator run shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CodegenDesc;

// (user, fraction 0..1 or -1 for none, text or null).
using CodegenProgressFn = void (*)(void *user, float fraction, const char *text);

constexpr int kCodegenErrorLines = 6;

struct CodegenState {
  const CodegenDesc *desc;
  int registered;
  int rebuild_armed;
  char project_root[1024];
  char script_path[1100];
  char exe_dir[1100];
  char toolchain_dir[1100];
  char cmake[512];
  char python[512];
  char build_dir[1100];
  char exe_path[1100];
  char rebuild_script_path[1100];
  char display_name[128];
  char cfg_dir[256];
  char out_dir[256];
  char funcs_header[256];
  int pass_funcs_header;
  char target[256];
  int cfg_roots;
  FILE *log;
  char log_path[1400];
  char error_lines[kCodegenErrorLines][200];
  int error_line_count;
  char hint[240];
};
extern CodegenState g_codegen;

constexpr int kCodegenPathMax = 1400;
constexpr const char *kCodegenPackName = "cmake-clang-v1";
constexpr const char *kCodegenAssetName = "cmake-clang-v1-windows-x64.zip";
// The file (in the program's folder or the project root) that pins the SHA-256 of the pack a
// download must match, with an optional https address to fetch it from.
constexpr const char *kCodegenManifestName = "toolchain-manifest.json";

// The way packs and the release answer are fetched; tests put in their own.
struct CodegenDownloader {
  // Fetches `url` into the file `dest` (which does not exist yet); `quick` asks for short
  // time-outs (the update check). 1 on success; otherwise 0 and the tool's exit status.
  int (*fetch)(void *user, const char *url, const char *dest, int quick, unsigned long *status);
  void *user;
};
// Null restores the real one (curl, started with an argument vector).
void codegen_set_downloader(const CodegenDownloader *downloader);

int codegen_path_join(char *out, size_t size, const char *folder, const char *name);
void codegen_mkdirs(const char *path);
// The folder that holds `path` ("." when it has none); 0 when it does not fit.
int codegen_path_parent(const char *path, char *out, size_t size);
void codegen_path_prepend(const char *folder);
// Sets a variable for this process and every child it starts.
void codegen_setenv(const char *name, const char *value);

int codegen_toolchain_cache_dir(char (*out)[kCodegenPathMax], int capacity);
int codegen_cache_dir_pick(char *out, size_t size);
int codegen_dir_has_tool(const char *folder, const char *tool, char *out, size_t size);
int codegen_dir_has_cmake(const char *folder);
int codegen_toolchain_pack_root(const char *folder, char *out, size_t size);
int codegen_find_toolchain(char *out, size_t size);
void codegen_toolchain_env_setup();
int codegen_resolve_tools(char *err, size_t err_size);

// Runs the program of `argv` (no shell, no window) and waits; 1 when it started.
int codegen_run_command_wait(const char *const *argv, unsigned long *exit_code);
int codegen_download(const char *url, const char *dest, char *err, size_t err_size);
int codegen_extract_zip(const char *zip_path, const char *dest, char *err, size_t err_size);
// mode 0: no download, 1: download allowed, 2: download an update.
int codegen_ensure_toolchain(int mode, const char *zip_path, char *err, size_t err_size,
                             CodegenProgressFn progress, void *user);
int codegen_check_update(char *installed, size_t installed_size, char *latest, size_t latest_size);
// 1 when `installed` is older than `latest` (numbers between dots, one leading v skipped).
int codegen_version_newer(const char *installed, const char *latest);
int codegen_json_string(const char *json, const char *key, char *out, size_t size);

// The pinned SHA-256 (64 lowercase hex digits) and download address of the toolchain
// manifest; 0 when there is no manifest or it pins no valid digest. `url` is empty when the
// manifest names none.
int codegen_manifest_pin(char *sha256, size_t sha_size, char *url, size_t url_size);
// SHA-256 of a file as lowercase hex; 0 when it cannot be read.
int codegen_file_sha256(const char *path, char out[65]);
// The whole of a small text file the rebuild reads (a pack's record, a manifest, a release
// answer), NUL-ended in a malloc'd block the caller frees; null when it cannot be read, with a
// line naming it when it is there but unreadable or larger than kCodegenTextMaxBytes.
constexpr uint64_t kCodegenTextMaxBytes = uint64_t(4) << 20;
char *codegen_read_text(const char *path);

// Clears the state (closing the log); tests only.
void codegen_reset_for_tests();
