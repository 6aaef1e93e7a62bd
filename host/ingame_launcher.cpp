/*
 * Runs the launcher as a modal window over a halted game, then decides what to do with the
 * settings it brings back. The configuration and the mods file's bytes are captured before the
 * window opens, and g_host_config is compared with them once it has closed. Differences a running
 * game can absorb are applied in place. The others lead to a saved state and a restart request,
 * which the caller sees as a cleared running flag with an exit reason.
 */
#include "host/ingame_launcher.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/end_request.h"
#include "host/frame_loop.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/host_main.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/keymap.h"
#include "host/launcher_settings.h"
#include "host/overlay.h"
#include "host/present.h"
#include "host/text.h"
#include "host/video.h"
#include "host/video_gl.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "runtime/base/title.h"
#include "services/host_log.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/savestate.h"
#include "services/srm.h"

namespace {

// Relative here; it is made a full path before the state is written, so the path handed to the
// restart does not depend on the working folder.
constexpr const char *kResumeStateFile = "saves/resume.sav";

// Compares the full forms, so a relative and an absolute spelling of one file match; when either
// cannot be formed, the texts are compared as given. The static buffers make it unfit for use from
// two threads at once.
bool same_path(const char *a, const char *b) {
  static char fa[kPlatPathMax], fb[kPlatPathMax];
  if (plat_full_path(a, fa, sizeof fa) && plat_full_path(b, fb, sizeof fb)) return strcmp(fa, fb) == 0;
  return strcmp(a, b) == 0;
}

// Two files hold the same bytes; one that cannot be read differs from everything.
bool same_bytes(const char *a, const char *b) {
  u64 na = 0, nb = 0;
  char *da = text_read_whole_file(a, &na);
  char *db = text_read_whole_file(b, &nb);
  // The order matters: memcmp runs after both reads have succeeded and the lengths agree, so it
  // never gets a null pointer or runs past the shorter buffer.
  const bool same = da && db && na == nb && memcmp(da, db, size_t(na)) == 0;
  free(da);
  free(db);
  return same;
}

// A file that has appeared or gone counts as changed, and so does a different size or content.
// Null both before and now counts as unchanged.
bool mods_changed(const char *path, const char *before, u64 before_size) {
  u64 size = 0;
  char *now = text_read_whole_file(path, &size);
  const bool changed = (now == nullptr) != (before == nullptr) ||
                       (now && (size != before_size || memcmp(now, before, size_t(size)) != 0));
  free(now);
  return changed;
}

// The restarted process must not run the self-test again.
void clear_selftest_switches() {
  static const char *const kNames[] = {"INGAME_LAUNCHER_SELFTEST", "INGAME_LAUNCHER_SELFTEST_RESTART"};
  const TitleDescriptor *d = g_host_descriptor;
  for (const char *name : kNames) {
    char full[128];
    snprintf(full, sizeof full, "DROVANE_%s", name);
    plat_setenv(full, "");
    // The title's own prefix is covered too: a prefix of "ABC" gives ABC_INGAME_LAUNCHER_SELFTEST.
    // A null or empty prefix is skipped.
    if (d && d->env_prefix && *d->env_prefix) {
      snprintf(full, sizeof full, "%s_%s", d->env_prefix, name);
      plat_setenv(full, "");
    }
  }
}

void show_cursor_per_flag() {
  // The cursor belongs to SDL's video subsystem, so nothing is done while that is not up.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (g_host_commands.cursor_hidden) SDL_HideCursor();
  else SDL_ShowCursor();
}

// Starts nothing itself: it records the ROM and the state path in g_host_restart and stops the
// loop. A null `resume_state` means a fresh start, and is kept apart from a path by
// with_resume_state.
void request_restart(const char *change, const char *rom, const char *resume_state, bool *running,
                     const char **exit_reason) {
  g_host_restart.requested = true;
  g_host_restart.with_resume_state = resume_state != nullptr;
  snprintf(g_host_restart.rom_path, sizeof g_host_restart.rom_path, "%s", rom);
  snprintf(g_host_restart.resume_state_path, sizeof g_host_restart.resume_state_path, "%s",
           resume_state ? resume_state : "");
  *running = false;
  *exit_reason = "in-game launcher: restarting to apply a setting";
  host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", change,
           resume_state ? " from this moment" : "");
}

}  // namespace

