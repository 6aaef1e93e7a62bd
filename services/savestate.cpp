#include "services/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "runtime/base/title.h"
#include "services/host_log.h"
#include "services/rsguard.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "snes/cart.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/state_image.h"

bool state_snapshot_mode;

namespace {

constexpr const char *kSavesDir = "saves";
constexpr u64 kHeaderBytes = 8;
constexpr u64 kLegacyDmaBytes = 216;
constexpr int kSlotPathBytes = 128;

// Why the last load or save failed: the few words the screen shows, the whole reason and the
// file. Main thread only.
struct Failure {
  bool save = false;
  bool empty = false;
  std::string file;  // empty for an image in memory
  std::string words;
  std::string detail;
  std::string line;  // made when asked for
};
Failure s_failure;

// What a player is told of an image the loader refuses; the log line adds the loader's cause.
constexpr const char *kDamaged = "the file is damaged";
constexpr const char *kNotThisGame = "not a save state of this game";
constexpr const char *kTooLarge = "the file is too large to be a save state";
constexpr const char *kOtherCartridge = "made with another cartridge";

void failure_clear() { s_failure = Failure{}; }

// `detail` is the whole reason.
void failure_set(bool save, const std::string &file, const std::string &words, const std::string &detail,
                 bool empty = false) {
  s_failure.save = save;
  s_failure.empty = empty;
  s_failure.file = file;
  s_failure.words = words;
  s_failure.detail = detail;
}

// The words of a file-system reason: one that reads as the end of a sentence about the file
// ("is a folder") is said after the file's name; the others stand alone ("permission denied").
std::string file_words(const char *file, const char *text, bool follows_file) {
  return follows_file ? std::string(file) + " " + text : std::string(text);
}

bool write_reason_follows_file(PlatWriteError why) {
  switch (why) {
    case kPlatWriteFolder:
    case kPlatWriteNotFile:
    case kPlatWriteBadLink:
    case kPlatWriteExists:
    case kPlatWritePipe:
    case kPlatWriteSocket:
    case kPlatWriteIsDevice:
    case kPlatWriteLinkEnd:
    case kPlatWriteFailed: return true;
    default: return false;
  }
}

// A load or save that cannot start; the words are the whole reason.
bool cannot(bool save, const char *file, const char *why) {
  failure_set(save, file ? file : "", why, why);
  return false;
}

void write_failed(const char *path, PlatWriteError why) {
  const char *text = plat_write_error_text(why);
  failure_set(true, path, file_words(path, text, write_reason_follows_file(why)), text);
}

// The dry run's copies of the records the walker writes into; the main thread owns them.
Snes s_scratch;
SnesCpuRegs s_scratch_regs;
Dma s_scratch_dma;
DspRingSnapshot s_ring;

const GameInfo *info() { return g_game_info; }

bool gate_open() { return !info() || !info()->state_gate || info()->state_gate(); }

const char *identity() { return info() && info()->state_identity ? info()->state_identity() : nullptr; }

bool dsp1_board() {
  const u8 t = g_snes && g_snes->cart ? g_snes->cart->type : u8(kCartUnknown);
  return t == kCartDsp1 || t == kCartDsp1HiRom;
}

void put_header(u8 *out) {
  memcpy(out, dsp1_board() ? "SLP1" : "SLTR", 4);
  le_put32(out + 4, kSnesStateVersion);
}

// A refused image: the loader's cause on stderr, and the player's words (`words`) for it.
bool refuse(const char *words, const char *why) {
  fprintf(stderr, "[savestate] state refused: %s\n", why);
  failure_set(false, "", words, strcmp(words, why) == 0 ? std::string(why) : std::string(words) + " (" + why + ")");
  return false;
}

// The machine image and the title's block behind it, under the guest lock.
void walk_out(StateStream *s) {
  GuestLockScope lock;
  snes_set_state_version(kSnesStateVersion);
  snes_save_load(g_snes, s);
  if (info() && info()->state_write_extra) info()->state_write_extra(s);
}

bool ppu_head_at(StateStream *s) {
  u8 head[8];
  return s->peek(s, 0, head, sizeof head) && memcmp(head, "PPU0", 4) == 0 && le_get32(head + 4) == kPpuChunkPayload;
}

// The scratch machine: a copy of the live record whose CPU-register and DMA records are copies
// too, since the walker writes those two directly when it converts older layouts.
void scratch_from_live() {
  s_scratch = *g_snes;
  s_scratch_regs = *g_snes->cpu_regs;
  s_scratch_dma = *g_snes->dma;
  s_scratch.cpu_regs = &s_scratch_regs;
  s_scratch.dma = &s_scratch_dma;
}

// The whole scratch machine walked over `s` from the header's end, in the layout of `version`.
void walk_machine(StateStream *s, u32 version) {
  s->position = kHeaderBytes;
  const u32 before = snes_get_state_version();
  snes_set_state_version(version);
  snes_save_load(&s_scratch, s);
  snes_set_state_version(before);
}

// Where a walk of the whole machine image over `image` in the layout of `version` ends; false
// when it runs past the end.
bool machine_end(const u8 *image, u64 length, u32 version, u64 *end) {
  StateStream s = state_stream_open_skip(image, length);
  walk_machine(&s, version);
  *end = s.position;
  return !s.failed;
}

// The size of the title's block as this title writes it (0 without one).
u64 title_block_bytes() {
  if (!info() || !info()->state_write_extra) return 0;
  StateStream s = state_stream_open_sizing();
  info()->state_write_extra(&s);
  return s.failed ? 0 : s.position;
}

// Whether the title's block reads whole from `start` to exactly `end` of the image.
bool title_block_at(const u8 *image, u64 start, u64 end, u32 version) {
  StateStream s = state_stream_open_skip(image, end);
  s.position = start;
  info()->state_read_extra(&s, version);
  return !s.failed && s.position == end;
}

// Why a machine image did not end where a whole title's block starts (`walked` says whether the
// walk in the image's own layout stayed inside the image, `end` where it stopped): bytes behind
// the block, a header whose version is not the layout's, or the save RAM of another cartridge.
// Each shows by where a whole block lies. Null when none of these fits; `words` gets what the
// player is told of it.
const char *why_block_misses(const u8 *image, u64 length, u32 version, bool walked, u64 end, const char **words) {
  static char text[160];
  *words = kDamaged;
  const u64 block = title_block_bytes();
  if (!block || !info()->state_read_extra || length < kHeaderBytes + block) return nullptr;
  if (walked && end + block < length && title_block_at(image, end, end + block, version)) {
    const u64 extra = length - end - block;
    snprintf(text, sizeof text, "%llu byte%s follow%s the end of the image", (unsigned long long)extra,
             extra == 1 ? "" : "s", extra == 1 ? "s" : "");
    return text;
  }
  const u64 tail = length - block;
  if (!title_block_at(image, tail, length, version)) return nullptr;
  u64 current_end = 0;
  if (version < kSnesStateVersion && machine_end(image, length, kSnesStateVersion, &current_end) && current_end == tail) {
    snprintf(text, sizeof text, "its header says version %u, but it is laid out as version %u", version,
             kSnesStateVersion);
    return text;
  }
  if (!walked) {
    // Where this machine's image of that version would end: measured by writing one.
    if (version != kSnesStateVersion) return nullptr;
    StateStream sizing = state_stream_open_sizing();
    walk_machine(&sizing, kSnesStateVersion);
    if (sizing.failed) return nullptr;
    end = sizing.position;
  }
  // The cartridge's chunk begins with its save RAM: the rest of the image has this machine's size.
  const i64 ours = g_snes->cart && g_snes->cart->sram_size > 0 ? g_snes->cart->sram_size : 0;
  const i64 theirs = ours + i64(tail) - i64(end);
  if (theirs < 0) return nullptr;
  snprintf(text, sizeof text, "made with %lld bytes of save RAM; this cartridge has %lld", (long long)theirs,
           (long long)ours);
  *words = kOtherCartridge;
  return text;
}

// Everything a load would read, walked without moving a byte into the machine: the records the
// walker writes directly are scratch copies. Called with the guest lock held.
bool dry_run(const u8 *image, u64 length, u32 version) {
  scratch_from_live();
  StateStream s = state_stream_open_skip(image, length);
  s.position = kHeaderBytes;
  snes_cpu_save_load(s_scratch.cpu_regs, &s);
  apu_save_load(g_snes->apu, &s);
  u8 head[8];
  if (version <= 7 && s.peek(&s, kLegacyDmaBytes, head, sizeof head) && memcmp(head, "PPU0", 4) == 0 &&
      le_get32(head + 4) == kPpuChunkPayload) {
    s.io(&s, nullptr, kLegacyDmaBytes);
  } else {
    dma_save_load(s_scratch.dma, &s);
  }
  if (s.failed) return refuse(kDamaged, "the image ends inside the audio or DMA chunk");
  if (!ppu_head_at(&s)) return refuse(kDamaged, "the picture chunk is missing or damaged");

  u64 end = 0;
  const char *words = kDamaged;
  const bool walked = machine_end(image, length, version, &end);
  if (!walked) {
    const char *why = why_block_misses(image, length, version, false, end, &words);
    return refuse(words, why ? why : "the image is truncated");
  }
  if (!info() || !info()->state_read_extra) return true;
  if (end >= length) {
    // This writer puts the title's block behind every current image it makes; one that ends
    // where the block would start was cut short, and loading it would resume the running
    // program over the loaded memory.
    if (version == kSnesStateVersion && info()->state_write_extra) return refuse(kDamaged, "the image is truncated");
    return true;
  }
  StateStream rest = state_stream_open_skip(image, length);
  rest.position = end;
  info()->state_read_extra(&rest, version);
  if (!rest.failed) return true;
  const char *why = why_block_misses(image, length, version, true, end, &words);
  return refuse(words, why ? why : "the title's block behind the machine image is damaged");
}

}  // namespace

