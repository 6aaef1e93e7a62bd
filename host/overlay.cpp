/*
 * Runs the save-state browser and the rewind filmstrip as modal loops that hold the game still
 * until they close. Each loop pumps events, feeds pad and key input to its overlay, and draws a
 * frame over the last game picture. Opening sets a shared flag and pauses audio; closing reverses
 * both and masks buttons still held. Both loops end by announcing that the machine state was
 * replaced, so the open and close calls have to stay paired around them.
 */
#include "host/overlay.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "host/audio_device.h"
#include "host/frame_loop.h"
#include "host/host_env.h"
#include "host/input.h"
#include "host/keymap.h"
#include "host/overlay_selftest.h"
#include "host/present.h"
#include "host/video.h"
#include "runtime/base/process.h"
#include "services/draw.h"
#include "services/host_log.h"
#include "services/rewind.h"
#include "services/state_browser.h"

u8 g_host_overlay_open;

namespace {

constexpr u32 kPadB = 0x001, kPadLeft = 0x040, kPadRight = 0x080, kPadA = 0x100;

// Each kind of overlay canvas is dumped once per run when its switch names a file.
bool g_dumped[2];

void dump_once(int kind, const u32 *pixels, int pitch, int width, int height) {
  if (g_dumped[kind]) return;
  // The kind is marked as dumped only once a path is found, so frames drawn without the switch set
  // do not use up the dump.
  const char *path = host_getenv(kind == 0 ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path) return;
  g_dumped[kind] = true;
  host_write_ppm(path, pixels, pitch, width, height, g_host_current_frame, false);
  fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, width, height,
          kind == 0 ? "save-state browser" : "rewind filmstrip");
}

}  // namespace

void host_overlay_open_frame() {
  g_host_overlay_open = 1;
  if (host_audio_stream_exists()) host_audio_pause_device(true);
}

void host_overlay_close_frame() {
  g_host_overlay_open = 0;
  host_audio_flush();
  // Audio resumes only if the player had not paused the game; otherwise the device stays paused.
  if (host_audio_stream_exists()) host_audio_pause_device(g_host_commands.paused != 0);
  // The chord that closed the overlay must not reach the game.
  g_host_loop.overlay_held |= host_loop_held_pad_bits();
}

// Pad events are consumed first and never reach the key callback. Both pointers may be null: a
// quit is then dropped, or keys are not forwarded.
void host_overlay_pump_events(bool *running, void (*key)(int keycode, int repeat)) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (input_handle_pad_event(e)) continue;
    switch (e.type) {
      case SDL_EVENT_QUIT:
        if (running) *running = false;
        break;
      case SDL_EVENT_KEY_DOWN:
        if (key == state_browser_key) {
          // Keyboard-driven pad buttons reach the browser as pad input.
          const u16 command = config_keymap_lookup(e.key.key, e.key.mod);
          // The twelve commands from kCmdControls on are the ones let through; other hotkeys do
          // nothing on key down here.
          if (command >= kCmdControls && command < kCmdControls + 12) host_handle_command(command, true);
        }
        if (key) key(int(e.key.key), e.key.repeat ? 1 : 0);
        break;
      case SDL_EVENT_KEY_UP:
        // Releases are handled whichever callback is in use, so a key pressed before the overlay
        // opened does not leave its command held.
        if (const u16 command = config_keymap_lookup(e.key.key, e.key.mod)) host_handle_command(command, false);
        break;
      default: break;
    }
  }
}

