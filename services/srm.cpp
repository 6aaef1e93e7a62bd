#include "services/srm.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "services/osd.h"
#include "services/savestate.h"

namespace {

constexpr const char *kSavePath = "saves/save.srm";
constexpr const char *kBackupPath = "saves/save.srm.bak";
// A failing write is tried again after a second, then after twice as long each time, up to a
// minute: a full disk or a missing card is not hammered with synced writes every second.
constexpr u32 kFirstRetryMs = 1000;
constexpr u32 kLongestRetryMs = 60000;

bool have_sram() { return g_sram && g_sram_len > 0; }

// The whole file, or false when it cannot be read completely (or is beyond any save's size).
bool read_whole(const char *path, std::vector<u8> *out) { return plat_read_file_to(path, kStateMaxBytes, out); }

void say_failed(const char *path, PlatWriteError why) {
  fprintf(stderr, "Unable to write %s: %s\n", path, plat_write_error_text(why));
}

void migrate_legacy() {
  const char *key = g_game_info ? g_game_info->title_key : nullptr;
  if (!key || !*key || plat_can_read(kSavePath)) return;
  char legacy[64];
  snprintf(legacy, sizeof legacy, "saves/%s.srm", key);
  if (strcmp(legacy, kSavePath) == 0) return;
  if (!plat_can_read(legacy)) return;
  save_dirs_create();
  // Through a temporary, so a crash during the copy cannot leave a half save under the current
  // name that would hide the legacy one from the next start.
  std::vector<u8> bytes;
  if (!read_whole(legacy, &bytes)) {
    fprintf(stderr, "Error reading %s\n", legacy);
    return;
  }
  PlatWriteError why;
  if (!plat_write_file(kSavePath, bytes.data(), bytes.size(), &why)) {
    say_failed(kSavePath, why);
    return;
  }
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, kSavePath);
}

enum SaveRead : u8 { kSaveRead, kSaveShort, kSaveMissing, kSaveUnreadable };

// Reads up to the save RAM's size from `path` into `out`: the save RAM's whole size, fewer bytes
// (a short or empty file), or nothing from a file that is not there or cannot be read (a folder
// or a pipe there is named).
SaveRead read_save(const char *path, std::vector<u8> *out) {
  out->clear();
  PlatReadError why;
  FILE *f = plat_open_read(path, &why);
  if (!f && why == kPlatReadMissing) return kSaveMissing;
  if (!f) {
    fprintf(stderr, "[saves] %s: %s\n", path, plat_read_error_text(why));
    return kSaveUnreadable;
  }
  out->resize(static_cast<size_t>(g_sram_len));
  const size_t got = fread(out->data(), 1, out->size(), f);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    out->clear();
    return kSaveUnreadable;
  }
  out->resize(got);
  return got < size_t(g_sram_len) ? kSaveShort : kSaveRead;
}

// The bytes that arrived go into the save RAM; the bytes past a short file's end keep their values.
void load_bytes(const char *path, const std::vector<u8> &bytes) {
  memcpy(g_sram, bytes.data(), bytes.size());
  if (bytes.size() < size_t(g_sram_len)) fprintf(stderr, "Error reading %s\n", path);
}

// What the run has written, and how the save RAM moved since.
struct SrmRun {
  bool keep_backup;          // save.srm did not load whole: it must never become the backup
  bool rotated;              // the run's first write is done (the backup was taken then)
  bool rotation_told;        // "the previous save is not kept" was said
  std::vector<u8> written;   // the contents last written (or loaded)
  std::vector<u8> seen;      // the contents at the previous watch
  bool dirty;                // seen differs from written
  u32 dirty_since_ms;        // first change since the last write
  u32 last_change_ms;
  u32 failures;              // writes failed in a row
  u32 failed_at_ms;          // the watch's last failed write
  u32 retry_ms;              // the wait after it; 0 while writes succeed
};
SrmRun g_run;

// The save RAM is the one on disk now (or a fresh one the game has not written yet).
void note_written() {
  g_run.written.assign(g_sram, g_sram + g_sram_len);
  g_run.seen = g_run.written;
  g_run.dirty = false;
}

// The new contents written to a temporary; with `rotate`, the previous file copied to `path` +
// ".bak" (false in *kept when that could not be done: the new contents go out all the same, since
// keeping one stale copy is not worth the save itself); then the temporary moved over `path`.
PlatWriteError replace_keeping_backup(const char *path, const void *data, u64 length, bool rotate, bool *kept) {
  *kept = true;
  PlatFileWrite w;
  if (!plat_write_begin(&w, path)) return w.error;
  if (!plat_write_bytes(&w, data, length)) {
    plat_write_abort(&w);
    return w.error;
  }
  // The previous contents become the backup by a copy, so the target never goes missing: a
  // crash at any point leaves either the old or the new save under its own name.
  if (rotate && plat_can_read(path)) {
    const std::string bak = std::string(path) + ".bak";
    std::vector<u8> previous;
    *kept = read_whole(path, &previous) && plat_write_file(bak.c_str(), previous.data(), previous.size());
  }
  plat_write_commit(&w);
  return w.error;
}

