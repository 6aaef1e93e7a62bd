// Input scripts: the reader that turns each command line into an entry, the per-frame step that
// counts delays and frames down and acts, and the forced pokes.
#include "host/script.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/frame_loop.h"
#include "host/keymap.h"
#include "host/text.h"
#include "host/video.h"
#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "services/dumps.h"
#include "services/savestate.h"
#include "services/state_browser.h"

namespace {

constexpr u32 kWorkRamBytes = 0x20000;
constexpr size_t kLineMax = 255;
constexpr size_t kCommandMax = 63;
constexpr size_t kHexMax = 255;
constexpr int kPokeMax = int(kHexMax / 2);
constexpr size_t kDumpNameMax = 63;
constexpr size_t kButtonNameMax = 31;
constexpr i32 kUntilTimeout = 36000;
constexpr int kEntriesFirst = 64;
constexpr int kForcedFirst = 8;
constexpr int kSlots = 16;

enum ScriptKind : u8 {
  kPress,
  kTurbo,
  kRendererToggle,
  kQuit,
  kDump,
  kUntil,
  kReset,
  kPoke,
  kForcePoke,
  kLoadState,
};

struct ScriptEntry {
  ScriptKind kind;
  u32 pad_bits;
  i32 frames;   // frames the entry acts (press and the pokes); 1 for the others
  i32 delay;    // frames waited before it starts
  u32 address;  // work-RAM offset
  i32 size;
  u8 bytes[kPokeMax];
  u8 width;     // until: 1 or 2 bytes
  bool not_equal;
  u16 value;
  i32 timeout;
  i32 waited;
  bool turbo_on;
  u8 slot;
  char dump_name[kDumpNameMax + 1];
};

struct ForcedPoke {
  u32 address;
  i32 size;
  u8 bytes[kPokeMax];
};

enum Phase : u8 { kWaiting, kActive };

struct Script {
  bool loaded;
  ScriptEntry *entries;
  int count;
  int capacity;
  int index;
  Phase phase;
  i32 countdown;
  bool stopped;
  bool timed_out;
  u8 players;
  char failure[320];  // why a script failed to load; empty otherwise
  // The forced pokes outlive the script that made them: they hold until the process ends.
  ForcedPoke *forced;
  int forced_count;
  int forced_capacity;
};
Script g_script;

EnvSwitch s_dump_dir{"DROVANE_DUMP_DIR"};

u8 *work_ram() { return g_cpu.wram ? g_cpu.wram : g_ram; }

bool is_button_separator(char c) { return c == '+' || c == ',' || c == '|'; }

bool is_input(ScriptKind kind) {
  return kind == kPress || kind == kReset || kind == kPoke || kind == kForcePoke || kind == kLoadState;
}

// ---- Reading ---------------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number of at most eight digits, "0x" allowed in front.
bool parse_hex(const char *text, u32 *out) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const size_t n = strlen(text);
  if (n == 0 || n > 8) return false;
  u32 v = 0;
  for (size_t i = 0; i < n; i++) {
    const int d = hex_digit(text[i]);
    if (d < 0) return false;
    v = v << 4 | u32(d);
  }
  *out = v;
  return true;
}

// A decimal number with an optional sign that fits 32 bits.
bool parse_decimal(const char *text, i32 *out) {
  if (!*text) return false;
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = i32(v);
  return true;
}

// Pairs of hex digits to bytes; false for an odd length, no bytes or a stray character.
bool parse_bytes(const char *text, ScriptEntry *e) {
  const size_t n = strlen(text);
  if (n == 0 || n % 2 || n > kHexMax) return false;
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    e->bytes[i / 2] = u8(hi << 4 | lo);
  }
  e->size = i32(n / 2);
  return true;
}

// One button name with its optional player prefix; 0 (after a line) when it names none.
u32 button_bits(const char *name, bool *ok) {
  static const char *const kNames[12] = {"b", "y", "select", "start", "up", "down",
                                         "left", "right", "a", "x", "l", "r"};
  int shift = 0;
  const char *bare = name;
  if (strncmp(name, "p1:", 3) == 0) {
    bare = name + 3;
  } else if (strncmp(name, "p2:", 3) == 0) {
    bare = name + 3;
    shift = 12;
  }
  for (int bit = 0; bit < 12; bit++)
    if (strcmp(bare, kNames[bit]) == 0) return 1u << (bit + shift);
  fprintf(stderr, "script: unknown button '%s'\n", name);
  *ok = false;
  return 0;
}

