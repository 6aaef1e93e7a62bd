/*
 * Turns register accesses into file reads and a resampled music stream, with everything kept in
 * g_msu1. msu1_init must run first; it takes the pack base from the environment switch, or leaves
 * it to msu1_set_rom_path, and until a base is set reads give 0 and writes do nothing. Register
 * writes then open a track or position the data file, and msu1_mix pulls frames from the open
 * track into the host's block. Reads and writes take the guest lock themselves, while msu1_mix
 * relies on its caller holding it, since they share the file handles and the play state.
 */
#include "snes/apu/msu1.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/process.h"

Msu1State g_msu1;

namespace {

EnvSwitch s_msu1_switch{"DROVANE_MSU1"};

constexpr int kMaxCandidates = 16;
constexpr u32 kTrackSampleRate = 44100;

// Cuts text that does not fit and still terminates it. capacity must be at least 1, because
// capacity - 1 would wrap at 0.
void copy_text(char *dst, const char *src, size_t capacity) {
  size_t n = strlen(src);
  if (n > capacity - 1) n = capacity - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  // The loop stops at the shorter string's end, so this is true only when both ended together.
  return *a == *b;
}

void close_file(FILE *&f) {
  if (f) fclose(f);
  f = nullptr;
}

FILE *open_read(const char *path) { return plat_open_read(path); }

struct CaseMatch {
  const char *want;
  char found[kMsu1PathMax];
  bool hit;
};

// Directory callback: keeps the first entry that matches, in the folder's own spelling, and
// ignores the later ones.
void match_entry(void *ctx, const char *name) {
  CaseMatch *c = static_cast<CaseMatch *>(ctx);
  if (!c->hit && ascii_ieq(name, c->want) && strlen(name) < sizeof c->found) {
    copy_text(c->found, name, sizeof c->found);
    c->hit = true;
  }
}

// Opens a pack file by its name in any letter case: packs often come spelled in capitals beside
// a ROM named in lower case (or the other way round), and most file systems outside Windows tell
// the two apart. The exact name is tried first; otherwise the folder is listed for the name.
FILE *open_read_any_case(const char *path) {
  if (FILE *f = open_read(path)) return f;
  const char *slash = strrchr(path, '/'), *backslash = strrchr(path, '\\');
  const char *sep = slash > backslash ? slash : backslash;
  const char *name = sep ? sep + 1 : path;
  if (!*name) return nullptr;
  char dir[kMsu1ResolvedPathMax];
  // The folder part keeps its separator so that the found name can be appended directly. Only the
  // file name is matched in any case; the folder must be spelled exactly.
  const size_t dir_length = sep ? size_t(sep - path) + 1 : 0;  // with its separator
  if (dir_length >= sizeof dir) return nullptr;
  if (dir_length) {
    memcpy(dir, path, dir_length);
    dir[dir_length] = 0;
  } else {
    copy_text(dir, ".", sizeof dir);
  }
  CaseMatch m{name, {}, false};
  if (!plat_list_directory(dir, match_entry, &m) || !m.hit) return nullptr;
  char joined[kMsu1ResolvedPathMax];
  const int w = snprintf(joined, sizeof joined, "%s%s", dir_length ? dir : "", m.found);
  return w > 0 && size_t(w) < sizeof joined ? open_read(joined) : nullptr;
}

struct Candidate {
  char name[kMsu1PathMax];
  char ext[8];
  int tracks;
};
struct Discovery {
  Candidate list[kMaxCandidates];
  int count;
};

// "<name>-<digits>.pcm", any case of the extension: returns the length of <name>, or -1.
int track_file_prefix(const char *file) {
  size_t n = strlen(file);
  if (n < 7 || !ascii_ieq(file + n - 4, ".pcm")) return -1;
  size_t i = n - 4;
  size_t digits_end = i;
  while (i > 0 && file[i - 1] >= '0' && file[i - 1] <= '9') i--;
  if (i == digits_end || i == 0 || file[i - 1] != '-') return -1;
  return int(i - 1);
}

// Counts tracks per name prefix, comparing prefixes with case. The search comes before the limit
// check, so known prefixes keep counting once the list is full and only new ones are dropped. The
// extension's spelling comes from the first file seen for a prefix.
void visit_entry(void *ctx, const char *file) {
  Discovery *d = static_cast<Discovery *>(ctx);
  int len = track_file_prefix(file);
  if (len < 0 || len >= kMsu1PathMax) return;
  for (int k = 0; k < d->count; k++) {
    Candidate &c = d->list[k];
    if (strlen(c.name) == size_t(len) && strncmp(c.name, file, size_t(len)) == 0) {
      c.tracks++;
      return;
    }
  }
  if (d->count >= kMaxCandidates) return;
  Candidate &c = d->list[d->count++];
  memcpy(c.name, file, size_t(len));
  c.name[len] = 0;
  copy_text(c.ext, file + strlen(file) - 4, sizeof c.ext);
  c.tracks = 1;
}

// Replaces the current track and leaves it stopped; playback needs a later write to register 7.
// Clearing phase and carried keeps frames of the old track out of the new one. The repeat flag is
// left as it was.
void select_track(u16 number) {
  Msu1State &m = g_msu1;
  close_file(m.track);
  m.playing = 0;
  m.phase = 0;
  m.missing = 0;
  m.carried = 0;
  char path[kMsu1ResolvedPathMax];
  bool have_path;
  if (m.msu1_track_resolver) {
    // Emptied beforehand so that a resolver returning true without writing a path counts as having
    // none.
    path[0] = 0;
    have_path = m.msu1_track_resolver(m.resolver_ctx, m.base, number, path) && path[0];
    path[sizeof path - 1] = 0;
  } else {
    const char *ext = m.track_ext[0] ? m.track_ext : ".pcm";
    int w = snprintf(path, sizeof path, "%s-%u%s", m.base, unsigned(number), ext);
    have_path = w > 0 && size_t(w) < sizeof path;
  }
  if (have_path) m.track = m.msu1_track_resolver ? open_read(path) : open_read_any_case(path);
  if (!m.track) {
    m.missing = 1;
    return;
  }
  // Must come before the first read, as setvbuf is only valid on a stream not yet used.
  setvbuf(m.track, nullptr, _IOFBF, 65536);
  u8 header[8];
  // With the header, bytes 4-7 hold the loop point in frames, low byte first, and samples start at
  // byte 8. Without it the file is taken as bare samples, so the rewind gives back the bytes just
  // read.
  if (fread(header, 1, 8, m.track) == 8 && memcmp(header, "MSU1", 4) == 0) {
    m.loop_point = u32(header[4] | (header[5] << 8) | (header[6] << 16) | (u32(header[7]) << 24));
    m.data_offset = 8;
  } else {
    m.loop_point = 0;
    m.data_offset = 0;
    rewind(m.track);
  }
}

void open_data_file() {
  Msu1State &m = g_msu1;
  if (m.data_tried) return;
  // Set before the attempt, so a missing data file is looked for once rather than on every
  // register access; msu1_init clears it.
  m.data_tried = 1;
  char path[kMsu1ResolvedPathMax];
  int w = snprintf(path, sizeof path, "%s.msu", m.base);
  if (w > 0 && size_t(w) < sizeof path) m.data = open_read_any_case(path);
}

// Reads whole frames into dst; returns the frames read.
u32 read_frames(FILE *f, i16 *dst, u32 frames) {
  u8 *bytes = reinterpret_cast<u8 *>(dst);
  size_t got = fread(bytes, 1, size_t(frames) * 4, f);
  // Four bytes make a stereo frame; a partial frame at the end of the file is not counted.
  u32 whole = u32(got / 4);
  // Track files are little-endian; so is every host this builds for, but say it once here.
  for (u32 i = 0; i < whole * 2; i++) {
    u8 *p = bytes + 2 * size_t(i);
    dst[i] = i16(u16(p[0] | (p[1] << 8)));
  }
  return whole;
}

inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

}  // namespace

