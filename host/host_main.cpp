#include "host/host_main.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED  // the title's own main is the entry; SDL only learns it is ready
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_device.h"
#include "host/codegen_run.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/crash_hooks.h"
#include "host/end_request.h"
#include "host/frame_clock.h"
#include "host/frame_loop.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/host_profile.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/keymap.h"
#include "host/launcher_settings.h"
#include "host/overlay_selftest.h"
#include "host/present.h"
#include "host/run_lock.h"
#include "host/script.h"
#include "host/text.h"
#include "host/video.h"
#include "host/video_gl.h"
#include "launcher/launcher.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/title.h"
#include "runtime/coverage.h"
#include "runtime/startup.h"
#include "services/autosave.h"
#include "services/cli.h"
#include "services/crash_report.h"
#include "services/dumps.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/post_mortem.h"
#include "services/rewind.h"
#include "services/rom_check.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "services/srm.h"
#include "services/state_browser.h"
#include "services/text.h"
#include "snes/apu/msu1.h"
#include "snes/cart.h"

HostRestartRequest g_host_restart;

namespace {

constexpr const char *kResumeStateFile = "saves/resume.sav";
constexpr const char *kBadRomFix =
    "Start the game again with your copy of its ROM (.sfc or .smc): choose it in the launcher, or name it on the "
    "command line.";

// What start-up settles and shutdown needs again.
struct HostStart {
  char window_title[128];
  char launcher_title[160];
  char rom_path[kPlatPathMax];
  const char *config_path;  // null: "config.ini" in the working directory
  const char *program;
  bool mods_available;
  char mods_state_path[kPlatPathMax + 16];
  RomCatalogEntry *catalog;
  int catalog_count;
  char catalog_name[160];
  u8 expected_sha256[32];
  u32 expected_crc32;
  bool expected_decoded;
  u32 window_flags;
};
HostStart g_start;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const char *text_or_empty(const char *text) { return text ? text : ""; }

// ---- Start-up pieces ----

void set_titles(const TitleDescriptor *d) {
  if (d->window_title && *d->window_title) {
    snprintf(g_start.window_title, sizeof g_start.window_title, "%s", d->window_title);
  } else {
    snprintf(g_start.window_title, sizeof g_start.window_title, "%s (Recompiled)", d->display_name);
  }
  if (d->launcher_title && *d->launcher_title) {
    snprintf(g_start.launcher_title, sizeof g_start.launcher_title, "%s", d->launcher_title);
  } else {
    snprintf(g_start.launcher_title, sizeof g_start.launcher_title, "%s \xE2\x80\x94 Launcher", d->display_name);
  }
  video_gl_set_viewport_hook(d->viewport);
}

// A start that cannot go on ends through the error box with its reason and, where there is one,
// what the player can do about it: a windowed program's console lines reach no one.
[[noreturn]] void start_failed(const char *reason, const char *fix = nullptr) {
  static std::string text;
  text = reason ? reason : "";
  if (fix && *fix) text.append("\n\n").append(fix);
  host_fatal_error(text.c_str());
}

// What to do when SDL cannot start: a driver the environment names, and SDL's reason names too;
// else, for the display, where one is found, and for sound, how to play without it.
const char *sdl_init_fix(const char *error, bool video) {
  static char fix[768];
  fix[0] = 0;
  for (const char *name : {"SDL_AUDIODRIVER", "SDL_VIDEODRIVER"}) {
    const char *value = plat_getenv(name);
    if (!value || !*value || !error || !strstr(error, value)) continue;
    const size_t n = strlen(fix);
    snprintf(fix + n, sizeof fix - n, "%sThe environment variable %s asks for the driver '%.100s': remove it, or name one "
             "this system has.", n ? " " : "", name, value);
  }
  if (fix[0]) return fix;
  if (video)
    return "No display could be opened. Start the game from your desktop; started from elsewhere (a remote shell, a "
           "service) it needs the session's display named (on Linux by DISPLAY or WAYLAND_DISPLAY).";
  return host_sound_off_advice();
}

// "<what to set> in <config.ini by its full path>.": the player is told which file.
const char *config_advice(const char *what) {
  static std::string advice;
  advice.clear();
  text_append_format(&advice, "%s in %s.", what, config_file_path());
  return advice.c_str();
}

// OpenGL could not start: SDL's renderer takes over for this run; the setting stays.
void fall_back_from_gl(const char *why) {
  host_log("OpenGL output unavailable (%s); using SDL's renderer", why);
  video_set_gl_unavailable(true);
  video_sdl_install(&g_renderer_ops);
}

void keymap_dump() {
  static const struct {
    const char *name;
    u16 command;
  } kCommands[] = {{"VolumeUp", kCmdVolumeUp}, {"VolumeDown", kCmdVolumeDown}, {"SaveStateMenu", kCmdSaveStateMenu},
                   {"Rewind", kCmdRewind},     {"Screenshot", kCmdScreenshot}, {"DisplayPerf", kCmdDisplayPerf},
                   {"Pause", kCmdPause},       {"Reset", kCmdReset},           {"OpenLauncher", kCmdOpenLauncher}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F,  SDLK_P,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,  SDLK_F8,  SDLK_R, SDLK_L};
  static const struct {
    const char *prefix;
    u16 mod;
  } kMods[] = {{"", 0}, {"Shift+", SDL_KMOD_LSHIFT}, {"Ctrl+", SDL_KMOD_LCTRL}};
  for (const auto &c : kCommands) {
    char found[96] = "(unbound among the probed keys)";
    for (const auto &m : kMods)
      for (SDL_Keycode k : kKeys)
        if (config_keymap_lookup(k, m.mod) == c.command) snprintf(found, sizeof found, "%s%s", m.prefix, SDL_GetKeyName(k));
    fprintf(stderr, "[keymap] %s = %s\n", c.name, found);
  }
}

void build_catalog(const TitleDescriptor *d) {
  const int given = d->supported_roms && d->supported_rom_count >= 1 ? d->supported_rom_count : 0;
  g_start.catalog = static_cast<RomCatalogEntry *>(calloc(size_t(given) + 1, sizeof(RomCatalogEntry)));
  g_start.catalog_count = 0;
  if (!g_start.catalog) {
    snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
    return;
  }
  for (int i = 0; i < given; i++) g_start.catalog[i] = d->supported_roms[i];
  g_start.catalog_count = given;
  const char *sha = text_or_empty(d->expected_sha256);
  if (strlen(sha) == 64 && rom_catalog_find_sha256(g_start.catalog, given, sha) < 0) {
    if (d->rom_label && *d->rom_label) {
      snprintf(g_start.catalog_name, sizeof g_start.catalog_name, "%s (%s)", d->display_name, d->rom_label);
    } else {
      snprintf(g_start.catalog_name, sizeof g_start.catalog_name, "%s", d->display_name);
    }
    RomCatalogEntry &row = g_start.catalog[g_start.catalog_count++];
    row.name = g_start.catalog_name;
    row.sha256 = sha;
    row.crc32 = text_or_empty(d->expected_crc32);
    row.sha1 = "";
    row.note = "";
  }
  snes_mod_runtime_set_rom_catalog_c(g_start.catalog, g_start.catalog_count);
}

// The mods directory: "mods/preloaded" beside the program, or in the working directory when
// --config anchors the run there. False, with a line naming it, when it cannot be named whole.
bool mods_directory(bool config_given, char *dir, size_t size) {
  static const char *const kMods = "mods/preloaded";
  if (config_given) return text_copy_whole(dir, size, kMods);
  if (exe_dir_join(kMods, dir, size)) return true;
  static char folder[kPlatPathMax];
  if (exe_dir(folder, sizeof folder))
    fprintf(stderr, "mods: %s%s: the path is longer than this system takes (%zu characters at most)\n", folder, kMods,
            size - 1);
  else
    fprintf(stderr, "mods: the program's own folder is unknown, so its mods folder is too\n");
  return false;
}

// The mod system's lines for the player, without their "mods: " tag, for a box.
std::string untagged_lines(const char *lines) {
  std::string out;
  for (const char *p = lines; p && *p;) {
    const char *end = strchr(p, '\n');
    std::string line(p, end ? size_t(end - p) : strlen(p));
    if (line.rfind("mods: ", 0) == 0) line.erase(0, 6);
    if (!line.empty()) out += (out.empty() ? "" : "\n\n") + line + (line.back() == '.' ? "" : ".");
    p = end ? end + 1 : p + strlen(p);
  }
  return out;
}

// --install-mod's outcome: its line on stderr, and where stderr reaches no one (a start from a
// file association or a shortcut, without a console) in a box too.
int install_outcome(bool installed, const std::string &line, const std::string &box) {
  fprintf(stderr, "%s\n", line.c_str());
  if (!host_stderr_reaches_someone()) host_message_box(box.c_str(), !installed);
  return installed ? 0 : 1;
}

// --install-mod: the package goes into the mods directory and the program ends (0 installed,
// 1 refused).
int install_mod_package(const TitleDescriptor *d, const CliOptions &opts) {
  static char dir[kPlatPathMax];
  const std::string refused = std::string("The mod package ") + text_or_empty(opts.install_mod) + " was not installed: ";
  if (!d->mods_id || !*d->mods_id) {
    const std::string why = std::string(d->display_name) + " takes no mod packages";
    return install_outcome(false, "mods: install failed: " + why, refused + why + ".");
  }
  if (!mods_directory(opts.config != nullptr, dir, sizeof dir))
    return install_outcome(false, "mods: install failed: the mods folder cannot be named",
                           refused + "the mods folder beside the game cannot be named.");
  char id[256] = "", version[256] = "";
  const bool installed = snes_mod_runtime_install_package_c(dir, d->mods_id, text_or_empty(d->expected_sha256),
                                                            opts.install_mod, id, version, sizeof id) != 0;
  const std::string where = std::string(dir) + "/packages/" + id + "/" + version;
  std::string line, box;
  if (installed) {
    line = "mods: installed " + std::string(id) + " " + version + " into " + where;
    box = std::string(id) + " " + version + " is installed in " + where + " and chosen: it plays from the game's next start.";
  } else if (*id) {
    // In place, but its choice could not be saved: said as that, never as an install that failed.
    const std::string why = snes_mod_runtime_last_error_c();
    line = "mods: installed " + std::string(id) + " " + version + " into " + where + ", but not chosen: " + why;
    box = why + (why.empty() || why.back() == '.' ? "" : ".");
  } else {
    const std::string why = snes_mod_runtime_last_error_c();
    line = "mods: install failed: " + why;
    box = refused + why + (why.empty() || why.back() == '.' ? "" : ".");
  }
  const std::string notes = untagged_lines(snes_mod_runtime_attention_c());
  if (!notes.empty()) box += "\n\n" + notes;
  return install_outcome(installed, line, box);
}

// What the mods folder holds for the player to see to (a folder of theirs that is no package, a
// package that cannot be used, lines of state.toml not taken, a choice not saved, mods off for
// this run): whole in the run's report, and once on screen as the game starts: the first thing,
// which says what to do, and how many more, which the report lists (it is written as the game
// ends, so the toast says so); the Windows program has no console for the log's lines.
std::string g_mods_toast;

void note_mods_attention(const char *unavailable) {
  std::string lines = snes_mod_runtime_attention_c();
  const int found = lines.empty() ? 0 : std::max(1, snes_mod_runtime_attention_count_c());
  if (unavailable) lines += std::string(lines.empty() ? "" : "\n") + "mods: unavailable: " + unavailable;
  post_mortem_note_mods_attention(lines.c_str());
  g_mods_toast.clear();
  if (lines.empty()) return;
  int more = found;
  if (unavailable) {
    g_mods_toast = std::string("Mods are off for this run: ") + unavailable;
  } else {
    const std::string first = lines.substr(0, lines.find('\n'));
    g_mods_toast = "Mods: " + (first.rfind("mods: ", 0) == 0 ? first.substr(6) : first);
    more--;
  }
  if (g_mods_toast.back() != '.') g_mods_toast += '.';
  if (more < 1) return;
  static char report[kPlatPathMax];
  if (!plat_full_path(kPostMortemPath, report, sizeof report)) snprintf(report, sizeof report, "%s", kPostMortemPath);
  g_mods_toast += " And " + std::to_string(more) + (more == 1 ? " more thing" : " more things") +
                  " to see to, which " + report + " lists once the game ends.";
}

void show_mods_attention() {
  if (!g_mods_toast.empty()) osd_toast(g_mods_toast.c_str(), 8000);
}

void start_mods(const TitleDescriptor *d, bool config_given) {
  g_mods_toast.clear();
  post_mortem_note_mods_attention(nullptr);
  if (!d->mods_id || !*d->mods_id) return;
  static char dir[kPlatPathMax];
  if (!mods_directory(config_given, dir, sizeof dir)) {
    fprintf(stderr, "mods: unavailable: the mods folder cannot be named\n");
    return;
  }
  const char *sha = text_or_empty(d->expected_sha256);
  // The scan reads every package's manifest: a disk that does not answer is waited on once.
  PlatWaitOnce scan;
  if (snes_mod_runtime_initialize_c(dir, d->mods_id, sha)) {
    g_start.mods_available = true;
    // The folder fits kPlatPathMax, so its state.toml fits the field.
    snprintf(g_start.mods_state_path, sizeof g_start.mods_state_path, "%s/state.toml", dir);
    note_mods_attention(nullptr);
  } else if (!sha[0]) {
    // The runtime's reason ("invalid SNES mod target identity") stays its last error; the
    // player is told what it means and what to do.
    fprintf(stderr,
            "mods: unavailable: this build was configured without the expected ROM's digests; configure it with "
            "-DDROVANE_EXPECTED_SHA256=<64 hex digits> -DDROVANE_EXPECTED_CRC32=<8 hex digits> to use mods\n");
  } else {
    const std::string why = snes_mod_runtime_last_error_c();
    fprintf(stderr, "mods: unavailable: %s\n", why.c_str());
    note_mods_attention(why.c_str());
  }
}

// A request to end that came before play (a hang-up, the session's end), else null.
const char *end_request_before_play() {
  if (plat_end_request() == kPlatEndShutDown) return "hang-up";
  return host_end_requested();
}

// The launcher window's watch before play: a hang-up closes it and the start ends the normal
// way; a quit signal ends at once by the signal (nothing of a game is there to write yet).
int keep_up_before_play() {
  if (plat_end_request() == kPlatEndQuitNow) plat_end_request_finish();
  return end_request_before_play() != nullptr;
}

enum StartupLauncherOutcome {
  kStartupLauncherVerify,   // no window, or a result that leaves the choice to the ROM check
  kStartupLauncherRom,      // the player chose a ROM: it runs without the check
  kStartupLauncherQuit,     // exit code 0
};

// Opens the launcher window before play and applies what it returns.
StartupLauncherOutcome run_startup_launcher(const CliOptions &o, const char *candidate) {
  host_log("launcher: opening GUI");
  static LauncherSettings settings;
  static LauncherDesc desc;
  host_launcher_set_catalog(g_start.catalog, g_start.catalog_count);
  host_launcher_set_mods_available(g_start.mods_available);
  // The window's controls chart shows the keys keybinds.ini gives the game.
  keybinds_load();
  host_export_launcher_settings(&settings, &desc, g_start.config_path, 0);
  static char initial[kPlatPathMax];
  initial[0] = 0;
  if (o.rom && *o.rom) {
    snprintf(initial, sizeof initial, "%s", o.rom);
  } else if (candidate && *candidate) {
    snprintf(initial, sizeof initial, "%s", candidate);
  } else {
    rom_cfg_read(initial, sizeof initial);
  }
  static char chosen[kPlatPathMax];
  chosen[0] = 0;
  launcher_set_keep_up(keep_up_before_play);
  const int action = launcher_run(g_start.launcher_title, &settings, &desc, ".", initial[0] ? initial : nullptr,
                                  chosen, sizeof chosen);
  launcher_set_keep_up(nullptr);
  host_log("launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(none)");
  if (desc.after_launcher) desc.after_launcher(0);
  if (action == kLauncherNoWindow) return kStartupLauncherVerify;
  host_apply_launcher_settings(&settings, g_start.config_path);
  if (const char *why = end_request_before_play()) {
    host_log("exit: %s while the launcher was open", why);
    return kStartupLauncherQuit;
  }
  if (action == kLauncherQuit) {
    host_log("exit: player quit from the launcher");
    return kStartupLauncherQuit;
  }
  // The launcher scheduled a local rebuild: this process hands over and ends here.
  if (action == kLauncherRestartForRebuild) codegen_deferred_relaunch(chosen);
  if (action != kLauncherPlay) return kStartupLauncherVerify;
  if (!chosen[0]) {
    fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n", "");
    start_failed("The launcher returned without a ROM to play.",
                 "Start the game again and choose the ROM (.sfc or .smc) in the launcher before pressing JUGAR.");
  }
  snprintf(g_start.rom_path, sizeof g_start.rom_path, "%s", chosen);
  // The window's closing may leave a quit behind; it must not end the game at once.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  return kStartupLauncherRom;
}

// The launcher window is skipped when any of these holds.
bool launcher_skipped(const CliOptions &o) {
  if (o.script || o.framedump || o.paused || o.no_launcher) return true;
  static EnvSwitch video_driver{"SDL_VIDEODRIVER"}, no_launcher{"DROVANE_NO_LAUNCHER"};
  const char *driver = env_switch_value(&video_driver);
  if (driver && strcmp(driver, "dummy") == 0) return true;
  return env_switch_nonempty(&no_launcher);
}

// The ROM the player gets without the launcher window. A ROM named on the command line may run
// unverified (with a warning); one the host found by name is checked like any other.
bool choose_verified_rom(const CliOptions &o, const char *candidate, const TitleDescriptor *d) {
  RomVerifier v = {};
  v.expected_sha256 = g_start.expected_decoded ? d->expected_sha256 : nullptr;
  v.rows = g_start.catalog;
  v.row_count = g_start.catalog_count;
  v.title = d->display_name;
  v.hint = d->rom_hint && *d->rom_hint ? d->rom_hint : kHostDefaultRomHint;
  if (o.rom && *o.rom) return choose_rom_verified(&o, g_start.rom_path, sizeof g_start.rom_path, &v) != 0;
  if (candidate && *candidate && verify_rom_callback(candidate, 0, &v)) {
    snprintf(g_start.rom_path, sizeof g_start.rom_path, "%s", candidate);
    fprintf(stdout, "[Launcher] ROM: %s\n", g_start.rom_path);
    return true;
  }
  CliOptions none = {};
  return choose_rom_verified(&none, g_start.rom_path, sizeof g_start.rom_path, &v) != 0;
}

void resolve_rom_path() {
  char *path = g_start.rom_path;
  if (!*path) return;
  static char full[kPlatPathMax], candidate[kPlatPathMax];
  if (plat_can_read(path)) {
    if (plat_full_path(path, full, sizeof full)) text_copy(path, sizeof g_start.rom_path, full);
    return;
  }
  for (const char *prefix : g_host_rom_prefixes) {
    const int n = snprintf(candidate, sizeof candidate, "%s%s", prefix, path);
    if (n < 0 || size_t(n) >= sizeof candidate || !plat_can_read(candidate)) continue;
    if (plat_full_path(candidate, full, sizeof full)) text_copy(path, sizeof g_start.rom_path, full);
    return;
  }
}

// The error box's text when the ROM cannot be played: the loader's own reason, then the file
// (its length alone when it is too long to show).
const char *rom_fatal_text(const char *why) {
  static char text[768];
  if (!why || !*why) why = "the file could not be read";
  const size_t length = strlen(g_start.rom_path);
  if (length > 400) {
    snprintf(text, sizeof text, "unable to load rom: %s (a path of %zu characters)", why, length);
  } else {
    snprintf(text, sizeof text, "unable to load rom: %s (%.400s)", why, g_start.rom_path);
  }
  return text;
}

void correct_audio_settings() {
  HostConfig &c = g_host_config;
  c.AudioFreq = u16(host_audio_rate_for_setting(c.AudioFreq));
  c.AudioChannels = u8(config_number_usable(kSectionSound, "AudioChannels", c.AudioChannels));
  c.AudioSamples = u16(config_number_usable(kSectionSound, "AudioSamples", c.AudioSamples));
}

int sdl_version() { return SDL_GetVersion(); }
const char *sdl_video_driver() { return SDL_GetCurrentVideoDriver(); }
const char *sdl_audio_driver() { return SDL_GetCurrentAudioDriver(); }

void drop_queued_quits() {
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
}

// The resume file this program writes for a restart is deleted once loaded; a file of the
// player's own named on the command line never is.
bool is_own_resume_file(const char *path) {
  static char a[kPlatPathMax], b[kPlatPathMax];
  return plat_full_path(path, a, sizeof a) && plat_full_path(kResumeStateFile, b, sizeof b) && strcmp(a, b) == 0;
}

void load_resume_state(const char *path) {
  if (state_load_file(path)) {
    host_state_replaced();
    host_log("resume state %s: %s", "loaded", path);
    if (is_own_resume_file(path)) plat_remove_file(path);
  } else {
    osd_toast(state_failure_say("Resume state", false).c_str(), 8000);
    host_log("resume state %s: %s", "FAILED to load (kept)", path);
  }
}

void load_autosave() {
  if (autosave_load()) host_state_replaced();
}

// ---- Shutdown ----

// What the shutdown writes: the closing log lines, the battery save, the autosave and config.ini
// when a setting changed. Once: the end of the session may have written them already.
bool g_shutdown_written;
const char *g_battery_failure;  // the battery save's failure at exit, for the error box
std::string g_battery_box;      // what the box says of it: the file in full, the reason, the remedy
std::string g_autosave_failure;  // the autosave's failure at exit, for the error box

// The battery save's failure in the run's report: its file, and the reason without the file.
void report_battery_failure(const char *line) {
  const char *file = srm_path();
  const std::string prefix = std::string("Unable to write ") + file + ": ";
  const char *reason = line;
  if (strncmp(reason, prefix.c_str(), prefix.size()) == 0) reason += prefix.size();
  post_mortem_note_battery_failure(file, reason);
}

// What the player can do about a battery save that was not written, by its cause.
const char *battery_remedy(const SrmFailureInfo &f) {
  if (f.in_the_way && f.unread)
    return "check the disk that holds it, then move that file out of the saves folder, keeping a copy: it may hold "
           "your newest save";
  if (f.in_the_way)
    return "make the saves folder writable, or move that file (another cartridge's save) out of the saves folder";
  switch (f.error) {
    case kPlatWriteFull: return "free some space on that disk";
    case kPlatWriteDenied: return "make the saves folder writable, or give that file permissions that let you write it";
    case kPlatWriteReadOnly: return "make that disk writable, or start the game from a folder on a disk that can be written";
    case kPlatWriteFolder: return "move that folder away if it is not your save (the game leaves it as it is)";
    case kPlatWritePipe:
    case kPlatWriteSocket:
    case kPlatWriteIsDevice:
    case kPlatWriteNotFile: return "move away what stands there: it is no file, and the game leaves it as it is";
    case kPlatWriteLinkEnd: return "replace the link with a file (the game leaves what it leads to as it is)";
    case kPlatWriteLinkFolder: return "make that folder writable, or replace the link with a file";
    case kPlatWriteBadLink: return "replace that link with a file, or point it at one";
    case kPlatWriteDevice: return "check the disk (a loose cable or card, a failing drive), or play from another disk";
    case kPlatWriteNoFolder: return "check that the disk is attached and the saves folder is there";
    case kPlatWriteFileOnTheWay:
      return "move that file elsewhere (it may be yours: the game leaves it as it is), so that the game can make "
             "its folder there";
    case kPlatWriteTooLong: return "start the game from a folder with a shorter path";
    case kPlatWriteStuck:
    case kPlatWriteTempsTaken: return "move away what stands beside that file in the saves folder";
    default: return "make room on the disk, make the saves folder writable, or move away what stands at that name";
  }
}

// The box's words for the failure: its line with the file named in full, then the remedy.
std::string battery_box_text(const char *line) {
  const SrmFailureInfo f = srm_last_failure_info();
  std::string text = line;
  if (f.line && f.file && *f.file) {
    static char full[kPlatPathMax];
    const size_t at = text.find(f.file);
    if (at != std::string::npos && plat_full_path(f.file, full, sizeof full)) text.replace(at, strlen(f.file), full);
  }
  return text + ".\n\nWhat the game saved since its last battery save is not on disk. Before you play again, " +
         (f.line ? battery_remedy(f) : "make room on the disk or make the saves folder writable") + ".";
}

// The battery save that could not be written as the run ended: the log, the report and the box.
void note_battery_failure(const char *when) {
  g_battery_failure = srm_last_failure_info().line;
  if (!g_battery_failure) g_battery_failure = "The battery save was not written";
  host_log("battery save FAILED %s: %s", when, g_battery_failure);
  report_battery_failure(g_battery_failure);
  g_battery_box = battery_box_text(g_battery_failure);
}

void shut_down_write() {
  if (g_shutdown_written) return;
  g_shutdown_written = true;
  // The last chance for these files: their calls wait out a disk's hiccup, even where the end
  // comes from inside the frame loop (the session ending).
  const bool waits = plat_retry_waits(true);
  HostLoop &L = g_host_loop;
  const double end = host_seconds();
  const double cpu_end = host_process_cpu_seconds();
  if (L.state_trace) {
    fclose(L.state_trace);
    L.state_trace = nullptr;
  }
  host_profile_write_timing();

  const double seconds = end - L.start_time;
  const double cpu = (L.cpu_start < 0 || cpu_end < 0 || cpu_end < L.cpu_start) ? -1.0 : cpu_end - L.cpu_start;
  host_log("exit: %s after %u frames", L.exit_reason, L.frame_counter);
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", L.frame_counter,
           (unsigned long long)L.present_counter, seconds);
  host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
           seconds > 0 ? L.frame_counter / seconds : 0.0, cpu);
  host_profile_log_summary(L.frame_counter, end);

  // The battery save before the autosave: a stop between the two leaves a battery save newer than
  // the autosave, which the next start then plays on from, never the other way round. Only a save
  // RAM the file does not hold yet: a run that never changed it leaves the save and its backup as
  // they were. One that fails is in the run's report.
  const bool battery_saved = srm_save_at_exit() != 0;
  if (!battery_saved) note_battery_failure("at exit");
  if (g_host_config.Autosave && !autosave_write(battery_saved)) {
    g_autosave_failure = autosave_failure();
    host_log("autosave FAILED at exit: %s", g_autosave_failure.c_str());
  }
  if (g_config_dirty) WriteConfigFile(g_start.config_path);
  plat_retry_waits(waits);
}

