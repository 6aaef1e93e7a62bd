// The console a windowed program was started from, and the requests to end the program that
// reach it from outside its own window: Ctrl+C, Ctrl+Break and closing in that console, and the
// end of the user's session. Windows only; on POSIX the standard streams are always the
// terminal's or the caller's, and signals belong to the host's own handling.
#pragma once

// Windows: a windowed (GUI-subsystem) program starts without a console. When the program that
// started it has one, attaches to it and points stdout and stderr at it where they have no
// usable handle; a stream the caller redirected to a file or a pipe stays as it is. Call it
// first thing, before the streams are written or buffered. True when a stream now goes to the
// console. Nothing on POSIX (false).
bool plat_console_attach();

// Whether what the program writes on stderr reaches anyone: a console, a file or a pipe. False
// on Windows for a windowed program started without a console and without its streams handed
// over (a double-click, a file association), once plat_console_attach had its chance; always
// true on POSIX.
bool plat_stderr_reaches_someone();

enum PlatEndKind : int {
  kPlatEndInterrupt = 1,     // Ctrl+C or Ctrl+Break in the console
  kPlatEndConsoleClose = 2,  // the console closes: the system ends the process a few seconds later
  kPlatEndSession = 3,       // the user logs off or the system shuts down
};

struct PlatEndHooks {
  // Asks the program to quit the normal way. Runs on the main thread, from its event pump.
  void (*request)(int kind);
  // The session ends now, and the system ends the process as soon as this returns: it writes
  // what the normal shutdown writes. Runs on the main thread, from its event pump.
  void (*save_now)(int kind);
};

// Installs the watchers once the program shows its window (`native_window`, the system's handle
// of it), on the main thread, whose event pump then hears them; later calls only replace the
// hooks. Without a native window (a headless video driver) nothing is installed, and the system
// treats the program as it treats any other. A closing console holds the process until
// plat_end_release() or until the time the system allows has nearly passed.
void plat_end_watch(const PlatEndHooks *hooks, void *native_window);
// The normal shutdown has written everything: a closing console may take the process now.
void plat_end_release();
