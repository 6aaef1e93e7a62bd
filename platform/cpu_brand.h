// The processor's brand text from the extended CPUID leaves, shared by both platform layers.
#pragma once

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Empty when the processor does not report it.
inline void plat_cpu_brand_text(char out[49]) {
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return;
  unsigned regs[12];
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  memcpy(out, regs, 48);
  out[48] = 0;
#endif
}