// The pad bits of a button list; `ok` goes false when any part of it names no button.
u32 parse_buttons(const char *text, bool *ok) {
  *ok = true;
  if (!text) return 0;
  if (!strpbrk(text, "+,|")) return button_bits(text, ok);
  u32 bits = 0;
  const char *part = text;
  for (;;) {
    const char *end = part;
    while (*end && !is_button_separator(*end)) end++;
    const size_t n = size_t(end - part);
    if (n == 0 && !*end && part != text) break;  // a separator at the very end
    if (n == 0 || n > kButtonNameMax) {
      fprintf(stderr, "script: bad button list '%s'\n", text);
      *ok = false;
      return 0;
    }
    char name[kButtonNameMax + 1];
    memcpy(name, part, n);
    name[n] = 0;
    bits |= button_bits(name, ok);
    if (!*end) break;
    part = end + 1;
  }
  return bits;
}


bool grow_entries(Script &s) {
  if (s.count < s.capacity) return true;
  const int capacity = s.capacity ? s.capacity * 2 : kEntriesFirst;
  void *block = realloc(s.entries, size_t(capacity) * sizeof(ScriptEntry));
  if (!block) return false;
  s.entries = static_cast<ScriptEntry *>(block);
  s.capacity = capacity;
  return true;
}

bool reserve_forced(Script &s, int wanted) {
  if (wanted <= s.forced_capacity) return true;
  int capacity = s.forced_capacity ? s.forced_capacity : kForcedFirst;
  while (capacity < wanted) capacity *= 2;
  void *block = realloc(s.forced, size_t(capacity) * sizeof(ForcedPoke));
  if (!block) return false;
  s.forced = static_cast<ForcedPoke *>(block);
  s.forced_capacity = capacity;
  return true;
}

// A malformed line that makes the whole script fail: the run ends at the first step.
void fail(Script &s, int line_no, const char *why) {
  if (!s.failure[0]) snprintf(s.failure, sizeof s.failure, "script failed to load: line %d: %s", line_no, why);
  s.stopped = true;
  s.timed_out = true;
}

struct Line {
  char shown[kLineMax + 1];  // the line as written, for messages
  char *word[6];
  int words;
  int number;
};

// Any malformed line fails the script, whatever its command: a run that silently skipped it
// would test something other than what was written.
bool bad_line(Script &s, const Line &l) {
  fprintf(stderr, "script: bad %s line: %s\n", l.word[0], l.shown);
  char why[96];
  snprintf(why, sizeof why, "bad %.63s line", l.word[0]);
  fail(s, l.number, why);
  return false;
}

// Fills `e` from one line; false when the line makes no entry (it has been reported then).
bool parse_entry(Script &s, Line &l, ScriptEntry *e) {
  const char *cmd = l.word[0];
  const char *arg = l.words > 1 ? l.word[1] : "";
  *e = ScriptEntry{};
  e->frames = 1;

  if (strcmp(cmd, "press") == 0) {
    if (l.words < 2) return bad_line(s, l);
    if (l.words > 2 && !parse_decimal(l.word[2], &e->frames)) return bad_line(s, l);
    bool named = true;
    e->kind = kPress;
    e->pad_bits = parse_buttons(arg, &named);
    if (!named) return bad_line(s, l);
    if (e->pad_bits & 0xFFF) s.players |= 1;
    if (e->pad_bits & 0xFFF000) s.players |= 2;
    return true;
  }
  if (strcmp(cmd, "turbo") == 0) {
    if (strcmp(arg, "on") != 0 && strcmp(arg, "off") != 0) {
      fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", l.shown);
      fail(s, l.number, "expected 'turbo on' or 'turbo off'");
      return false;
    }
    e->kind = kTurbo;
    e->turbo_on = strcmp(arg, "on") == 0;
    return true;
  }
  if (strcmp(cmd, "renderer") == 0) {
    if (strcmp(arg, "toggle") != 0) {
      fprintf(stderr, "script: expected 'renderer toggle': %s\n", l.shown);
      fail(s, l.number, "expected 'renderer toggle'");
      return false;
    }
    e->kind = kRendererToggle;
    return true;
  }
  if (strcmp(cmd, "loadstate") == 0) {
    i32 slot = 0;
    if (l.words > 1 && !parse_decimal(arg, &slot)) return bad_line(s, l);
    e->kind = kLoadState;
    e->slot = u8((slot % kSlots + kSlots) % kSlots);
    return true;
  }
  if (strcmp(cmd, "reset") == 0) {
    e->kind = kReset;
    return true;
  }
  if (strcmp(cmd, "quit") == 0) {
    e->kind = kQuit;
    return true;
  }
  const bool forced = strcmp(cmd, "forcepoke") == 0, lasting = strcmp(cmd, "pokefor") == 0;
  if (forced || lasting || strcmp(cmd, "poke") == 0) {
    // Only work RAM: an address and data that end inside its 128 KiB.
    if (l.words < (lasting ? 4 : 3) || !parse_hex(arg, &e->address) || !parse_bytes(l.word[2], e) ||
        u64(e->address) + u64(e->size) > kWorkRamBytes || (lasting && !parse_decimal(l.word[3], &e->frames)))
      return bad_line(s, l);
    e->kind = forced ? kForcePoke : kPoke;
    if (e->frames < 1) e->frames = 1;
    return true;
  }
  const bool sixteen = strcmp(cmd, "until16") == 0;
  if (sixteen || strcmp(cmd, "until") == 0) {
    e->kind = kUntil;
    e->width = sixteen ? 2 : 1;
    e->timeout = kUntilTimeout;
    u32 value = 0;
    const u32 largest = e->width == 2 ? 0xFFFF : 0xFF;
    const char *op = l.words > 2 ? l.word[2] : "";
    if (l.words < 4 || !parse_hex(arg, &e->address) || u64(e->address) + e->width > kWorkRamBytes ||
        (strcmp(op, "==") != 0 && strcmp(op, "!=") != 0) || !parse_hex(l.word[3], &value) || value > largest ||
        (l.words > 4 && !parse_decimal(l.word[4], &e->timeout)))
      return bad_line(s, l);
    e->not_equal = op[0] == '!';
    e->value = u16(value);
    return true;
  }
  if (strcmp(cmd, "dump") == 0) {
    // The name becomes file names in the dump folder, so it may name nothing else.
    if (l.words < 2 || strlen(arg) > kDumpNameMax || !state_dump_name_ok(arg)) return bad_line(s, l);
    e->kind = kDump;
    snprintf(e->dump_name, sizeof e->dump_name, "%s", arg);
    return true;
  }
  fprintf(stderr, "script: unknown command '%.*s'\n", int(kCommandMax), cmd);
  char why[96];
  snprintf(why, sizeof why, "unknown command '%.*s'", int(kCommandMax), cmd);
  fail(s, l.number, why);
  return false;
}

