#include "services/srm.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/file_time.h"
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

// The one wording of a failed write (the host reads its start back for the exit box).
std::string failed_line(const char *path, PlatWriteError why) {
  return "Unable to write " + std::string(path) + ": " + plat_write_error_text(why) + "\n";
}

void say_failed(const char *path, PlatWriteError why) { fputs(failed_line(path, why).c_str(), stderr); }

void (*g_step_hook)(const char *step);

void step_done(const char *step) {
  if (g_step_hook) g_step_hook(step);
}

std::string kept_name(i64 size, bool backup);

// The first start after the save's name changed copies the old name's file in. Only then: once
// any name a save of this cartridge can have holds something (an unreadable save.srm, a backup, a
// kept save a kill left without save.srm), that is newer than the old file and is never covered.
bool any_save_stands() {
  const std::string names[] = {kSavePath, kBackupPath, kept_name(g_sram_len, false), kept_name(g_sram_len, true)};
  for (const std::string &name : names)
    if (plat_entry_exists(name.c_str())) return true;
  return false;
}

void migrate_legacy() {
  const char *key = g_game_info ? g_game_info->title_key : nullptr;
  if (!key || !*key || any_save_stands()) return;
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
  out->assign(size_t(g_sram_len), 0);
  PlatReadError why = kPlatReadOk;
  u64 got = 0;
  if (!plat_read_bytes(path, out->data(), out->size(), &got, size, &why)) {
    out->clear();
    if (why == kPlatReadMissing) return kSaveMissing;
    fprintf(stderr, "[saves] %s: %s\n", path, plat_read_error_text(why));
    return kSaveUnreadable;
  }
  out->resize(size_t(got));
  return got < u64(g_sram_len) ? kSaveShort : kSaveRead;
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

std::string last_error() {
  char error[160];
  plat_last_error_text(error, sizeof error);
  return error;
}

// A save file the run could not read may still hold the newest save: it moves to
// "saves/save-unreadable.srm" (or the first of "-2" ... "-99" after "unreadable" whose name
// nothing takes, not even a link that leads nowhere), with one line; it is never removed or
// written over. False when it cannot move, with the name tried in `kept` and why in `error`.
bool keep_unreadable(const char *path, std::string *kept, std::string *error) {
  std::vector<char> name(kPlatPathMax);
  const int moved = plat_move_to_free_name(path, "saves/save-unreadable", ".srm", 99, name.data(), name.size());
  *kept = moved < 0 ? "saves/save-unreadable.srm" : name.data();
  if (moved == 1) {
    fputs(("[saves] " + std::string(path) + " could not be read: kept as " + *kept + "\n").c_str(), stderr);
    return true;
  }
  *error = moved < 0 ? "every such name is taken" : last_error();
  return false;
}

// Moves a whole save file to a name of its own, over what an older turn left there: an older
// copy of the same cartridge's save, which goes first (a stop in between leaves `from` in
// place, so no save is lost). A file there that cannot be read may be that cartridge's newest
// save: it is kept aside instead, never removed. "" when done, else why not.
std::string move_over(const char *from, const char *to) {
  if (plat_regular_file_size(to) >= 0 && !plat_can_read(to)) {
    std::string kept, error;
    if (!keep_unreadable(to, &kept, &error))
      return std::string(to) + " cannot be read and cannot be kept as " + kept + ": " + error;
  }
  // What stands there goes, a link that leads nowhere too (else the rename would find it taken).
  if (plat_entry_exists(to) == 1 && !plat_remove_file(to)) return last_error();
  if (!plat_rename_path(from, to)) return last_error();
  return "";
}

// The name a save of `size` bytes keeps while another cartridge's save stands at save.srm:
// "saves/save-<size>-bytes.srm" (a backup: ".bak" after it). One name a size, so the files stay
// bounded however often cartridges take turns.
std::string kept_name(i64 size, bool backup) {
  return "saves/save-" + std::to_string(size) + "-bytes.srm" + (backup ? ".bak" : "");
}

// A save file whose size is not this cartridge's save RAM is another cartridge's save (or
// another build's): it is never written over nor rotated away. Before the run's first write it
// moves to its kept name, over what an earlier turn of that cartridge left there (an older copy:
// a kept save is taken up again before that cartridge writes save.srm); one line names both
// files. A link there moves as it is, so the file it leads to stays that cartridge's save. False,
// with the line to say in `why`, when it stays in the way: nothing may be written then.
bool keep_other_size(const char *path, bool backup, std::string *why) {
  const i64 size = plat_regular_file_size(path);
  // Nothing there, this cartridge's size, or an empty file: nothing another cartridge could lose.
  if (size <= 0 || size == i64(g_sram_len)) return true;
  const std::string kept = kept_name(size, backup);
  const std::string head = "[saves] " + std::string(path) + " holds " + std::to_string(size) +
                           " bytes, not this cartridge's " + std::to_string(g_sram_len);
  const std::string error = move_over(path, kept.c_str());
  if (error.empty()) {
    fputs((head + ": kept as " + kept + "\n").c_str(), stderr);
    step_done(backup ? "other backup aside" : "other save aside");
    return true;
  }
  *why = head + ", and cannot be kept as " + kept + " (" + error + "): not written\n";
  return false;
}

// What the run has written, and how the save RAM moved since.
struct SrmRun {
  bool keep_backup;             // what stands at save.srm must not become the backup
  std::string from_kept;        // the kept name the run loaded from, until it is save.srm again
  bool kept_back_told;          // "cannot become saves/save.srm again" was said
  std::string kept_unreadable;  // this size's kept save, unreadable: moved aside before the first write
  bool unreadable;              // save.srm is a file that could not be read: moved aside before the first write
  std::string failure;          // why the last write failed ("" after one that worked)
  bool rotated;                 // the run's first write is done (the backup was taken then)
  bool rotation_told;           // "the previous save is not kept" was said
  std::vector<u8> written;      // the contents last written (or loaded)
  std::vector<u8> seen;         // the contents at the previous watch
  bool dirty;                   // seen differs from written
  u32 dirty_since_ms;           // first change since the last write
  u32 last_change_ms;
  u32 failures;                 // writes failed in a row
  u32 failed_at_ms;             // the watch's last failed write
  u32 retry_ms;                 // the wait after it; 0 while writes succeed
};
SrmRun g_run;

// The save RAM is the one on disk now (or a fresh one the game has not written yet).
void note_written() {
  g_run.written.assign(g_sram, g_sram + g_sram_len);
  g_run.seen = g_run.written;
  g_run.dirty = false;
}

// The new contents written to a temporary; with `rotate`, the previous file copied to `path` +
// ".bak" (the line to say in *not_kept when that could not be done: the new contents go out all
// the same, since keeping one stale copy is not worth the save itself); then the temporary moved
// over `path`.
PlatWriteError replace_keeping_backup(const char *path, const void *data, u64 length, bool rotate,
                                      std::string *not_kept) {
  not_kept->clear();
  PlatFileWrite w;
  if (!plat_write_begin(&w, path)) return w.error;
  if (!plat_write_bytes(&w, data, length)) {
    plat_write_abort(&w);
    return w.error;
  }
  step_done("temporary written");
  // The previous contents become the backup by a copy, so the target never goes missing: a
  // crash at any point leaves either the old or the new save under its own name.
  if (rotate && plat_can_read(path)) {
    const std::string bak = std::string(path) + ".bak";
    std::vector<u8> previous;
    PlatReadError unread = kPlatReadOk;
    PlatWriteError unwritten = kPlatWriteOk;
    std::string why;
    if (!plat_read_file_to(path, kStateMaxBytes, &previous, &unread))
      why = std::string(path) + " " + plat_read_error_text(unread);
    else if (!plat_write_file(bak.c_str(), previous.data(), previous.size(), &unwritten))
      why = bak + " " + plat_write_error_text(unwritten);
    if (why.empty()) step_done("backup copied");
    else *not_kept = "Unable to rotate " + std::string(path) + " to " + bak + ": " + why + "; the previous save is not kept\n";
  }
  if (plat_write_commit(&w)) step_done("published");
  return w.error;
}

// A failed write: its line (in the log once a run of failures, or every time with
// `every_failure`), kept for srm_last_failure, and on screen at the first of the run.
void note_failure(const std::string &line, bool every_failure) {
  if (!g_run.failures || every_failure) fputs(line.c_str(), stderr);
  const size_t from = line.rfind("[saves] ", 0) == 0 ? 8 : 0;
  g_run.failure = line.substr(from, line.find('\n', from) - from);
  if (!g_run.failures) osd_toast("Battery save failed - retrying", 5000);
  g_run.failures++;
}

// Before the run's first write: what must not be written over moves aside (a save that could
// not be read, another cartridge's save and backup), and a kept save the run started from is made
// the live save.srm again, so that the write rotates it to the backup the usual way. Each move is
// made once: a retry after a failed write finds it done. False, with the line in `why`, when
// something stays in the way.
bool clear_for_first_write(std::string *why) {
  if (g_run.unreadable && plat_regular_file_size(kSavePath) >= 0) {
    std::string kept, error;
    if (!keep_unreadable(kSavePath, &kept, &error)) {
      *why = "[saves] " + std::string(kSavePath) + " could not be read and cannot be kept as " + kept + " (" + error +
             "): not written, so that it is not replaced\n";
      return false;
    }
    step_done("unreadable save aside");
  }
  g_run.unreadable = false;
  if (!g_run.kept_unreadable.empty()) {
    // Nothing written now replaces it, and no later move removes it: a failure is said and the
    // save goes on.
    std::string kept, error;
    if (plat_regular_file_size(g_run.kept_unreadable.c_str()) >= 0) {
      if (keep_unreadable(g_run.kept_unreadable.c_str(), &kept, &error))
        step_done("unreadable kept save aside");
      else
        fputs(("[saves] " + g_run.kept_unreadable + " could not be read and cannot be kept as " + kept + " (" + error +
               "); it stays as it is\n")
                  .c_str(),
              stderr);
    }
    g_run.kept_unreadable.clear();
  }
  if (!keep_other_size(kSavePath, false, why)) return false;
  if (!g_run.from_kept.empty()) {
    if (!keep_other_size(kBackupPath, true, why)) return false;
    const char *kept = g_run.from_kept.c_str();
    const int standing = plat_entry_exists(kSavePath);
    if (standing == 0 && plat_rename_path(kept, kSavePath)) {
      fputs(("[saves] " + g_run.from_kept + ", which this run started from, is " + kSavePath + " again\n").c_str(),
            stderr);
      g_run.from_kept.clear();
      g_run.keep_backup = false;
      step_done("kept save back");
    } else if (!g_run.kept_back_told) {
      // It stays under its kept name, older than the save written now, which wins at the next start.
      const std::string error = standing == 1 ? std::string("something stands at ") + kSavePath : last_error();
      fputs(("[saves] " + g_run.from_kept + ", which this run started from, cannot become " + kSavePath + " again (" +
             error + "); it stays as it is, and the new save is written as " + kSavePath + "\n")
                .c_str(),
            stderr);
      g_run.kept_back_told = true;
    }
  }
  // Another cartridge's backup only when this write rotates a save of this cartridge over it.
  return g_run.keep_backup || !plat_can_read(kSavePath) || keep_other_size(kBackupPath, true, why);
}

// One write of the save RAM. A run of failed writes says so once, in the log and on screen,
// unless `every_failure` (the write at exit, which has no later chance); the first write that
// works after them says so once too, in both places.
int write_now(bool every_failure) {
  save_dirs_create();
  std::string in_the_way;
  if (!g_run.rotated && !clear_for_first_write(&in_the_way)) {
    note_failure(in_the_way, every_failure);
    return 0;
  }
  const bool rotate = !g_run.rotated && !g_run.keep_backup;
  std::string not_kept;
  const PlatWriteError step = replace_keeping_backup(kSavePath, g_sram, u64(g_sram_len), rotate, &not_kept);
  if (!not_kept.empty() && !g_run.rotation_told) {
    fputs(not_kept.c_str(), stderr);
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
    g_run.failure.clear();
    return 1;
  }
  note_failure(failed_line(kSavePath, step), every_failure);
  return 0;
}

bool newer_than(const std::string &a, const std::string &b) {
  long long ta = 0, tb = 0;
  return plat_file_mtime(a.c_str(), &ta) && plat_file_mtime(b.c_str(), &tb) && ta > tb;
}

// This cartridge's own save under a kept name, loaded when save.srm does not hold a whole save
// of this size (another cartridge's, none, or one that cannot be read): the kept save is then
// this cartridge's newest, since it is taken up again before this cartridge writes save.srm. Its
// backup stands in when it is newer (a first write that an older build left half done) or the
// kept save is not whole. A kept save that cannot be read is noted, to be moved aside.
bool load_kept(SaveRead current, i64 current_size, std::string *loaded) {
  const std::string names[2] = {kept_name(g_sram_len, false), kept_name(g_sram_len, true)};
  std::vector<u8> bytes[2];
  bool whole[2];
  for (int i = 0; i < 2; i++) {
    i64 size = -1;
    const SaveRead got = plat_entry_exists(names[i].c_str()) == 1 ? read_save(names[i].c_str(), &bytes[i], &size)
                                                                   : kSaveMissing;
    whole[i] = got == kSaveRead && size == i64(g_sram_len);
    if (i == 0 && got == kSaveUnreadable && plat_regular_file_size(names[0].c_str()) >= 0)
      g_run.kept_unreadable = names[0];
  }
  const int use = whole[1] && (!whole[0] || newer_than(names[1], names[0])) ? 1 : whole[0] ? 0 : -1;
  if (use < 0) return false;
  memcpy(g_sram, bytes[use].data(), bytes[use].size());
  g_run.from_kept = names[use];
  g_run.keep_backup = true;
  const std::string why = current == kSaveMissing      ? std::string("is missing")
                          : current == kSaveUnreadable ? std::string("cannot be read")
                                                       : "holds " + std::to_string(current_size) + " bytes, another cartridge's";
  fputs(("[saves] loaded " + names[use] + ", this cartridge's own " + (use ? "newest save: " : "save: ") + kSavePath +
         " " + why + "\n")
            .c_str(),
        stderr);
  *loaded = names[use].substr(strlen("saves/"));
  return true;
}

}  // namespace