bool save_dirs_create() {
  if (plat_make_directory(kSavesDir)) return true;
  fprintf(stderr, "[saves] cannot create the directory %s\n", kSavesDir);
  return false;
}

namespace {
constexpr int kAsideNames = 99;
}  // namespace

std::string save_file_aside_name(const std::string &stem, const char *ext) {
  std::vector<char> name(kPlatPathMax);
  for (int n = 1; n <= kAsideNames; n++)
    if (plat_numbered_name(stem.c_str(), ext, n, name.data(), name.size()) && plat_entry_exists(name.data()) == 0)
      return name.data();
  return std::string();
}

bool save_file_set_aside(const std::string &path, const std::string &stem, const char *ext, std::string *kept,
                         std::string *error) {
  std::vector<char> name(kPlatPathMax);
  const int moved = plat_move_to_free_name(path.c_str(), stem.c_str(), ext, kAsideNames, name.data(), name.size());
  *kept = moved < 0 ? stem + ext : name.data();
  if (moved == 1) return true;
  if (moved < 0) {
    *error = "every such name is taken";
  } else {
    char text[160];
    plat_last_error_text(text, sizeof text);
    *error = text;
  }
  return false;
}

u64 state_serialize(u8 *buffer, u64 capacity) {
  if (!g_snes || !gate_open()) return 0;
  const char *id = identity();
  if (id && !rsguard_identity_ok(id)) return 0;
  const u64 start = id ? kRsguardHeaderBytes : 0;
  if (buffer && capacity < start) return 0;

  StateStream s = buffer ? state_stream_open_mem(buffer, capacity, true) : state_stream_open_sizing();
  s.position = start;
  if (buffer) {
    if (start + kHeaderBytes <= capacity) put_header(buffer + start);
    else s.failed = 1;
  }
  s.position += kHeaderBytes;
  walk_out(&s);
  if (s.failed) return 0;
  if (id) return rsguard_wrap(buffer, capacity, s.position - start, id);
  return s.position;
}

