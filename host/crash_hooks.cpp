#include "host/crash_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crash.h"
#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "services/host_log.h"
#include "services/post_mortem.h"

namespace {

void print_state(FILE *out) {
  CpuState c;
  cpu_state_current(&c);  // the running slice's registers, not the ones it started with
  fprintf(out, "  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", c.a, c.x,
          c.y, c.s, c.d, c.db, c.pb, c.p, c.m, c.xf, c.e);
  if (g_post_mortem_runtime.recomp_stack_print) g_post_mortem_runtime.recomp_stack_print();
}

const char *current_func() {
  const char *name = post_mortem_current_func();
  return name ? name : "(unknown)";
}

}  // namespace

void host_crash_hooks_install(const char *window_title) {
  host_fatal_error_set_title(window_title);
  static bool installed;
  if (installed) return;  // one exit hook, one report
  installed = true;
  plat_crash_install(host_crash_signal_handler, host_crash_seh_filter);
  atexit(host_crash_exit_hook);
  plat_crash_quiet_system_dialogs();
  host_log_set_fatal_error(host_fatal_error);
}

// No address-sanitizer instrumentation here: before a call that does not return it reads /proc
// through stdio, which allocates, and the allocator may be locked by the fault.
__attribute__((no_sanitize("address"))) void host_crash_signal_handler(int signal_number) {
  if (post_mortem_active_on_this_thread()) plat_terminate_now(128 + signal_number);
  fprintf(stderr, "\n*** CRASH (signal %d) in recomp func: %s ***\n", signal_number, current_func());
  print_state(stderr);
  fflush(stderr);
  post_mortem("signal", nullptr);
  plat_terminate_now(128 + signal_number);
}

__attribute__((no_sanitize("address"))) int host_crash_seh_filter(const PlatCrashInfo *info) {
  // A fault while this thread writes the report must not start the report again.
  if (post_mortem_active_on_this_thread()) plat_terminate_now(plat_crash_exit_code(info));
  fprintf(stderr, "\n*** SEH CRASH code=0x%08lX at 0x%llx, last recomp func: %s ***\n",
          (unsigned long)(info ? info->code : 0), (unsigned long long)(info ? info->address : 0), current_func());
  if (info && info->access_known) {
    const char *kind = info->access == 0 ? "read" : info->access == 1 ? "write" : "execute";
    fprintf(stderr, "    access violation: %s at 0x%llx\n", kind, (unsigned long long)info->fault_address);
  }
  print_state(stderr);
  fflush(stderr);
  post_mortem("seh", info);
  return 1;
}

void host_crash_exit_hook() { post_mortem("atexit", nullptr); }
