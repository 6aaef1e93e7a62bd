#include "runtime/coverage.h"

#include "runtime/base/cpu65.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"

void coverage_write_execution_share(FILE *out) {
  u64 insns = cpu65_total_instructions();
  u64 interp = cpu65_total_cycles();
  u64 cpu = g_cpu.cpu_cycles;
  // Ten-thousandths of a percent, rounded, capped at 100.
  u64 share = 0;
  if (cpu) {
    double pct = double(interp) * 100.0 / double(cpu);
    if (pct > 100.0) pct = 100.0;
    share = u64(pct * 10000.0 + 0.5);
  }
  u64 rest = cpu ? 1000000 - share : 0;
  fprintf(out,
          "  \"execution_share\": {\"frame\": %u, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": "
          "%llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %llu.%04llu, \"aot_cycle_pct\": %llu.%04llu},\n",
          unsigned(g_frame_counter), (unsigned long long)insns, (unsigned long long)interp, (unsigned long long)cpu,
          (unsigned long long)g_cpu.master_cycles, (unsigned long long)(share / 10000),
          (unsigned long long)(share % 10000), (unsigned long long)(rest / 10000), (unsigned long long)(rest % 10000));
}
