#include "services/autosave.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/base/process.h"
#include "services/host_log.h"
#include "services/osd.h"
#include "services/savestate.h"
#include "services/srm.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace {

constexpr int kAutosavePathBytes = 128;
constexpr int kToastMs = 8000;

struct AutosaveRun {
  std::string held;     // why the write at the end must not happen ("" while it may)
  std::string failure;  // why the last write failed
};
AutosaveRun g_run;

// The cartridge's name in the file: the first eight bytes of its ROM's SHA-256, so each cartridge
// finds its own autosave and leaves every other one alone, however often they take turns. Made
// at each use (twice a run): a ROM loaded later may stand where an earlier one stood.
bool cartridge_id(char out[17]) {
  const Cart *c = g_snes ? g_snes->cart : nullptr;
  if (!c || !c->rom || !c->rom_loaded_size) return false;
  u8 digest[32];
  sha256_buffer(c->rom, c->rom_loaded_size, digest);
  digest_to_hex(digest, 8, out);
  return true;
}

std::string sha256_hex(const u8 *bytes, size_t length) {
  u8 digest[32];
  sha256_buffer(bytes, length, digest);
  char hex[65];
  digest_to_hex(digest, 32, hex);
  return hex;
}

// The note beside an autosave written as a run ended whose battery save could not be written:
// that autosave's save RAM is newer than the battery save on disk. One line, the SHA-256 of the
// save RAM as the battery save held it, then that of the autosave's. It holds while both files
// are as they were then, so the next start resumes that autosave, whose save RAM the battery save
// then takes; it is never taken for a later battery save or another autosave.
std::string note_path(const char *autosave) { return std::string(autosave) + ".newer"; }

bool noted_newer(const char *autosave, const u8 *sram, u64 sram_length) {
  std::string text;
  if (!plat_read_file_to(note_path(autosave).c_str(), 256, &text)) return false;
  return text == sha256_hex(g_sram, size_t(g_sram_len)) + " " + sha256_hex(sram, size_t(sram_length)) + "\n";
}

// After the autosave's write at `path`: a battery save that failed before it leaves the note,
// one that is on disk leaves none.
void note_newer(const char *path, bool battery_saved) {
  const std::string note = note_path(path);
  size_t disk_length = 0;
  const u8 *disk = srm_on_disk(&disk_length);
  if (battery_saved || !g_sram || g_sram_len <= 0 || disk_length != size_t(g_sram_len)) {
    if (!plat_remove_file(note.c_str()) && plat_look(note.c_str()).kind != kPlatLookNothing)
      host_log("autosave: %s cannot be removed", note.c_str());
    return;
  }
  const std::string text = sha256_hex(disk, disk_length) + " " + sha256_hex(g_sram, size_t(g_sram_len)) + "\n";
  PlatWriteError why = kPlatWriteOk;
  if (plat_write_file(note.c_str(), text.data(), text.size(), &why))
    host_log("autosave: %s holds a newer save RAM than the battery save on disk; %s says so", path, note.c_str());
  else
    host_log("autosave: %s cannot be written (%s)", note.c_str(), plat_write_error_text(why));
}

// What the player has of the slot that earlier builds shared with the autosave: it stays the
// player's slot 1, and the first start without an autosave of its own says so.
void say_first_autosave() {
  char slot[kAutosavePathBytes];
  if (!state_slot_path(0, slot, sizeof slot) || plat_look(slot).kind != kPlatLookFile) return;
  const std::string said = std::string("Autosave: none yet for this cartridge, so the game starts anew; ") + slot +
                           " stays your slot 1, as it was";
  host_log("autosave: none yet; %s stays slot 1", slot);
  osd_toast(said.c_str(), kToastMs);
}