// The order of the tests decides which change is named when there are several. The ROM comes first
// because the caller restarts without a saved state for it: a new ROM together with a new audio
// rate must report the ROM.
const char *host_ingame_launcher_first_change(const HostConfig *snap, const char *returned_rom,
                                              const char *current_rom, const char *mods_path,
                                              const char *mods_before, u64 mods_before_size) {
  const HostConfig &c = g_host_config;
  const char *current = current_rom ? current_rom : "";
  // A copy of the running ROM under another path is no change. The cheap path comparison goes
  // first, so the two files are read only when the paths differ.
  if (returned_rom && *returned_rom && !same_path(returned_rom, current) && !same_bytes(returned_rom, current))
    return "a different ROM";
  if (c.EnableAudio != snap->EnableAudio) return "audio output";
  if (c.OutputMethod != snap->OutputMethod || strcmp(c.Renderer, snap->Renderer) != 0) return "the renderer";
  if (c.AudioFreq != snap->AudioFreq) return "the audio rate";
  if (mods_path && mods_changed(mods_path, mods_before, mods_before_size)) return "the mods";
  // Tested last, so a real change keeps its own name.
  if (host_getenv("INGAME_LAUNCHER_SELFTEST_RESTART")) {
    clear_selftest_switches();
    return "the self-test";
  }
  return nullptr;
}

// Part of this is guarded by comparison with the snapshot; vsync, the renderer's settings and the
// key bindings are applied again on each call.
void host_apply_changed_settings(const HostConfig *snap) {
  const HostConfig &c = g_host_config;
  HostCommandState &cmd = g_host_commands;
  const TitleDescriptor *d = g_host_descriptor;
  const bool fullscreen_changed = c.Fullscreen != snap->Fullscreen;
  if (fullscreen_changed) {
    cmd.window_fullscreen = c.Fullscreen != 0;
    if (g_host_window) SDL_SetWindowFullscreen(g_host_window, cmd.window_fullscreen != 0);
    cmd.cursor_hidden = cmd.window_fullscreen;
    show_cursor_per_flag();
  }
  // One zero dimension is enough for the window to be sized from the scale; with both given, the
  // scale and aspect settings do not resize it here.
  const bool auto_size = c.window_width == 0 || c.window_height == 0;
  // A fullscreen change counts as well, because going back to a window needs its size worked out
  // again even when scale and aspect are the same.
  if (auto_size && !cmd.window_fullscreen &&
      (c.WindowScale != snap->WindowScale || c.DisplayAspect != snap->DisplayAspect || fullscreen_changed)) {
    // Capped at 10, so 12 becomes 10; a scale of 0 keeps the present one.
    if (c.WindowScale) g_host_window_scale = u8(c.WindowScale > 10 ? 10 : c.WindowScale);
    host_window_scale_step(0);
  }
  video_gl_set_vsync_override(video_vsync_mode());
  if (g_renderer_ops.apply_settings) g_renderer_ops.apply_settings();
  if (c.FrameBlend != snap->FrameBlend) host_apply_frame_blend();
  if (c.RunAhead != snap->RunAhead) runahead_set_frames(c.RunAhead);
  if (d && d->rewind_option &&
      (c.RewindEnabled != snap->RewindEnabled || c.RewindDepth != snap->RewindDepth ||
       c.RewindInterval != snap->RewindInterval)) {
    // The new values go in first, so that the init after the free starts from them.
    snes_rewind_configure(c.RewindEnabled, c.RewindDepth, c.RewindInterval);
    snes_rewind_free();
    snes_rewind_init();
  }
  // The bindings live in a file of their own, not in HostConfig, so the snapshot cannot tell
  // whether they changed; the file is read again.
  keybinds_load_or_create();
  bool pads_changed = false;
  for (int p = 0; p < 8; p++)
    pads_changed |= c.SourceP[p] != snap->SourceP[p] || c.EnableGamepad[p] != snap->EnableGamepad[p];
  // Done only on a change of source or enable flag, because the reset closes each pad's device and
  // scans again, which drops what is being held.
  if (pads_changed) input_gamepad_reset_all();
}

namespace {

// The frame loop's watch, kept while the launcher's window runs its own loop: a hang-up, a quit
// signal or the console's and the session's end close the window and end the game (the loop's
// running flag and exit reason say so).
int keep_up_while_open() {
  // Installed as the launcher's keep-up hook; a nonzero result tells it to close. The end request
  // is taken only while the loop is still running.
  host_loop_keep_up();
  if (g_host_loop.running) host_loop_take_end_request();
  return !g_host_loop.running;
}

}  // namespace

