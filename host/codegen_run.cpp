// The local rebuild's generator run, rebuild script and relaunch.
#include "host/codegen_run.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/launcher_settings.h"
#include "host/run_lock.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "services/cli.h"
#include "services/text.h"

namespace {

// The launcher's lookup stands in until codegen_set_relaunch_source replaces it. The setter turns
// null back into this default, so codegen_deferred_relaunch normally finds a callable here.
CodegenRelaunchSource g_relaunch_source = launcher_get_relaunch_path;

// Cuts an overlong source without reporting it, and null becomes an empty string. Callers for
// which a cut path would be wrong compare the length first, as codegen_find_project_root does.
void copy_text(char *out, size_t size, const char *src) {
  if (out && size) snprintf(out, size, "%s", src ? src : "");
}

// Only null picks the fallback; an empty string is a value of its own and is passed on as it is.
const char *or_default(const char *value, const char *fallback) { return value ? value : fallback; }

// A negative size means no regular file is there, so a file of zero bytes still counts as present.
bool is_file(const char *path) { return path && *path && plat_regular_file_size(path) >= 0; }

void note(CodegenProgressFn progress, void *user, float fraction, const char *text) {
  if (progress) progress(user, fraction, text);
}

// The format attribute makes the compiler check the arguments of each call against its format
// string.
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...) {
  // The log is optional: without a build folder, or when the file could not be opened, lines are
  // dropped here.
  if (!g_codegen.log) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(g_codegen.log, format, ap);
  va_end(ap);
  // Flushed on each call, so the file already holds the last lines if the process ends abruptly.
  fflush(g_codegen.log);
}

constexpr const char *kStep = "drovane generate";

// A value inside `set "NAME=..."` of a cmd script: percent signs doubled (the line is read with
// percent expansion), quotes (which no Windows path holds) turned into apostrophes and line
// breaks into blanks, so a value can neither end its quotes nor start a line of its own.
std::string cmd_value(const char *s) {
  // For example, 50%"x becomes 50%%'x, and null gives an empty value.
  std::string out;
  for (const char *p = s ? s : ""; *p; ++p) {
    // Without the unsigned cast, bytes of 0x80 and up (UTF-8 in a path) could be negative where
    // char is signed, pass the test for control characters below and turn into blanks.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '%') out += "%%";
    else if (c == '"') out += '\'';
    else if (c < 32) out += ' ';
    else out += char(c);
  }
  return out;
}

// A value as one single-quoted sh word: every apostrophe closes, escapes and reopens the quote.
std::string sh_value(const char *s) {
  // For example, it's becomes 'it'\''s'. Null gives '', which is still a valid empty word.
  std::string out = "'";
  for (const char *p = s ? s : ""; *p; ++p) {
    if (*p == '\'') out += "'\\''";
    else out += *p;
  }
  return out + "'";
}

// Used for the sh script's title comment, where a line break in the name would end the comment and
// leave the rest to run as a command.
std::string one_line(const char *s) {
  std::string out;
  for (const char *p = s ? s : ""; *p; ++p) out += static_cast<unsigned char>(*p) < 32 ? ' ' : *p;
  return out;
}

}  // namespace

// Null restores the launcher's own lookup.
void codegen_set_relaunch_source(CodegenRelaunchSource source) {
  g_relaunch_source = source ? source : launcher_get_relaunch_path;
}

// On Windows codegen_deferred_relaunch passes this name to cmd only if it consists of ASCII
// letters, digits, underscores, hyphens and dots, so a new name has to stay within that set.
const char *codegen_rebuild_script_name() {
#ifdef _WIN32
  return "recomp_deferred_rebuild.cmd";
#else
  return "recomp_deferred_rebuild.sh";
#endif
}

// Builds a descriptor with nothing but a title and the program's own stem, leaving the other
// fields to the defaults that codegen_tool_register fills in.
void codegen_tool_init(LauncherDesc *desc, const char *title) {
  // Both are static because codegen_tool_register keeps the descriptor's pointer in g_codegen, and
  // the descriptor in turn points at the stem; they are read again long after this returns.
  static char stem[256];
  static CodegenDesc cdesc;
  if (!exe_stem(stem, sizeof stem)) return;
  cdesc = CodegenDesc{};
  cdesc.display_name = title;
  cdesc.target = stem;
  cdesc.exe_stem = stem;
  cdesc.cfg_roots = 1;
  codegen_tool_register(desc, &cdesc);
}

