// The local rebuild's generator run and deferred rebuild: registering the tool action of the
// launcher description, finding the project tree, running the generator with its JSON progress
// lines, the rebuild log and failure summary, the rebuild script written for after exit, and
// the relaunch that ends this process.
#pragma once

#include <cstddef>
#include <string>

#include "host/codegen_toolchain.h"

struct LauncherDesc;

// What a title registers; every text may be null (the defaults apply). It stays valid for the
// life of the process.
struct CodegenDesc {
  const char *display_name;       // "Game"
  const char *project_root_var;   // "DROVANE_PROJECT_ROOT"
  const char *build_dir_var;      // "DROVANE_BUILD_DIR"
  const char *force_setup_var;    // "DROVANE_FORCE_SETUP"
  const char *generator_script;   // "drovane/drovane_cli.py"
  const char *bank_config;        // "recomp/bank00.cfg"
  const char *cfg_dir;            // "recomp"
  const char *out_dir;            // "src/gen"
  const char *funcs_header;       // null: "recomp/funcs.h"; "": none passed
  const char *dispatch_file;      // "src/gen/dispatch_v2.c"
  const char *build_folder_name;  // "build"
  const char *target;             // required
  const char *exe_stem;           // required
  const char *expected_crc32;
  const char *expected_sha256;
  int cfg_roots;
  const char *rebuild_help;
  const char *manual_help;
};

void codegen_tool_init(LauncherDesc *desc, const char *title);
void codegen_tool_register(LauncherDesc *desc, const CodegenDesc *cdesc);
int codegen_find_project_root(char *out, size_t size);
int codegen_is_project_root(const char *folder);
int codegen_tools_ready();
int codegen_generate(const char *rom_path, char *out, size_t out_size, char *err, size_t err_size,
                     CodegenProgressFn progress, void *user);
int codegen_spawn_generator(const char *rom_path, CodegenProgressFn progress, void *user, char *err, size_t err_size);
void codegen_parse_progress_line(const char *line, CodegenProgressFn progress, void *user);
void codegen_scan_log_errors(const char *line);
void codegen_report_failure(char *err, size_t err_size, const char *step, int code);
int codegen_schedule_rebuild(const char *ignored, char *out, size_t out_size, char *err, size_t err_size,
                             CodegenProgressFn progress, void *user);
int codegen_write_rebuild_helper(char *err, size_t err_size);
[[noreturn]] void codegen_deferred_relaunch(const char *rom_path);

// The values a rebuild script carries.
struct CodegenScriptValues {
  long parent_pid;
  const char *cmake, *build_dir, *exe, *root, *target, *display, *pack;
};
// The script's text: the cmd form (CR LF lines, "recomp_deferred_rebuild.cmd") or the POSIX sh
// form ("recomp_deferred_rebuild.sh"). Every value is quoted and escaped for its shell.
std::string codegen_rebuild_script_text(bool windows_form, const CodegenScriptValues &v);
// The script file name this platform writes.
const char *codegen_rebuild_script_name();

// Where the relaunch reads the path a launcher recorded (launcher_get_relaunch_path; null
// restores it); tests put in their own.
using CodegenRelaunchSource = int (*)(char *out, size_t size);
void codegen_set_relaunch_source(CodegenRelaunchSource source);
