// Gamepads through SDL's virtual joysticks (no real device, the dummy video driver): which
// player gets a device on start-up and hot-plug, the stick and trigger tables, combinations
// released in either order, what a removed device leaves held, and the gesture texts.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/input.h"
#include "host/overlay.h"
#include "host_test_util.h"
#include "platform/process.h"
#include "support/test_sdl.h"

namespace {

// SDL gamepad buttons by their SDL numbers.
constexpr int kSouth = 0, kEast = 1, kBack = 4, kStart = 6, kDpadUp = 11;
constexpr double kPi = 3.14159265358979323846;

class Pads : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    config_set_player_count(4);
    read_config("[GamepadMap]\nEnableGamepad3 = true\n");
    input_pad_slots_clear();
    drain();  // whatever the platform's own drivers report at start
  }
  void TearDown() override {
    input_reset_for_tests();
    for (SDL_JoystickID id : attached) SDL_DetachVirtualJoystick(id);
    g_host_overlay_open = 0;
    test_sdl_quit();
    HostTest::TearDown();
  }
  // A virtual device: a gamepad (SDL maps its 15 buttons and 6 axes one to one) or, without a
  // type, a joystick SDL has no mapping for.
  SDL_JoystickID attach(const char *name, bool gamepad = true, int player_index = -1) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = gamepad ? SDL_JOYSTICK_TYPE_GAMEPAD : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached.push_back(id);
    if (player_index >= 0) {
      SDL_Joystick *js = SDL_OpenJoystick(id);
      SDL_SetJoystickPlayerIndex(js, player_index);
      SDL_CloseJoystick(js);
    }
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    std::erase(attached, id);
  }
  // Every queued event through the pad handler, as the loop's pump does; what it printed.
  std::string pump() {
    testing::internal::CaptureStdout();
    drain();
    return testing::internal::GetCapturedStdout();
  }
  static void drain() {
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PollEvent(&e)) input_handle_pad_event(e);
  }
  // Changes on a device the pad module opened, then the events they make.
  void button(SDL_JoystickID id, int b, bool down) {
    ASSERT_NE(SDL_GetJoystickFromID(id), nullptr);
    SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(id), b, down);
    drain();
  }
  void axis(SDL_JoystickID id, int a, i16 value) {
    ASSERT_NE(SDL_GetJoystickFromID(id), nullptr);
    SDL_SetJoystickVirtualAxis(SDL_GetJoystickFromID(id), a, value);
    drain();
  }
  static int player_of(SDL_JoystickID id) {
    const PadSlot *slot = input_pad_slot_find(id);
    return slot ? slot->player + 1 : 0;
  }
  std::vector<SDL_JoystickID> attached;
};

// The shutdown keeps the XInput that SDL's gamepad start-up loaded (wine unloads it under its
// own worker thread otherwise): the names looked for must be the ones SDL picks.
TEST_F(Pads, TheXInputSdlLoadedIsKeptThroughShutdown) {
#ifdef _WIN32
  EXPECT_GE(plat_pin_controller_libraries(), 1);
  EXPECT_GE(plat_pin_controller_libraries(), 1) << "keeping it again is harmless";
#else
  EXPECT_EQ(plat_pin_controller_libraries(), 0);
#endif
}

TEST_F(Pads, HotPlugAssignsPlayersByTheirSwitchesAndSdlsPlayerIndex) {
  // Only player 1's switch on: the second gamepad finds no player and is not kept open.
  g_host_config.EnableGamepad[1] = g_host_config.EnableGamepad[2] = 0;
  const SDL_JoystickID a = attach("pad a"), b = attach("pad b");
  const std::string out = pump();
  EXPECT_NE(out.find("Found controller 'pad a' assigning to player 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Found controller 'pad b' assigning to player 0\n"), std::string::npos) << out;
  EXPECT_EQ(player_of(a), 1);
  EXPECT_EQ(player_of(b), 0);
  EXPECT_EQ(SDL_GetGamepadFromID(b), nullptr) << "an unassigned gamepad is closed again";

  // Players 2 and 3 on again: SDL's own player index 1 wins over the free slot 0.
  g_host_config.EnableGamepad[1] = g_host_config.EnableGamepad[2] = 1;
  detach(a);
  detach(b);
  pump();
  EXPECT_EQ(g_pad_slots[0].joystick_id, -1);
  const SDL_JoystickID c = attach("pad c", true, 1);
  pump();
  EXPECT_EQ(player_of(c), 2);
  // And one SDL reports no player index for goes to the first free enabled slot.
  const SDL_JoystickID d = attach("pad d", true, 5);
  pump();
  EXPECT_EQ(player_of(d), 1) << "index 5 is past the player switches";
  const SDL_JoystickID e = attach("pad e");
  pump();
  EXPECT_EQ(player_of(e), 3);
}

