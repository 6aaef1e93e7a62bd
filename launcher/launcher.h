// The launcher window shown before play (and over a paused game): ROM choice, picture presets
// and options, the control chart and the volume, with its own reading and writing of
// config.ini and rom.cfg, the ROM search and picker, and the picture loader for its poster.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/types.h"

struct LauncherSettings;
struct LauncherDesc;
struct SDL_Window;

// Runs the window; 0 play (the ROM is in rom_out), 1 quit, 2 no window could be opened (then
// nothing was written). base_dir is not used.
int launcher_run(const char *window_title, LauncherSettings *settings, const LauncherDesc *desc, const char *base_dir,
                 const char *initial_rom, char *rom_out, size_t rom_out_size);
int launcher_main(const char *window_title, LauncherSettings *settings, const LauncherDesc *desc,
                  const char *base_dir, const char *initial_rom, char *rom_out, size_t rom_out_size);

// The open-file dialog for a ROM, owned by the window; the dialog's outcome, a PlatPickResult
// (platform/dialog.h), with the chosen file in `path`. When no dialog could run, or the chosen
// file could not be taken, `problem` (when given) gets the window's own sentence for the player
// saying so; it is empty after a choice or a cancel.
int launcher_pick_rom(SDL_Window *window, char *path, size_t size, char *problem, size_t problem_size);
// SDL's file dialog (mode 0 open, 1 save, 2 folder), waited for on this thread while events are
// pumped: 1 chosen (copied whole to out), 0 cancelled, a path too long for out (refused with a
// line on stderr, never cut) or the wait given up on a quit or an end request (launcher_end_asked),
// -1 the dialog could not run or out is unusable (SDL's reason in `error` when given).
struct SDL_DialogFileFilter;
int launcher_sdl_file_dialog(int mode, SDL_Window *window, const SDL_DialogFileFilter *filters, int filter_count,
                             const char *location, const char *title, char *out, size_t size, char *error = nullptr,
                             size_t error_size = 0);
// The platform's picker program (plat_picker_start), waited for the same way; ended (and the
// wait given up as a cancel) on a quit or an end request. Its outcome, a PlatPickResult; the run
// is freed either way.
struct PlatPickerRun;
int launcher_picker_wait(PlatPickerRun *run, char *path, size_t size);
// A ROM name to a full path over the ROM folders; true when a file was found.
bool launcher_find_rom_file(const char *name, char *out, size_t size);

struct LauncherTexture {
  u32 id;  // 0 = none
  int width;
  int height;
};
// Decode a picture (PNG, JPEG, TGA, BMP...) and upload it to the current GL context; the output
// is all zero on failure. With tolerance >= 0 the colour of the top-left pixel becomes transparent.
void launcher_texture_load(LauncherTexture *out, const char *path);
void launcher_texture_load_keyed(LauncherTexture *out, const char *path, int tolerance);
void launcher_texture_delete(LauncherTexture *texture);
// The largest picture accepted, in pixels.
constexpr long long kLauncherTextureMaxPixels = 16777216;
// Whether a picture of this size may be uploaded with the given GL texture limit.
bool launcher_texture_size_ok(int width, int height, int gl_max_side);

// Tests drive the open window: the hook runs after each frame is drawn and before it is shown
// (its GL context current), and may push events or pick the tab shown. text_drawn, when set,
// hears of every text drawn in a box of its own (a button, a cell, a card, a line, a wrapped
// paragraph, a tab's contents against its body's height): the text, its drawn width (its widest
// line) and the box's width, in pixels. item_drawn, when set, hears where each button, the ROM
// path field and the scale list lie in the window (its label, left, top, width, height, in
// pixels), so a test can click them as a player would. Null removes the hook.
struct LauncherTestHook {
  void (*after_draw)(void *user, int frame, int width, int height);
  void *user;
  void (*text_drawn)(void *user, const char *text, size_t length, float width, float box);
  void (*item_drawn)(void *user, const char *label, float x, float y, float w, float h);
};
void launcher_set_test_hook(const LauncherTestHook *hook);
void launcher_test_select_tab(int tab);
// The button with this label (a text that outlives the press) counts as pressed when it is
// next drawn; "##snes_rom_path" puts the keyboard in the ROM path field, as a click in it would.
void launcher_test_press(const char *label);

// What the host watches while the window runs its own loop (requests to end from outside, the
// battery save): called once a pass; a non-zero answer closes the window as Escape does, with
// nothing chosen. Null: nothing is watched.
void launcher_set_keep_up(int (*keep_up)());
// The keep-up function's answer now (0 without one): the file dialog's wait asks it too.
int launcher_end_asked();

