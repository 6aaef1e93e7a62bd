/*
 * Keeps two independent logs of memory writes, each switched on by environment variables. The
 * address log records writes inside an address range, up to a cap, and can end the process when a
 * chosen byte reaches a minimum value. The call log follows one compiled body at a time: the call
 * stack arms it through should_arm, the bus feeds it writes, and wlog_call_end closes the entry.
 * wlog_install_links connects both to the bus, start-up and the call stack.
 */
#include "runtime/wlog.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/recomp_stack.h"
#include "runtime/startup.h"
#include "snes/bus.h"

void (*g_post_mortem_dump)(int entries, FILE *out);

namespace {

constexpr int kDefaultRecordCap = 2000000;
constexpr int kDefaultCallCap = 3;
constexpr const char *kDefaultPrefix = "vram_payload_handler_M";

EnvSwitch s_addr{"DROVANE_WLOG_ADDR"};
EnvSwitch s_addr_cap{"DROVANE_WLOG_ADDR_CAP"};
EnvSwitch s_addr_state{"DROVANE_WLOG_STATE"};
EnvSwitch s_addr_halt{"DROVANE_WLOG_ADDR_HALT"};
EnvSwitch s_call_path{"DROVANE_WLOG"};
EnvSwitch s_call_cap{"DROVANE_WLOG_MAXCALLS"};
EnvSwitch s_call_prefix{"DROVANE_WLOG_FUNC_PREFIX"};

struct AddrLog {
  FILE *file;
  u16 low = 0xFFFF, high = 0;
  int count;
  int cap = kDefaultRecordCap;
  bool snapshot;
  int halt_offset = -1;
  u32 halt_min;
};
AddrLog s_a;

struct CallLog {
  bool opened;
  FILE *file;
  int cap = kDefaultCallCap;
  int completed;
  bool active;
  bool header_written;
  u16 a, x, y;
  u8 m, xf, db, pb;
  char name[80];
};
CallLog s_c;

const char *func_name() { return g_current_func_name ? g_current_func_name : "?"; }

// Work-RAM offset a write lands on for the halt rule; -1 when it lands elsewhere.
i32 halt_offset_of(u8 bank, u16 address) {
  if (bank == 0x7E) return address;
  if (bank == 0x7F) return i32(address) + 0x10000;
  if (((bank & 0x7F) <= 0x3F) && address < 0x2000) return address;
  return -1;
}

void write_snapshot(FILE *f) {
  const CpuState &c = g_cpu;
  const u16 d = c.d;
  // Offsets are taken from D in bank 0 and wrap at 16 bits. p34 joins the byte at 36 with the word
  // at 34, so bytes 00 80 01 print as 018000.
  auto b = [d](u16 off) { return unsigned(bus_peek8(0, u16(d + off))); };
  auto w = [d](u16 off) { return unsigned(bus_peek16(0, u16(d + off))); };
  fprintf(f,
          " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
          "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
          c.a, c.x, c.y, c.s, c.d, c.db, unsigned(c.m & 1), unsigned(c.xf & 1), g_interp_pc & 0xFFFFFF, b(0x36),
          w(0x34), w(0x38), w(0x3C), w(0x3E), b(0x42), b(0x46), b(0x4A), b(0x4E), b(0x52), b(0x53), w(0x54), b(0x56),
          b(0x57));
}

// Runs only for writes the address log has just recorded, so the halt can't fire outside the range
// or past the cap.
void check_halt(u8 bank, u16 address, u16 value, u8 width) {
  if (s_a.halt_offset < 0) return;
  const i32 off = halt_offset_of(bank, address);
  if (off < 0) return;
  u32 byte;
  // A 16-bit write also covers the next offset with its high byte: with the halt at 101, writing
  // 9012 to 7E:0100 tests 90 hex.
  if (off == s_a.halt_offset) byte = value & 0xFF;
  else if (width == 2 && off + 1 == s_a.halt_offset) byte = u32(value >> 8) & 0xFF;
  else return;
  if (byte < s_a.halt_min) return;
  fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
          unsigned(byte), long(s_a.halt_offset), int(g_frame_counter), func_name(), g_interp_pc & 0xFFFFFF);
  if (g_post_mortem_dump) g_post_mortem_dump(512, stderr);
  fflush(nullptr);
  exit(42);
}

// More than a question: when it returns true it has already armed the log and captured the
// registers through wlog_call_begin. While one call is armed it refuses others, so a matching body
// called from inside stays part of the outer call.
bool should_arm(const char *name) {
  if (g_wlog_armed || !wlog_call_can_arm()) return false;
  const char *prefix = env_switch_nonempty(&s_call_prefix) ? env_switch_value(&s_call_prefix) : kDefaultPrefix;
  if (strncmp(name, prefix, strlen(prefix)) != 0) return false;
  wlog_call_begin(name);
  return g_wlog_armed != 0;
}

// Fills the links during static initialisation. It only assigns function pointers, so it needs
// nothing from the other statics in this file.
[[maybe_unused]] const bool s_installed = (wlog_install_links(), true);

}  // namespace

void wlog_install_links() {
  g_bus_wlog_taps.addr_configure = wlog_addr_configure;
  g_bus_wlog_taps.addr_record = [](u8 bank, u16 address, u16 value, u8 width) {
    wlog_addr_record(bank, address, value, width, nullptr);
  };
  g_bus_wlog_taps.call_record = wlog_call_record_write;
  g_startup_links.wram_write_hook = wlog_addr_on_wram_write;
  g_recomp_stack_wlog_link.should_arm = should_arm;
  g_recomp_stack_wlog_link.call_end = wlog_call_end;
}

