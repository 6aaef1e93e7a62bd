/*
 * Turns the process's arguments into options, settles the folders that files are named from, and
 * picks the ROM to run. Parsing consumes what it knows and leaves the rest in argv for the
 * unknown-option check, so the parse comes first. The program's folder is worked out once and
 * cached; the player's folder falls back to it until it is anchored, and rom.cfg is named from the
 * player's folder. Choosing a ROM tries the parsed option, then rom.cfg, then a dialog, passing
 * candidates through a verify callback whose warning box tests can replace.
 */
#include "services/cli.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dialog.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "services/rom_check.h"
#include "services/text.h"

void (*g_cli_coverage_configure)(int expose_mod, int config_override, int capture);

namespace {

// The path buffers in CliOptions have this same size. path_option's member pointers carry the
// array size in their type, so changing one without the other stops the build.
constexpr size_t kPathBuf = kPlatPathMax;

struct UsageLine {
  const char *option;
  const char *help1;
  const char *help2;
};

// Text for the usage message alone: the parser does not read it, so a new option needs a line here
// as well as its branch in parse_command_line or its entry in path_option.
const UsageLine kUsage[] = {
    {"<rom>", "ROM to run. Optional: the launcher or a", "cached rom.cfg supplies one otherwise."},
    {"--rom <path>", "the same thing under a flag, for callers", "that build a command line programmatically."},
    {"--no-launcher", "boot straight into the game.", nullptr},
    {"--launcher", "force the launcher even with a ROM given.", nullptr},
    {"--config <path>", "use this config.ini instead of anchoring to", "the executable's directory."},
    {"--expose-coverage-mod", "show the optional Coverage Capture mod.", nullptr},
    {"--coverage-capture=on|off", "override capture for this run.", nullptr},
    {"--paused", "start paused.", nullptr},
    {"--script <path>", "run an input script.", nullptr},
    {"--framedump <dir>", "write frames to this directory.", nullptr},
    {"--resume-state <path>", "load this save state before the first frame,",
     "then delete it (the in-game launcher's restart)."},
    {"--install-mod <path>", "install a .snesmod mod package and exit.", nullptr},
    {"--help, -h", "this message.", nullptr},
};

// Held as a pointer, not copied, so the test's string must outlive its use.
const char *s_exe_path_override;
bool s_exe_path_overridden;

// The program's folder, found once (the first time a file beside the program is named) and kept
// whole: everything kept beside the program is named from it.
struct ExeFolder {
  // Set before the search, so a failed search is remembered too and its message is printed once.
  bool looked;
  // While this is false, dir holds nothing to use.
  bool known;
  char dir[kPathBuf];  // through its last separator
};
ExeFolder s_exe_folder;
// Tells an anchor of "" (the working folder) from no anchor at all, where player_dir falls back to
// the program's folder.
bool s_player_dir_set = false;
std::string s_player_dir;

const ExeFolder &exe_folder() {
  ExeFolder &f = s_exe_folder;
  if (f.looked) return f;
  f.looked = true;
  f.known = false;
  static char path[kPathBuf];
  if (!exe_path(path, sizeof path)) {
    // A test that stands in an unusable path gets the unknown folder without the message.
    if (!s_exe_path_overridden)
      fprintf(stderr, "[Launcher] The program's own path could not be found (or is longer than %zu characters); "
                      "its files stay in the current directory.\n", kPathBuf - 1);
    return f;
  }
  const char *sep = strrchr(path, '/');
  const char *back = strrchr(path, '\\');
  // Either separator may come last in a mixed path, and the later one ends the folder. With no
  // forward slash this takes the backslash, which may itself be null.
  if (!sep || (back && back > sep)) sep = back;
  if (!sep) return f;
  // Counts the separator in: "/opt/game/run" has its last one at index 9, so n is 10 and dir
  // becomes "/opt/game/". n is at most the path's length, which leaves room for the terminator.
  const size_t n = size_t(sep - path) + 1;
  memcpy(f.dir, path, n);
  f.dir[n] = 0;
  f.known = true;
  return f;
}

int system_open_dialog(char *out, size_t size) { return rom_open_dialog(out, size); }
void system_warning_box(const char *title, const char *text) {
  plat_message_box(title, text_box_text(text).c_str(), kPlatMessageWarning);
}
// Both pointers are kept non-null, here and by choose_rom_set_ui, so callers use them unchecked.
RomChooserUi s_ui = {system_open_dialog, system_warning_box};

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The path option an argument names, with the field and buffer it fills.
const char **path_option(CliOptions *o, const char *arg, char **buf) {
  struct Entry {
    const char *name;
    const char *CliOptions::*field;
    char (CliOptions::*buffer)[kPathBuf];
  };
  // A new entry also needs its absolutise call at the end of parse_command_line, or its path stays
  // relative.
  static const Entry kPaths[] = {
      {"--rom", &CliOptions::rom, &CliOptions::rom_buf},
      {"--config", &CliOptions::config, &CliOptions::config_buf},
      {"--script", &CliOptions::script, &CliOptions::script_buf},
      {"--framedump", &CliOptions::framedump, &CliOptions::framedump_buf},
      {"--resume-state", &CliOptions::resume_state, &CliOptions::resume_state_buf},
      {"--install-mod", &CliOptions::install_mod, &CliOptions::install_mod_buf},
  };
  for (const Entry &e : kPaths) {
    // The whole argument must match, so "--rom=x" is no path option: it stays in argv and
    // cli_check_unknown_options refuses it.
    if (strcmp(arg, e.name) == 0) {
      *buf = o->*e.buffer;
      return &(o->*e.field);
    }
  }
  return nullptr;
}

// Makes a path absolute into its buffer, or leaves it pointing at the argument.
void absolutise(const char **field, char *buf) {
  if (!*field) return;
  if (cli_full_path(*field, buf, kPathBuf)) *field = buf;
}

// Where the player's folder and the name do not fit, the bare name is used, which means the
// working folder.
void rom_cfg_path(char *out, size_t size) {
  if (!player_dir_join("rom.cfg", out, size)) text_copy(out, size, "rom.cfg");
}

}  // namespace

