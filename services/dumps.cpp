/*
 * Writes emulator state to disk in three separate ways. frame_capture copies a finished picture
 * for its caller and saves selected ones as BMP files, chosen by environment switches read at the
 * first capture. framedump_init starts a numbered series: it installs framedump_write_wram as the
 * frame hook, while the picture and video files depend on their own functions being called.
 * state_dump_write saves one named set of files with picture, memories, registers and event
 * traces. The first two keep their settings in static structs; the named dump reads the global
 * machine state at the moment of the call.
 */
#include "services/dumps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/frame_driver.h"
#include "snes/apu/apu.h"
#include "snes/apu/audio_stats.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/coproc/gsu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Copies the SuperFX run trace into the dump's own event type through a temporary buffer. The
// request is capped at kGsuRingEntries, compared as u32 because max may not fit an int. A null
// out, a zero max or a failed allocation gives 0 events.
u32 state_dump_gsu_trace(StateDumpGsuEvent *out, u32 max) {
  if (!out || max == 0) return 0;
  const int capacity = max > u32(kGsuRingEntries) ? kGsuRingEntries : int(max);
  auto *events = static_cast<GsuRunEvent *>(malloc(sizeof(GsuRunEvent) * size_t(capacity)));
  if (!events) return 0;
  const int count = gsu_trace_query(events, capacity);
  for (int i = 0; i < count; i++) out[i] = {events[i].start_master, events[i].stop_master, events[i].start_address};
  free(events);
  return u32(count);
}

// Referring to the SuperFX here also keeps the chip (and the link entry it fills at start-up) in
// every program that carries the dumps.
u32 (*g_state_dump_gsu_query)(StateDumpGsuEvent *out, u32 max) = state_dump_gsu_trace;