void srm_reset_for_tests() { g_run = SrmRun{}; }

void srm_set_step_hook_for_tests(void (*hook)(const char *step)) { g_step_hook = hook; }

const char *srm_last_failure() { return g_run.failure.empty() ? nullptr : g_run.failure.c_str(); }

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
  std::string shown;
  std::string kept;
  if (!(current == kSaveRead && size == i64(g_sram_len)) && load_kept(current, size, &kept)) {
    shown = "Battery save: loaded " + kept;
  } else if (current == kSaveRead) {
    load_bytes(kSavePath, bytes, size);
    if (size > i64(g_sram_len))
      shown = "Battery save: loaded the first " + std::to_string(g_sram_len) + " bytes of save.srm";
  } else {
    // The previous save is better than none: a crash or a damaged disk may have taken the save
    // itself while its backup stands. Over a short save only a whole backup is better.
    std::vector<u8> backup;
    i64 backup_size = -1;
    const SaveRead previous = read_save(kBackupPath, &backup, &backup_size);
    const bool use_backup = previous == kSaveRead || (previous == kSaveShort && current != kSaveShort);
    if (use_backup) {
      load_bytes(kBackupPath, backup, backup_size);
      shown = "Battery save: loaded the backup save.srm.bak";
      if (current == kSaveShort) {
        fprintf(stderr, "[saves] %s is short (%zu of %d bytes); loaded the backup %s\n", kSavePath, bytes.size(),
                g_sram_len, kBackupPath);
      } else {
        fprintf(stderr, "[saves] %s %s; loaded the backup %s\n", kSavePath,
                current == kSaveMissing ? "is missing" : "cannot be read", kBackupPath);
      }
    } else if (current == kSaveShort) {
      load_bytes(kSavePath, bytes, size);
      shown = "Battery save: save.srm is short (" + std::to_string(bytes.size()) + " of " + std::to_string(g_sram_len) + " bytes)";
    }
  }
  if (!g_run.kept_unreadable.empty() && g_run.from_kept.empty())
    shown = "Battery save: " + g_run.kept_unreadable.substr(strlen("saves/")) + " cannot be read";
  if (!shown.empty()) osd_toast(shown.c_str(), 6000);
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
  std::string not_kept;
  const PlatWriteError step = replace_keeping_backup(path, data, length, true, &not_kept);
  fputs(not_kept.c_str(), stderr);
  if (step == kPlatWriteOk) return 1;
  say_failed(path, step);
  return 0;
}