// The autosave at `path` was not resumed (`what` says why in the log's words): it may hold the
// newest play, so it moves to a name of its own (`suffix` after the autosave's name says why)
// before the write at the end takes its place. Where it cannot be moved, or cannot be looked at,
// no autosave is written over it this run. `said` is the player's line, which gets where it went.
void keep_unresumed(const char *path, const char *what, const char *suffix, std::string said) {
  const PlatLook look = plat_look(path);
  // Nothing there any more, or what is no file: the write at the end refuses the latter and
  // leaves it as it is.
  if (look.kind != kPlatLookFile && look.kind != kPlatLookUnknown) {
    osd_toast(said.c_str(), kToastMs);
    return;
  }
  std::string stem = path, kept, error = "it cannot be looked at (" + std::string(plat_look_text(look.kind)) + ")";
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".sav") == 0) stem.resize(stem.size() - 4);
  if (look.kind == kPlatLookFile && save_file_set_aside(path, stem + suffix, ".sav", &kept, &error)) {
    host_log("autosave %s %s: kept as %s", path, what, kept.c_str());
    said += "; kept as " + kept;
  } else {
    g_run.held = std::string(path) + " " + what + " and cannot be kept under another name (" + error +
                 "); no autosave is written over it";
    host_log("autosave: %s", g_run.held.c_str());
    said += "; no autosave is written this run";
  }
  osd_toast(said.c_str(), kToastMs);
}

}  // namespace

bool autosave_path(char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  char id[17];
  if (!cartridge_id(id)) return false;
  const int n = snprintf(out, capacity, "saves/autosave-%s.sav", id);
  return n > 0 && size_t(n) < capacity;
}

bool autosave_load() {
  g_run.held.clear();
  g_run.failure.clear();
  char path[kAutosavePathBytes];
  if (!autosave_path(path, sizeof path)) {
    fprintf(stderr, "[savestate] no autosave for a machine without a cartridge\n");
    return false;
  }
  printf("*** Loading the autosave: %s\n", path);
  host_log("savestate load: %s", path);
  PlatWaitOnce load;
  std::vector<u8> bytes;
  if (!state_read_file(path, &bytes)) {
    if (state_failure_empty()) {
      say_first_autosave();
      return false;
    }
    keep_unresumed(path, "could not be loaded", "-not-loaded", state_failure_say("Autosave", false));
    return false;
  }
  // A clean end writes the autosave and the battery save from one save RAM. Where they differ, the
  // battery save was written after the autosave (a run that ended without one), or is not the one
  // it was made with: the game plays the battery save, and the autosave is kept.
  const u8 *sram = nullptr;
  u64 sram_length = 0;
  bool newer = false;
  if (g_sram && g_sram_len > 0 && state_image_save_ram(bytes.data(), bytes.size(), &sram, &sram_length) &&
      sram_length > 0 && (sram_length != u64(g_sram_len) || memcmp(sram, g_sram, size_t(sram_length)) != 0) &&
      !(newer = noted_newer(path, sram, sram_length))) {
    fprintf(stderr, "[savestate] %s holds another save RAM than the battery save: not resumed\n", path);
    keep_unresumed(path, "was not resumed (its save RAM is not the battery save's)", "-not-resumed",
                   "Autosave not resumed: the battery save on disk is not the one it holds, and the game plays on "
                   "from the battery save");
    return false;
  }
  if (!state_load_read_file(path, bytes)) {
    keep_unresumed(path, "could not be loaded", "-not-loaded", state_failure_say("Autosave", false));
    return false;
  }
  host_log("autosave resumed: %s", path);
  if (newer) {
    // The battery save takes its save RAM at its next write.
    host_log("autosave: the battery save could not be written as the last run ended; %s holds the newer save", path);
    osd_toast("Autosave resumed: the battery save could not be written as the last run ended, and the autosave holds "
              "the newer save",
              kToastMs);
  }
  return true;
}

bool autosave_write(bool battery_saved) {
  g_run.failure.clear();
  if (!g_run.held.empty()) {
    g_run.failure = g_run.held;
    return false;
  }
  char path[kAutosavePathBytes];
  if (!autosave_path(path, sizeof path)) {
    g_run.failure = "no game is running";
    return false;
  }
  save_dirs_create();
  printf("*** Saving the autosave: %s\n", path);
  host_log("savestate save: %s", path);
  if (state_write_file(path)) {
    note_newer(path, battery_saved);
    return true;
  }
  g_run.failure = *state_failure_line() ? state_failure_line() : "Unable to write " + std::string(path);
  return false;
}

const char *autosave_failure() { return g_run.failure.c_str(); }

bool autosave_held() { return !g_run.held.empty(); }

void autosave_reset_for_tests() { g_run = AutosaveRun{}; }