TEST_F(Pads, ARememberedJoystickKeepsItsPlayersSlot) {
  const SDL_JoystickID mine = attach("remembered", true, 2), other = attach("other", true, 0);
  g_pad_remembered[0] = i32(mine) + 1;
  EXPECT_TRUE(input_gamepad_bound_elsewhere(0, other));
  EXPECT_FALSE(input_gamepad_bound_elsewhere(0, mine));
  EXPECT_FALSE(input_gamepad_bound_elsewhere(1, other)) << "player 2 remembers nothing";
  testing::internal::CaptureStdout();
  input_gamepad_open_device(other);  // SDL says player 1, but player 1 waits for its own pad
  input_gamepad_open_device(mine);   // SDL says player 3; the remembered pass comes first
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(player_of(other), 2);
  EXPECT_EQ(player_of(mine), 1);
  // The added events SDL queued for both find them in their slots already.
  pump();
  EXPECT_EQ(player_of(other), 2);
  EXPECT_EQ(player_of(mine), 1);

  // Disconnected, the remembered pad no longer holds player 1 back.
  detach(mine);
  pump();
  EXPECT_FALSE(input_gamepad_bound_elsewhere(0, other));
}

TEST_F(Pads, TheStartUpScanAndResetAssignGamepadsAndRawJoysticks) {
  const SDL_JoystickID pad = attach("a pad"), raw = attach("a stick", false);
  std::string out = pump();  // hot-plug: the stick through the joystick path
  EXPECT_NE(out.find("Found controller 'a pad' assigning to player 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Found unmapped raw joystick 'a stick' assigning to player 2\n"), std::string::npos) << out;
  EXPECT_TRUE(input_pad_slot_find(raw)->raw);
  EXPECT_NE(input_pad_slot_find(raw)->raw_joystick, nullptr);
  EXPECT_EQ(input_pad_slot_find(pad)->raw_joystick, nullptr);

  testing::internal::CaptureStdout();
  input_gamepad_reset_all();
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("enable_gamepad=[1,1,1,0,0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("name=a pad is_game_controller=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("name=a stick is_game_controller=0\n"), std::string::npos) << out;
  EXPECT_EQ(player_of(pad), 1);
  EXPECT_EQ(player_of(raw), 2);

  // A raw stick with no player left is closed; so is a removed one.
  g_host_config.EnableGamepad[2] = 0;
  const SDL_JoystickID spare = attach("spare", false);
  out = pump();
  EXPECT_EQ(out.find("spare"), std::string::npos) << out;
  EXPECT_EQ(player_of(spare), 0);
  EXPECT_EQ(SDL_GetJoystickFromID(spare), nullptr);
  detach(raw);
  pump();
  EXPECT_EQ(player_of(raw), 0);
  EXPECT_EQ(SDL_GetJoystickFromID(raw), nullptr);

  detach(pad);
  detach(spare);
  testing::internal::CaptureStdout();
  input_gamepad_reset_all();
  out = testing::internal::GetCapturedStdout();
  if (out.find("SDL reports 0 joystick(s)") != std::string::npos) {
    EXPECT_NE(out.find("[Gamepad] No joysticks detected."), std::string::npos) << out;
  }
}

TEST_F(Pads, ButtonsReachTheirPlayersPadWordAndRemovalReleasesThem) {
  const SDL_JoystickID one = attach("one"), two = attach("two"), raw = attach("three", false);
  pump();
  ASSERT_EQ(player_of(two), 2);
  ASSERT_EQ(player_of(raw), 3);
  button(one, kSouth, true);  // the SNES B button
  button(one, kDpadUp, true);
  button(two, kEast, true);   // A
  button(raw, kStart, true);
  EXPECT_EQ(g_gamepad_pad_two, 0x001u | 0x010u | (0x100u << 12));
  EXPECT_EQ(g_gamepad_pad_extra[0], 0x008u);
  EXPECT_EQ(input_pad_slot_find(one)->held, 1u << kSouth | 1u << kDpadUp);

  // A button with no binding is held on the slot but sets nothing.
  button(one, 5, true);
  EXPECT_EQ(g_gamepad_pad_two & 0xFFF, 0x011u);

  detach(one);
  detach(raw);
  pump();
  EXPECT_EQ(g_gamepad_pad_two, 0x100u << 12) << "player 1's bits went with the pad";
  EXPECT_EQ(g_gamepad_pad_extra[0], 0u);
  EXPECT_EQ(g_pad_slots[0].joystick_id, -1);
  EXPECT_EQ(g_pad_slots[0].held, 0u);
}