bool state_write_file(const char *path) {
  failure_clear();
  if (!path || !*path) return cannot(true, nullptr, "no file name");
  if (!g_snes) return cannot(true, path, "no game is running");
  if (!gate_open()) return cannot(true, path, "the game cannot be saved now");
  const u64 size = state_serialize(nullptr, 0);
  std::vector<u8> image(size);
  if (!size || state_serialize(image.data(), size) != size) {
    printf("Save write error: %s\n", path);
    return cannot(true, path, "the game's state could not be taken");
  }
  PlatWriteError why;
  if (plat_write_file(path, image.data(), size, &why)) return true;
  printf("Save write error: %s: %s\n", path, plat_write_error_text(why));
  write_failed(path, why);
  return false;
}

const char *state_failure_line() {
  if (s_failure.words.empty()) return "";
  s_failure.line = std::string(s_failure.save ? "Unable to write " : "Unable to load ") +
                   (s_failure.file.empty() ? std::string("the state") : s_failure.file) + ": " + s_failure.detail;
  return s_failure.line.c_str();
}

bool state_failure_empty() { return s_failure.empty; }

std::string state_failure_say(const char *subject, bool save) {
  host_log("savestate %s FAILED (%s): %s", save ? "save" : "load", subject, state_failure_line());
  return std::string(subject) + (save ? " save failed: " : " load failed: ") +
         (s_failure.words.empty() ? "the cause is not known" : s_failure.words);
}

