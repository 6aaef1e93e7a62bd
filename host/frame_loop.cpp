/*
 * Drives the game from one thread of control: a pass handles end requests, events and pause, then
 * either waits for the next deadline or gathers input, lets an overlay take over, and runs one
 * guest frame. Setup must come before the first pass, and a pass that returns true may have run no
 * frame at all. The state lives in g_host_loop, with commands and pad slots shared with the input
 * code. Whatever replaces the machine's state or stalls the loop raises g_host_resync_request, and
 * the next pass restarts both deadlines instead of catching up.
 */
#include "host/frame_loop.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "host/audio_device.h"
#include "host/config.h"
#include "host/end_request.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/host_main.h"
#include "host/host_profile.h"
#include "host/ingame_launcher.h"
#include "host/input.h"
#include "host/keybinds.h"
#include "host/keymap.h"
#include "host/overlay.h"
#include "host/overlay_selftest.h"
#include "host/present.h"
#include "host/script.h"
#include "host/video.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/frame_driver.h"
#include "runtime/startup.h"
#include "services/dumps.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/srm.h"
#include "services/state_browser.h"
#include "snes/ppu.h"
#include "snes/snes.h"

HostLoop g_host_loop;
u8 g_host_resync_request;

namespace {

// The direction bits of one player's 12-bit pad word. Player 1 uses bits 0-11 and player 2 bits
// 12-23, so the same mask shifted by 12 tests player 2.
constexpr u32 kDirectionBits = 0xF0;

// A frame-number switch: base-0 text, -1 (never) when unset.
long frame_switch(const char *name) {
  const char *v = host_getenv(name);
  return v ? strtol(v, nullptr, 0) : -1;
}

// The fallback is for an unset switch; text without digits reads as 0.
u32 decimal_switch(const char *name, u32 fallback) {
  const char *v = host_getenv(name);
  return v ? u32(strtoul(v, nullptr, 10)) : fallback;
}

// Falls back to the clock's guest rate, so that field must be filled before the first call. Equal
// rates also turn in-between blending off, because the callers compare the two.
double present_rate_now() {
  const double rate = host_title_present_rate(host_display_refresh());
  return rate > 0 ? rate : g_host_loop.clock.guest_rate;
}

double guest_rate() {
  const double rate = g_host_descriptor ? g_host_descriptor->guest_fps : 0;
  return rate > 0 ? rate : kDefaultGuestRate;
}

struct LoopSwitches {
  long volume_demo = -1;
  bool volume_demo_done = false;
};
LoopSwitches g_switches;

void volume_demo() {
  if (g_switches.volume_demo < 0 || g_switches.volume_demo_done) return;
  if (long(g_host_loop.frame_counter) != g_switches.volume_demo) return;
  // Passes that wait or are paused see the same frame counter again; without this flag each of
  // them would lower the volume by another 5.
  g_switches.volume_demo_done = true;
  HostConfig &c = g_host_config;
  g_config_dirty = 1;
  c.Volume = c.Volume - 5 < 0 ? 0 : c.Volume - 5 > 100 ? 100 : c.Volume - 5;
  host_volume_apply();
  osd_volume_show(c.Volume);
}

void handle_event(const SDL_Event &e) {
  HostLoop &L = g_host_loop;
  // An event the pad code takes ends here and is not looked up as a key or window event.
  if (input_handle_pad_event(e)) return;
  switch (e.type) {
    case SDL_EVENT_QUIT:
      L.exit_reason = "SDL_QUIT event";
      L.running = false;
      break;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      const u16 command = config_keymap_lookup(e.key.key, e.key.mod);
      // The key is noted for the keyboard pads whether or not it maps to a command; a command of 0
      // means no mapping. Releases are passed on too, so a held command can end.
      host_pad_keys_note(e, command, host_seconds());
      if (command) host_handle_command(command, e.type == SDL_EVENT_KEY_DOWN);
      break;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && g_host_window &&
          !(SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_FULLSCREEN) && (SDL_GetModState() & SDL_KMOD_SHIFT)) {
        // Holds the state to change to, not the present one, hence the negation in the call below.
        const bool borderless = !(SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_BORDERLESS);
        SDL_SetWindowBordered(g_host_window, !borderless);
        host_window_sync_hit_test(g_host_window);
      }
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      if ((SDL_GetModState() & SDL_KMOD_CTRL) && e.wheel.y != 0) host_window_scale_step(e.wheel.y > 0 ? 1 : -1);
      break;
    default: break;
  }
}