void wlog_addr_configure() {
  // Off is set first, so every early return leaves the log disabled.
  g_wlog_addr_state = 0;
  const char *spec = env_switch_value(&s_addr);
  if (!spec || !*spec) return;
  unsigned lo = 0, hi = 0;
  char path[512] = "";
  // The form is low:high:path with hex bounds, as in 100:1FF:out.txt, and the path takes the rest
  // of the line, colons included. Its 511 characters leave room for the terminator.
  if (sscanf(spec, "%x:%x:%511[^\n]", &lo, &hi, path) != 3 || !path[0]) return;
  FILE *f = plat_open_write(path, kPlatWriteTruncate);
  if (!f) return;
  // Unbuffered, so records already written survive a crash.
  setvbuf(f, nullptr, _IONBF, 0);
  s_a.file = f;
  s_a.low = u16(lo);
  s_a.high = u16(hi);
  s_a.count = 0;
  s_a.cap = kDefaultRecordCap;
  if (const char *cap = env_switch_value(&s_addr_cap)) {
    char *end = nullptr;
    const long v = strtol(cap, &end, 0);
    if (end != cap) s_a.cap = int(v);
  }
  s_a.snapshot = env_switch_set(&s_addr_state);
  s_a.halt_offset = -1;
  if (const char *halt = env_switch_value(&s_addr_halt)) {
    unsigned address = 0, min = 0;
    if (sscanf(halt, "%x:%x", &address, &min) == 2) {
      s_a.halt_offset = int(address);
      s_a.halt_min = min;
    }
  }
  g_wlog_addr_state = 1;
}

void wlog_addr_record(u8 bank, u16 address, u16 value, u8 width, const char *tag) {
  // The bank isn't compared: 7E:0100 and 7F:0100 both fall in a range of 100 to 1FF.
  if (!s_a.file || address < s_a.low || address > s_a.high) return;
  if (s_a.count >= s_a.cap) return;
  s_a.count++;
  FILE *f = s_a.file;
  const unsigned shown = width == 2 ? value : (value & 0xFF);
  fprintf(f, "f%-6d %02X:%04X=%0*X w%d %s%s%s", int(g_frame_counter), bank, address, int(width) * 2, shown, int(width),
          func_name(), tag ? " via=" : "", tag ? tag : "");
  if (s_a.snapshot) write_snapshot(f);
  fputc('\n', f);
  check_halt(bank, address, value, width);
}

void wlog_addr_on_wram_write(u32 offset, u8 value, const char *tag) {
  if (!s_a.file) return;
  wlog_addr_record(offset > 0xFFFF ? 0x7F : 0x7E, u16(offset), value, 1, tag);
}

void wlog_call_open() {
  if (s_c.opened) return;
  // Marked before the attempt, so a path that can't be opened is not tried again.
  s_c.opened = true;
  if (const char *path = env_switch_value(&s_call_path); path && *path) s_c.file = plat_open_write(path, kPlatWriteTruncate);
  if (const char *cap = env_switch_value(&s_call_cap)) s_c.cap = atoi(cap);
}

bool wlog_call_can_arm() {
  wlog_call_open();
  return s_c.file && s_c.completed < s_c.cap;
}

void wlog_call_begin(const char *name) {
  if (s_c.completed >= s_c.cap) {
    s_c.active = false;
    g_wlog_armed = 0;
    return;
  }
  // Kept for the header, which waits for the first write, when the registers may have changed.
  s_c.a = g_cpu.a;
  s_c.x = g_cpu.x;
  s_c.y = g_cpu.y;
  s_c.m = g_cpu.m & 1;
  s_c.xf = g_cpu.xf & 1;
  s_c.db = g_cpu.db;
  s_c.pb = g_cpu.pb;
  snprintf(s_c.name, sizeof s_c.name, "%s", name ? name : "");
  s_c.header_written = false;
  s_c.active = true;
  g_wlog_armed = 1;
}

void wlog_call_record_write(u8 bank, u16 address, u16 value, u8 width) {
  if (!g_wlog_armed || !s_c.file) return;
  FILE *f = s_c.file;
  if (!s_c.header_written) {
    fprintf(f, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", s_c.completed, s_c.name, s_c.a, s_c.x,
            s_c.y, s_c.m, s_c.xf, s_c.db, s_c.pb);
    s_c.header_written = true;
  }
  fprintf(f, "%02X:%04X=%0*X w%d\n", bank, address, int(width) * 2, width == 2 ? unsigned(value) : unsigned(value & 0xFF),
          int(width));
}

void wlog_call_end() {
  if (!s_c.active) return;
  s_c.active = false;
  g_wlog_armed = 0;
  // A call that wrote nothing leaves no trace in the file and doesn't count against the cap.
  if (!s_c.header_written) return;
  fprintf(s_c.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", s_c.completed, g_cpu.a, g_cpu.x, g_cpu.y,
          g_cpu.m & 1, g_cpu.xf & 1, g_cpu.db);
  // Counted after the EXIT line so that CALL and EXIT carry the same number.
  s_c.completed++;
  fflush(s_c.file);
}

void wlog_reset_for_tests() {
  if (s_a.file) fclose(s_a.file);
  if (s_c.file) fclose(s_c.file);
  s_a = AddrLog{};
  s_c = CallLog{};
  g_wlog_armed = 0;
  // Neither the 0 nor the 1 that wlog_addr_configure sets, so the log is marked as neither off nor
  // on.
  g_wlog_addr_state = -1;
  g_recomp_wlog_armed_depth = -1;
}