void cli_print_usage(const char *program, const char *extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program ? program : "<game>");
  for (const UsageLine &u : kUsage) {
    // Help starts at column 24: two blanks and a field of 22. "--expose-coverage-mod" (21
    // characters) still leaves a blank in the field; "--coverage-capture=on|off" (25) would run
    // into its help, so it gets one explicit blank instead.
    if (strlen(u.option) >= 22) fprintf(stderr, "  %s %s\n", u.option, u.help1);
    else fprintf(stderr, "  %-22s%s\n", u.option, u.help1);
    if (u.help2) fprintf(stderr, "%24s%s\n", "", u.help2);
  }
  if (extra) fputs(extra, stderr);
}

// Works in one pass that compacts argv in place: {"game", "--paused", "a.sfc", "--foo"} becomes
// {"game", "--foo"} with a count of 2, and a.sfc becomes the ROM. Rely on argv and the options
// only after a return of 1, since a failure can come when entries have already moved.
int parse_command_line(int *argc, char ***argv, CliOptions *opts) {
  if (!argc || !argv || !*argv || !opts) return 0;
  memset(opts, 0, sizeof *opts);
  // Zero would mean "off", so "not given" has to be set after the memset.
  opts->coverage_capture = -1;
  char **v = *argv;
  int n = *argc;
  const char *program = (n > 0 && v[0]) ? v[0] : "<game>";
  const char *positional = nullptr;
  const char *flag_rom = nullptr;
  int kept = n > 0 ? 1 : 0;

  for (int i = 1; i < n; ++i) {
    const char *a = v[i];
    if (!a) continue;
    char *buf = nullptr;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      opts->help = 1;
    } else if (!strcmp(a, "--no-launcher")) {
      opts->no_launcher = 1;
    } else if (!strcmp(a, "--launcher")) {
      opts->launcher = 1;
    } else if (!strcmp(a, "--paused")) {
      opts->paused = 1;
    } else if (!strcmp(a, "--expose-coverage-mod")) {
      opts->expose_coverage_mod = 1;
    } else if (starts_with(a, "--coverage-capture=")) {
      const char *value = a + strlen("--coverage-capture=");
      if (!strcmp(value, "on")) {
        opts->coverage_capture = 1;
      } else if (!strcmp(value, "off")) {
        opts->coverage_capture = 0;
      } else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return 0;
      }
    } else if (const char **field = path_option(opts, a, &buf)) {
      // The next argument is taken whatever it begins with, so --rom can name a file that starts
      // with a dash, which the positional form cannot.
      if (i + 1 >= n || !v[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", a);
        cli_print_usage(program, nullptr);
        return 0;
      }
      *field = v[++i];
      // Kept apart from opts->rom so the flag wins wherever the positional ROM stands; of several
      // --rom flags the last counts.
      if (field == &opts->rom) flag_rom = *field;
    } else if (!positional && a[0] != '-' && a[0] != 0) {
      positional = a;
    } else {
      // kept never passes i, so no argument is overwritten before it has been read.
      v[kept++] = v[i];
    }
  }
  // Writes at index argc when nothing was consumed, so the vector needs the closing slot that
  // main's argv has.
  v[kept] = nullptr;
  *argc = kept;

  // Help ends the parse before the launcher conflict is checked, the positional ROM is stored,
  // paths are made absolute or the coverage hook is called.
  if (opts->help) return 1;
  if (opts->launcher && opts->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    cli_print_usage(program, nullptr);
    return 0;
  }
  if (flag_rom) {
    if (positional && strcmp(flag_rom, positional) != 0)
      fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional);
    opts->rom = flag_rom;
  } else {
    opts->rom = positional;
  }
  // Done at parse time, so a later change of the working directory does not alter what a relative
  // argument names. The fields then point into this same CliOptions, or still into argv where that
  // failed: a copied struct would keep pointing at the original's buffers.
  absolutise(&opts->rom, opts->rom_buf);
  absolutise(&opts->config, opts->config_buf);
  absolutise(&opts->script, opts->script_buf);
  absolutise(&opts->framedump, opts->framedump_buf);
  absolutise(&opts->resume_state, opts->resume_state_buf);
  absolutise(&opts->install_mod, opts->install_mod_buf);
  // The middle argument, the config override, is always -1 from here; the command line sets just
  // the other two.
  if (g_cli_coverage_configure) g_cli_coverage_configure(opts->expose_coverage_mod, -1, opts->coverage_capture);
  return 1;
}