// Sleeps until `wake`: whole milliseconds until 1.5 ms before it, then yields.
void wait_until(double wake) {
  for (double now = host_seconds(); now < wake; now = host_seconds()) {
    const double ms = (wake - now) * 1000.0;
    // The sleep is cut short on purpose: 10 ms left sleeps 9, 1.6 ms left sleeps 1, and from 1.5
    // ms down the loop yields. The clock is read again after each sleep, as a sleep can last
    // longer than asked.
    host_delay_ms(ms > 1.5 ? u32(ms - 0.5) : 0);
  }
}

void present(double alpha) {
  g_host_blend_alpha = alpha;
  host_compose_and_present();
  g_host_loop.present_counter++;
  // The time is read after the picture went out, so time spent blocked in the present counts as
  // lateness and can skip whole periods.
  host_frame_clock_advance(&g_host_loop.clock, host_seconds());
}

// The refresh passed is a dummy 0: what counts is whether the title answers with a positive rate,
// not which one.
bool display_driven(bool pacing) { return pacing && host_title_present_rate(0) > 0; }

void state_trace_line() {
  HostLoop &L = g_host_loop;
  if (!L.state_trace || L.frame_counter < L.state_trace_start) return;
  const double t = host_seconds();
  // Digests the 128 KB of work RAM (0x20000 bytes), or writes 0 while there is none. Its cost is
  // booked on the trace stage.
  const u32 crc = g_cpu.wram ? crc32_buffer(g_cpu.wram, 0x20000) : 0;
  fprintf(L.state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", L.frame_counter, crc, g_cpu.a, g_cpu.x,
          g_cpu.y, g_cpu.s, g_cpu.d, g_cpu.db, g_cpu.pb, g_cpu.p);
  host_profile_sample(kStageTrace, host_seconds() - t);
}