void clear_entries(Script &s) {
  free(s.entries);
  s.entries = nullptr;
  s.count = s.capacity = s.index = 0;
  s.phase = kWaiting;
  s.countdown = 0;
  s.loaded = s.stopped = s.timed_out = false;
  s.players = 0;
  s.failure[0] = 0;
}

// ---- Stepping --------------------------------------------------------------------------------

void next_entry(Script &s) {
  s.index++;
  s.phase = kWaiting;
  s.countdown = s.index < s.count ? s.entries[s.index].delay : 0;
}

// Control entries take no frame of their own; false while an "until" still waits.
bool run_control(Script &s, ScriptEntry &e) {
  const u32 frame = g_frame_counter;
  switch (e.kind) {
    case kUntil: {
      const u8 *ram = work_ram();
      u32 now = ram[e.address];
      if (e.width == 2) now |= u32(ram[e.address + 1]) << 8;
      if ((now == e.value) == e.not_equal) {
        if (++e.waited > e.timeout) {
          fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", frame, e.address, e.timeout);
          s.stopped = s.timed_out = true;
        }
        return false;
      }
      fprintf(stderr, "script f=%u until %05X ok after %d frames\n", frame, e.address, e.waited);
      return true;
    }
    case kDump: {
      const char *dir = env_switch_value(&s_dump_dir);
      if (!dir) dir = "";
      if (*dir) plat_make_directory(dir);
      const int rc = state_dump_write(dir, e.dump_name, g_host_frame_buffer, host_frame_buffer_pitch(),
                                      g_host_output.side_margin, g_host_output.height, frame);
      fprintf(stderr, "script f=%u dump %s %s\n", frame, e.dump_name, rc ? "partial" : "ok");
      // Writing the files takes time the frame clock should not make up.
      g_host_resync_request = 1;
      return true;
    }
    case kRendererToggle:
      host_handle_command(kCmdToggleRenderer, true);
      fprintf(stderr, "script f=%u renderer=%s\n", frame, g_host_config.NewRenderer ? "new" : "reference");
      return true;
    case kTurbo:
      g_host_commands.turbo = e.turbo_on;
      g_host_resync_request = 1;
      fprintf(stderr, "script f=%u turbo %s\n", frame, e.turbo_on ? "on" : "off");
      return true;
    case kQuit:
      fprintf(stderr, "script f=%u quit\n", frame);
      s.stopped = true;
      return true;
    default: return true;
  }
}