TEST_F(Pads, TheLeftStickIsAnEightWayPadWithADeadZone) {
  struct Case {
    i32 x, y;
    u8 dir;
  } cases[] = {
      {20000, 0, kStickRight},
      {0, -20000, kStickUp},
      {0, 20000, kStickDown},
      {-20000, 0, kStickLeft},
      {14142, 14142, kStickRight | kStickDown},
      {-14142, 14142, kStickDown | kStickLeft},
      {14142, -14142, kStickUp | kStickRight},
      {-32768, -32768, kStickLeft | kStickUp},
      {32767, 32767, kStickRight | kStickDown},
      {2000, -2000, 0},  // inside the default 3277
      {3276, 0, 0},
      {3277, 0, kStickRight},
  };
  for (const Case &c : cases)
    EXPECT_EQ(input_stick_direction(c.x, c.y, 3277), c.dir) << c.x << "," << c.y;
  // Without a dead zone the smallest push counts, but a centred stick is still no direction.
  EXPECT_EQ(input_stick_direction(0, 0, 0), 0);
  EXPECT_EQ(input_stick_direction(0, -1, 0), kStickUp);

  // Against atan2 on three radii: every angle lands in its 45-degree sector, except within a
  // degree and a half of a border, where the stand-in formula may lean either way.
  for (const double radius : {4000.0, 20000.0, 32767.0}) {
    for (int step = 0; step < 3600; step++) {
      const double degrees = step / 10.0;  // 0 right, counter-clockwise, y up
      const double rad = degrees * kPi / 180.0;
      const i32 x = i32(std::lround(radius * std::cos(rad))), y = i32(std::lround(-radius * std::sin(rad)));
      const double angle = std::fmod(std::atan2(-double(y), double(x)) * 180.0 / kPi + 360.0, 360.0);
      const double from_border = std::fmod(angle + 22.5, 45.0);
      if (from_border < 1.5 || from_border > 43.5) continue;
      // Octants counter-clockwise from right.
      static const u8 kByOctant[8] = {kStickRight, kStickUp | kStickRight,  kStickUp,   kStickLeft | kStickUp,
                                      kStickLeft,  kStickDown | kStickLeft, kStickDown, kStickRight | kStickDown};
      const u8 want = kByOctant[int(std::fmod(angle + 22.5, 360.0) / 45.0) % 8];
      ASSERT_EQ(input_stick_direction(x, y, 3277), want) << "at " << degrees << " degrees, r " << radius;
    }
  }
}

TEST_F(Pads, StickAndTriggerEventsFromAGamepad) {
  const SDL_JoystickID id = attach("sticks");
  pump();
  PadSlot *slot = input_pad_slot_find(id);
  ASSERT_NE(slot, nullptr);
  axis(id, 0, 20000);
  EXPECT_EQ(slot->stick_dir, kStickRight);
  axis(id, 1, -20000);
  EXPECT_EQ(slot->stick_dir, kStickUp | kStickRight);
  axis(id, 0, 0);
  EXPECT_EQ(slot->stick_dir, kStickUp);
  axis(id, 1, 100);
  EXPECT_EQ(slot->stick_dir, 0);
  axis(id, 2, 30000);  // the right stick does nothing
  EXPECT_EQ(slot->stick_dir, 0);

  // The trigger's hysteresis on the slot, then one press through SDL's trigger axis.
  struct Step {
    i16 value;
    bool held;
  } steps[] = {{0, false}, {14000, false}, {16000, true}, {13000, true}, {12000, true}, {11999, false},
               {15999, false}, {32767, true}, {0, false}};
  for (const Step &s : steps) {
    input_pad_axis(slot, 5, s.value);
    EXPECT_EQ((slot->held >> kPadButtonRightTrigger) & 1, u32(s.held)) << s.value;
  }
  axis(id, 4, 32767);
  EXPECT_TRUE(slot->held >> kPadButtonLeftTrigger & 1);
  axis(id, 4, -32768);  // at rest
  EXPECT_FALSE(slot->held >> kPadButtonLeftTrigger & 1);
}