// Meant for the argv that parse_command_line has compacted: run before it, this would refuse the
// known options too. A lone "-" passes, and the check stops at the first unknown option.
int cli_check_unknown_options(int argc, char **argv, const char *program, const char *extra) {
  for (int i = 1; i < argc && argv; ++i) {
    const char *a = argv[i];
    if (a && a[0] == '-' && a[1] != 0) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      cli_print_usage(program ? program : (argv[0] ? argv[0] : "<game>"), extra);
      return 0;
    }
  }
  return 1;
}

int cli_full_path(const char *path, char *out, size_t size) {
  if (!path || !*path || !out || size == 0) return 0;
  // Built in a buffer of its own, so out stays untouched on failure, which absolutise relies on,
  // and path may be the same memory as out.
  char full[kPathBuf];
  if (!plat_full_path(path, full, sizeof full)) return 0;
  if (strlen(full) >= size) return 0;
  memcpy(out, full, strlen(full) + 1);
  return 1;
}

void cli_set_exe_path_for_tests(const char *path) {
  s_exe_path_override = path;
  s_exe_path_overridden = path != nullptr;
  // Drops the cached folder; otherwise exe_folder would go on giving the answer for the earlier
  // path.
  s_exe_folder = ExeFolder{};
  player_dir_anchor(nullptr);  // settled from the program's folder again
}

