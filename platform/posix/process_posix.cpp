// POSIX processes: posix_spawn with an argument vector, getrusage for the CPU time; narrow
// text is UTF-8 here, and the window system raises windows without our help.
#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

bool plat_process_spawn(const char *exe, const char *command_line, const char *const *argv,
                        unsigned long *error_code) {
  (void)command_line;
  if (error_code) *error_code = 0;
  if (!exe || !*exe || !argv || !argv[0]) {
    if (error_code) *error_code = EINVAL;
    return false;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    if (error_code) *error_code = static_cast<unsigned long>(rc);
    return false;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Only the standard streams go to the new process, as with Windows' no-inheritance start.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  rc = posix_spawn(&pid, exe, &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error_code) *error_code = static_cast<unsigned long>(rc);
    return false;
  }
  return true;
}

double plat_process_cpu_seconds() {
  rusage use{};
  if (getrusage(RUSAGE_SELF, &use) != 0) return -1.0;
  return double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec) +
         (double(use.ru_utime.tv_usec) + double(use.ru_stime.tv_usec)) / 1e6;
}

unsigned plat_process_code_page() { return 65001u; }

void plat_window_raise(void *native_handle) { (void)native_handle; }

long plat_process_id() { return long(getpid()); }