// Runs the guest frame that is due, with everything that follows it, through the present.
void run_frame(bool pacing, bool display_pacing, u32 filtered) {
  HostLoop &L = g_host_loop;
  HostCommandState &cmd = g_host_commands;
  const HostConfig &c = g_host_config;
  const TitleDescriptor *d = g_host_descriptor;

  // The input script's step: its buttons for this frame, or the end of the run.
  const u32 script_pad = script_run_frame();
  // A script that ends here stops the run before the guest moves, so this step is not counted as a
  // frame.
  if (script_stopped()) {
    L.exit_reason = script_end_reason();
    L.script_timed_out = script_timed_out();
    L.running = false;
    return;
  }
  const double frame_start = host_seconds();

  // Players 3..8 on the seats the machine offers.
  int seats = d ? d->max_players : 2;
  // A title value of 12 becomes 8 and 0 becomes 2; the machine's own count can then lower it
  // further, but not below 2.
  seats = seats < 2 ? 2 : seats > 8 ? 8 : seats;
  int machine_seats = snes_get_seat_count();
  if (machine_seats < 2) machine_seats = 2;
  if (machine_seats < seats) seats = machine_seats;
  // Seats count from 0. Seats 0 and 1 travel in the packed pad word below, and the extra arrays
  // begin at player 3, hence seat - 2.
  for (int seat = 2; seat < seats; seat++)
    snes_set_pad(seat, int(g_pad_slots[seat].stick_dir | g_gamepad_pad_extra[seat - 2] |
                           L.keyboard_extra[seat - 2] | cmd.keyboard_pad_extra[seat - 2]));

  if (d && d->pre_frame) d->pre_frame(frame_start);
  // Stays on through the guest and raster steps and is turned off after the rewind capture. A
  // return added in between would leave it on.
  guest_lock_set_audio_pacing(pacing && host_audio_stream_exists());

  // Buttons still down from a closed overlay are withheld from the game. The script's buttons are
  // added unfiltered.
  u32 pad = script_pad | (u32(g_pad_slots[1].stick_dir) << 12) | (filtered & ~L.overlay_held);
  // Bits 30 and 31 tell the machine that player 1 and player 2 have a pad.
  if (g_pad_slots[0].joystick_id != -1 || c.SourceP[0] || (script_players() & 1)) pad |= 1u << 30;
  // Player 2 set to a gamepad is only there while a pad is: the keyboard stands in for player 1 alone.
  if (g_pad_slots[1].joystick_id != -1 || c.SourceP[1] == 1 || (script_players() & 2)) pad |= 1u << 31;
  // A true result means run-ahead has run this frame, so the plain step is left out. In turbo it
  // is not even asked.
  const bool ahead = !cmd.turbo && runahead_frame(pad);
  if (!ahead) snes_run_frame(pad);
  // The game's own writes of the frame do not undo a forced poke.
  script_apply_forced_pokes();
  osd_fps_tick();
  host_profile_sample(kStageGuest, host_seconds() - frame_start);

  // Counted straight after the guest step, so the hooks, trace, turbo test and frame limit below
  // all see the finished frame's number, starting at 1.
  L.frame_counter++;
  g_host_current_frame = L.frame_counter;
  if (d && d->frame_timing) {
    const double now = host_seconds();
    const FrameTiming timing = {L.frame_counter, now - L.start_time, now - frame_start, host_audio_rate()};
    d->frame_timing(&timing, now - L.start_time);
    host_profile_sample(kStageHook, host_seconds() - now);
  }
  if (L.frame_counter == 1) host_log("first frame simulated");
  if (L.frame_counter % 3600 == 0) host_log("heartbeat: frame=%u", L.frame_counter);

  // Turbo shows one frame in sixteen; the others are neither drawn nor presented.
  const bool hidden = cmd.turbo && L.frame_counter % 16 != 0;
  if (g_snes) g_snes->frame_hidden = hidden;
  osd_set_turbo(cmd.turbo);

  const double raster = host_seconds();
  // With run-ahead the frame's hooks and drawing have their place in host_frame_capture_callback;
  // doing them here as well would run them twice.
  if (!ahead && !hidden) host_frame_produced(L.frame_counter);
  // A skipped turbo frame still has its replay's effects on the machine, only not its picture.
  if (!ahead && hidden && d && d->game_info && d->game_info->render_frame) d->game_info->render_frame();
  if (g_ppu && g_ppu->output) {
    // A title without wide output gets the plain 256-pixel width, whatever the host output's width
    // is.
    const int width = d && d->wide_output ? g_host_output.width : 256;
    state_browser_set_frame(g_ppu->output, width, g_host_output.height);
    snes_rewind_set_frame(g_ppu->output, width, g_host_output.height);
  }
  snes_rewind_capture();
  guest_lock_set_audio_pacing(false);
  host_profile_sample(kStageRaster, host_seconds() - raster);

  state_trace_line();

  const double now = host_seconds();
  if (pacing) {
    const bool external = d && d->pacing_query && d->pacing_query();
    // The time scale stretches or shortens this one period: 1.01 puts the next deadline 1% further
    // off. A title that paces itself does not get the restart for late frames.
    host_frame_clock_guest_advance(&L.clock, now, external, snes_get_apu_time_scale());
  } else {
    // Unpaced frames pin both deadlines to now, so no backlog or lead is left when pacing comes
    // back.
    host_frame_clock_init(&L.clock, now, guest_rate(), L.clock.present_rate);
  }

  const bool limit = L.run_frames && L.frame_counter >= L.run_frames;
  // Without display pacing each visible frame is presented at once. With it a frame may wait for a
  // later pass to show it, except the last of a limited run, which is presented even if no present
  // is due.
  if (!hidden && (!display_pacing || host_frame_clock_present_due(&L.clock, now) || limit)) {
    const bool blend_progress = display_pacing && L.clock.present_rate != L.clock.guest_rate;
    // The guest deadline has already moved on, so this measures the new period: 4 ms into one at
    // 60 Hz gives 0.24.
    present(blend_progress ? host_frame_clock_alpha(&L.clock, now) : 1.0);
  }
  if (limit) {
    L.exit_reason = "RUN_FRAMES reached";
    L.running = false;
  }
}

}  // namespace

// Holds both players' bits. Callers that want player 1 alone mask it with 0xFFF.
u32 host_loop_held_pad_bits() {
  return g_pad_slots[0].stick_dir | g_host_commands.keyboard_pad | g_gamepad_pad_two;
}