namespace {

// The checks a load makes before it walks anything: the bare image inside its envelope, with its
// version. False with the failure set.
bool accept_image(const u8 *bytes, u64 length, const u8 **image, u64 *image_length, u32 *version) {
  if (!bytes) return cannot(false, nullptr, "nothing to load");
  if (length > kStateMaxBytes) return refuse(kTooLarge, "larger than 16 MiB");
  if (!g_snes) return cannot(false, nullptr, "no game is running");
  if (!gate_open()) return cannot(false, nullptr, "the game cannot load a state now");
  if (!rsguard_unwrap(bytes, length, identity(), image, image_length))
    return refuse(kNotThisGame, identity() ? "not sealed for this game, or damaged" : "sealed for another game");
  if (*image_length < kHeaderBytes) return refuse(kDamaged, "too short for a header");
  u8 magic[8];
  put_header(magic);
  if (memcmp(*image, magic, 4) != 0) return refuse(kNotThisGame, "made with another kind of cartridge, or not a save state");
  *version = le_get32(*image + 4);
  if (*version > kSnesStateVersion) return refuse("made by a newer version of the program", "unknown format version");
  if (*version < kStateOldestVersion) return refuse("made in a format too old to load", "unknown format version");
  if (info() && *version < info()->min_state_version)
    return refuse("made in a format too old to load", "format version too old for this game");
  if (info() && info()->state_validate && !info()->state_validate(*image, *image_length))
    return refuse(kNotThisGame, "the game does not accept it");
  return true;
}

}  // namespace

bool state_load_buffer(const u8 *bytes, u64 length) {
  failure_clear();
  const u8 *image = nullptr;
  u64 image_length = 0;
  u32 version = 0;
  if (!accept_image(bytes, length, &image, &image_length, &version)) return false;

  bool ok;
  {
    GuestLockScope lock;
    if (!dry_run(image, image_length, version)) return false;
    if (state_snapshot_mode) dsp_ring_snapshot(g_snes->apu->dsp, &s_ring);
    StateStream s = state_stream_open_mem(const_cast<u8 *>(image), image_length, false);
    s.position = kHeaderBytes;
    const u32 before = snes_get_state_version();
    snes_set_state_version(version);
    snes_save_load(g_snes, &s);
    snes_set_state_version(before);
    if (s.position < s.capacity && !s.failed && info() && info()->state_read_extra) info()->state_read_extra(&s, version);
    ok = !s.failed;
    if (state_snapshot_mode) dsp_ring_restore(g_snes->apu->dsp, &s_ring);
    else if (ok) audio_resampler_reset();
  }
  if (!ok) return refuse(kDamaged, "the image could not be read after its check");
  g_snes->master_clock = g_cpu.master_cycles;
  if (info() && info()->state_loaded) info()->state_loaded(version);
  // The chip's clock goes where the CPU's now stands, after the title's resume block moved it.
  cart_coproc_rebase(g_snes->cart, g_cpu.master_cycles);
  g_state_generation++;
  return true;
}

