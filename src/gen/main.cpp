// The program's entry: the title's descriptor goes to the host, whose result is the exit code.
// On Windows the program is a windowed one: it attaches to the console it was started from (if
// any) before anything is written, and takes its arguments in UTF-16 (wmain) so that every
// name arrives whole, then hands them to the host in UTF-8 like every other text.
#include "host/host_main.h"
#include "platform/platform.h"
#include "platform/session.h"
#include "src/gen/title.h"

#ifdef _WIN32
int wmain(int argc, wchar_t **wargv) {
  plat_console_attach();
  char **argv = plat_utf8_argv(argc, wargv);
  if (!argv) return 1;
  return drovane_desktop_main(&g_title_descriptor, argc, argv);
}
#else
int main(int argc, char **argv) { return drovane_desktop_main(&g_title_descriptor, argc, argv); }
#endif