void host_loop_setup() {
  HostLoop &L = g_host_loop;
  L = HostLoop{};
  L.exit_reason = "loop ended";
  L.running = true;
  L.remembered_paused = true;  // SDL opens the device paused; the first pass resumes it
  L.run_frames = decimal_switch("RUN_FRAMES", 0);
  if (const char *path = host_getenv("STATE_TRACE")) L.state_trace = plat_open_write(path, kPlatWriteTruncate);
  L.state_trace_start = decimal_switch("STATE_TRACE_START_FRAME", 1);
  const char *timing = host_getenv("FRAME_TIMING");
  const char *profile = host_getenv("HOST_PROFILE");
  host_profile_setup(profile && strtol(profile, nullptr, 10) != 0, timing,
                     decimal_switch("HOST_PROFILE_START_FRAME", 1));
  L.start_time = host_seconds();
  L.cpu_start = host_process_cpu_seconds();
  // Must come before the init call, whose present_rate_now argument may read this field.
  L.clock.guest_rate = guest_rate();
  host_frame_clock_init(&L.clock, host_seconds(), guest_rate(), present_rate_now());
  L.next_refresh_query = 0;
  snes_rewind_init();
  const char *fps = host_getenv("OSD_FPS");
  if ((fps && strtol(fps, nullptr, 10) != 0) || g_host_config.DisplayPerfInTitle) osd_set_fps(1);
  // Taking the current generation as the baseline keeps the first pass from treating the start-up
  // state as a replaced machine.
  L.state_generation = snes_get_state_generation();
  g_switches = LoopSwitches{};
  g_switches.volume_demo = frame_switch("VOLUME_DEMO");
  host_selftest_setup();
  state_browser_set_screenshot_source(host_screenshot_source);
}

void host_loop_take_end_request() {
  if (const char *why = host_end_requested()) {
    g_host_loop.exit_reason = why;
    g_host_loop.running = false;
  }
}

void host_loop_keep_up() {
  HostLoop &L = g_host_loop;
  switch (plat_end_request()) {
    case kPlatEndShutDown:
      // Tested first so that an exit reason already set is kept and the log line is written once.
      if (L.running) {
        host_log("hang-up: the terminal or the session closed; shutting down");
        L.exit_reason = "hang-up";
        L.running = false;
      }
      break;
    case kPlatEndQuitNow: host_end_by_quit_signal();
    default: break;
  }
  // A battery save reaches the disk while the game runs, and while it is frozen, not only at exit.
  srm_watch(u32(u64(host_seconds() * 1000.0)));
}