void msu1_init() {
  Msu1State &m = g_msu1;
  close_file(m.track);
  close_file(m.data);
  m.enabled = m.auto_base = m.base_set = 0;
  m.base[0] = 0;
  m.loop_point = m.data_offset = 0;
  m.playing = m.repeat = m.missing = 0;
  m.track_low = 0;
  m.data_tried = 0;
  memset(m.seek, 0, sizeof m.seek);
  m.track_ext[0] = 0;
  m.volume = 255;
  const char *v = env_switch_value(&s_msu1_switch);
  if (!v || !*v) return;
  m.enabled = 1;
  if (ascii_ieq(v, "1") || ascii_ieq(v, "on") || ascii_ieq(v, "auto") || ascii_ieq(v, "true")) {
    m.auto_base = 1;
  } else {
    copy_text(m.base, v, sizeof m.base);
    m.base_set = 1;
    // The value may be a folder or a finished base such as "packs/game"; a path that is not a
    // folder is left unchanged.
    msu1_autodetect_pack();
  }
  printf("[MSU-1] enabled: base='%s'\n", m.base_set ? m.base : "(awaiting ROM path)");
  fflush(stdout);
}

void msu1_set_rom_path(const char *path) {
  Msu1State &m = g_msu1;
  if (!m.enabled || !m.auto_base || m.base_set || !path || !*path) return;
  // A cut path would name another file's pack.
  if (strlen(path) >= sizeof m.base) {
    printf("[MSU-1] the ROM's path is too long to find a pack beside it\n");
    return;
  }
  copy_text(m.base, path, sizeof m.base);
  char *dot = strrchr(m.base, '.');
  char *slash = strrchr(m.base, '/');
  char *backslash = strrchr(m.base, '\\');
  char *sep = slash > backslash ? slash : backslash;
  // Only a dot after the last separator starts an extension: "/roms/game.sfc" becomes
  // "/roms/game", while "/v1.2/game" stays whole.
  if (dot && (!sep || dot > sep)) *dot = 0;
  m.base_set = 1;
}