void say_not_kept(const char *path) {
  fprintf(stderr, "Unable to rotate %s to %s.bak: the previous save is not kept\n", path, path);
}


// One write of the save RAM. A run of failed writes says so once, in the log and on screen,
// unless `every_failure` (the write at exit, which has no later chance); the first write that
// works after them says so once too.
int write_now(bool every_failure) {
  save_dirs_create();
  bool kept = true;
  const PlatWriteError step =
      replace_keeping_backup(kSavePath, g_sram, u64(g_sram_len), !g_run.rotated && !g_run.keep_backup, &kept);
  if (!kept && !g_run.rotation_told) {
    say_not_kept(kSavePath);
    g_run.rotation_told = true;
  }
  if (step == kPlatWriteOk) {
    g_run.rotated = true;
    g_run.retry_ms = 0;
    if (g_run.failures) fprintf(stderr, "[saves] %s written again after %u failed attempts\n", kSavePath, g_run.failures);
    g_run.failures = 0;
    return 1;
  }
  if (!g_run.failures || every_failure) say_failed(kSavePath, step);
  if (!g_run.failures) osd_toast("Battery save failed - retrying", 5000);
  g_run.failures++;
  return 0;
}

}  // namespace

void srm_reset_for_tests() { g_run = SrmRun{}; }

void srm_load() {
  g_run = SrmRun{};
  if (!have_sram()) return;
  migrate_legacy();
  std::vector<u8> bytes;
  const SaveRead current = read_save(kSavePath, &bytes);
  g_run.keep_backup = current != kSaveRead;
  if (current == kSaveRead) {
    load_bytes(kSavePath, bytes);
  } else {
    // The previous save is better than none: a crash or a damaged disk may have taken the save
    // itself while its backup stands. Over a short save only a whole backup is better.
    std::vector<u8> backup;
    const SaveRead previous = read_save(kBackupPath, &backup);
    const bool use_backup = previous == kSaveRead || (previous == kSaveShort && current != kSaveShort);
    if (use_backup) {
      load_bytes(kBackupPath, backup);
      if (current == kSaveShort) {
        fprintf(stderr, "[saves] %s is short (%zu of %d bytes); loaded the backup %s\n", kSavePath, bytes.size(),
                g_sram_len, kBackupPath);
      } else {
        fprintf(stderr, "[saves] %s %s; loaded the backup %s\n", kSavePath,
                current == kSaveMissing ? "is missing" : "cannot be read", kBackupPath);
      }
    } else if (current == kSaveShort) {
      load_bytes(kSavePath, bytes);
    }
  }
  note_written();
}

int srm_save() {
  if (!have_sram()) return 1;
  if (!write_now(true)) return 0;
  note_written();
  return 1;
}

int srm_write_pending() {
  if (!have_sram()) return 1;
  if (g_run.written.size() == size_t(g_sram_len) && memcmp(g_sram, g_run.written.data(), g_run.written.size()) == 0)
    return 1;
  return srm_save();
}

int srm_watch(u32 now_ms) {
  if (!have_sram()) return 0;
  const size_t n = size_t(g_sram_len);
  if (g_run.written.size() != n) {
    // A watch without a load (or a save RAM that changed size): what is there counts as written.
    note_written();
    return 0;
  }
  if (memcmp(g_sram, g_run.seen.data(), n) != 0) {
    memcpy(g_run.seen.data(), g_sram, n);
    g_run.last_change_ms = now_ms;
    const bool differs = memcmp(g_sram, g_run.written.data(), n) != 0;
    if (differs && !g_run.dirty) g_run.dirty_since_ms = now_ms;
    g_run.dirty = differs;
  }
  if (!g_run.dirty) return 0;
  if (g_run.retry_ms) {
    if (now_ms - g_run.failed_at_ms < g_run.retry_ms) return 0;
  } else {
    const bool settled = now_ms - g_run.last_change_ms >= 1000;
    const bool overdue = now_ms - g_run.dirty_since_ms >= 10000;
    if (!settled && !overdue) return 0;
  }
  if (write_now(false)) {
    note_written();
  } else {
    g_run.failed_at_ms = now_ms;
    g_run.retry_ms = g_run.retry_ms ? (g_run.retry_ms >= kLongestRetryMs / 2 ? kLongestRetryMs : g_run.retry_ms * 2)
                                    : kFirstRetryMs;
  }
  return 1;
}

int file_write_rotating(const char *path, const void *data, u64 length) {
  if (!path || !*path || (!data && length)) return 0;
  bool kept = true;
  const PlatWriteError step = replace_keeping_backup(path, data, length, true, &kept);
  if (!kept) say_not_kept(path);
  if (step == kPlatWriteOk) return 1;
  say_failed(path, step);
  return 0;
}