namespace {

constexpr int kPathMax = 1024;  // 1,023 characters and a NUL
constexpr int kSeriesDirMax = 512;
// Both the call interval of DROVANE_FRAME_BMP and the default step of the numbered pictures.
constexpr int kPictureEvery = 60;
// With sides up to 16384 a 32-bit picture takes at most 2^30 bytes, so size arithmetic done after
// bmp_size_ok fits in int and u32.
constexpr int kMaxBmpSide = 16384;
constexpr int kPpuEventsMax = 65536;
constexpr u32 kApuEventsMax = 65536;
constexpr u32 kGsuEventsMax = 4096;
constexpr const char *kEvictedNote = "\t(ring evicted part of this frame)";

EnvSwitch s_env_bmp{"DROVANE_FRAME_BMP"};
EnvSwitch s_env_bmp_frame{"DROVANE_FRAME_BMP_FRAME"};
EnvSwitch s_env_bmp_dir{"DROVANE_FRAME_BMP_DIR"};
EnvSwitch s_env_bmp_start{"DROVANE_FRAME_BMP_START"};
EnvSwitch s_env_bmp_end{"DROVANE_FRAME_BMP_END"};
EnvSwitch s_env_bmp_step{"DROVANE_FRAME_BMP_STEP"};
EnvSwitch s_env_fd_pixels{"DROVANE_FRAMEDUMP_PIXELS"};
EnvSwitch s_env_fd_start{"DROVANE_FRAMEDUMP_START"};
EnvSwitch s_env_fd_end{"DROVANE_FRAMEDUMP_END"};

// The picture dumps of frame_capture, read from the environment at the first copy.
struct PictureDumps {
  bool read = false;
  const char *path = nullptr;  // DROVANE_FRAME_BMP, null when unset or empty
  // A negative number means no single frame was asked for and selects the every-60th-call mode.
  i64 single = -1;             // DROVANE_FRAME_BMP_FRAME
  bool single_done = false;
  u64 calls = 0;
  const char *dir = nullptr;   // DROVANE_FRAME_BMP_DIR
  // A negative next disables the numbered pictures; otherwise it is the number the next file gets.
  // The fields are 64-bit, so adding step to the largest int cannot overflow.
  i64 next = -1, last = 2147483647, step = kPictureEvery;
};
PictureDumps s_pictures;

// The --framedump series.
struct Series {
  bool active = false;
  char dir[kSeriesDirMax] = {};
  bool pixels = false;
  u32 first = 0, last = 0xFFFFFFFFu;
};
Series s_series;

// The whole text as a number in `base` (0: C notation) within lo..hi.
bool parse_whole(const char *text, int base, i64 lo, i64 hi, i64 *out) {
  // Base 0 serves the unsigned switches; without this test "-0" would pass the range check.
  if (base == 0 && text[0] == '-') return false;
  char *end = nullptr;
  // strtoll signals overflow through errno and does not clear it on success, so an old error would
  // reject a good number. The end test turns away trailing text: "12x" fails, and "0x10" is 16 in
  // base 0 but stops at the x in base 10.
  errno = 0;
  long long v = strtoll(text, &end, base);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The switch's number, or `fallback` when unset or empty, or (with a line saying so) not a number.
i64 env_number(EnvSwitch *sw, const char *tag, int base, i64 lo, i64 hi, i64 fallback) {
  const char *text = env_switch_value(sw);
  if (!text || !*text) return fallback;
  i64 v = fallback;
  // A failed parse leaves v untouched, so the fallback survives; a number outside lo..hi gets the
  // same message.
  if (!parse_whole(text, base, lo, hi, &v))
    fprintf(stderr, "%s ignoring %s='%s' (not a number)\n", tag, sw->name, text);
  return v;
}

// A signed decimal number (the picture dumps).
i64 env_decimal(EnvSwitch *sw, i64 fallback) {
  return env_number(sw, "[framebmp]", 10, -2147483648LL, 2147483647LL, fallback);
}

// An unsigned 32-bit number in C notation: decimal, 0x hexadecimal, leading-0 octal (the series).
u32 env_c_number(EnvSwitch *sw, u32 fallback) {
  return u32(env_number(sw, "framedump:", 0, 0, 0xFFFFFFFFLL, fallback));
}

bool write_all(FILE *f, const void *data, size_t length) { return fwrite(data, 1, length, f) == length; }

// Closes a written file; false when anything failed on the way.
bool close_written(FILE *f, bool ok) {
  // stdio may hold data back until here, so a full disk can show up only at the flush or the
  // close. fclose runs even after an earlier failure, so the handle is released either way.
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok;
}

// Fills the 54 bytes that precede the pixels: a 14-byte file header and a 40-byte info header. A
// negative height_field declares rows stored top to bottom, a positive one bottom to top. The
// memset matters beyond tidiness: the compression field stays 0, which means plain pixels.
void bmp_header(u8 *h, int width, i32 height_field, int bits, u32 image_bytes) {
  memset(h, 0, 54);
  h[0] = 'B';
  h[1] = 'M';
  le_put32(h + 2, image_bytes + 54);
  le_put32(h + 10, 54);
  le_put32(h + 14, 40);
  le_put32(h + 18, u32(width));
  le_put32(h + 22, u32(height_field));
  le_put16(h + 26, 1);
  le_put16(h + 28, u16(bits));
  le_put32(h + 34, image_bytes);
}

bool bmp_size_ok(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxBmpSide && height <= kMaxBmpSide;
}

// A 32-bit picture whose rows lie `pitch` bytes apart, into an open file.
bool write_bmp32_to(FILE *f, const u32 *pixels, int pitch, int width, int height) {
  u8 header[54];
  // The negative height lets the rows go out in memory order, without flipping.
  bmp_header(header, width, -height, 32, u32(width) * u32(height) * 4);
  bool ok = write_all(f, header, sizeof header);
  const u8 *row = reinterpret_cast<const u8 *>(pixels);
  for (int y = 0; ok && y < height; y++, row += pitch) ok = write_all(f, row, size_t(width) * 4);
  return ok;
}

bool write_bmp32_rows(const char *path, const u32 *pixels, int pitch, int width, int height) {
  if (!path || !pixels || !bmp_size_ok(width, height) || pitch < width * 4) return false;
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return false;
  return close_written(f, write_bmp32_to(f, pixels, pitch, width, height));
}

// A 24-bit picture of a packed one: rows bottom to top, blue, green, red, padded to 4 bytes.
bool write_bmp24_to(FILE *f, const u32 *pixels, int width, int height) {
  // Rounds up to a multiple of 4: width 5 needs 15 bytes and gets 16, while width 256 needs 768
  // and keeps it.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  u8 header[54];
  bmp_header(header, width, height, 24, u32(stride * size_t(height)));
  bool ok = write_all(f, header, sizeof header);
  // calloc zeroes the padding once; the pixel copies never reach it, so one buffer serves every
  // row.
  u8 *row = static_cast<u8 *>(calloc(stride, 1));
  ok = ok && row;
  for (int y = height - 1; ok && y >= 0; y--) {
    const u8 *from = reinterpret_cast<const u8 *>(pixels + size_t(y) * size_t(width));
    // On a little-endian host the first three bytes of a pixel are blue, green and red; the
    // fourth, alpha, is left out.
    for (int x = 0; x < width; x++) memcpy(row + 3 * x, from + 4 * x, 3);
    ok = write_all(f, row, stride);
  }
  free(row);
  return ok;
}

// The little-endian bytes of 16-bit words.
bool write_words(FILE *f, const u16 *words, size_t count) {
  u8 buffer[512];
  bool ok = true;
  // The inner loop advances i, which is why this one has no step. Each pass packs up to 256 words,
  // so the 32768 words of VRAM take 128 writes.
  for (size_t i = 0; ok && i < count;) {
    size_t n = 0;
    for (; n < sizeof buffer / 2 && i < count; n++, i++) le_put16(buffer + 2 * n, words[i]);
    ok = write_all(f, buffer, 2 * n);
  }
  return ok;
}

bool write_file(const char *path, const void *data, size_t length) {
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return false;
  return close_written(f, write_all(f, data, length));
}

bool write_words_file(const char *path, const u16 *words, size_t count) {
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return false;
  return close_written(f, write_words(f, words, count));
}

void read_picture_env() {
  PictureDumps &d = s_pictures;
  // Set before the lookups, so later captures do not repeat them even when all the switches are
  // unset.
  d.read = true;
  d.path = env_switch_nonempty(&s_env_bmp) ? env_switch_value(&s_env_bmp) : nullptr;
  d.single = env_decimal(&s_env_bmp_frame, -1);
  if (env_switch_nonempty(&s_env_bmp_dir)) {
    d.dir = env_switch_value(&s_env_bmp_dir);
    d.next = env_decimal(&s_env_bmp_start, 0);
    d.last = env_decimal(&s_env_bmp_end, 2147483647);
    d.step = env_decimal(&s_env_bmp_step, kPictureEvery);
    // A step below 1 would keep the catch-up loop in run_picture_dumps from ever passing the frame
    // counter.
    if (d.step < 1) d.step = kPictureEvery;
  }
}

// Serves two separate requests per capture. DROVANE_FRAME_BMP rewrites one file on calls 60, 120
// and so on, or writes it once at the first capture whose frame counter has reached the chosen
// number. DROVANE_FRAME_BMP_DIR collects numbered files.
void run_picture_dumps(const u32 *src, int width, int height) {
  PictureDumps &d = s_pictures;
  if (!d.read) read_picture_env();
  if (d.path) {
    if (d.single < 0) {
      if (++d.calls % kPictureEvery == 0) dump_write_bmp32(d.path, src, width, height);
    } else if (!d.single_done && i64(g_frame_counter) >= d.single) {
      // Set before the write, so a failed attempt is not repeated on later frames.
      d.single_done = true;
      dump_write_bmp32(d.path, src, width, height);
    }
  }
  if (d.dir && d.next >= 0 && i64(g_frame_counter) >= d.next) {
    // After a jump several numbers in a row receive the same picture.
    while (d.next <= d.last) {
      char path[kPathMax];
      if (snprintf(path, sizeof path, "%s/frame_%06d.bmp", d.dir, int(d.next)) < int(sizeof path))
        dump_write_bmp32(path, src, width, height);
      // Advances even when the name was too long or the write failed. With step 60 and next = 60,
      // a capture at frame 185 writes 60, 120 and 180 and leaves next at 240.
      d.next += d.step;
      if (i64(g_frame_counter) < d.next) break;
    }
  }
}

bool series_in_range(u32 frame) { return s_series.active && frame >= s_series.first && frame <= s_series.last; }

// Frame 42 with the suffix .json becomes frame_000042.json in the series directory. False means
// the name was cut short and must not be used.
bool series_path(char *out, u32 frame, const char *suffix) {
  return snprintf(out, kPathMax, "%s/frame_%06u%s", s_series.dir, frame, suffix) < kPathMax;
}

// A null or empty dir leaves the name relative to the working directory. On false, out may hold a
// truncated path.
bool dump_path(char *out, const char *dir, const char *name, const char *suffix) {
  int n = dir && *dir ? snprintf(out, kPathMax, "%s/%s%s", dir, name, suffix)
                      : snprintf(out, kPathMax, "%s%s", name, suffix);
  return n >= 0 && n < kPathMax;
}

// Binary members of the dump: false when the file failed to open or came out short.
bool dump_binary(const char *dir, const char *name, const char *suffix, const void *data, size_t length) {
  FILE *f = state_dump_open(dir, name, suffix);
  if (!f) return false;
  return close_written(f, write_all(f, data, length));
}

// Writes the words in little-endian order and then, if given, a raw byte tail into the same file.
// The OAM dump uses the tail to place oam_hi after the 512 bytes of oam.
bool dump_binary_words(const char *dir, const char *name, const char *suffix, const u16 *words, size_t count,
                       const u8 *tail = nullptr, size_t tail_length = 0) {
  FILE *f = state_dump_open(dir, name, suffix);
  if (!f) return false;
  bool ok = write_words(f, words, count);
  if (ok && tail) ok = write_all(f, tail, tail_length);
  return close_written(f, ok);
}

// The table order must match the source numbers in the trace; other numbers print as "?" instead
// of reading past the table.
const char *ppu_source_name(u8 source) {
  static const char *const kNames[] = {"cpu", "dma", "hdma", "replay"};
  return source < 4 ? kNames[source] : "?";
}

const char *apu_event_name(u8 kind) {
  switch (kind) {
    case kApuEventCpuWrite: return "cpu_wr";
    case kApuEventSpcRead: return "spc_rd";
    case kApuEventSpcWrite: return "spc_wr";
    case kApuEventCpuRead: return "cpu_rd";
    case kApuEventDelivery: return "cpu_ap";
    default: return "?";
  }
}

void dump_ppu_writes(const char *dir, const char *name, u32 frame) {
  FILE *f = state_dump_open(dir, name, ".ppuw.tsv");
  if (!f) return;
  // On the heap because of its size. If the allocation fails, the count is 0 and the file holds
  // just its heading.
  auto *events = static_cast<PpuWriteEvent *>(malloc(sizeof(PpuWriteEvent) * kPpuEventsMax));
  int truncated = 0;
  int count = events ? ppu_write_trace_query(frame, events, kPpuEventsMax, &truncated) : 0;
  fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", truncated ? kEvictedNote : "");
  for (int i = 0; i < count; i++)
    fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", events[i].frame, int(events[i].line), unsigned(events[i].reg),
            unsigned(events[i].value), ppu_source_name(events[i].source));
  free(events);
  fclose(f);
}

void dump_dma_events(const char *dir, const char *name, u32 frame) {
  FILE *f = state_dump_open(dir, name, ".dma.tsv");
  if (!f) return;
  u8 overflow = 0;
  dma_trace_query(frame, nullptr, 0, &overflow);
  fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n", overflow ? kEvictedNote : "");
  fclose(f);
}

void dump_gsu_events(const char *dir, const char *name) {
  if (!g_state_dump_gsu_query) {
    fprintf(stderr, "state_dump: no SuperFX trace in this build; '%s.gsu.tsv' not written\n", name);
    return;
  }
  FILE *f = state_dump_open(dir, name, ".gsu.tsv");
  if (!f) return;
  auto *events = static_cast<StateDumpGsuEvent *>(malloc(sizeof(StateDumpGsuEvent) * kGsuEventsMax));
  u32 count = events ? g_state_dump_gsu_query(events, kGsuEventsMax) : 0;
  // The query is a replaceable pointer, so its count is held to the buffer size before the loop
  // relies on it.
  if (count > kGsuEventsMax) count = kGsuEventsMax;
  fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
  for (u32 i = 0; i < count; i++) {
    const StateDumpGsuEvent &e = events[i];
    // A stop of 0 prints -1 clocks, since there is no end to subtract from; start 1000 and stop
    // 1600 print 600.
    long long clocks = e.stop_master ? (long long)(e.stop_master - e.start_master) : -1;
    fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)e.start_master, (unsigned long long)e.stop_master,
            clocks, e.pc24 & 0xFFFFFFu);
  }
  free(events);
  fclose(f);
}