// The player learns of a battery save or an autosave that failed on the way out, with what to do
// about it, in one box: where the folder the saves are kept in takes no file, that folder is the
// cause.
void show_exit_failures() {
  if (!g_battery_failure && g_autosave_failure.empty()) return;
  std::string text;
  if (g_battery_failure) {
    text = "The game's progress could not be saved as it ended.\n\n";
    if (host_player_folder_unwritable()) {
      text += std::string(host_player_folder_notice()) +
              ".\n\nWhat the game saved since its last battery save is not on disk. Before you play again, "
              "make that folder writable, or start the game from a folder you can write to.";
    } else {
      text += g_battery_box;
    }
  }
  if (!g_autosave_failure.empty()) {
    if (!text.empty()) text += "\n\n";
    if (autosave_held())
      text += "The autosave was not written as the game ended.\n\n" + g_autosave_failure +
              ".\n\nMove that file elsewhere (or make the saves folder writable) before you play again, so that "
              "the next autosave has its place.";
    else
      text += "The autosave could not be written as the game ended.\n\n" + g_autosave_failure +
              ".\n\nThe next start resumes from the autosave before it, if there is one. Before you play again, "
              "make room on the disk or make the saves folder writable.";
  }
  host_error_box(text.c_str());
}

// Once, as the game starts: where the player's saves and settings are kept when that is not
// the program's own folder.
void show_player_folder() {
  if (const char *notice = host_player_folder_notice()) osd_toast(notice, 8000);
}