void msu1_autodetect_pack() {
  Msu1State &m = g_msu1;
  if (!plat_is_directory(m.base)) return;
  size_t n = strlen(m.base);
  while (n > 0 && (m.base[n - 1] == '/' || m.base[n - 1] == '\\')) m.base[--n] = 0;
  Discovery *d = static_cast<Discovery *>(calloc(1, sizeof(Discovery)));
  if (!d) return;
  plat_list_directory(n ? m.base : "/", visit_entry, d);
  int best = -1;
  // The prefix with the most tracks wins, and the strict comparison keeps the first one listed on
  // a tie.
  for (int k = 0; k < d->count; k++)
    if (best < 0 || d->list[k].tracks > d->list[best].tracks) best = k;
  if (best >= 0) {
    char joined[kMsu1PathMax];
    // Built in a separate buffer because m.base is also a source, and snprintf must not write over
    // its own input.
    int w = snprintf(joined, sizeof joined, "%s/%s", m.base, d->list[best].name);
    if (w > 0 && size_t(w) < sizeof joined) {
      copy_text(m.base, joined, sizeof m.base);
      copy_text(m.track_ext, d->list[best].ext, sizeof m.track_ext);
      printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", m.base, d->list[best].tracks);
      fflush(stdout);
    }
  }
  free(d);
}

bool msu1_active() { return g_msu1.enabled && g_msu1.base_set; }

u8 msu1_read(u16 address) {
  GuestLockScope lock;
  Msu1State &m = g_msu1;
  if (!msu1_active()) return 0;
  switch (address & 7) {
    case 0:
      // Bit 0 is constant; a playing, repeating track reads as 0x31.
      return u8(1 | (m.missing ? 0x08 : 0) | (m.playing ? 0x10 : 0) | (m.repeat ? 0x20 : 0));
    case 1: {
      open_data_file();
      if (!m.data) return 0;
      int c = fgetc(m.data);
      return c == EOF ? 0 : u8(c);
    }
    case 2: return 'S';
    case 3: return '-';
    case 4: return 'M';
    case 5: return 'S';
    case 6: return 'U';
    default: return '1';
  }
}

void msu1_write(u16 address, u8 value) {
  GuestLockScope lock;
  Msu1State &m = g_msu1;
  if (!msu1_active()) return;
  switch (address & 7) {
    case 0: case 1: case 2:
      m.seek[address & 7] = value;
      break;
    case 3:
      // The fourth byte commits the seek, so the other three must be written before it.
      m.seek[3] = value;
      open_data_file();
      if (m.data) {
        u32 offset = u32(m.seek[0] | (m.seek[1] << 8) | (m.seek[2] << 16) | (u32(m.seek[3]) << 24));
        clearerr(m.data);
        plat_seek_file(m.data, offset);
      }
      break;
    case 4:
      m.track_low = value;
      break;
    case 5:
      // The high byte triggers the open, so the low byte has to be written first: 2 then 1 selects
      // track 258.
      select_track(u16((value << 8) | (m.track_low & 0xFF)));
      break;
    case 6:
      m.volume = value;
      break;
    default:
      m.repeat = (value >> 1) & 1;
      // Stopping leaves the file position, carry and phase alone, so starting again resumes where
      // the track stopped.
      m.playing = (value & 1) && m.track && !m.missing;
      break;
  }
}