// Back+Start bound to Turbo (which follows the button) and Start alone to player 1's Start.
TEST_F(Pads, ACombinationKeepsItsCommandWhicheverButtonGoesFirst) {
  read_config("[GamepadMap]\nTurbo = Back+Start\n");
  const SDL_JoystickID id = attach("combo");
  pump();
  for (const bool back_first : {true, false}) {
    SCOPED_TRACE(back_first ? "Back released first" : "Start released first");
    button(id, kBack, true);
    EXPECT_EQ(g_gamepad_pad_two, 0x004u) << "Back alone is Select";
    button(id, kStart, true);
    EXPECT_EQ(g_host_commands.turbo, 1);
    EXPECT_EQ(g_gamepad_pad_two & 0x008, 0u) << "the combination, not Start";
    button(id, back_first ? kBack : kStart, false);
    EXPECT_EQ(g_host_commands.turbo, back_first ? 1 : 0);
    button(id, back_first ? kStart : kBack, false);
    EXPECT_EQ(g_host_commands.turbo, 0);
    EXPECT_EQ(g_gamepad_pad_two, 0u);
  }
  // While an overlay runs, commands other than pad buttons are dropped.
  g_host_overlay_open = 1;
  button(id, kBack, true);
  button(id, kStart, true);
  EXPECT_EQ(g_host_commands.turbo, 0);
  EXPECT_EQ(g_gamepad_pad_two, 0x004u);
}

TEST_F(Pads, GestureTexts) {
  struct Case {
    const char *text;
    int result;
    u16 buttons;
    u32 clicks;
  } cases[] = {
      {"select+r3", 2, 0x4, 1u << 8},
      {"back+l3", 2, 0x4, 1u << 7},
      {"  l +  r  ", 2, 0xC00, 0},
      {"start", 1, 0x8, 0},
      {"b+y+up+down+left+right+a+x", 8, 0x3F3, 0},
      {"select+r3 extra words+start", 3, 0xC, 1u << 8},
      {"select+turbo", -1, 0x4, 0},
      {"selectselectselectselectselect+r", -1, 0x800, 0},
  };
  for (const Case &c : cases) {
    PadGesture g = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_gesture_parse(c.text, &g, "rewind", "RewindGesture"), c.result) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.buttons, c.buttons) << c.text;
    EXPECT_EQ(g.stick_clicks, c.clicks) << c.text;
    EXPECT_EQ(err.empty(), c.result >= 0) << c.text << ": " << err;
  }
  PadGesture g = {};
  testing::internal::CaptureStderr();
  input_gesture_parse("selectselectselectselectselect+r", &g, "rewind", "RewindGesture");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[rewind] unknown button \"selectselectselectselectselect\" in [Controller] RewindGesture\n");

  // A text past any line's length is read whole: what its first 63 characters would name (Select
  // held with Start) is not taken for what it names, which is no gesture.
  std::string longer = "Start";
  while (longer.size() + strlen("+Select") <= 63) longer += "+Select";
  longer += std::string(63 - longer.size(), ' ') + "+Turbo";
  std::string lowered = longer;
  for (char &c : lowered) c = char(tolower(static_cast<unsigned char>(c)));

  struct Configured {
    const char *text;
    std::string err;
    bool enabled;
    u16 buttons;
    u32 clicks;
  } configured[] = {
      {"", "", true, 0x4, 1u << 8},
      {"Start+A", "", true, 0x108, 0},
      {"NONE", "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n", false, 0, 0},
      {"Start", "[rewind] \"start\" is not a usable gesture; using Select+R3\n", true, 0x4, 1u << 8},
      {"Start+Turbo",
       "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n"
       "[rewind] \"start+turbo\" is not a usable gesture; using Select+R3\n",
       true, 0x4, 1u << 8},
      {longer.c_str(),
       "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n"
       "[rewind] \"" + lowered + "\" is not a usable gesture; using Select+R3\n",
       true, 0x4, 1u << 8},
  };
  for (const Configured &c : configured) {
    testing::internal::CaptureStderr();
    input_gesture_configure(&g, c.text, "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
    EXPECT_EQ(g.enabled, c.enabled) << c.text;
    EXPECT_EQ(g.buttons, c.buttons) << c.text;
    EXPECT_EQ(g.stick_clicks, c.clicks) << c.text;
  }

  // Firing: once per hold, again after the combination was let go.
  input_gesture_configure(&g, "", "Select+R3", "rewind", "RewindGesture");
  EXPECT_FALSE(input_gesture_fires(&g, 0x4, 0));
  EXPECT_TRUE(input_gesture_fires(&g, 0x4 | 0x100, 1u << 8));
  EXPECT_FALSE(input_gesture_fires(&g, 0x4, 1u << 8));
  EXPECT_FALSE(input_gesture_fires(&g, 0x4, 0));
  EXPECT_TRUE(input_gesture_fires(&g, 0x4, 1u << 8));
  input_gesture_configure(&g, "none", "Select+R3", "rewind", "RewindGesture");
  EXPECT_FALSE(input_gesture_fires(&g, 0xFFF, 0xFFFF));
}

}  // namespace