// A folder counts only if both the generator script and the bank config are in it. It works before
// a descriptor is registered too, using the default names, and a path that cannot be joined means
// no.
int codegen_is_project_root(const char *folder) {
  const CodegenDesc *d = g_codegen.desc;
  char path[1100];
  const char *script = or_default(d ? d->generator_script : nullptr, "drovane/drovane_cli.py");
  const char *bank = or_default(d ? d->bank_config : nullptr, "recomp/bank00.cfg");
  if (!codegen_path_join(path, sizeof path, folder, script) || !is_file(path)) return 0;
  if (!codegen_path_join(path, sizeof path, folder, bank) || !is_file(path)) return 0;
  return 1;
}

// Tries the environment variable first, then walks up from the working folder, then from the
// program's folder. On failure out is an empty string. The descriptor and exe_dir in g_codegen
// have to be set beforehand for their names and folder to be used.
int codegen_find_project_root(char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  const CodegenDesc *d = g_codegen.desc;
  const char *var = env_switch_named(or_default(d ? d->project_root_var : nullptr, "DROVANE_PROJECT_ROOT"));
  // A variable that names no project is passed over rather than treated as an error, and so is one
  // too long for out.
  if (var && *var && plat_is_directory(var) && codegen_is_project_root(var) && strlen(var) < size) {
    copy_text(out, size, var);
    return 1;
  }
  char cwd[1100] = ".";
  if (!plat_current_directory(cwd, sizeof cwd)) copy_text(cwd, sizeof cwd, ".");
  const char *starts[2] = {cwd, g_codegen.exe_dir[0] ? g_codegen.exe_dir : nullptr};
  for (const char *start : starts) {
    if (!start) continue;
    char folder[1100], up[1100];
    copy_text(folder, sizeof folder, start);
    // Looks at the starting folder and at most seven above it, so from /a/b/c the order is /a/b/c,
    // /a/b, /a and then the root.
    for (int level = 0; level < 8; ++level) {
      if (codegen_is_project_root(folder)) {
        // A root that was found but does not fit ends the whole search, since a cut path would
        // name some other folder.
        if (strlen(folder) >= size) return 0;
        copy_text(out, size, folder);
        return 1;
      }
      // A parent equal to the folder itself means the top of the tree has been reached.
      if (!codegen_path_parent(folder, up, sizeof up) || strcmp(up, folder) == 0) break;
      copy_text(folder, sizeof folder, up);
    }
  }
  return 0;
}