// Unlike dump_ppu_writes this has no frame number to filter by; the first column tells which frame
// an event belongs to.
void dump_apu_events(const char *dir, const char *name) {
  FILE *f = state_dump_open(dir, name, ".apu.tsv");
  if (!f) return;
  auto *events = static_cast<ApuPortEvent *>(malloc(sizeof(ApuPortEvent) * kApuEventsMax));
  u32 count = events ? apu_port_trace_query(0, kApuEventsMax, events, nullptr, nullptr) : 0;
  fprintf(f, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
  for (u32 i = 0; i < count; i++) {
    const ApuPortEvent &e = events[i];
    fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", u32(e.frame), u32(u16(e.vline)), u32(e.hpos),
            apu_event_name(e.kind), u32(e.port), u32(e.value), (unsigned long long)e.sample);
  }
  free(events);
  fclose(f);
}

// Gives a reader the sizes needed to interpret the raw files. fb_width agrees with
// state_dump_write_fb because both ask state_dump_picture_width, and fb_height is 0 when no
// picture was given. Absent SRAM or machine state reads as 0.
void dump_info(const char *dir, const char *name, const u32 *picture, int pitch, int extra_columns, int height,
               u32 frame) {
  FILE *f = state_dump_open(dir, name, ".info.json");
  if (!f) return;
  fprintf(f,
          "{\"frame\": %u, \"fb_width\": %d, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
          "\"drovane\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
          frame, state_dump_picture_width(pitch, extra_columns), picture ? height : 0, u32(g_layer_mask),
          g_sram && g_sram_len > 0 ? u32(g_sram_len) : 0u, (unsigned long long)g_cpu.master_cycles,
          g_snes ? u32(g_snes->vpos) : 0u, g_snes ? u32(g_snes->hpos) : 0u);
  fclose(f);
}

}  // namespace

