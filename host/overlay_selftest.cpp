/*
 * Runs scripted checks of the overlays, the in-game launcher and the pause at frame numbers read
 * from environment switches, and reports to stderr or the host log. Two file-level records hold
 * the state: one for the virtual gamepad, one for the single-shot switches. The pad's frame step
 * holds an opening gesture and notes which overlay it expects; inside that overlay's modal loop
 * the pump step marks it opened, then presses the buttons that move and close it. The switches
 * must be read at set-up before their frame calls do anything, and the pad must be attached before
 * its script runs.
 */
#include "host/overlay_selftest.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/frame_loop.h"
#include "host/host_common.h"
#include "host/host_env.h"
#include "host/keymap.h"
#include "host/overlay.h"
#include "runtime/base/title.h"
#include "services/host_log.h"
#include "services/rewind.h"
#include "services/state_browser.h"

namespace {

// SDL gamepad buttons the pad presses.
constexpr int kSouth = 0, kBack = 4, kRightStick = 8, kRightShoulder = 10, kDpadDown = 12, kDpadLeft = 13;
constexpr int kPadButtonCount = 15;
// Also used as bit positions in SelftestPad::opened, so both opened gives 1 << 1 | 1 << 2 = 6.
// Zero is left free to mean that no hold has started.
constexpr int kKindBrowser = 1, kKindRewind = 2;
constexpr u32 kPadA = 0x100, kPadX = 0x200;

struct SelftestPad {
  SDL_Joystick *joystick;
  u32 id;
  long start;      // frame of the first hold; -1 without the switch
  // Set at each hold and not cleared when the overlay closes.
  int kind;        // the overlay the pad is opening now
  u32 opened;      // bit per kind that opened
  bool failed;
  bool served;     // some frame was served
  u32 last_frame;  // the last frame served
};
SelftestPad g_pad = {nullptr, 0, -1, 0, 0, false, false, 0};

// Each frame number is paired with a done flag, so a switch acts once even if the loop serves the
// same frame again. A negative number means off.
struct BrowserSwitches {
  long load_at = -1;
  long open_at = -1;
  bool load_done = false;
  bool open_done = false;
  long launcher_at = -1;
  bool launcher_done = false;
  long pause_at = -1;
  bool pause_done = false;
};
BrowserSwitches g_switches;

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" is frame 16, "010" is frame 8.
// Text without a number gives 0, which is a valid frame and not off.
long frame_switch(const char *name) {
  const char *v = host_getenv(name);
  return v ? strtol(v, nullptr, 0) : -1;
}

// SDL applies a virtual button at its next joystick update, so the loop sees a press one pump
// later at the earliest. Without a joystick this does nothing, which lets callers release at any
// time.
void hold(int button, bool down) {
  if (g_pad.joystick) SDL_SetJoystickVirtualButton(g_pad.joystick, button, down);
}

const char *kind_name(int kind) { return kind == kKindBrowser ? "save-state browser" : "rewind"; }

void report() {
  const char *verdict = "FAIL";
  const u32 both = 1u << kKindBrowser | 1u << kKindRewind;
  if ((g_pad.opened & both) == both) {
    if (!g_pad.failed) verdict = "ok: browser and rewind both opened and closed from the pad";
  } else {
    // With only the browser's bit set (opened == 2) the rewind is named; with neither set, only
    // the browser is named.
    const bool browser_only = g_pad.opened & (1u << kKindBrowser);
    fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
            browser_only ? "rewind" : "the save-state browser");
    g_pad.failed = true;
  }
  fprintf(stderr, "[overlay_selftest_pad] %s\n", verdict);
  fflush(stderr);
}

// The browser's pad input of one moment, then nothing a millisecond later.
void feed(u32 pad) {
  // The second call passes no buttons, so one feed is a short press and not a hold.
  const u32 now = u32(SDL_GetTicks());
  state_browser_input(pad, now);
  state_browser_input(0, now + 1);
}

}  // namespace

void host_selftest_pad_attach() {
  g_pad.start = frame_switch("OVERLAY_SELFTEST_PAD");
  if (g_pad.start < 0) return;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = kPadButtonCount;
  desc.name = "drovane self-test pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  g_pad.joystick = id ? SDL_OpenJoystick(id) : nullptr;
  if (g_pad.joystick) {
    g_pad.id = id;
  } else {
    // The device was attached but could not be opened, so it is removed again; the failed flag
    // then keeps the final verdict at FAIL.
    if (id) SDL_DetachVirtualJoystick(id);
    g_pad.failed = true;
  }
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", g_pad.joystick ? "attached" : "FAILED to attach");
}

u32 host_selftest_pad_id() { return g_pad.joystick ? g_pad.id : 0; }