// Fills g_codegen from the descriptor and hooks the tool into the launcher's description. An early
// return before the hooks are set leaves desc untouched, so without a project or its generator
// script this function adds no tool to the launcher. The descriptor is kept by pointer and must
// outlive its use here.
void codegen_tool_register(LauncherDesc *desc, const CodegenDesc *cdesc) {
  if (!desc || !cdesc || !cdesc->target || !*cdesc->target || !cdesc->exe_stem || !*cdesc->exe_stem) return;
  CodegenState &s = g_codegen;
  s.project_root[0] = s.script_path[0] = s.python[0] = s.cmake[0] = 0;
  s.build_dir[0] = s.exe_path[0] = s.rebuild_script_path[0] = 0;
  // Has to be set before the project search below, which reads the marker file names and the
  // variable's name through it.
  s.desc = cdesc;
  s.registered = 0;
  s.rebuild_armed = 0;
  snprintf(s.display_name, sizeof s.display_name, "%.127s", or_default(cdesc->display_name, "Game"));
  snprintf(s.cfg_dir, sizeof s.cfg_dir, "%.255s", or_default(cdesc->cfg_dir, "recomp"));
  snprintf(s.out_dir, sizeof s.out_dir, "%.255s", or_default(cdesc->out_dir, "src/gen"));
  snprintf(s.target, sizeof s.target, "%.255s", cdesc->target);
  // Three cases: null means the default header, passed to the generator; an empty string means the
  // option is left out; any other value is passed as given.
  if (!cdesc->funcs_header) {
    copy_text(s.funcs_header, sizeof s.funcs_header, "recomp/funcs.h");
    s.pass_funcs_header = 1;
  } else {
    snprintf(s.funcs_header, sizeof s.funcs_header, "%.255s", cdesc->funcs_header);
    s.pass_funcs_header = *cdesc->funcs_header ? 1 : 0;
  }
  s.cfg_roots = cdesc->cfg_roots != 0;
  // The program's folder with its separator, whole: one too long for the field is said, and the
  // toolchain and the project are then looked for from the working folder alone.
  s.exe_dir[0] = 0;
  static char folder[kPlatPathMax];
  if (exe_dir(folder, sizeof folder) && !text_copy_whole(s.exe_dir, sizeof s.exe_dir, folder))
    fprintf(stderr, "[rebuild] the program's folder %s is longer than the rebuild takes (%zu characters at most); "
                    "its toolchain and project are looked for from the working folder only\n",
            folder, sizeof s.exe_dir - 1);

  if (!codegen_find_project_root(s.project_root, sizeof s.project_root)) return;
  const char *script = or_default(cdesc->generator_script, "drovane/drovane_cli.py");
  if (!codegen_path_join(s.script_path, sizeof s.script_path, s.project_root, script) || !is_file(s.script_path)) {
    s.script_path[0] = 0;
    return;
  }
  // The result is ignored on purpose of registration: missing tools do not hide the tool, because
  // codegen_generate resolves them again and the launcher is given codegen_ensure_toolchain to
  // fetch them.
  codegen_resolve_tools(nullptr, 0);

  desc->tool_registered = 1;
  desc->tool_step_label = "2. Generate C sources & rebuild";
  // The escapes are the UTF-8 bytes of an ellipsis. A hex escape takes in each hex digit that
  // follows it, so text placed directly after one must not begin with 0-9 or a-f.
  desc->tool_busy_text = "Generating sources\xE2\x80\xA6";
  desc->tool_generate = codegen_generate;
  desc->tool_tools_ready = codegen_tools_ready;
  desc->tool_ensure_toolchain = codegen_ensure_toolchain;
  desc->tool_check_update = codegen_check_update;
  desc->tool_toolchain_offered = 1;
  desc->tool_update_offered = 1;
  s.registered = 1;

  const char *build_var = env_switch_named(or_default(cdesc->build_dir_var, "DROVANE_BUILD_DIR"));
  // Tracks whether both the build folder and the program path fit whole. A path that is too long
  // is not shortened; the rebuild is simply not offered.
  bool fits;
  if (build_var && *build_var) {
    fits = strlen(build_var) < sizeof s.build_dir;
    if (fits) copy_text(s.build_dir, sizeof s.build_dir, build_var);
  } else {
    fits = codegen_path_join(s.build_dir, sizeof s.build_dir, s.project_root, or_default(cdesc->build_folder_name, "build"));
  }
  char exe_name[300];
  snprintf(exe_name, sizeof exe_name, "%s%s", cdesc->exe_stem, plat_exe_suffix());
  // The rebuilt program is expected directly in the build folder, under the stem plus the
  // platform's suffix.
  fits = fits && codegen_path_join(s.exe_path, sizeof s.exe_path, s.build_dir, exe_name);
  if (!fits) {
    // The empty build_dir is what later code tests: codegen_schedule_rebuild refuses to run and
    // codegen_generate opens no new log.
    s.build_dir[0] = s.exe_path[0] = 0;
    desc->tool_button_label = "Generate sources\xE2\x80\xA6";
    desc->tool_help = or_default(cdesc->manual_help,
                                 "Regenerates sources with the local drovane SDK. CMake/build dir not found \xE2\x80\x94 "
                                 "rebuild manually with cmake --build, then relaunch.");
    desc->tool_done_text = "Sources generated. Rebuild manually, then relaunch.";
  } else {
    desc->tool_button_label = "Generate & rebuild\xE2\x80\xA6";
    desc->tool_help = or_default(cdesc->rebuild_help,
                                 "Regenerates sources with the local drovane SDK, then quits and rebuilds via a helper so "
                                 "the running .exe is not locked. You must legally own this ROM.");
    desc->tool_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    desc->tool_schedule_rebuild = codegen_schedule_rebuild;
    desc->tool_rebuild_busy_text = "Scheduling rebuild\xE2\x80\xA6";
    desc->tool_rebuild_exit_text = "Exiting for Windows rebuild \xE2\x80\x94 a console will finish the build\xE2\x80\xA6";
    desc->tool_rebuild_offered = 1;
    desc->tool_rebuild_exits = 1;
  }

  // The generated dispatch file serves as the sign that sources have been generated. If it is
  // absent, setup is required whatever the force variable says.
  char dispatch[1100];
  if (!codegen_path_join(dispatch, sizeof dispatch, s.project_root, or_default(cdesc->dispatch_file, "src/gen/dispatch_v2.c")) ||
      !is_file(dispatch)) {
    desc->tool_needs_setup = desc->tool_needs_setup_again = 1;
    return;
  }
  const char *force = env_switch_named(or_default(cdesc->force_setup_var, "DROVANE_FORCE_SETUP"));
  // Only the first character is compared, so "1" and "yes" force the setup while "0", "01" and an
  // empty value do not.
  if (force && *force && *force != '0') desc->tool_needs_setup = desc->tool_needs_setup_again = 1;
}