// Accepts names that stay a single path component: separators, colons and any ".." are refused, so
// even "a..b" fails while "a.b" passes.
bool state_dump_name_ok(const char *name) {
  if (!name || !*name) return false;
  if (strstr(name, "..")) return false;
  for (const char *c = name; *c; c++)
    if (*c == '/' || *c == '\\' || *c == ':') return false;
  return true;
}

// Expects src rows packed at width pixels and copies them one at a time because dst may have
// padding. A null dst or a pitch below width * 4 skips the copy but not the dumps, which read src.
void frame_capture(u32 *dst, int dst_pitch, const u32 *src, int width, int height) {
  if (!src || width < 1 || height < 1) return;
  if (dst && dst_pitch >= width * 4) {
    const u32 *from = src;
    u8 *to = reinterpret_cast<u8 *>(dst);
    for (int y = 0; y < height; y++, from += width, to += dst_pitch) memcpy(to, from, size_t(width) * 4);
  }
  run_picture_dumps(src, width, height);
}

bool dump_write_bmp32(const char *path, const u32 *pixels, int width, int height) {
  return write_bmp32_rows(path, pixels, width * 4, width, height);
}

bool dump_write_bmp24(const char *path, const u32 *pixels, int width, int height) {
  if (!path || !pixels || !bmp_size_ok(width, height)) return false;
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return false;
  return close_written(f, write_bmp24_to(f, pixels, width, height));
}

