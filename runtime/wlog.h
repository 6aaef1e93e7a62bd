// The write log: the address log of writes into a watched 16-bit range (CPU writes through the
// bus, DMA and WRAM-port writes through the machine's work-RAM hook) with its halt rule, and the
// per-call log of the writes one named compiled body or interpreter slice makes.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

// Run before the halt exit with 512 entries and stderr; the coverage capture's start-up stores
// the interpreter's recent-step dumper here.
extern void (*g_post_mortem_dump)(int entries, FILE *out);

void wlog_addr_configure();
void wlog_addr_record(u8 bank, u16 address, u16 value, u8 width, const char *tag);
void wlog_addr_on_wram_write(u32 offset, u8 value, const char *tag);

void wlog_call_open();
bool wlog_call_can_arm();
void wlog_call_begin(const char *name);
void wlog_call_record_write(u8 bank, u16 address, u16 value, u8 width);
void wlog_call_end();

// Fills the bus taps, the start-up's work-RAM hook and the call stack's arming link. A static
// initialiser runs it; tests run it again after clearing those links.
void wlog_install_links();

// Closes both logs and forgets their state and switches. Tests only.
void wlog_reset_for_tests();