int exe_path(char *out, size_t size) {
  if (!out || size == 0) return 0;
  if (s_exe_path_overridden) {
    if (!*s_exe_path_override || strlen(s_exe_path_override) >= size) return 0;
    memcpy(out, s_exe_path_override, strlen(s_exe_path_override) + 1);
    return 1;
  }
  return plat_executable_path(out, size) ? 1 : 0;
}

int exe_dir(char *out, size_t size) {
  if (!out || size == 0) return 0;
  const ExeFolder &f = exe_folder();
  if (f.known && text_copy_whole(out, size, f.dir)) return 1;
  text_copy(out, size, "./");
  return 0;
}

// Takes the name after the last separator of either kind and drops a final ".exe" in any case:
// "C:\x\Game.EXE" gives "Game", while "game.bin" stays whole. Fails, rather than cutting, when the
// name does not fit.
int exe_stem(char *out, size_t size) {
  static char path[kPathBuf];
  if (!out || size == 0 || !exe_path(path, sizeof path)) return 0;
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  size_t n = strlen(name);
  if (n > 4) {
    const char *ext = name + n - 4;
    // Setting bit 0x20 lower-cases an ASCII letter: 'E' (0x45) becomes 'e' (0x65).
    if (ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'x' && (ext[3] | 0x20) == 'e') n -= 4;
  }
  if (n == 0 || n >= size) return 0;
  memcpy(out, name, n);
  out[n] = 0;
  return 1;
}

int exe_dir_join(const char *name, char *out, size_t size) {
  if (!name || !out || size == 0) return 0;
  out[0] = 0;
  const ExeFolder &f = exe_folder();
  if (!f.known) return 0;
  const size_t dir = strlen(f.dir), rest = strlen(name);
  // Equality is refused because the terminator needs a byte: a folder of 10 characters and
  // "rom.cfg" (7) need a size of 18.
  if (dir + rest >= size) return 0;
  memcpy(out, f.dir, dir);
  memcpy(out + dir, name, rest + 1);
  return 1;
}

bool folder_takes_files(const char *dir, std::string *why) {
  // A name of this process's own: two copies started at the same instant never remove each
  // other's probe, so neither takes the folder for one that cannot be written.
  const std::string probe = std::string(dir ? dir : "") + ".drovane_write_probe." + std::to_string(plat_process_id());
  PlatWriteError error = kPlatWriteOk;
  FILE *f = plat_open_write(probe.c_str(), kPlatWriteFresh, &error);
  // The close's result replaces the open's, so a folder where the file opens but fails on closing
  // counts as not writable. The probe is removed either way.
  if (f) error = plat_close_write(f);
  if (f) plat_remove_file(probe.c_str());
  if (why) *why = error == kPlatWriteOk ? "" : plat_write_error_text(error);
  return error == kPlatWriteOk;
}

void player_dir_anchor(const char *dir) {
  s_player_dir_set = dir != nullptr;
  s_player_dir = dir ? dir : "";
  if (!s_player_dir.empty() && s_player_dir.back() != '/' && s_player_dir.back() != '\\') s_player_dir += '/';
}

// The pointer refers to shared state: take a copy if it must last past the next player_dir_anchor
// or a change of the test path.
const char *player_dir() {
  if (s_player_dir_set) return s_player_dir.c_str();
  const ExeFolder &f = exe_folder();
  return f.known ? f.dir : "";
}

int player_dir_join(const char *name, char *out, size_t size) {
  if (!name || !out || size == 0) return 0;
  return text_copy_whole(out, size, player_file_path(name).c_str()) ? 1 : (out[0] = 0, 0);
}