void host_selftest_pad_frame(u32 frame) {
  // A frame number repeated by the loop is served once. The served flag is needed because
  // last_frame starts at 0, which would otherwise hide a real frame 0.
  if (g_pad.start < 0 || (g_pad.served && frame == g_pad.last_frame)) return;
  g_pad.served = true;
  g_pad.last_frame = frame;
  const long at = long(frame);
  // With start at 100 the browser gesture begins at frame 100, the rewind gesture at 160, and the
  // verdict is printed at 220.
  if (at == g_pad.start) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    g_pad.kind = kKindBrowser;
    hold(kBack, true);
    hold(kRightShoulder, true);
  } else if (at == g_pad.start + 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    g_pad.kind = kKindRewind;
    hold(kBack, true);
    hold(kRightStick, true);
  } else if (at == g_pad.start + 120) {
    report();
  } else if (!g_pad.kind || (g_pad.opened & (1u << g_pad.kind)) || at > g_pad.start + 120) {
    // A hold lasts until its overlay opened: the frame after the hold may run before the
    // loop's next pump has seen the buttons, so releasing then could hide the gesture.
    host_selftest_pad_release();
  }
}

void host_selftest_pad_step(u32 pump) {
  if (!g_pad.kind) return;
  switch (pump) {
    case 0: g_pad.opened |= 1u << g_pad.kind; break;
    case 2: host_selftest_pad_release(); break;
    case 6: hold(g_pad.kind == kKindBrowser ? kDpadDown : kDpadLeft, true); break;
    case 9: hold(g_pad.kind == kKindBrowser ? kDpadDown : kDpadLeft, false); break;
    // Nothing in this switch releases it again: once the overlay closes, the next new frame finds
    // its opened bit set and releases every button.
    case 14: hold(kSouth, true); break;  // the SNES B button, which closes either overlay
    case 40:
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
              kind_name(g_pad.kind));
      g_pad.failed = true;
      // Closed directly, without the pad, so a missed button press cannot keep the modal loop
      // running.
      if (g_pad.kind == kKindBrowser) state_browser_close();
      else snes_rewind_cancel();
      break;
    default: break;
  }
}

void host_selftest_pad_release() {
  for (int b = 0; b < kPadButtonCount; b++) hold(b, false);
}

void host_selftest_pad_detach() {
  if (!g_pad.joystick) return;
  SDL_CloseJoystick(g_pad.joystick);
  SDL_DetachVirtualJoystick(g_pad.id);
  g_pad.joystick = nullptr;
  g_pad.id = 0;
}

void host_selftest_setup() {
  g_switches = BrowserSwitches{};
  g_switches.load_at = frame_switch("OVERLAY_SELFTEST_LOADAT");
  g_switches.open_at = frame_switch("OVERLAY_SELFTEST");
  g_switches.launcher_at = frame_switch("INGAME_LAUNCHER_SELFTEST");
  g_switches.pause_at = frame_switch("PAUSE_SELFTEST");
}

void host_selftest_load_at(u32 frame) {
  if (g_switches.load_done || g_switches.load_at < 0 || long(frame) != g_switches.load_at) return;
  // Set before the attempt, so a gesture that fails is not tried again.
  g_switches.load_done = true;
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", long(frame));
  if (!state_browser_try_open(kBrowserChord)) return;
  feed(kPadA);
  state_browser_close();
  host_state_replaced();
  fprintf(stderr, "[overlay_selftest] load issued\n");
}

void host_selftest_browser(u32 frame) {
  if (g_switches.open_done || g_switches.open_at < 0 || long(frame) != g_switches.open_at) return;
  g_switches.open_done = true;
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", long(frame));
  if (!state_browser_try_open(kBrowserChord)) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  for (int i = 0; i < 30; i++) host_overlay_compose_present();
  if (host_getenv("OVERLAY_SELFTEST_SAVEONLY")) {
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
    feed(kPadX);
  }
  if (host_getenv("OVERLAY_SELFTEST_SAVELOAD")) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    // The save comes first so the load that follows has a state to read.
    feed(kPadX);
    host_overlay_compose_present();
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    feed(kPadA);
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", state_browser_is_open() ? "open" : "closed");
  }
  state_browser_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
          state_browser_is_open() ? "STILL OPEN" : "ok");
  host_state_replaced();
}

void host_selftest_ingame_launcher(u32 frame) {
  const TitleDescriptor *d = g_host_descriptor;
  if (!d || !d->ingame_launcher) return;
  if (g_switches.launcher_done || g_switches.launcher_at < 0 || long(frame) != g_switches.launcher_at) return;
  g_switches.launcher_done = true;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", long(frame));
  // Only raises the request; nothing is opened from here.
  g_host_commands.launcher_request = 1;
}

void host_selftest_pause(u32 frame) {
  if (g_switches.pause_done || g_switches.pause_at < 0 || long(frame) != g_switches.pause_at) return;
  g_switches.pause_done = true;
  host_log("[pause_selftest] pausing the game at frame %ld", long(frame));
  g_host_commands.paused = 1;
}

void overlay_selftest_reset_for_tests() {
  // Must come before g_pad is overwritten, since g_pad holds the only handle to the joystick.
  host_selftest_pad_detach();
  g_pad = SelftestPad{nullptr, 0, -1, 0, 0, false, false, 0};
  g_switches = BrowserSwitches{};
}