int launcher_get_relaunch_path(char *out, size_t size);
void launcher_set_in_game(int in_game);
void launcher_set_standalone(int standalone);
int launcher_is_standalone();

// ---- The window's working choices and the files it keeps (no window needed) ----

enum LauncherFilter { kFilterSharp = 0, kFilterSmooth = 1, kFilterCrt = 2 };

struct LauncherChoices {
  int fullscreen;
  int window_scale;
  int aspect;  // 0 4:3, 1 16:9, 2 16:10, 3 stretch
  int widescreen;
  int filter;
  int vsync;
  int volume;
  int integer_scaling;
  int colours;
  int refresh;  // 0 automatic, else Hz
  int preset;   // highlighted card 0..3
};

constexpr const char *kLauncherCrtShader = "assets/shaders/crt-soft.glslp";

// Start values from the host's settings block, and from config.ini the keys only the window
// keeps; without a block, the window's defaults and then config.ini's lines, each taken as the
// host reads it and kept to the values the window offers.
void launcher_start_choices(LauncherChoices *c, const LauncherSettings *settings, const char *config_path);
// The aspect a DisplayAspect word stands for.
int launcher_aspect_from_word(const char *word);
// The card whose choices are exactly the current ones, else 3 ("Personalizado").
int launcher_preset_for(const LauncherChoices *c);
// Choosing card 0..2 sets its choices and highlights it; card 3 only highlights.
void launcher_apply_preset(LauncherChoices *c, int card);
// Updates the keys of the choices made in the window (those that differ from `start`; all of
// them when `start` is null) in config.ini in place, in one rewrite (null path: "config.ini");
// every other line stays, and nothing is written when no choice changed. With
// `host_writes_settings` (the host takes the settings block back and rewrites its own keys) only
// the keys the host's rewrite does not own are written here. False when the file was not
// replaced.
bool launcher_write_config_ini(const char *config_path, const LauncherChoices *chosen, const LauncherChoices *start,
                               bool host_writes_settings);
// The closing choices into the settings block: only the fields of choices that differ from
// `start` (all of the window's fields when it is null).
void launcher_choices_to_settings(const LauncherChoices *chosen, const LauncherChoices *start, LauncherSettings *s);
// The initial ROM path: the given name, else rom.cfg's line; when that names nothing, the ROM
// found under the title's ROM names (launcher_search_rom).
void launcher_initial_rom(const char *initial, char *out, size_t size);
// The host's ROM search (host_find_rom): true with the ROM's full path in `out`; false, and `out`
// unchanged, when none is there.
bool launcher_search_rom(char *out, size_t size);
// The warning under the path field while it names no ROM at all: where to copy it and under
// which of the names the search looks for.
std::string launcher_missing_rom_text();
// The warning while the path field names a path where nothing is: that path, said whole.
std::string launcher_no_file_text(const char *path);

// What the window knows of the chosen ROM, checked as start-up will load it: the loader's own
// refusals (unreadable, size, board) and, when the title's dump is known, its identity.
enum LauncherRomState {
  kLauncherRomMissing = 0,   // no path, or nothing there
  kLauncherRomRefused = 1,   // there, but it cannot be played: `reason` says why, in the window's words
  kLauncherRomPlayable = 2,  // it loads; no expected dump to compare it with
  kLauncherRomVerified = 3,  // it loads and is the expected dump
};
struct LauncherRomCheck {
  int state;
  char reason[1536];
};
void launcher_check_rom(const char *path, const LauncherDesc *desc, LauncherRomCheck *out);
// The path the ROM field names: its text as it is when something stands there, else without the
// blanks around it and one pair of quotes around the whole, as Windows' "Copy as path" ("...")
// and a terminal's drag and drop ('...', a quote inside as '\'') make it.
void launcher_typed_rom_path(const char *typed, char *out, size_t size);

// The controls chart: each of the title's actions with the keys and pad buttons that drive it
// in the game now, from keybinds.ini's player 1 keys (when the keyboard plays), the key map's
// hotkeys and the joypad map's player 1 bindings (when a pad plays); "—" where nothing does.
// `input_source` is player 1's (0 none, 1 keyboard, 2 keyboard and gamepad).
constexpr int kLauncherChartRows = 8;
struct LauncherChartRow {
  const char *action;
  char keys[160];
  char pad[192];
};
void launcher_controls_chart(const char *title, int input_source, LauncherChartRow rows[kLauncherChartRows]);