std::string player_file_path(const char *name) { return std::string(player_dir()) + (name ? name : ""); }

int anchor_to_exe_dir() {
  const ExeFolder &folder = exe_folder();
  if (!folder.known) return 0;
  const char *dir = folder.dir;
  // Probed before the directory changes, so a read-only program folder leaves the working
  // directory where it was. This does not anchor the player's folder; that is player_dir_anchor's
  // work.
  if (!folder_takes_files(dir, nullptr)) {
    fprintf(stderr, "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n",
            dir);
    return 0;
  }
  if (!plat_change_directory(dir)) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

int rom_cfg_read(char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  char path[kPathBuf];
  rom_cfg_path(path, sizeof path);
  PlatReadError why;
  FILE *f = plat_open_read(path, &why);
  if (!f) {
    // No rom.cfg is an ordinary case and stays silent; other read errors are reported, and the
    // caller goes on as if there were none.
    if (why != kPlatReadMissing) fprintf(stderr, "[Launcher] %s: %s; ignored\n", path, plat_read_error_text(why));
    return 0;
  }
  if (!fgets(out, int(size), f)) out[0] = 0;
  // A line that fills the buffer without ending is a path longer than any the system opens.
  bool cut = false;
  // With a size of 8, fgets stores at most 7 characters. Seven without a line feed is either an
  // exact fit or a cut line, and the next character decides: the end of the file or a line end
  // means the path is whole.
  if (strlen(out) + 1 == size && out[size - 2] != '\n') {
    const int next = fgetc(f);
    cut = next != EOF && next != '\n' && next != '\r';
  }
  fclose(f);
  if (cut) {
    fprintf(stderr, "[Launcher] %s: %s; ignored\n", path, plat_read_error_text(kPlatReadTooLong));
    out[0] = 0;
    return 0;
  }
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = 0;
  // Blanks an editor leaves at the end of the line are no part of the path, unless the path
  // with them is what stands there (a ROM whose name ends in a blank).
  if (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t') && plat_look(out).kind == kPlatLookNothing)
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) out[--n] = 0;
  return n > 0;
}

int rom_cfg_write(const char *path) {
  if (!path || !*path) return 0;
  char cfg[kPathBuf];
  rom_cfg_path(cfg, sizeof cfg);
  // rom.cfg holds one line that rom_cfg_read gives back whole: a path it could not give back as
  // it is would name another file at the next start.
  if (strpbrk(path, "\r\n")) {
    fprintf(stderr, "[Launcher] %s: the ROM path holds a line break; not remembered\n", cfg);
    return 0;
  }
  // A buffer of kPathBuf holds one character fewer plus the terminator, so a longer path could not
  // be read back whole into one.
  if (strlen(path) >= kPathBuf) {
    fprintf(stderr, "[Launcher] %s: the ROM path is too long (%zu characters); not remembered\n", cfg, strlen(path));
    return 0;
  }
  return selection_file_write(cfg, path, false, "[Launcher]") ? 1 : 0;
}

bool selection_file_write(const char *file, const char *value, bool several_lines, const char *tag) {
  if (!value) value = "";
  if (strchr(value, '\r') || (!several_lines && strchr(value, '\n'))) {
    fprintf(stderr, "%s %s: the value holds a line break; not written\n", tag, file);
    return false;
  }
  // Beside it and moved over it, so a crash or a full disk leaves the previous value, not an
  // empty file; the same line feed on every system, which every reader takes.
  const std::string text = std::string(value) + "\n";
  PlatWriteError why = kPlatWriteOk;
  if (plat_write_file(file, text.data(), text.size(), &why)) return true;
  fprintf(stderr, "%s %s: not written: %s\n", tag, file, plat_write_error_text(why));
  return false;
}

int rom_open_dialog(char *out, size_t size) {
  static const PlatFileFilter kFilters[] = {
      {"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"},
      {"All Files (*.*)", "*.*"},
  };
  // The 2 is the number of entries in kFilters and must change with it.
  return plat_open_file_dialog("Select SNES ROM", kFilters, 2, out, size) ? 1 : 0;
}

bool file_exists(const char *path) { return plat_can_read(path); }

void choose_rom_set_ui(const RomChooserUi *ui) {
  s_ui.open_dialog = (ui && ui->open_dialog) ? ui->open_dialog : system_open_dialog;
  s_ui.warning_box = (ui && ui->warning_box) ? ui->warning_box : system_warning_box;
}

// A ROM from the command line gets one try: if verify refuses it, the choice fails without a
// dialog. Otherwise the path from rom.cfg is tried first, and each refusal leads to the dialog
// until a ROM is accepted or the dialog is cancelled. On cancelling, out is left empty.
int choose_rom(const CliOptions *opts, char *out, size_t size, RomVerifyFn verify, void *user) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (opts && opts->rom && *opts->rom) {
    // Never cut: a shortened path would name another file.
    if (!cli_full_path(opts->rom, out, size)) {
      // A path that fits as typed but has no usable absolute form is still taken as typed.
      if (strlen(opts->rom) >= size) {
        fprintf(stderr, "[Launcher] ROM path too long (%zu characters)\n", strlen(opts->rom));
        return 0;
      }
      text_copy(out, size, opts->rom);
    }
    if (verify && !verify(out, 1, user)) return 0;
    fprintf(stdout, "[Launcher] ROM: %s\n", out);
    return 1;
  }
  rom_cfg_read(out, size);
  for (;;) {
    if (!out[0] && !s_ui.open_dialog(out, size)) break;
    if (!verify || verify(out, 0, user)) {
      fprintf(stdout, "[Launcher] ROM: %s\n", out);
      return 1;
    }
    // An empty out makes the next round open the dialog; without this the refused path would be
    // verified again without end.
    out[0] = 0;
  }
  fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

int choose_rom_verified(const CliOptions *opts, char *out, size_t size, const RomVerifier *verifier) {
  static const RomVerifier kNone = {};
  // The cast only fits the callback's void pointer: verify_rom_callback turns it back to const and
  // does not write through it.
  return choose_rom(opts, out, size, verify_rom_callback, const_cast<RomVerifier *>(verifier ? verifier : &kNone));
}

// The senses are opposite: rom_verify_file gives 0 for a match, while this returns 1 to accept. A
// mismatch given on the command line is reported on stderr and accepted; one from rom.cfg or the
// dialog is refused, so choose_rom asks again.
int verify_rom_callback(const char *path, int from_command_line, void *user) {
  const RomVerifier *v = static_cast<const RomVerifier *>(user);
  static const RomVerifier kNone = {};
  if (!v) v = &kNone;
  const char *title = (v->title && *v->title) ? v->title : "This game";
  RomCheckResult result;
  char message[1536];
  int verdict = rom_verify_file(path, v->rows, v->row_count, v->expected_sha256, title, v->hint, &result, message,
                                sizeof message);
  if (verdict == 0) return 1;
  // Indexed by the verdict, so the order must follow rom_verify_file's values 1 to 4.
  static const char *const kCaptions[] = {"ROM verified", "Wrong ROM", "ROM not recognized", "Archive, not a ROM",
                                          "ROM unreadable"};
  const char *caption = (verdict >= 1 && verdict <= 4) ? kCaptions[verdict] : kCaptions[0];
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", caption, path, message);
  if (from_command_line) {
    fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
    return 1;
  }
  // A remembered ROM that is no longer there gets no box, just the stderr lines, and the dialog
  // opens next.
  if (!(verdict == 4 && !file_exists(path))) {
    // Room for the longest message (1535 characters) and the 37 added after it.
    char text[1600];
    snprintf(text, sizeof text, "%s\n\nPlease select the correct ROM file.", message);
    s_ui.warning_box(caption, text);
  }
  return 0;
}