// Checks the directory before touching s_series, so a bad argument leaves the previous settings as
// they were. The series becomes active after its other fields are filled, and the WRAM hook is
// installed last.
void framedump_init(const char *dir) {
  if (!dir || !*dir) {
    fprintf(stderr, "framedump: no directory given\n");
    return;
  }
  // The limit is 511 characters, which leaves room for the NUL that strcpy adds.
  if (strlen(dir) >= sizeof s_series.dir) {
    fprintf(stderr, "framedump: directory name longer than %d characters: '%s'\n", kSeriesDirMax - 1, dir);
    return;
  }
  Series &s = s_series;
  const char *pixels = env_switch_value(&s_env_fd_pixels);
  s.pixels = pixels && strcmp(pixels, "1") == 0;
  strcpy(s.dir, dir);
  s.first = env_c_number(&s_env_fd_start, 0);
  s.last = env_c_number(&s_env_fd_end, 0xFFFFFFFFu);
  plat_make_directory(s.dir);
  s.active = true;
  g_frame_wram_dump_hook = framedump_write_wram;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", s.dir, s.first, s.last);
}

// Reads kWramSize bytes without testing wram, so callers must pass a full, non-null image. The
// checksum lets two frames be compared without their binary files.
bool framedump_write_wram_json(const char *path, u32 frame, const u8 *wram) {
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return false;
  fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, u32(kWramSize),
          crc32_buffer(wram, kWramSize));
  return close_written(f, true);
}

