// The host main: owns the process from the title's `main` to the exit code. Start-up (descriptor,
// crash hooks, command line, config.ini, catalog, mods, ROM choice, SDL, window, renderer, guest
// lock, audio, saves), the frame loop, and the shutdown that writes reports, saves and settings,
// releases everything and, when asked, starts the program again.
#pragma once

#include "platform/platform.h"

struct TitleDescriptor;

// The exit status of a run whose battery save could not be written as it ended.
constexpr int kHostExitBatteryNotSaved = 4;

// 0 normal end, 1 a start-up failure, 2 a bad descriptor or command line, 3 an input script's
// "until" timed out, kHostExitBatteryNotSaved the battery save failed at the end.
int drovane_desktop_main(const TitleDescriptor *descriptor, int argc, char **argv);

// A quit signal during play: the battery save is written, then the process ends by the signal;
// when the save cannot be written it ends with kHostExitBatteryNotSaved and its report instead.
[[noreturn]] void host_end_by_quit_signal();

// Points the hotkey commands at the host's services (slots, reset, scale, volume, screenshots...).
void host_install_command_hooks();

// The in-game launcher's restart request, carried out after shutdown.
struct HostRestartRequest {
  bool requested;
  bool with_resume_state;
  char rom_path[kPlatPathMax];
  char resume_state_path[kPlatPathMax];
};
extern HostRestartRequest g_host_restart;

// What the running session settled at start-up, for the in-game launcher: the ROM's path, the
// config.ini path (null: the working directory's), the mods' state.toml (null: no mods), the
// launcher window's title. Texts stay valid for the process.
struct HostSession {
  const char *rom_path;
  const char *config_path;
  const char *mods_state_path;
  const char *launcher_title;
};
HostSession host_session();