// There is no early return: what is set up before the launcher runs (hidden window, in-game flag,
// keep-up hook, overlay frame) is undone further down whatever the player chose. A new exit path
// has to keep that pairing and free `mods_before`.
void host_ingame_launcher_open(bool *running, const char **exit_reason) {
  const HostSession session = host_session();
  host_log("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  fflush(stderr);  // the log is current while the window runs its own loop
  // The launcher's window runs a loop of its own, which does not watch the battery save.
  srm_write_pending();
  static HostConfig snapshot;
  // A full copy, taken before the launcher's settings reach g_host_config; otherwise the
  // comparison below would find no difference.
  snapshot = g_host_config;
  g_host_commands.turbo = 0;
  u64 mods_size = 0;
  // Read now because the file may be rewritten while the window is open. It stays null when mods
  // are not in use or the file cannot be read.
  char *mods_before = session.mods_state_path ? text_read_whole_file(session.mods_state_path, &mods_size) : nullptr;

  host_overlay_open_frame();
  if (g_host_window) SDL_HideWindow(g_host_window);
  launcher_set_in_game(1);
  static LauncherSettings settings;
  static LauncherDesc desc;
  host_export_launcher_settings(&settings, &desc, session.config_path, 1);
  static char chosen[kPlatPathMax];
  // The buffer is static and still holds the ROM of the previous opening; empty means that none
  // was picked this time.
  chosen[0] = 0;
  const char *current = session.rom_path ? session.rom_path : "";
  launcher_set_keep_up(keep_up_while_open);
  const int action = launcher_run(session.launcher_title, &settings, &desc, ".", current[0] ? current : nullptr, chosen,
                            sizeof chosen);
  launcher_set_keep_up(nullptr);
  launcher_set_in_game(0);
  host_log("in-game launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(unchanged)");

  // Without a window the player changed nothing, so there is nothing to take over. Quitting does
  // keep the settings.
  if (action != kLauncherNoWindow) host_apply_launcher_settings(&settings, session.config_path);
  if (g_host_window) {
    SDL_ShowWindow(g_host_window);
    SDL_RaiseWindow(g_host_window);
  }
  // Flushing removes just what is already queued, so pending events are pumped in first. A quit
  // left behind by the closing launcher window would otherwise end the game.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  show_cursor_per_flag();
  // Comes after the pump, so SDL's view of the pads is current when held buttons are compared with
  // it.
  input_pad_sync_held();
  // The launcher's own GL context is gone; the game's picks up again here.
  if (g_renderer_ops.apply_settings) g_renderer_ops.apply_settings();

  // An end from outside outranks the launcher's answer: no settings are applied and no restart is
  // requested.
  if (!g_host_loop.running) {
    // Ended from outside while the window was open: the loop holds the reason.
  } else if (action == kLauncherQuit) {
    *running = false;
    *exit_reason = "player quit from the in-game launcher";
  } else if (action == kLauncherPlay) {
    const char *change = host_ingame_launcher_first_change(&snapshot, chosen, current, session.mods_state_path,
                                                           mods_before, mods_size);
    if (!change) {
      host_apply_changed_settings(&snapshot);
      host_log("in-game launcher CLOSED - settings applied, guest resuming");
      if (host_getenv("INGAME_LAUNCHER_SELFTEST")) host_screenshot_request();
    } else {
      const char *rom = chosen[0] ? chosen : current;
      g_host_restart.with_resume_state = false;
      // The text returned by host_ingame_launcher_first_change doubles as the key here, so both
      // places must use the same words. A state of the present game is of no use to another ROM,
      // hence the null.
      if (strcmp(change, "a different ROM") == 0) {
        request_restart(change, rom, nullptr, running, exit_reason);
      } else {
        static char resume[kPlatPathMax];
        const bool named = plat_full_path(kResumeStateFile, resume, sizeof resume);
        // The state must be on disk before the restart is requested. If it cannot be written, the
        // game goes on rather than losing the player's position.
        if (named && state_write_file(resume)) {
          request_restart(change, rom, resume, running, exit_reason);
        } else {
          host_log("in-game launcher: %s changed but the game could not be saved to restart (%s); it applies next "
                   "time the game starts",
                   change, named ? state_failure_line() : "the resume file's path cannot be formed");
          // Whatever can change in place still does.
          host_apply_changed_settings(&snapshot);
        }
      }
    }
  }
  free(mods_before);
  host_overlay_close_frame();
  g_host_resync_request = 1;
}