// Runs as the frame hook once framedump_init has installed it. A frame in range yields a JSON file
// and the raw memory, and the second is attempted even if the first fails.
void framedump_write_wram(u32 frame, const u8 *wram) {
  if (!wram || !series_in_range(frame)) return;
  char path[kPathMax];
  if (series_path(path, frame, ".json")) framedump_write_wram_json(path, frame, wram);
  if (series_path(path, frame, "_wram.bin")) write_file(path, wram, kWramSize);
}

void framedump_write_bmp(u32 frame, const u32 *pixels, int pitch, int width, int height) {
  if (!s_series.pixels || !pixels || !bmp_size_ok(width, height) || pitch < width * 4 || !series_in_range(frame))
    return;
  char path[kPathMax];
  if (series_path(path, frame, ".bmp")) write_bmp32_rows(path, pixels, pitch, width, height);
}

bool framedump_wants_pictures() { return s_series.active && s_series.pixels; }

// Writes only with series pictures on, the frame in range and DROVANE_FRAMEDUMP_VIDEO equal to "1"
// at the time of the call. The output is VRAM (64 KiB), CGRAM (512 bytes) and one line of JSON
// with registers.
void framedump_write_video(u32 frame, const Ppu *ppu) {
  if (!s_series.pixels || !ppu || !series_in_range(frame)) return;
  // Read at every call, so a run can switch it on and off while it goes.
  const char *video = getenv("DROVANE_FRAMEDUMP_VIDEO");
  if (!video || strcmp(video, "1") != 0) return;
  char path[kPathMax];
  if (series_path(path, frame, "_vram.bin")) write_words_file(path, ppu->vram, 32768);
  if (series_path(path, frame, "_cgram.bin")) write_words_file(path, ppu->cgram, 256);
  if (!series_path(path, frame, "_ppu.json")) return;
  FILE *f = plat_open_write(path, kPlatWriteFresh);
  if (!f) return;
  const PpuRegs &r = ppu->regs;
  fprintf(f,
          "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
          frame, u32(r.bgmode), u32(r.bgnba), u32(r.bgsc[0]), u32(r.bgsc[1]), u32(r.bgsc[2]), u32(r.bgsc[3]),
          u32(r.hofs[0]), u32(r.hofs[1]), u32(r.hofs[2]), u32(r.hofs[3]), u32(r.vofs[0]), u32(r.vofs[1]),
          u32(r.vofs[2]), u32(r.vofs[3]), u32(r.tm), u32(r.ts), u32(r.tmw), u32(r.tsw), u32(r.cgadsub),
          u32(r.cgwsel), u32(r.coldata), r.wsel, u32(r.wh[0]), u32(r.wh[1]), u32(r.wh[2]), u32(r.wh[3]));
  fclose(f);
}