bool host_loop_pass() {
  HostLoop &L = g_host_loop;
  HostCommandState &cmd = g_host_commands;
  const HostConfig &c = g_host_config;
  if (!L.running) return false;
  host_loop_keep_up();
  // The call above may have ended the run, and nothing more of the pass should happen then.
  if (!L.running) return false;

  host_profile_frame_start(L.frame_counter + 1, host_seconds());

  const u64 generation = snes_get_state_generation();
  // A changed generation means the machine state was replaced since the last pass. Queued audio
  // belongs to the old state, and the rewind code has to hear of the break before it captures
  // again.
  if (generation != L.state_generation) {
    host_audio_flush();
    snes_rewind_note_machine_change(false);
    L.state_generation = generation;
  }
  crash_test_tick();

  const double events_start = host_seconds();
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle_event(e);
  // Runs after the event pump because an outside request also pushes a quit event; its own reason
  // thereby replaces the general "SDL_QUIT event".
  host_loop_take_end_request();
  if (!L.running) return false;
  host_selftest_pad_frame(L.frame_counter);
  volume_demo();
  host_profile_sample(kStageEvents, host_seconds() - events_start);

  const bool paused = cmd.paused != 0;
  // The device is told on a change of the flag, not on every pass.
  if (paused != L.remembered_paused && host_audio_stream_exists()) host_audio_pause_device(paused);
  L.remembered_paused = paused;

  const bool overlay_pending = cmd.browser_request || cmd.rewind_request || cmd.launcher_request;
  // A waiting overlay request lets a paused pass continue, so overlays open during a pause; the
  // later test of paused still keeps the guest frozen.
  if (paused && !overlay_pending) {
    // Restarting the clock on these 16 ms passes leaves no missed frames to make up when the pause
    // ends.
    host_frame_clock_init(&L.clock, host_seconds(), guest_rate(), L.clock.present_rate);
    host_delay_ms(16);
    return true;
  }

  // A keyboard direction beats the stick. The two are OR-ed together later, and without this left
  // and right could both be set.
  if (cmd.keyboard_pad & kDirectionBits) g_pad_slots[0].stick_dir = 0;
  if (cmd.keyboard_pad & (kDirectionBits << 12)) g_pad_slots[1].stick_dir = 0;

  const double t1 = host_seconds();
  const double t2 = host_seconds();
  if (t2 - t1 > 0.05) g_host_resync_request = 1;

  const bool pacing = !cmd.turbo && !c.DisableFrameDelay;
  const bool display_pacing = display_driven(pacing);

  double now = host_seconds();
  // The display is asked four times a second at most, so a window moved to another display is
  // noticed soon. A new rate restarts the present schedule and leaves the guest's alone.
  if (now >= L.next_refresh_query) {
    const double rate = present_rate_now();
    if (rate != L.clock.present_rate) {
      L.clock.present_rate = rate;
      L.clock.present_deadline = now;
    }
    L.next_refresh_query = now + 0.25;
  }
  if (g_host_resync_request) {
    host_frame_clock_init(&L.clock, now, guest_rate(), L.clock.present_rate);
    g_host_resync_request = 0;
  }

  // No guest frame is due: show an in-between picture if the display wants one, sleep, and return
  // so that the next pass pumps events before anything runs.
  if (pacing && !host_frame_clock_guest_due(&L.clock, now)) {
    if (host_frame_clock_present_due(&L.clock, now) && display_pacing) {
      present(L.clock.present_rate != L.clock.guest_rate ? host_frame_clock_alpha(&L.clock, now) : 1.0);
    }
    // Display pacing wakes for whichever deadline is nearer; otherwise the guest deadline alone
    // matters, as presents then follow guest frames.
    const double wake = display_pacing ? host_frame_clock_next_wake(&L.clock) : L.clock.guest_deadline;
    const double wait_start = host_seconds();
    wait_until(wake);
    host_profile_sample(kStageWait, host_seconds() - wait_start);
    return true;
  }

  // The keyboard pads: each due frame rebuilds players 1 and 2 from keybinds.ini.
  static bool pad_keys[SDL_SCANCODE_COUNT];
  int key_count = 0;
  const bool *sdl_keys = SDL_GetKeyboardState(&key_count);
  const bool *keys = host_pad_keys_read(sdl_keys, key_count, host_seconds(), pad_keys);
  // Player 1 takes the keyboard for source 1 or 2, player 2 for source 1 alone.
  u32 two = (c.SourceP[0] == 1 || c.SourceP[0] == 2) ? keybinds_read_pad(keys, 1) : 0;
  if (c.SourceP[1] == 1) two |= u32(keybinds_read_pad(keys, 2)) << 12;
  cmd.keyboard_pad = two;
  for (int p = 2; p < 8; p++) L.keyboard_extra[p - 2] = c.SourceP[p] == 1 ? keybinds_read_pad(keys, p + 1) : 0;

  host_selftest_load_at(L.frame_counter);
  const u32 filtered = state_browser_filter_held(host_loop_held_pad_bits());
  // A button stays withheld until it is first let go. With 0x30 withheld and 0x10 still down, 0x10
  // remains, and a new press of 0x20 reaches the game.
  L.overlay_held &= filtered;
  host_selftest_browser(L.frame_counter);
  host_selftest_ingame_launcher(L.frame_counter);
  host_selftest_pause(L.frame_counter);

  // The gestures read player 1 as held, before any filter: each fires once per hold.
  const u32 player1 = host_loop_held_pad_bits() & 0xFFF;
  const u32 clicks = g_pad_slots[0].held;
  // The in-game launcher, for titles that offer it: by its hotkey's request or its gesture.
  const TitleDescriptor *d = g_host_descriptor;
  if (d && d->ingame_launcher) {
    // Asked outside the condition below, where a pending request would short-circuit the call and
    // the hold would go unseen.
    const bool gesture = input_gesture_fires(&g_launcher_gesture, player1, clicks);
    if ((cmd.launcher_request || gesture) && !snes_rewind_is_active() && !state_browser_is_open()) {
      cmd.launcher_request = 0;
      host_ingame_launcher_open(&L.running, &L.exit_reason);
      // The launcher gets pointers to the running flag and the reason and may end the run, so the
      // flag is returned rather than true.
      return L.running;
    }
  }
  // Drops a request that could not be served. Left set, it would count as pending on later passes
  // and keep a paused loop from taking its 16 ms sleep.
  cmd.launcher_request = 0;

  const bool rewind_gesture = input_gesture_fires(&g_rewind_gesture, player1, clicks);
  if (cmd.rewind_request || rewind_gesture) {
    cmd.rewind_request = 0;
    if (!snes_rewind_is_active() && !state_browser_is_open() && snes_rewind_enter()) {
      host_rewind_filmstrip_run(&L.running);
      return L.running;
    }
  }

  state_browser_try_open(filtered & ~L.overlay_held);
  if (cmd.browser_request) {
    cmd.browser_request = 0;
    // The hotkey opens the browser by handing over its chord as if the pad held it.
    if (!state_browser_is_open()) state_browser_try_open(kBrowserChord);
  }
  if (state_browser_is_open()) {
    host_state_browser_run(&L.running);
    return L.running;
  }
  // A paused pass gets here when its request opened nothing; the guest must not advance.
  if (paused) return true;

  run_frame(pacing, display_pacing, filtered);
  return L.running;
}

