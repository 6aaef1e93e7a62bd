// The player cards' shared state: the gamepads the front end lists and the player tab shown.
#include "launcher/lib_page_bodies.h"

LauncherGamepad g_launcher_gamepads[kLauncherGamepadMax];
int g_launcher_gamepad_count;
i32 g_launcher_selected_player;