void msu1_mix(i16 *out, int n) {
  Msu1State &m = g_msu1;
  if (n <= 0 || !m.enabled || !m.base_set || !m.playing || !m.track) return;
  double rate = snes_get_host_audio_rate();
  if (rate < 1) rate = kTrackSampleRate;
  const double step = kTrackSampleRate / rate;
  // c is the last source frame the block starts an interpolation from, and its right neighbour is
  // needed too, hence c + 2. At 48000 Hz, step is 0.91875; 480 frames from phase 0 give c = 440
  // and need = 442.
  const u32 c = u32((n - 1) * step + m.phase);
  const u32 need = c + 2;
  if (need > m.mix_capacity) {
    i16 *grown = static_cast<i16 *>(realloc(m.mix_buffer, size_t(need) * 2 * sizeof(i16)));
    // Leaves before anything is read, so the old buffer, the carry and the file position stay
    // valid for the next block.
    if (!grown) return;
    m.mix_buffer = grown;
    m.mix_capacity = need;
  }
  i16 *buf = m.mix_buffer;
  // Frames read last time but not used up come first, ahead of new ones from the file.
  u32 have = m.carried < need ? m.carried : need;
  memcpy(buf, m.carry, size_t(have) * 2 * sizeof(i16));
  bool looped = false;  // sought to the loop point, and nothing read since
  while (have < need) {
    u32 got = read_frames(m.track, buf + 2 * size_t(have), need - have);
    have += got;
    if (have >= need) break;
    // Short read: the track ended. A loop shorter than the block goes round as often as the
    // block needs; one that yields no frame at all (a loop point past the end) stops the track.
    if (m.repeat && !(looped && got == 0)) {
      looped = true;
      clearerr(m.track);
      // The loop point counts frames after the header: 1000 in a file with a header seeks to byte
      // 8 + 4000 = 4008.
      if (plat_seek_file(m.track, u64(m.data_offset) + 4 * u64(m.loop_point))) continue;
    }
    m.playing = 0;
    memset(buf + 2 * size_t(have), 0, size_t(need - have) * 2 * sizeof(i16));
    have = need;
  }
  // Volume 0 skips only the mixing; the track still advances below.
  if (m.volume != 0) {
    for (int i = 0; i < n; i++) {
      const double p = i * step + m.phase;
      u32 j = u32(p);
      const double f = p - j;
      const u32 ja = j < c + 1 ? j : c + 1;
      const u32 jb = j + 1 < c + 1 ? j + 1 : c + 1;
      for (int side = 0; side < 2; side++) {
        const i32 a = buf[2 * ja + side], b = buf[2 * jb + side];
        // Linear interpolation: a = 100, b = 200 and f = 0.25 give 125.
        const i32 s = i32(a + (b - a) * f);
        out[2 * i + side] = i16(clamp16(out[2 * i + side] + m.volume * s / 255));
      }
    }
  }
  const double end = n * step + m.phase;
  u32 used = u32(end);
  // With a step above 2 the block can end beyond the frames read. The excess then stays in phase,
  // which may exceed 1, and the next block reads past those frames.
  if (used > need) used = need;
  u32 rest = need - used;
  if (rest > kMsu1CarryMax) rest = kMsu1CarryMax;
  memcpy(m.carry, buf + 2 * size_t(used), size_t(rest) * 2 * sizeof(i16));
  m.carried = rest;
  // The fraction carries into the next block, so pitch does not drift at block edges. In the 48000
  // Hz example end is 441, one frame is carried and phase returns to 0.
  m.phase = end - used;
}

void msu1_shutdown_for_tests() {
  Msu1State &m = g_msu1;
  close_file(m.track);
  close_file(m.data);
  free(m.mix_buffer);
  // Clears the buffer pointer and its capacity together; a stale capacity would make msu1_mix skip
  // the allocation. The resolver is dropped as well, unlike in msu1_init.
  memset(&m, 0, sizeof m);
}