void host_loop_run() {
  // No file call waits out a disk on the frame loop: one that meets an error that may pass fails
  // at once, and its caller tries again at a later pass (the battery save's watch does).
  const bool waits = plat_retry_waits(false);
  while (host_loop_pass()) {
  }
  // Puts back the setting that was in force before the loop, so later file calls behave as they
  // did.
  plat_retry_waits(waits);
}

void host_console_reset() {
  host_log("console reset");
  snes_runtime_reset(1);
  host_state_replaced();
}

void host_state_replaced() {
  if (g_host_descriptor && g_host_descriptor->state_changed) g_host_descriptor->state_changed();
  host_present_forget_blend();
  // Makes the next pass set both deadlines to its current time, so the time the replacement took
  // is not made up with rushed frames.
  g_host_resync_request = 1;
}

// The order matters: the output geometry is settled before the title's hook and drawing, and the
// two post-render hooks then work on the drawn picture, the late one last.
void host_frame_produced(u32 frame) {
  const TitleDescriptor *d = g_host_descriptor;
  video_update_output_geometry();
  if (d && d->frame_hook) d->frame_hook(frame);
  if (d && d->game_info && d->game_info->render_frame) d->game_info->render_frame();
  if (d && d->post_render) d->post_render(g_host_frame_buffer, frame);
  if (d && d->post_render_late) d->post_render_late(g_host_frame_buffer, frame);
}

void host_frame_capture_callback(void *context, int present_flag) {
  // The context points at the count of finished frames, which has not yet moved on for the frame
  // in progress; hence frame + 1 below. A null context counts as 0.
  const u32 frame = context ? *static_cast<const u32 *>(context) : 0;
  if (present_flag) {
    host_frame_produced(frame + 1);
  } else if (g_host_descriptor && g_host_descriptor->game_info && g_host_descriptor->game_info->render_frame) {
    // The real frame's picture is drawn over by the shown one before anything looks at it: only
    // what its replay does to the machine is needed, and its picture for a frame dump.
    const bool dump = framedump_wants_pictures();
    // The flag is borrowed for this one drawing and put back afterwards, since it carries
    // run_frame's turbo decision.
    const u8 hidden = g_snes ? g_snes->frame_hidden : 0;
    if (g_snes) g_snes->frame_hidden = dump ? 0 : 1;
    g_host_descriptor->game_info->render_frame();
    if (g_snes) g_snes->frame_hidden = hidden;
    if (dump) host_present_dump_drawn_frame();
  }
}

void frame_loop_reset_for_tests() {
  host_pad_keys_reset();
  // Closed before the struct is cleared, which would lose the handle.
  if (g_host_loop.state_trace) fclose(g_host_loop.state_trace);
  g_host_loop = HostLoop{};
  g_host_resync_request = 0;
  g_switches = LoopSwitches{};
  host_end_reset_for_tests();
}