void host_overlay_compose_present() {
  const u32 *image = nullptr;
  int iw = 0, ih = 0, kind = -1;
  if (state_browser_image(&image, &iw, &ih)) {
    kind = 0;
  } else if (snes_rewind_image(&image, &iw, &ih)) {
    kind = 1;
  }

  const u32 *last = nullptr;
  int lw = 0, lh = 0;
  const bool have_last = host_last_picture(&last, &lw, &lh);
  // The canvas is twice the last picture in each direction, so a 256x224 picture gives 512x448.
  // Without a picture the output size is doubled instead.
  const int cw = 2 * (have_last ? lw : g_host_output.width);
  const int ch = 2 * (have_last ? lh : g_host_output.height);

  u32 *pixels = nullptr;
  int pitch = 0;
  if (g_renderer_ops.acquire) g_renderer_ops.acquire(cw, ch, &pixels, &pitch);
  if (pixels) {
    if (have_last) {
      overlay_blit_scaled(pixels, pitch, cw, ch, last, lw * 4, lw, lh);
    } else {
      for (int y = 0; y < ch; y++) {
        u32 *row = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(pixels) + size_t(y) * pitch);
        for (int x = 0; x < cw; x++) row[x] = 0xFF000000u;
      }
    }
    if (kind == 0) {
      overlay_blit_fit(pixels, pitch, cw, ch, image, iw, ih);
    } else if (kind == 1) {
      const int strip_h = (ih < 1 || ih > lh) ? ch / 3 : ih;
      overlay_blit_blend(pixels, pitch, cw, ch, image, iw, ih, 0, ch - strip_h, cw, strip_h);
    }
    host_osd_compose(pixels, pitch, cw, ch, cw < 512 ? 2 : 1);
    if (kind >= 0) dump_once(kind, pixels, pitch, cw, ch);
  }
  if (g_renderer_ops.present) g_renderer_ops.present();
}

void host_state_browser_run(bool *running) {
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  host_overlay_open_frame();
  u32 pumps = 0;
  while (state_browser_is_open() && *running) {
    host_overlay_pump_events(running, state_browser_key);
    host_loop_keep_up();
    // A quit request ends the loop through *running, so the browser is closed here first and is
    // not left open behind it.
    if (!*running) state_browser_close();
    // The self-test step comes before the held buttons are read, so the same pass can see its
    // input.
    host_selftest_pad_step(pumps);
    state_browser_input(host_loop_held_pad_bits(), u32(SDL_GetTicks()));
    host_overlay_compose_present();
    host_delay_ms(8);
    pumps++;
  }
  host_overlay_close_frame();
  host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  host_state_replaced();
}

void host_filmstrip_key_callback(int keycode, int) {
  switch (keycode) {
    case SDLK_RETURN:
    case SDLK_SPACE: snes_rewind_commit(); break;
    case SDLK_ESCAPE: snes_rewind_cancel(); break;
    case SDLK_RIGHT: snes_rewind_step(+1); break;
    case SDLK_LEFT: snes_rewind_step(-1); break;
    default: break;
  }
}

void host_rewind_filmstrip_run(bool *running) {
  host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  host_overlay_open_frame();
  u32 pumps = 0, previous = 0;
  int hold_direction = 0;
  u64 hold_start = 0, last_step = 0;
  while (snes_rewind_is_active() && *running) {
    host_overlay_pump_events(running, host_filmstrip_key_callback);
    host_loop_keep_up();
    if (!*running) snes_rewind_cancel();
    host_selftest_pad_step(pumps);
    const u32 held = host_loop_held_pad_bits();
    // Only buttons that were up on the previous pass count as pressed, so holding A or B does not
    // repeat the commit or cancel.
    const u32 pressed = held & ~previous;
    const u64 now = SDL_GetTicks();
    if (pressed & kPadLeft) snes_rewind_step(-1);
    if (pressed & kPadRight) snes_rewind_step(+1);
    if (pressed & kPadA) snes_rewind_commit();
    if (pressed & kPadB) snes_rewind_cancel();
    // Holding one direction scrolls: once at once, again after 350 ms, then every 90 ms.
    const bool left = held & kPadLeft, right = held & kPadRight;
    // Left and Right together cancel out and reset the hold timer.
    const int direction = left == right ? 0 : left ? -1 : +1;
    if (direction == 0) {
      hold_direction = 0;
    } else if (direction != hold_direction) {
      hold_direction = direction;
      // No step is made here, because the press test above already made it. If Right is released
      // while Left stays down, Left is no new press, so its first step comes after the 350 ms
      // wait.
      hold_start = last_step = now;
    } else if (now - hold_start >= 350 && now - last_step >= 90 && snes_rewind_is_active()) {
      snes_rewind_step(direction);
      last_step = now;
    }
    previous = held;
    host_overlay_compose_present();
    host_delay_ms(8);
    pumps++;
  }
  host_overlay_close_frame();
  // A committed snapshot is the rewind ring's own load: the loop must not restart the ring.
  g_host_loop.state_generation = snes_get_state_generation();
  host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  host_state_replaced();
}

// Clearing the dump marks lets each overlay kind be written again within one process.
void overlay_reset_for_tests() {
  g_host_overlay_open = 0;
  g_dumped[0] = g_dumped[1] = false;
}
