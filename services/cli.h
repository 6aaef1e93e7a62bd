// The command line and the executable's directory: parsing argv into CliOptions, the usage
// text, anchoring the working directory beside the program (with a write probe), rom.cfg,
// and choosing the ROM when the launcher is skipped (command line, rom.cfg, open dialog).
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

struct RomCatalogEntry;

struct CliOptions {
  const char *rom;
  const char *config;
  const char *script;
  const char *framedump;
  const char *resume_state;
  const char *install_mod;  // a .snesmod to install before exiting
  int paused;
  int launcher;
  int no_launcher;
  int expose_coverage_mod;
  int coverage_capture;  // -1 not given, 0 off, 1 on
  int help;
  char rom_buf[kPlatPathMax];
  char config_buf[kPlatPathMax];
  char script_buf[kPlatPathMax];
  char framedump_buf[kPlatPathMax];
  char resume_state_buf[kPlatPathMax];
  char install_mod_buf[kPlatPathMax];
};

// What the host gives choose_rom_verified; null counts as all zero (every readable ROM passes).
struct RomVerifier {
  const char *expected_sha256;
  const RomCatalogEntry *rows;
  int row_count;
  const char *title;  // "This game" when empty
  const char *hint;   // appended to messages
};

// Parses argv. On success the vector keeps argv[0] and the leftovers, null-terminated, and
// the count is their number. Returns 0 after printing why (usually with the usage).
int parse_command_line(int *argc, char ***argv, CliOptions *opts);
// 0 (after printing the line and the usage) when a leftover is an unknown option.
int cli_check_unknown_options(int argc, char **argv, const char *program, const char *extra);
void cli_print_usage(const char *program, const char *extra);
// The coverage capture's switches, handed over at the end of a successful parse; filled by
// the coverage capture's owner (null: nothing to hand over).
extern void (*g_cli_coverage_configure)(int expose_mod, int config_override, int capture);

int cli_full_path(const char *path, char *out, size_t size);
int exe_path(char *out, size_t size);
// The program's folder with its trailing separator, found once and kept whole whatever its
// length: 1, or 0 and "./" when it is unknown or does not fit `out`.
int exe_dir(char *out, size_t size);
int exe_stem(char *out, size_t size);
// The one way a file kept beside the program is named (keybinds.ini, rom.cfg, mods, the
// rebuild's files): the program's folder and the name, whole; 0 (and an empty text) when the
// folder is unknown or the result does not fit.
int exe_dir_join(const char *name, char *out, size_t size);
int anchor_to_exe_dir();
// Whether a file can be made in `dir` (with its trailing separator; "" for the working folder):
// a probe of this process's own name is made and removed. False with the system's reason in
// `why` (optional).
bool folder_takes_files(const char *dir, std::string *why);

// The player's folder: every file of the player's (config.ini, keybinds.ini, rom.cfg, saves/,
// the run's report) is read and written there. Start-up settles it once, at the folder it
// anchored the working directory to; until then it is the program's folder, or the working
// folder when that is unknown. With its trailing separator, or "" for the working folder.
void player_dir_anchor(const char *dir);  // null forgets it (tests)
const char *player_dir();
// The player's folder and the name, whole; 0 (and an empty text) when it does not fit `out`.
int player_dir_join(const char *name, char *out, size_t size);
std::string player_file_path(const char *name);
// Tests stand a path in for the executable's own (null restores it); the player's folder is
// then settled from it again.
void cli_set_exe_path_for_tests(const char *path);

int rom_cfg_read(char *out, size_t size);
int rom_cfg_write(const char *path);
// The one writer of rom.cfg and the launcher library's other selection files ("disc.cfg",
// "bios.cfg"): the value and a line feed, moved into place whole. A value holding a carriage
// return, or a line feed when it must be one line, is refused (read back it would name another
// file). False, with one stderr line that begins with `tag` and names the file, when nothing was
// written.
bool selection_file_write(const char *file, const char *value, bool several_lines, const char *tag);

int rom_open_dialog(char *out, size_t size);
bool file_exists(const char *path);

// The dialog and the warning box that choosing a ROM shows; tests replace them.
struct RomChooserUi {
  int (*open_dialog)(char *out, size_t size);
  void (*warning_box)(const char *title, const char *text);
};
// Null restores the system's own.
void choose_rom_set_ui(const RomChooserUi *ui);

using RomVerifyFn = int (*)(const char *path, int from_command_line, void *user);
// The ROM of the parsed options, else rom.cfg, else the dialog until one is accepted. rom.cfg
// is left as it is: the host rewrites it once the chosen ROM has loaded.
int choose_rom(const CliOptions *opts, char *out, size_t size, RomVerifyFn verify, void *user);
int choose_rom_verified(const CliOptions *opts, char *out, size_t size, const RomVerifier *verifier);
int verify_rom_callback(const char *path, int from_command_line, void *user);