// The session ends at once: the system takes the process as soon as this returns.
void save_for_session_end() {
  if (!g_host_loop.running) return;  // before the game runs, or once the loop's own shutdown began
  g_host_loop.exit_reason = host_end_requested();
  shut_down_write();
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

void host_end_by_quit_signal() {
  host_log("quit signal: writing the battery save, then ending by the signal");
  // Its last chance: the write waits out a disk's hiccup, though the signal is heard on the frame loop.
  plat_retry_waits(true);
  if (srm_write_pending()) plat_end_request_finish();
  // Not on disk: the run ends as a run whose battery save failed at its end does, with its
  // status and its report, and at once (no box waits for the player).
  note_battery_failure("at the quit signal");
  post_mortem("atexit", nullptr);
  fflush(stdout);
  fflush(stderr);
  plat_exit_now(kHostExitBatteryNotSaved);
}

namespace {

int shut_down() {
  const TitleDescriptor *d = g_host_descriptor;
  HostLoop &L = g_host_loop;
  shut_down_write();
  show_exit_failures();

  snes_rewind_free();
  runahead_free();
  host_present_shutdown();
  if (d->shutdown) d->shutdown();
  host_audio_shutdown();
  if (g_renderer_ops.destroy) g_renderer_ops.destroy();
  if (g_host_window) SDL_DestroyWindow(g_host_window);
  g_host_window = nullptr;
  input_gamepad_close_all();
  host_selftest_pad_detach();
  // SDL_Quit unloads XInput; under wine its worker thread can still be on the way out of it.
  plat_pin_controller_libraries();
  SDL_Quit();

  if (g_host_restart.requested) {
    const char *args[8];
    int n = 0;
    args[n++] = "--no-launcher";
    if (g_start.config_path) {
      args[n++] = "--config";
      args[n++] = g_start.config_path;
    }
    if (g_host_restart.with_resume_state) {
      args[n++] = "--resume-state";
      args[n++] = g_host_restart.resume_state_path;
    }
    args[n++] = "--rom";
    args[n++] = g_host_restart.rom_path;
    if (!host_relaunch_self(n, args)) {
      host_log("in-game launcher: restart FAILED; start the game again");
      host_error_box("The game could not start again to apply the setting you changed.\n\nStart the game again; "
                     "the setting applies from then on.");
      host_end_release();
      return 1;
    }
    host_log("in-game launcher: restarted");
  }
  host_end_release();
  if (g_battery_failure) return kHostExitBatteryNotSaved;
  return L.script_timed_out ? 3 : 0;
}

// The hotkeys' save and load: the outcome shows on screen as the browser's does, a failure with
// its reason, and the log names the file.
bool hotkey_state_slot(int mode, int slot) {
  const bool save = mode == 1;
  const bool ok = state_slot(mode, slot);
  if (ok && save) state_browser_save_thumb(slot);  // the browser shows the slot as its own saves do
  state_slot_toast(slot, save, ok);
  return ok;
}

void pause_dimmed() {
  if (video_output_method() != 2) video_sdl_present_dimmed();
}

void vsync_changed() {
  if (video_output_method() == 2) video_gl_set_vsync_override(video_vsync_mode());
  if (g_renderer_ops.apply_settings) g_renderer_ops.apply_settings();
}

}  // namespace

HostSession host_session() {
  HostSession s;
  s.rom_path = g_start.rom_path;
  s.config_path = g_start.config_path;
  s.mods_state_path = g_start.mods_available && g_start.mods_state_path[0] ? g_start.mods_state_path : nullptr;
  s.launcher_title = g_start.launcher_title;
  return s;
}

void host_install_command_hooks() {
  HostCommandHooks &h = g_host_command_hooks;
  h.state_slot = hotkey_state_slot;
  h.state_replaced = host_state_replaced;
  h.console_reset = host_console_reset;
  h.window_scale_step = host_window_scale_step;
  h.volume_step = host_volume_step;
  h.toggle_fps = osd_toggle_fps;
  h.screenshot_request = host_screenshot_request;
  h.pause_dimmed = pause_dimmed;
  h.vsync_changed = vsync_changed;
  h.apply_frame_blend = host_apply_frame_blend;
  h.runahead_set_frames = runahead_set_frames;
}

int drovane_desktop_main(const TitleDescriptor *d, int argc, char **argv) {
  // The descriptor, and the titles and sizes that follow from it.
  if (!d || !d->display_name || !d->game_info) {
    fprintf(stderr, "drovane_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  g_host_descriptor = d;
  g_cli_coverage_configure = coverage_configure;
  g_start = HostStart{};
  g_host_restart = HostRestartRequest{};
  set_titles(d);

  // Crash hooks before anything logs; fully buffered streams; the host report.
  host_crash_hooks_install(g_start.window_title);
  g_shutdown_written = false;
  g_battery_failure = nullptr;
  g_battery_box.clear();
  g_autosave_failure.clear();
  post_mortem_note_battery_failure(nullptr, nullptr);
  static char out_buffer[4096], err_buffer[4096];
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
  plat_survive_closed_pipes();
  // A hang-up or a quit signal is heard from here on: before play it closes the launcher window
  // (or waits for the frame loop's first pass), during play it ends the game the normal way.
  plat_end_requests_install();
  host_report(d->display_name, d->version && *d->version ? d->version : "dev");

  // The command line.
  g_start.program = argc > 0 ? argv[0] : nullptr;
  static CliOptions opts;
  opts = CliOptions{};
  if (!parse_command_line(&argc, &argv, &opts)) return 2;
  if (opts.help) {
    cli_print_usage(g_start.program, nullptr);
    return 0;
  }
  if (!cli_check_unknown_options(argc, argv, g_start.program, nullptr)) return 2;
  g_start.config_path = opts.config;
  // Longer than any path the system opens: said now, before it could be cut to fit.
  if (opts.rom && strlen(opts.rom) >= sizeof g_start.rom_path) {
    char fatal[128];
    snprintf(fatal, sizeof fatal, "unable to load rom: %s (a path of %zu characters)",
             plat_read_error_text(kPlatReadTooLong), strlen(opts.rom));
    start_failed(fatal, "Move the ROM to a folder with a shorter path, then start the game with it again.");
  }

  // config.ini: found or written, read with config.local.ini, its migrations and the key map.
  if (!opts.config) host_anchor_config();
  else host_settle_player_folder();
  // One copy plays in a folder; a command that ends without playing goes on beside it.
  if (!opts.install_mod) host_run_lock_take();
  if (d->alt_default_keys) config_use_alt_hotkey_layout();
  if (d->ingame_launcher) config_enable_launcher_hotkey();
  config_set_player_count(clamp(d->max_players, 2, 8));
  config_load(opts.config);
  if (d->rewind_option) config_enable_rewind_persist();
  if (d->pre_start) d->pre_start();
  host_volume_apply();
  if (host_getenv("KEYMAP_DUMP")) keymap_dump();
  if (config_volume_keys_migrated()) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(g_start.config_path);
  }
  if (config_deadzone_migrated()) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    WriteConfigFile(g_start.config_path);
  }
  const HostConfig &c = g_host_config;
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d", c.OutputMethod,
           c.NewRenderer, c.WindowScale, c.Fullscreen, c.EnableAudio, c.AudioFreq, c.AudioSamples);
  if (plat_process_code_page() != 65001)
    host_log("windows: process code page is %u, not UTF-8; paths with non-ASCII characters may fail",
             plat_process_code_page());
  input_gesture_configure(&g_rewind_gesture, c.RewindGesture, "Select+R3", "rewind", "RewindGesture");
  if (d->ingame_launcher)
    input_gesture_configure(&g_launcher_gesture, c.LauncherGesture, "Select+L3", "launcher", "LauncherGesture");

  // The coverage switches, the ROM catalog, mods, the expected identity and a ROM found by name.
  if (g_cli_coverage_configure)
    g_cli_coverage_configure(opts.expose_coverage_mod || c.ExposeCoverageMod, c.CoverageCapture, opts.coverage_capture);
  build_catalog(d);
  if (opts.install_mod) return install_mod_package(d, opts);
  start_mods(d, opts.config != nullptr);
  g_start.expected_decoded = host_decode_expected_identity(g_start.expected_sha256, &g_start.expected_crc32) != 0;
  static char candidate[kPlatPathMax];
  candidate[0] = 0;
  if (!opts.rom) host_find_rom(candidate, sizeof candidate);

  // The launcher window, unless skipped; without it (or when it cannot open) the ROM check
  // chooses the ROM.
  bool rom_named = false;
  if (!launcher_skipped(opts) && (opts.launcher || !opts.rom)) {
    if (!opts.launcher && c.SkipLauncher && rom_cfg_read(g_start.rom_path, sizeof g_start.rom_path) &&
        plat_can_read(g_start.rom_path)) {
      host_log("launcher skipped (SkipLauncher=1, cached rom)");
      rom_named = true;
    } else {
      g_start.rom_path[0] = 0;
      const int outcome = run_startup_launcher(opts, candidate);
      if (outcome == kStartupLauncherQuit) return 0;
      rom_named = outcome == kStartupLauncherRom;
    }
  }
  if (!rom_named && !choose_verified_rom(opts, candidate, d)) {
    cli_print_usage(g_start.program, nullptr);
    fprintf(stderr, "\nYou must legally own a copy of %s.\n", d->display_name);
    char reason[256];
    snprintf(reason, sizeof reason, "No ROM of %s was chosen. You must legally own a copy of %s.", d->display_name,
             d->display_name);
    start_failed(reason, "Start the game again and choose your copy of its ROM (.sfc or .smc), or name it on the "
                         "command line.");
  }

  // The ROM path, the mod plan, the settings derived for this run.
  resolve_rom_path();
  host_log("rom resolved: %s", g_start.rom_path);
  if (g_start.mods_available && !snes_mod_runtime_commit_c(g_start.rom_path)) {
    const char *why = snes_mod_runtime_last_error_c();
    fprintf(stderr, "mods: plan rejected: %s\n", why);
    // A plan refused feature by feature names each package and the way past it itself.
    const bool says_how = strstr(why, " To play, ") != nullptr;
    const std::string reason =
        std::string("The mods chosen cannot be played") + (says_how ? "" : " with this ROM") + ": " + why;
    const std::string fix = std::string("Turn those mods off in ") + g_start.mods_state_path +
                            ", or start the game with the ROM they were made for.";
    start_failed(reason.c_str(), says_how ? nullptr : fix.c_str());
  }
  // A choice the commit could not save is one more thing to see to.
  if (g_start.mods_available) note_mods_attention(nullptr);
  input_pad_slots_clear();
  g_start.window_flags = SDL_WINDOW_RESIZABLE;
  if (c.Fullscreen == 1 || c.Fullscreen == 2) g_start.window_flags |= SDL_WINDOW_FULLSCREEN;
  g_host_window_scale = u8(c.WindowScale == 0 ? 2 : clamp(c.WindowScale, 1, 10));
  correct_audio_settings();

  // SDL, the key bindings, the window size, the renderer.
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  SDL_SetMainReady();
  // With sound off no sound device is started, so a sound system that cannot start stops nothing.
  const bool sdl_started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  const bool sdl_video_failed = !sdl_started;
  if (!sdl_started || (c.EnableAudio && !SDL_InitSubSystem(SDL_INIT_AUDIO))) {
    char reason[512];
    snprintf(reason, sizeof reason, "Failed to init SDL: %s", SDL_GetError());
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    printf("%s\n", reason);
    start_failed(reason, sdl_init_fix(SDL_GetError(), sdl_video_failed));
  }
  static const CrashSdlInfo kSdlInfo = {SDL_VERSION, sdl_version, sdl_video_driver, sdl_audio_driver};
  crash_report_set_sdl_info(&kSdlInfo);
  host_log("SDL init ok: video=%s audio=%s", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "(none)",
           SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "(none)");
  keybinds_load_or_create();
  // The picture size decides the window's: settle it before the machine exists.
  video_update_output_geometry();
  int win_w = c.window_width, win_h = c.window_height;
  const bool by_scale = win_w <= 0 || win_h <= 0;
  if (by_scale) {
    host_window_base_size(&win_w, &win_h);
    win_w *= g_host_window_scale;
    win_h *= g_host_window_scale;
  }
  g_host_window_scale = u8(host_window_fit_display(&win_w, &win_h, by_scale, g_host_window_scale));
  video_renderer_list_build();
  video_renderer_apply_choice(video_renderer_choice_index());
  video_set_gl_unavailable(false);
  if (c.OutputMethod == 2) {
    g_start.window_flags |= SDL_WINDOW_OPENGL;
    video_gl_set_vsync_override(video_vsync_mode());
    video_gl_install(&g_renderer_ops);
  } else {
    video_sdl_install(&g_renderer_ops);
  }

  // The ROM and the machine.
  u64 rom_size = 0;
  const char *refusal = nullptr;
  char *rom = host_read_rom_image(g_start.rom_path, &rom_size, &refusal);
  if (!rom) start_failed(rom_fatal_text(refusal), kBadRomFix);
  host_log("rom loaded: %u bytes", unsigned(rom_size));
  if (d->rom_loaded) d->rom_loaded(reinterpret_cast<const u8 *>(rom), size_t(rom_size));
  rt_set_game_info(d->game_info);
  msu1_set_rom_path(g_start.rom_path);
  Snes *machine = SnesInit(reinterpret_cast<const u8 *>(rom), int(rom_size));
  free(rom);  // the cartridge keeps its own copy
  host_log("SnesInit: %s", machine ? "ok" : "FAILED");
  if (!machine) start_failed(rom_fatal_text(snes_load_error()), kBadRomFix);
  // Only a ROM that loaded is remembered, so a bad pick never replaces the one that worked.
  rom_cfg_write(g_start.rom_path);
  if (g_start.mods_available) snes_mod_runtime_activate_plugins_c();
  host_apply_frame_blend();
  // What start-up derived above (the renderer's name, a frame blend memory refused, the audio
  // rates) is no choice of the player's: a later rewrite compares with it, so it writes none of
  // it. The player's own changes before here were written when made.
  config_note_settings_on_file();
  runahead_set_frames(c.RunAhead);
  runahead_config_env();

  // The window, the renderer, the guest lock, the SPC player, the audio device.
  SDL_Window *window = SDL_CreateWindow(g_start.window_title, win_w, win_h, g_start.window_flags);
  if (!window && (g_start.window_flags & SDL_WINDOW_OPENGL)) {
    fall_back_from_gl(SDL_GetError());
    g_start.window_flags &= ~u32(SDL_WINDOW_OPENGL);
    window = SDL_CreateWindow(g_start.window_title, win_w, win_h, g_start.window_flags);
  }
  if (!window) {
    char reason[512];
    snprintf(reason, sizeof reason, "Failed to create window: %s", SDL_GetError());
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("%s\n", reason);
    const bool sized = c.window_width > 0 && c.window_height > 0;
    start_failed(reason, (g_start.window_flags & SDL_WINDOW_FULLSCREEN)
                             ? config_advice("To open it in a window, set Fullscreen = 0 under [Graphics]")
                         : sized ? config_advice("To let the game size its window, set WindowSize = Auto under [Graphics]")
                                 : nullptr);
  }
  g_host_window = window;
  host_window_sync_hit_test(window);
  host_log("window created: %dx%d flags=0x%x", win_w, win_h, unsigned(g_start.window_flags));
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  drop_queued_quits();
  void *native_window = SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
  plat_window_raise(native_window);
  // From here on a console's Ctrl+C or close, or the session's end, ends the game the normal way.
  host_end_watch_install(save_for_session_end, native_window);
  // Once: a second init would make a new context and leave the shader chain in the old one.
  bool ready = g_renderer_ops.init && g_renderer_ops.init(window);
  if (!ready && video_output_method() == 2) {
    char why[256];
    snprintf(why, sizeof why, "%s", SDL_GetError());
    video_gl_destroy();
    fall_back_from_gl(why);
    ready = g_renderer_ops.init(window);
  }
  if (!ready) {
    char reason[512];
    snprintf(reason, sizeof reason, "The picture output could not start: %s", SDL_GetError());
    host_log("renderer init FAILED (output_method=%d)", c.OutputMethod);
    start_failed(reason, video_output_method() == 1
                             ? nullptr
                             : config_advice("To draw without the graphics card, set OutputMethod = SDL-Software "
                                             "under [Graphics]"));
  }
  const int method = video_output_method();
  host_log("renderer initialized: %s", method == 2 ? "opengl" : method == 1 ? "sdl-software" : "sdl");
  if (!host_guest_lock_create()) host_fatal_error("No mutex");
  if (d->spc_player_factory) {
    if (TitleSpcPlayer *player = d->spc_player_factory()) {
      if (player->start) player->start(player);
      host_log("SPC player initialized");
    }
  }
  if (!host_audio_open()) return 1;

  // Saves, the resume state, dumps, rewind, the audio time scale, run-ahead's callback.
  video_update_output_geometry();
  save_dirs_create();
  show_player_folder();
  show_mods_attention();
  srm_load();
  host_selftest_pad_attach();
  input_gamepad_scan_and_assign();
  if (c.Autosave) load_autosave();
  if (opts.resume_state) load_resume_state(opts.resume_state);
  if (opts.script) script_load_file(opts.script);
  if (opts.framedump) framedump_init(opts.framedump);
  if (d->rewind_option) snes_rewind_configure(c.RewindEnabled, c.RewindDepth, c.RewindInterval);
  snes_enable_apu_time_scale();
  runahead_set_capture(host_frame_capture_callback, &g_host_loop.frame_counter);
  host_install_command_hooks();

  // The loop. From here a hang-up or a quit signal ends the game with its battery save written.
  host_loop_setup();
  host_log("entering main loop");
  host_run_lock_show();
  drop_queued_quits();
  host_loop_run();
  return shut_down();
}