int codegen_tools_ready() { return codegen_resolve_tools(nullptr, 0); }

// Runs the generator on the ROM and, on success, hands the ROM path back in out. It blocks until
// the generator has exited, reporting through progress meanwhile.
int codegen_generate(const char *rom_path, char *out, size_t out_size, char *err, size_t err_size,
                     CodegenProgressFn progress, void *user) {
  CodegenState &s = g_codegen;
  if (!s.registered) {
    text_format_message(err, err_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!rom_path || !*rom_path) {
    text_format_message(err, err_size, "No ROM selected.");
    return 0;
  }
  if (!codegen_resolve_tools(err, err_size)) return 0;
  // Cleared for each run, so that codegen_report_failure quotes only lines and hints from this
  // one.
  s.error_line_count = 0;
  for (auto &line : s.error_lines) line[0] = 0;
  s.hint[0] = 0;
  // Opened once and kept open for later runs. The rebuild script appends its build output to a
  // file of the same name in this folder, so append mode keeps both parts together.
  if (!s.log && s.build_dir[0]) {
    codegen_mkdirs(s.build_dir);
    if (codegen_path_join(s.log_path, sizeof s.log_path, s.build_dir, "drovane_rebuild.log"))
      s.log = plat_open_write(s.log_path, kPlatWriteAppend);
    // An empty path keeps the failure report from naming a log that does not exist.
    if (!s.log) s.log_path[0] = 0;
  }
  log_line("\n==== %s ====\n", kStep);
  fprintf(stderr, "drovane-codegen: ==== %s ====\n", kStep);
  note(progress, user, 0.02f, "Starting drovane generate\xE2\x80\xA6");
  if (!codegen_spawn_generator(rom_path, progress, user, err, err_size)) return 0;
  copy_text(out, out_size, rom_path);
  note(progress, user, 1.0f, "Generate complete");
  return 1;
}

// Starts the generator in the project root and feeds its output line by line to
// codegen_parse_progress_line, then turns the exit code into success or an error text.
int codegen_spawn_generator(const char *rom_path, CodegenProgressFn progress, void *user, char *err, size_t err_size) {
  CodegenState &s = g_codegen;
  const CodegenDesc *d = s.desc;
  std::vector<const char *> argv = {s.python, s.script_path, "generate", "--project-root", s.project_root,
                                    "--rom", rom_path, "--cfg-dir", s.cfg_dir, "--out-dir", s.out_dir};
  if (s.pass_funcs_header) {
    argv.push_back("--funcs-h");
    argv.push_back(s.funcs_header);
  }
  if (s.cfg_roots) argv.push_back("--cfg-roots");
  if (d && d->expected_crc32 && *d->expected_crc32) {
    argv.push_back("--expected-crc32");
    argv.push_back(d->expected_crc32);
  }
  if (d && d->expected_sha256 && *d->expected_sha256) {
    argv.push_back("--expected-sha256");
    argv.push_back(d->expected_sha256);
  }
  argv.push_back("--json-progress");
  size_t length = 0;
  // Each argument counts as its length plus three characters of allowance, so "generate" adds 11.
  // A total above 4095 is refused before anything is started.
  for (const char *a : argv) length += strlen(a) + 3;
  // The terminating null goes in after the length loop, which would otherwise call strlen on it.
  argv.push_back(nullptr);
  PlatChild *child = nullptr;
  unsigned long error = 0;
  if (length > 4095 || !plat_child_start(argv.data(), s.project_root, kPlatChildCaptureStdout, &child, &error)) {
    text_format_message(err, err_size, "Failed to spawn drovane generate.");
    return 0;
  }
  char block[512], line[1024];
  size_t used = 0;
  // Tells an unfinished line from no line at all when the output ends.
  bool pending = false;
  for (;;) {
    const long n = plat_child_read(child, block, sizeof block);
    // End of output and a read error are treated alike; the exit code below decides whether the
    // run succeeded.
    if (n <= 0) break;
    // A block may end in the middle of a line, so the partial line and its length carry over to
    // the next read.
    for (long i = 0; i < n; ++i) {
      const char c = block[i];
      if (c == '\r') continue;
      if (c == '\n') {
        line[used] = 0;
        codegen_parse_progress_line(line, progress, user);
        used = 0;
        pending = false;
        continue;
      }
      pending = true;
      // Keeps the first 1023 characters of a longer line and drops the rest up to the line break.
      if (used < sizeof line - 1) line[used++] = c;
    }
  }
  // Handles a last line that has no line break after it.
  if (pending) {
    line[used] = 0;
    codegen_parse_progress_line(line, progress, user);
  }
  // Starts as a failure, so a wait that stores no code is not taken for success.
  int code = 1;
  plat_child_wait(child, &code);
  if (code == 0) return 1;
  // The generator's code for a ROM that does not match gets its own message, without the collected
  // error lines or the log path.
  if (code == 3) {
    text_format_message(err, err_size, "ROM verification failed (wrong dump).");
    return 0;
  }
  codegen_report_failure(err, err_size, kStep, code);
  return 0;
}

// Splits the generator's output in two: lines starting with a brace are progress events in JSON,
// anything else is plain tool output that goes to the log and the error scan.
void codegen_parse_progress_line(const char *line, CodegenProgressFn progress, void *user) {
  if (!line || !*line) return;
  if (line[0] != '{') {
    codegen_scan_log_errors(line);
    return;
  }
  if (!progress) return;
  char event[64], phase[64];
  // Static, so this function must not be entered again from the progress callback or run on two
  // threads at once.
  static char message[4096];
  codegen_json_string(line, "event", event, sizeof event);
  if (strcmp(event, "phase") == 0) {
    codegen_json_string(line, "message", message, sizeof message);
    codegen_json_string(line, "phase", phase, sizeof phase);
    // A negative fraction tells the callback that this event carries no position; log events below
    // send the same value.
    float pct = -1.0f;
    if (const char *at = strstr(line, "\"pct\":")) {
      at += 6;
      while (*at == ' ') ++at;
      char number[48];
      size_t n = 0;
      // Copies only characters a number can contain, leaving room for the terminator. From "pct":
      // 0.45, it takes 0.45 and stops at the comma.
      while (n + 1 < sizeof number && ((at[n] >= '0' && at[n] <= '9') || at[n] == '.' || at[n] == '-' || at[n] == '+' ||
                                       at[n] == 'e' || at[n] == 'E')) {
        number[n] = at[n];
        ++n;
      }
      number[n] = 0;
      char *end = nullptr;
      const double v = strtod(number, &end);
      // A value such as null copies nothing, and a lone minus sign converts to nothing; both leave
      // the fraction at -1.
      if (n > 0 && end != number) pct = float(v);
    }
    // A phase without a message shows its phase name instead; with neither, the callback gets
    // null.
    if (!message[0] && phase[0]) copy_text(message, sizeof message, phase);
    progress(user, pct, message[0] ? message : nullptr);
  } else if (strcmp(event, "log") == 0 || strcmp(event, "error") == 0) {
    if (codegen_json_string(line, "message", message, sizeof message)) {
      codegen_scan_log_errors(message);
      progress(user, -1.0f, message);
    }
  }
}

// Echoes the line to stderr and the log, and remembers it if it looks like an error, for
// codegen_report_failure to quote.
void codegen_scan_log_errors(const char *line) {
  CodegenState &s = g_codegen;
  fprintf(stderr, "  %s\n", line);
  log_line("%s\n", line);
  // Ninja prints this when its build file never becomes newer than its inputs, which files dated
  // in the future cause. The first hint of a run is kept.
  if (strstr(line, "still dirty after 100 tries") && !s.hint[0])
    copy_text(s.hint, sizeof s.hint,
              "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . "
              "-exec touch {} +");
  // Plain, case-sensitive substrings, so a harmless line such as "0 errors" is kept as well.
  static const char *const kMarks[] = {"error", "Error", "ERROR", "FAILED", "undefined reference",
                                       "fatal", "No such file", "ninja: build stopped"};
  for (const char *mark : kMarks) {
    if (!strstr(line, mark)) continue;
    if (s.error_line_count == kCodegenErrorLines) {
      // With the list full, the lines move down one place and the oldest is lost. The ranges
      // overlap, hence memmove.
      memmove(s.error_lines[0], s.error_lines[1], sizeof s.error_lines[0] * (kCodegenErrorLines - 1));
      --s.error_line_count;
    }
    snprintf(s.error_lines[s.error_line_count++], sizeof s.error_lines[0], "%.199s", line);
    // One match is enough; "fatal error" would otherwise be stored twice.
    break;
  }
}

// Writes two reports: a short one that fits err for the launcher, and a full one with each kept
// line on stderr.
void codegen_report_failure(char *err, size_t err_size, const char *step, int code) {
  const CodegenState &s = g_codegen;
  if (err && err_size) {
    snprintf(err, err_size, "%s failed (exit %d).", step, code);
    // Measures what is left in err, terminator included, so a part is added only when a useful
    // piece of it can fit.
    auto room = [&](size_t need) { return err_size > strlen(err) && err_size - strlen(err) >= need; };
    if (s.hint[0] && room(8)) strappendf(err, err_size, "\n%s", s.hint);
    // Quotes at most two lines, newest first: with five kept, indexes 4 and then 3.
    for (int back = 1; back <= 2 && back <= s.error_line_count; ++back)
      if (room(8)) strappendf(err, err_size, "\n%.120s", s.error_lines[s.error_line_count - back]);
    if (s.log_path[0] && s.log && room(12)) strappendf(err, err_size, "\nLog: %s", s.log_path);
  }
  fprintf(stderr, "drovane-codegen: %s failed (exit %d)\n", step, code);
  if (s.hint[0]) fprintf(stderr, "drovane-codegen: %s\n", s.hint);
  for (int i = 0; i < s.error_line_count; ++i) fprintf(stderr, "drovane-codegen:   %s\n", s.error_lines[i]);
  if (s.log_path[0] && s.log) fprintf(stderr, "drovane-codegen: full log: %s\n", s.log_path);
}

// Builds the script that waits for this program to exit, configures the build if needed, builds,
// and starts the result. Both forms follow the same steps and only return text, so either can be
// produced on any platform.
std::string codegen_rebuild_script_text(bool windows_form, const CodegenScriptValues &v) {
  char pid[32];
  snprintf(pid, sizeof pid, "%ld", v.parent_pid);
  // Names and values are paired by index, so the two arrays have to stay in the same order.
  const char *names[8] = {"PARENT_PID", "CMAKE", "BUILD_DIR", "EXE", "ROOT", "TARGET", "DISPLAY", "PACK"};
  const char *values[8] = {pid, v.cmake, v.build_dir, v.exe, v.root, v.target, v.display, v.pack};
  std::string t;
  if (windows_form) {
    auto line = [&t](const std::string &text) { t += text + "\r\n"; };
    line("@echo off");
    // The values are set with delayed expansion off (so "!" in them stays), then every use is a
    // delayed expansion, whose result cmd never parses again: no value can become a command.
    line("setlocal EnableExtensions DisableDelayedExpansion");
    for (int i = 0; i < 8; ++i) line(std::string("set \"") + names[i] + "=" + cmd_value(values[i]) + "\"");
    line("setlocal EnableDelayedExpansion");
    line("title !DISPLAY! - rebuilding");
    line("echo Waiting for !DISPLAY! to exit...");
    line(":waitloop");
    // tasklist succeeds even when no process matches, so findstr looks for the PID in its output
    // and supplies the exit code.
    line("tasklist /FI \"PID eq !PARENT_PID!\" 2>NUL | findstr /I \"!PARENT_PID!\" >NUL");
    // "if not errorlevel 1" is true for exit code 0: the PID was found and the program is still
    // running.
    line("if not errorlevel 1 (");
    // Two pings are about a second apart, which makes this the delay between checks.
    line("  ping -n 2 127.0.0.1 >NUL");
    line("  goto waitloop");
    line(")");
    line("if not \"!PACK!\"==\"\" if exist \"!PACK!\\env.bat\" (");
    line("  pushd \"!PACK!\"");
    line("  call env.bat");
    line("  popd");
    line(")");
    line("cd /d \"!ROOT!\"");
    // CMakeCache.txt marks a configured build folder; when it exists, the script goes straight to
    // building.
    line("if not exist \"!BUILD_DIR!\\CMakeCache.txt\" (");
    // Files dated in the future are set to the present, because Ninja would otherwise keep seeing
    // its build file as out of date.
    line("  powershell -NoProfile -Command \"Get-ChildItem -Recurse -File -Exclude build | Where-Object { "
         "$_.LastWriteTime -gt (Get-Date) } | ForEach-Object { $_.LastWriteTime = Get-Date }\"");
    line("  echo Configuring...");
    line("  \"!CMAKE!\" -S \"!ROOT!\" -B \"!BUILD_DIR!\" -G Ninja -DCMAKE_BUILD_TYPE=Release");
    line("  if errorlevel 1 (");
    line("    echo.");
    line("    echo Configure failed. Fix the errors above, then retry.");
    line("    pause");
    line("    exit /b 1");
    line("  )");
    line(")");
    line("echo Building...");
    // PowerShell runs the build itself and exits with its code, so the test below sees the
    // build's status rather than the tee's; the values reach it as variables, never as text.
    line("powershell -NoProfile -Command \"& $env:CMAKE --build $env:BUILD_DIR --parallel --target $env:TARGET 2>&1 | "
         "Tee-Object -FilePath (Join-Path $env:BUILD_DIR 'drovane_rebuild.log') -Append; exit $LASTEXITCODE\"");
    line("if errorlevel 1 (");
    line("  echo.");
    line("  echo Build failed. Fix the errors above, then rebuild manually.");
    line("  pause");
    line("  exit /b 1");
    line(")");
    line("echo Starting !DISPLAY!...");
    // start takes its first quoted argument as a window title, so the empty one keeps the
    // program's path from being read as that.
    line("start \"\" /D \"!ROOT!\" \"!EXE!\" --launcher");
    line("endlocal");
    return t;
  }
  // Line feeds only: sh would take a carriage return as part of the command.
  auto line = [&t](const std::string &text) { t += text + "\n"; };
  line("#!/bin/sh");
  line("# " + one_line(v.display) + " - rebuilding");
  names[6] = "GAME_NAME";  // DISPLAY names the X display here
  for (int i = 0; i < 8; ++i) line(std::string(names[i]) + "=" + sh_value(values[i]));
  line("pause_prompt() {");
  line("  printf 'Press Enter to close. '");
  line("  read -r _ || true");
  line("}");
  line("printf '%s\\n' \"Waiting for $GAME_NAME to exit...\"");
  // Signal 0 is never delivered; kill only reports whether the process can be signalled, so the
  // loop ends once it is gone.
  line("while kill -0 \"$PARENT_PID\" 2>/dev/null; do");
  line("  sleep 1");
  line("done");
  // Sourced rather than run, so the variables it sets reach the cmake calls below.
  line("if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then");
  line("  . \"$PACK/env.sh\"");
  line("fi");
  line("cd \"$ROOT\" || exit 1");
  line("if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then");
  // The fresh temporary file carries the current time, so whatever is newer than it is dated in
  // the future. Folders named build are skipped.
  line("  now_ref=$(mktemp) && find . -name build -prune -o -type f -newer \"$now_ref\" -exec touch {} +");
  line("  rm -f \"$now_ref\"");
  line("  echo 'Configuring...'");
  line("  if ! \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release; then");
  line("    echo");
  line("    echo 'Configure failed. Fix the errors above, then retry.'");
  line("    pause_prompt");
  line("    exit 1");
  line("  fi");
  line("fi");
  line("echo 'Building...'");
  // The build's own status goes through a file: a pipe's status is that of its last program.
  line("status_file=$(mktemp) || exit 1");
  line("{ \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1; echo $? > \"$status_file\"; } | tee -a "
       "\"$BUILD_DIR/drovane_rebuild.log\"");
  line("status=$(cat \"$status_file\")");
  line("rm -f \"$status_file\"");
  // Compared as text, so an empty status, left when the build was cut off before writing one, also
  // counts as a failure.
  line("if [ \"$status\" != 0 ]; then");
  line("  echo");
  line("  echo 'Build failed. Fix the errors above, then rebuild manually.'");
  line("  pause_prompt");
  line("  exit 1");
  line("fi");
  line("printf '%s\\n' \"Starting $GAME_NAME...\"");
  // exec replaces the shell with the program, so no shell stays behind waiting for it.
  line("cd \"$ROOT\" && exec \"$EXE\" --launcher");
  return t;
}

// Writes the script into the build folder and leaves its path in g_codegen. It needs build_dir and
// the tool paths resolved, which codegen_schedule_rebuild sees to first.
int codegen_write_rebuild_helper(char *err, size_t err_size) {
  CodegenState &s = g_codegen;
  if (!codegen_path_join(s.rebuild_script_path, sizeof s.rebuild_script_path, s.build_dir, codegen_rebuild_script_name())) {
    s.rebuild_script_path[0] = 0;
    text_format_message(err, err_size, "Failed to form helper path.");
    return 0;
  }
  // The build folder may not exist yet: the script configures a missing build.
  codegen_mkdirs(s.build_dir);
  // Filled by position, so the order must match the fields of CodegenScriptValues. The process id
  // is this program's own, the one the script waits for.
  const CodegenScriptValues values = {plat_process_id(), s.cmake,  s.build_dir,   s.exe_path,
                                      s.project_root,    s.target, s.display_name, s.toolchain_dir};
  std::string text;
  // Building the text allocates memory; an exception from that becomes an ordinary error return
  // here.
  try {
    text = codegen_rebuild_script_text(
#ifdef _WIN32
        true,
#else
        false,
#endif
        values);
  } catch (...) {
    text_format_message(err, err_size, "Failed to write rebuild helper: %s", s.rebuild_script_path);
    return 0;
  }
  PlatWriteError why;
  if (!plat_write_file(s.rebuild_script_path, text.data(), text.size(), &why)) {
    text_format_message(err, err_size, "Failed to write rebuild helper: %s: %s", s.rebuild_script_path,
              plat_write_error_text(why));
    return 0;
  }
  return 1;
}

// Prepares the rebuild without starting it: the script is written, its path returned in out, and
// the flag set that makes codegen_deferred_relaunch run it.
int codegen_schedule_rebuild(const char *, char *out, size_t out_size, char *err, size_t err_size,
                             CodegenProgressFn progress, void *user) {
  CodegenState &s = g_codegen;
  // Disarmed first, so an attempt that fails below leaves no earlier rebuild armed.
  s.rebuild_armed = 0;
  if (!s.registered || !s.build_dir[0]) {
    text_format_message(err, err_size, "Project tree is not available.");
    return 0;
  }
  // Missing tools are fetched here, and a failed fetch ends the attempt with the fetch's own error
  // text.
  if (!codegen_resolve_tools(nullptr, 0)) {
    note(progress, user, 0.02f, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6");
    if (!codegen_ensure_toolchain(1, nullptr, err, err_size, progress, user)) return 0;
  }
  if (!s.cmake[0]) {
    text_format_message(err, err_size, "CMake build environment is not available.");
    return 0;
  }
  note(progress, user, 0.4f, "Scheduling Windows rebuild after exit\xE2\x80\xA6");
  if (!codegen_write_rebuild_helper(err, err_size)) return 0;
  // Armed only once the script is completely written.
  s.rebuild_armed = 1;
  copy_text(out, out_size, s.rebuild_script_path);
  note(progress, user, 1.0f, "Exiting so Windows can rebuild safely\xE2\x80\xA6");
  return 1;
}

// Starts either the rebuild script or the program again and then ends this process; control does
// not come back to the caller. The relaunch source supplies the path, which is the script's when a
// rebuild is armed.
void codegen_deferred_relaunch(const char *rom_path) {
  CodegenState &s = g_codegen;
  // The program's own path whole, however deep its folder.
  static char path[kPlatPathMax];
  path[0] = 0;
  if (!g_relaunch_source || !g_relaunch_source(path, sizeof path) || !path[0]) {
    fprintf(stderr, "drovane-codegen: relaunch requested but no path\n");
    fflush(stderr);
    exit(1);
  }
  // The program started next finds the ROM the sources were made from where it looks for it;
  // a path that names no readable file never replaces one that does.
  if (rom_path && *rom_path && plat_can_read(rom_path)) rom_cfg_write(rom_path);
  // Null when no project root is known, so no particular working folder is asked for.
  const char *cwd = s.project_root[0] ? s.project_root : nullptr;
  PlatChild *child = nullptr;
  unsigned long error = 0;
  bool started = false;
  host_run_lock_hand_over();  // the copy started next waits for this one to end
  if (s.rebuild_armed) {
    fprintf(stderr, "drovane-codegen: starting deferred rebuild helper\n");
#ifdef _WIN32
    // cmd expands percent signs even inside quotes, so the script's folder is handed over as
    // the working folder and only its plain file name goes on cmd's line.
    static char folder[kPlatPathMax];
    // Steps back from the end to the last separator of either kind, leaving the bare file name.
    const char *name = path + strlen(path);
    while (name > path && name[-1] != '/' && name[-1] != '\\') --name;
    // An empty name or one with other characters leaves started false, and the failure branch
    // below ends the program.
    bool plain = *name != 0;
    for (const char *p = name; *p; ++p)
      if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' ||
            *p == '-' || *p == '.'))
        plain = false;
    if (plain && codegen_path_parent(path, folder, sizeof folder)) {
      // /D skips any AutoRun commands from the registry, and /C ends cmd when the script does.
      const char *argv[] = {"cmd.exe", "/D", "/C", name, nullptr};
      started = plat_child_start(argv, folder, kPlatChildNewConsole, &child, &error);
    }
#else
    const char *argv[] = {"/bin/sh", path, nullptr};
    started = plat_child_start(argv, cwd, 0, &child, &error);
#endif
  } else {
    fprintf(stderr, "drovane-codegen: relaunching %s\n", path);
    const char *argv[] = {path, "--launcher", nullptr};
    started = plat_child_start(argv, cwd, 0, &child, &error);
  }
  if (!started) {
    fprintf(stderr, "drovane-codegen: CreateProcess failed\n");
    fflush(stderr);
    exit(1);
  }
  // The child is let go rather than waited for; the script in turn waits for this process to end.
  plat_child_release(child);
  // Both streams are flushed by hand, so their output does not depend on what plat_exit_now does.
  fflush(stdout);
  fflush(stderr);
  plat_exit_now(0);
}