// One frame of an active input entry.
u32 run_input(Script &s, const ScriptEntry &e) {
  switch (e.kind) {
    case kPress: return e.pad_bits;
    case kLoadState:
      if (!state_slot(2, e.slot)) state_slot_toast(e.slot, false, false);
      host_state_replaced();
      return 0;
    case kReset: host_console_reset(); return 0;
    case kPoke: memcpy(work_ram() + e.address, e.bytes, size_t(e.size)); return 0;
    case kForcePoke: {
      // Room for every forcepoke of the script was made when it was read.
      if (!reserve_forced(s, s.forced_count + 1)) return 0;
      ForcedPoke &f = s.forced[s.forced_count++];
      f.address = e.address;
      f.size = e.size;
      memcpy(f.bytes, e.bytes, size_t(e.size));
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

u32 script_parse_buttons(const char *text) {
  bool ok;
  return parse_buttons(text, &ok);
}

bool script_load_file(const char *path) {
  Script &s = g_script;
  clear_entries(s);
  PlatReadError why = kPlatReadMissing;
  char *text = path ? text_read_whole_file(path, nullptr, &why) : nullptr;
  if (!text) {
    fprintf(stderr, "script: cannot open '%s'\n", path ? path : "");
    // The run was asked for with this script: without it, it ends at its first step as a script
    // that fails to load does.
    snprintf(s.failure, sizeof s.failure, "script failed to load: cannot open '%s' (%s)", path ? path : "",
             plat_read_error_text(why));
    s.stopped = s.timed_out = true;
    return false;
  }
  s.loaded = true;
  i32 delay = 0;
  int forcepokes = 0;
  char *cursor = text;
  Line l;
  l.number = 0;
  while (char *raw = text_next_line(&cursor)) {
    l.number++;
    if (!*raw) continue;
    if (strlen(raw) > kLineMax) {
      fprintf(stderr, "script: line %d is longer than %d characters\n", l.number, int(kLineMax));
      fail(s, l.number, "longer than 255 characters");
      continue;
    }
    snprintf(l.shown, sizeof l.shown, "%s", raw);
    l.words = 0;
    char *words = raw;
    while (l.words < 6 && words && *words) l.word[l.words++] = text_next_word(&words);

    if (strcmp(l.word[0], "wait") == 0) {
      i32 frames = 0;
      if (l.words < 2 || !parse_decimal(l.word[1], &frames)) {
        bad_line(s, l);
        continue;
      }
      const i64 sum = i64(delay) + frames;
      delay = i32(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
      continue;
    }
    ScriptEntry e;
    if (!parse_entry(s, l, &e)) continue;
    if (!grow_entries(s)) {
      fprintf(stderr, "script: out of memory at line %d\n", l.number);
      break;
    }
    e.delay = delay;
    delay = 0;
    if (e.kind == kForcePoke) forcepokes++;
    s.entries[s.count++] = e;
  }
  free(text);
  // The step appends forced pokes without allocating.
  if (!reserve_forced(s, s.forced_count + forcepokes)) fprintf(stderr, "script: out of memory for the forced pokes\n");
  s.index = 0;
  s.phase = kWaiting;
  s.countdown = s.count ? s.entries[0].delay : 0;
  if (s.count) fprintf(stderr, "script: loaded %d entries from '%s'\n", s.count, path);
  return true;
}

u32 script_run_frame() {
  script_apply_forced_pokes();
  Script &s = g_script;
  if (!s.loaded || s.stopped) return 0;
  while (s.index < s.count) {
    ScriptEntry &e = s.entries[s.index];
    if (s.phase == kWaiting) {
      if (s.countdown > 0) {
        s.countdown--;
        return 0;
      }
      s.countdown = e.frames;
      s.phase = kActive;
    }
    if (is_input(e.kind)) break;
    if (!run_control(s, e)) return 0;
    next_entry(s);
    if (s.stopped) return 0;
  }
  if (s.index >= s.count) return 0;
  // The frame after an input entry's last one only moves on.
  if (s.countdown < 1) {
    next_entry(s);
    return 0;
  }
  s.countdown--;
  return run_input(s, s.entries[s.index]);
}

void script_apply_forced_pokes() {
  const Script &s = g_script;
  u8 *ram = work_ram();
  for (int i = 0; i < s.forced_count; i++) {
    const ForcedPoke &f = s.forced[i];
    if (f.size > 0 && u64(f.address) + u64(f.size) <= kWorkRamBytes) memcpy(ram + f.address, f.bytes, size_t(f.size));
  }
}

bool script_stopped() { return g_script.stopped; }
bool script_timed_out() { return g_script.timed_out; }

const char *script_end_reason() {
  const Script &s = g_script;
  if (s.failure[0]) return s.failure;
  return s.timed_out ? "script until timed out" : "script quit";
}

u8 script_players() { return g_script.players; }

void script_reset_for_tests() {
  Script &s = g_script;
  clear_entries(s);
  free(s.forced);
  s.forced = nullptr;
  s.forced_count = s.forced_capacity = 0;
}
