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

void failed_line(const char *path, PlatWriteError why, char *out, size_t capacity) {
  snprintf(out, capacity, "Unable to write %s: %s\n", path, plat_write_error_text(why));
}

void say_failed(const char *path, PlatWriteError why) {
  char line[256];
  failed_line(path, why, line, sizeof line);
  fputs(line, stderr);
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
// or a pipe there is named). `size` gets the file's own size.
SaveRead read_save(const char *path, std::vector<u8> *out, i64 *size) {
  out->clear();
  PlatReadError why;
  FILE *f = plat_open_read(path, &why, size);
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
// A file longer than the save RAM gave its first bytes, and one line says so.
void load_bytes(const char *path, const std::vector<u8> &bytes, i64 file_size) {
  memcpy(g_sram, bytes.data(), bytes.size());
  if (bytes.size() < size_t(g_sram_len)) fprintf(stderr, "Error reading %s\n", path);
  if (file_size > i64(g_sram_len))
    fprintf(stderr, "[saves] %s holds %lld bytes, more than this cartridge's %d of save RAM; loaded its first %d\n",
            path, (long long)file_size, g_sram_len, g_sram_len);
}

// Moves a whole save file to a name of its own, over what an older turn left there. The file that
// stood at `to` goes first: a stop in between leaves `from` in place, so no save is lost.
bool move_over(const char *from, const char *to) {
  return (plat_path_exists(to) == 0 || plat_remove_file(to)) && plat_rename_path(from, to);
}

// The name a save of `size` bytes keeps while another cartridge's save stands at save.srm:
// "saves/save-<size>-bytes.srm" (a backup: ".bak" after it). One name a size, so the files stay
// bounded however often cartridges take turns.
void kept_name(i64 size, bool backup, char *out, size_t capacity) {
  snprintf(out, capacity, "saves/save-%lld-bytes.srm%s", (long long)size, backup ? ".bak" : "");
}

// A save file whose size is not this cartridge's save RAM is another cartridge's save (or
// another build's): it is never written over nor rotated away. Before the run's first write it
// moves to its kept name, over what an earlier turn of that cartridge left there (an older copy:
// a kept save is taken up again before that cartridge writes save.srm); one line names both
// files. False, with the line to say in `why`, when it stays in the way: nothing may be written
// then.
bool keep_other_size(const char *path, bool backup, char *why, size_t why_size) {
  const i64 size = plat_regular_file_size(path);
  // Nothing there, this cartridge's size, or an empty file: nothing another cartridge could lose.
  if (size <= 0 || size == i64(g_sram_len)) return true;
  char kept[96];
  kept_name(size, backup, kept, sizeof kept);
  if (move_over(path, kept)) {
    fprintf(stderr, "[saves] %s holds %lld bytes, not this cartridge's %d: kept as %s\n", path, (long long)size,
            g_sram_len, kept);
    return true;
  }
  char error[160];
  plat_last_error_text(error, sizeof error);
  snprintf(why, why_size, "[saves] %s holds %lld bytes, not this cartridge's %d, and cannot be kept as %s (%s): not written\n",
           path, (long long)size, g_sram_len, kept, error);
  return false;
}

// A save.srm the run could not read may still hold the newest save: before the run's first write
// it moves to "saves/save-unreadable.srm" (or the first of "-2" ... "-99" after "unreadable"
// that is free), with one line. False, with the line in `why`, when it cannot move: no write
// may replace it then.
bool keep_unreadable(char *why, size_t why_size) {
  if (plat_regular_file_size(kSavePath) < 0) return true;  // gone since, or no file of ours
  char kept[64];
  char error[160] = "every such name is taken";
  for (int n = 1; n < 100; n++) {
    char suffix[16] = "";
    if (n > 1) snprintf(suffix, sizeof suffix, "-%d", n);
    snprintf(kept, sizeof kept, "saves/save-unreadable%s.srm", suffix);
    if (plat_path_exists(kept) != 0) continue;
    if (plat_rename_path(kSavePath, kept)) {
      fprintf(stderr, "[saves] %s could not be read: kept as %s\n", kSavePath, kept);
      return true;
    }
    plat_last_error_text(error, sizeof error);
    break;
  }
  snprintf(why, why_size,
           "[saves] %s could not be read and cannot be kept as %s (%s): not written, so that it is not replaced\n",
           kSavePath, kept, error);
  return false;
}

// What the run has written, and how the save RAM moved since.
struct SrmRun {
  bool keep_backup;          // save.srm did not load whole: it must never become the backup
  bool from_kept;            // loaded from this size's kept name: it becomes the backup at the first write
  bool unreadable;           // save.srm is a file that could not be read: moved aside before the first write
  char failure[400];         // why the last write failed ("" after one that worked)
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

// A failed write: its line (in the log once a run of failures, or every time with
// `every_failure`), kept for srm_last_failure, and on screen at the first of the run.
void note_failure(const char *line, bool every_failure) {
  if (!g_run.failures || every_failure) fputs(line, stderr);
  const char *text = strncmp(line, "[saves] ", 8) == 0 ? line + 8 : line;
  snprintf(g_run.failure, sizeof g_run.failure, "%.*s", int(strcspn(text, "\n")), text);
  if (!g_run.failures) osd_toast("Battery save failed - retrying", 5000);
  g_run.failures++;
}

// Before the run's first write: what must not be written over moves aside (a save that could
// not be read, another cartridge's save and backup), and a kept save the run started from becomes
// the backup. False, with the line in `why`, when something stays in the way.
bool clear_for_first_write(bool rotate, char *why, size_t why_size) {
  if (g_run.unreadable && !keep_unreadable(why, why_size)) return false;
  if (!keep_other_size(kSavePath, false, why, why_size)) return false;
  if (g_run.from_kept) {
    if (!keep_other_size(kBackupPath, true, why, why_size)) return false;
    char kept[96];
    kept_name(g_sram_len, false, kept, sizeof kept);
    if (move_over(kept, kBackupPath)) {
      fprintf(stderr, "[saves] %s, which this run started from, is the backup %s now\n", kept, kBackupPath);
    } else {
      // It stays under its kept name, older than the save written now, which wins at the next start.
      fprintf(stderr, "[saves] %s cannot become the backup %s; it stays as it is\n", kept, kBackupPath);
    }
    return true;
  }
  // Another cartridge's backup only when this write rotates a save of this cartridge over it.
  return !rotate || !plat_can_read(kSavePath) || keep_other_size(kBackupPath, true, why, why_size);
}

// One write of the save RAM. A run of failed writes says so once, in the log and on screen,
// unless `every_failure` (the write at exit, which has no later chance); the first write that
// works after them says so once too, in both places.
int write_now(bool every_failure) {
  save_dirs_create();
  const bool rotate = !g_run.rotated && !g_run.keep_backup;
  char in_the_way[512] = "";
  if (!g_run.rotated && !clear_for_first_write(rotate, in_the_way, sizeof in_the_way)) {
    note_failure(in_the_way, every_failure);
    return 0;
  }
  bool kept = true;
  const PlatWriteError step = replace_keeping_backup(kSavePath, g_sram, u64(g_sram_len), rotate, &kept);
  if (!kept && !g_run.rotation_told) {
    say_not_kept(kSavePath);
    g_run.rotation_told = true;
  }
  if (step == kPlatWriteOk) {
    g_run.rotated = true;
    g_run.retry_ms = 0;
    if (g_run.failures) {
      fprintf(stderr, "[saves] %s written again after %u failed attempts\n", kSavePath, g_run.failures);
      osd_toast("Battery save written again", 4000);
    }
    g_run.failures = 0;
    g_run.failure[0] = 0;
    return 1;
  }
  char line[256];
  failed_line(kSavePath, step, line, sizeof line);
  note_failure(line, every_failure);
  return 0;
}

// This cartridge's own save under its kept name, loaded when save.srm does not hold a whole save
// of this size (another cartridge's, none, or one that cannot be read): the kept save is then
// this cartridge's newest, since it is taken up again before this cartridge writes save.srm.
bool load_kept(SaveRead current, i64 current_size) {
  char kept[96];
  kept_name(g_sram_len, false, kept, sizeof kept);
  if (plat_regular_file_size(kept) != i64(g_sram_len)) return false;
  std::vector<u8> bytes;
  i64 size = -1;
  if (read_save(kept, &bytes, &size) != kSaveRead) return false;
  memcpy(g_sram, bytes.data(), bytes.size());
  g_run.from_kept = true;
  g_run.keep_backup = true;
  char why[96];
  if (current == kSaveMissing) snprintf(why, sizeof why, "is missing");
  else if (current == kSaveUnreadable) snprintf(why, sizeof why, "cannot be read");
  else snprintf(why, sizeof why, "holds %lld bytes, another cartridge's", (long long)current_size);
  fprintf(stderr, "[saves] loaded %s, this cartridge's own save: %s %s\n", kept, kSavePath, why);
  return true;
}

}  // namespace

void srm_reset_for_tests() { g_run = SrmRun{}; }

const char *srm_last_failure() { return g_run.failure[0] ? g_run.failure : nullptr; }

const char *srm_path() { return kSavePath; }

void srm_load() {
  g_run = SrmRun{};
  if (!have_sram()) return;
  migrate_legacy();
  std::vector<u8> bytes;
  i64 size = -1;
  const SaveRead current = read_save(kSavePath, &bytes, &size);
  g_run.unreadable = current == kSaveUnreadable && plat_regular_file_size(kSavePath) >= 0;
  g_run.keep_backup = current != kSaveRead;
  // What the game plays from in place of save.srm is shown once, where the player looks.
  char shown[kOsdTextMax + 1] = "";
  if (!(current == kSaveRead && size == i64(g_sram_len)) && load_kept(current, size)) {
    snprintf(shown, sizeof shown, "Battery save: loaded save-%d-bytes.srm", g_sram_len);
  } else if (current == kSaveRead) {
    load_bytes(kSavePath, bytes, size);
    if (size > i64(g_sram_len))
      snprintf(shown, sizeof shown, "Battery save: loaded the first %d bytes of save.srm", g_sram_len);
  } else {
    // The previous save is better than none: a crash or a damaged disk may have taken the save
    // itself while its backup stands. Over a short save only a whole backup is better.
    std::vector<u8> backup;
    i64 backup_size = -1;
    const SaveRead previous = read_save(kBackupPath, &backup, &backup_size);
    const bool use_backup = previous == kSaveRead || (previous == kSaveShort && current != kSaveShort);
    if (use_backup) {
      load_bytes(kBackupPath, backup, backup_size);
      snprintf(shown, sizeof shown, "Battery save: loaded the backup save.srm.bak");
      if (current == kSaveShort) {
        fprintf(stderr, "[saves] %s is short (%zu of %d bytes); loaded the backup %s\n", kSavePath, bytes.size(),
                g_sram_len, kBackupPath);
      } else {
        fprintf(stderr, "[saves] %s %s; loaded the backup %s\n", kSavePath,
                current == kSaveMissing ? "is missing" : "cannot be read", kBackupPath);
      }
    } else if (current == kSaveShort) {
      load_bytes(kSavePath, bytes, size);
      snprintf(shown, sizeof shown, "Battery save: save.srm is short (%zu of %d bytes)", bytes.size(), g_sram_len);
    }
  }
  if (shown[0]) osd_toast(shown, 6000);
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

int srm_save_at_exit() {
  if (!have_sram()) return 1;
  // No save on disk yet: the run's save RAM becomes the first one, changed or not.
  return plat_path_exists(kSavePath) == 0 ? srm_save() : srm_write_pending();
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