// Common way in for the files of a named dump: it checks the name, builds the path and prints the
// reason when it returns null. The caller closes the file.
FILE *state_dump_open(const char *dir, const char *name, const char *suffix) {
  char path[kPathMax];
  if (!state_dump_name_ok(name) || !dump_path(path, dir, name, suffix)) {
    fprintf(stderr, "state_dump: cannot open '%s%s' (not a plain file name, or the path is too long)\n",
            name ? name : "", suffix);
    return nullptr;
  }
  PlatWriteError why;
  FILE *f = plat_open_write(path, kPlatWriteFresh, &why);
  if (!f) fprintf(stderr, "state_dump: cannot open '%s': %s\n", path, plat_write_error_text(why));
  return f;
}

int state_dump_picture_width(int pitch, int extra_columns) {
  // 1024 + 8 * extra_columns is 4 bytes times 256 + 2 * extra_columns. With 40 extra columns, a
  // pitch of 1344 or more gives 336 columns and a smaller one gives the plain 256.
  if (extra_columns >= 1 && i64(pitch) >= 8 * i64(extra_columns) + 1024) return 256 + 2 * extra_columns;
  return 256;
}

int state_dump_write_fb(const char *dir, const char *name, const u32 *picture, int pitch, int extra_columns,
                        int height) {
  if (!picture || height < 1) return -1;
  if (extra_columns < 0) extra_columns = 0;
  int width = state_dump_picture_width(pitch, extra_columns);
  // When the rows are too short for both margins, the middle 256 columns are taken by skipping the
  // left margin. With 40 extra columns and a pitch of 1200 that is columns 40..295, which need
  // 1184 bytes and fit.
  int start = width == 256 ? extra_columns : 0;
  if (i64(pitch) < (i64(start) + width) * 4 || height > kMaxBmpSide) {
    fprintf(stderr, "state_dump: picture rows of %d bytes cannot hold columns %d..%d\n", pitch, start,
            start + width - 1);
    return -1;
  }
  u32 *packed = static_cast<u32 *>(malloc(size_t(width) * size_t(height) * 4));
  if (!packed) return -1;
  const u8 *row = reinterpret_cast<const u8 *>(picture);
  for (int y = 0; y < height; y++, row += pitch)
    memcpy(packed + size_t(y) * size_t(width), row + size_t(start) * 4, size_t(width) * 4);
  int rc = dump_binary(dir, name, ".fb.bgrx", packed, size_t(width) * size_t(height) * 4) ? 0 : -1;
  // Only a picture file that cannot be created fails the step.
  if (FILE *f = state_dump_open(dir, name, ".fb.bmp")) close_written(f, write_bmp24_to(f, packed, width, height));
  else rc = -1;
  free(packed);
  return rc;
}