bool state_image_save_ram(const u8 *bytes, u64 length, const u8 **sram, u64 *sram_length) {
  failure_clear();
  *sram = nullptr;
  *sram_length = 0;
  const u8 *image = nullptr;
  u64 image_length = 0;
  u32 version = 0;
  if (!accept_image(bytes, length, &image, &image_length, &version)) return false;
  const Cart *cart = g_snes->cart;
  if (!cart || !cart->sram || cart->sram_size <= 0) return true;
  GuestLockScope lock;
  if (!dry_run(image, image_length, version)) return false;
  // The same walk again, noting where the cartridge hands over its save RAM.
  StateStream s = state_stream_open_skip(image, image_length);
  s.mark = cart->sram;
  walk_machine(&s, version);
  if (s.failed || !s.marked || s.mark_at + u64(cart->sram_size) > image_length)
    return refuse(kDamaged, "its save RAM cannot be found");
  *sram = image + s.mark_at;
  *sram_length = u64(cart->sram_size);
  return true;
}

bool state_read_file(const char *path, std::vector<u8> *bytes) {
  failure_clear();
  bytes->clear();
  if (!path || !*path) return cannot(false, nullptr, "no file name");
  if (!gate_open()) return cannot(false, path, "the game cannot load a state now");
  PlatReadError why = kPlatReadOk;
  if (plat_read_file_to(path, kStateMaxBytes, bytes, &why) && !bytes->empty()) return true;
  const bool empty = bytes->empty() && why == kPlatReadOk;
  const char *said = empty                      ? "empty file"
                     : why == kPlatReadMissing  ? "no such file"
                     : why == kPlatReadTooLarge ? "larger than 16 MiB"
                     : why == kPlatReadFailed   ? "read error"
                                                : plat_read_error_text(why);
  fprintf(stderr, "[savestate] %s: %s\n", path, said);
  // Nothing there and a file of 0 bytes alike hold no state: the slot is empty.
  const bool follows = why == kPlatReadFolder || why == kPlatReadPipe || why == kPlatReadDevice;
  const std::string words = empty                      ? "the file is empty"
                            : why == kPlatReadMissing  ? file_words(path, "not found", true)
                            : why == kPlatReadTooLarge ? kTooLarge
                            : why == kPlatReadFailed   ? "the file cannot be read"
                                                       : file_words(path, plat_read_error_text(why), follows);
  failure_set(false, path, words, said, empty || why == kPlatReadMissing);
  return false;
}

bool state_load_read_file(const char *path, const std::vector<u8> &bytes) {
  if (state_load_buffer(bytes.data(), bytes.size())) return true;
  s_failure.file = path;
  return false;
}

bool state_load_file(const char *path) {
  std::vector<u8> bytes;
  return state_read_file(path, &bytes) && state_load_read_file(path, bytes);
}

bool state_slot_path(int slot, char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  if (slot < 0 || slot > kStateQuickSlot) return false;
  const char *prefix = info() ? info()->save_prefix : nullptr;
  const char *key = info() ? info()->title_key : nullptr;
  int n;
  if (slot == kStateQuickSlot) {
    if (prefix) n = snprintf(out, capacity, "%s/%squick.sav", kSavesDir, prefix);
    else if (key) n = snprintf(out, capacity, "%s/%s_quick.sav", kSavesDir, key);
    else n = snprintf(out, capacity, "%s/quick.sav", kSavesDir);
  } else {
    if (prefix) n = snprintf(out, capacity, "%s/%s%d.sav", kSavesDir, prefix, slot);
    else if (key) n = snprintf(out, capacity, "%s/%s_save%d.sav", kSavesDir, key, slot);
    else n = snprintf(out, capacity, "%s/save%d.sav", kSavesDir, slot);
  }
  return n > 0 && size_t(n) < capacity;
}

bool state_slot(int mode, int slot) {
  save_dirs_create();
  char path[kSlotPathBytes];
  if (!state_slot_path(slot, path, sizeof path)) {
    fprintf(stderr, "[savestate] no file name for slot %d\n", slot + 1);
    failure_set(mode == 1, "", "this slot has no file", "slot " + std::to_string(slot + 1) + " has no file name");
    return false;
  }
  const bool save = mode == 1;
  // Numbered as the screen numbers the slots: the first is slot 1.
  if (slot == kStateQuickSlot) printf("*** %s the quick slot: %s\n", save ? "Saving" : "Loading", path);
  else printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot + 1, path);
  host_log("savestate %s: %s", save ? "save" : "load", path);
  return save ? state_write_file(path) : state_load_file(path);
}