int state_dump_write_regs(const char *dir, const char *name, u32 frame) {
  FILE *f = state_dump_open(dir, name, ".regs.json");
  if (!f) return -1;
  if (g_ppu) {
    const PpuRegs &r = g_ppu->regs;
    fprintf(f, "{\n  \"frame\": %u,\n", frame);
    fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", u32(r.inidisp), u32(r.obsel),
            u32(r.bgmode), u32(r.mosaic));
    fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", u32(r.bgsc[0]), u32(r.bgsc[1]),
            u32(r.bgsc[2]), u32(r.bgsc[3]), u32(r.bgnba));
    fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", u32(r.hofs[0]), u32(r.hofs[1]),
            u32(r.hofs[2]), u32(r.hofs[3]), u32(r.vofs[0]), u32(r.vofs[1]), u32(r.vofs[2]), u32(r.vofs[3]));
    // The i16 casts make a field holding 0xFFFF print as -1, because these Mode 7 values are
    // signed.
    fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", u32(r.m7sel),
            u32(r.setini), int(r.m7[0]), int(r.m7[1]), int(r.m7[2]), int(r.m7[3]), int(i16(r.m7x)),
            int(i16(r.m7y)), int(i16(r.m7hofs)), int(i16(r.m7vofs)));
    fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", u32(r.coldata), r.wsel,
            u32(r.wlog));
    fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", u32(r.wh[0]), u32(r.wh[1]), u32(r.wh[2]), u32(r.wh[3]));
    fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", u32(r.tm), u32(r.ts), u32(r.tmw),
            u32(r.tsw));
    fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", u32(r.cgwsel), u32(r.cgadsub));
    fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", u32(g_hdmaen_shadow));
    for (int ch = 0; ch < 8; ch++) {
      // Without a DMA unit eight default channels are printed, so the array keeps the same length.
      DmaChannel c = g_dma ? g_dma->channels[ch] : DmaChannel{};
      fprintf(f,
              "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
              "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
              ch, u32(c.mode), int(c.indirect), int(c.from_b), u32(c.b_addr), u32(c.a_bank), u32(c.a_addr),
              u32(c.ind_bank), u32(c.size), int(c.hdma_active), ch < 7 ? "," : "");
    }
    fprintf(f, "  ]\n}\n");
  }
  return close_written(f, true) ? 0 : -1;
}

// Checks the name before anything is written, then attempts the remaining files even after a
// failure. The result is -1 if the picture, WRAM, VRAM, CGRAM, OAM or SRAM could not be saved;
// registers, audio RAM, traces and the info file do not affect it.
int state_dump_write(const char *dir, const char *name, const u32 *picture, int pitch, int extra_columns,
                     int height, u32 frame) {
  if (!state_dump_name_ok(name)) {
    fprintf(stderr, "state_dump: refusing dump name '%s': it must be a plain file name (no '/', '\\', ':' or '..')\n",
            name ? name : "");
    return -1;
  }
  int rc = 0;
  if (picture && height > 0 && state_dump_write_fb(dir, name, picture, pitch, extra_columns, height) != 0) rc = -1;
  // g_ram is the fallback for when the CPU state holds no WRAM pointer of its own.
  const u8 *wram = g_cpu.wram ? g_cpu.wram : g_ram;
  if (!dump_binary(dir, name, ".wram.bin", wram, kWramSize)) rc = -1;
  if (g_ppu) {
    if (!dump_binary_words(dir, name, ".vram.bin", g_ppu->vram, 32768)) rc = -1;
    if (!dump_binary_words(dir, name, ".cgram.bin", g_ppu->cgram, 256)) rc = -1;
    if (!dump_binary_words(dir, name, ".oam.bin", g_ppu->oam, 256, g_ppu->oam_hi, sizeof g_ppu->oam_hi)) rc = -1;
  }
  if (g_sram && g_sram_len > 0 && !dump_binary(dir, name, ".sram.bin", g_sram, size_t(g_sram_len))) rc = -1;
  if (g_snes && g_snes->apu) dump_binary(dir, name, ".apu_ram.bin", g_snes->apu->ram, sizeof g_snes->apu->ram);
  state_dump_write_regs(dir, name, frame);
  dump_ppu_writes(dir, name, frame);
  dump_dma_events(dir, name, frame);
  if (g_snes && g_snes->cart && g_snes->cart->type == kCartSuperFx) dump_gsu_events(dir, name);
  dump_apu_events(dir, name);
  dump_info(dir, name, picture, pitch, extra_columns, height, frame);
  return rc;
}

// Resetting s_pictures makes the next capture consult the switches again. The SuperFX query
// becomes null rather than its default, so dump_gsu_events writes no file until one is set. A
// frame hook installed by other code is left alone.
void dumps_reset_for_tests() {
  s_pictures = PictureDumps();
  s_series = Series();
  g_state_dump_gsu_query = nullptr;
  if (g_frame_wram_dump_hook == framedump_write_wram) g_frame_wram_dump_hook = nullptr;
}
