#include "services/srm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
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
// The watch runs on the frame loop, where no call waits: a write stopped by an error that may
// pass is tried again at every pass for this long (about what a wait elsewhere lasts) before it
// counts as failed.
constexpr u32 kGiveWayMs = 400;
// The names a kept save of one size may take: its own, and a few more for when something that is
// no save (a folder, a pipe, a link that leads nowhere) stands there and is left as it is.
constexpr int kKeptNames = 9;

bool have_sram() { return g_sram && g_sram_len > 0; }

// The whole file, or false when it cannot be read completely (or is beyond any save's size).
bool read_whole(const char *path, std::vector<u8> *out) { return plat_read_file_to(path, kStateMaxBytes, out); }

// The one wording of a failed write (the host reads its start back for the exit box).
std::string failed_line(const char *path, PlatWriteError why) {
  return "Unable to write " + std::string(path) + ": " + plat_write_error_text(why) + "\n";
}

void say_failed(const char *path, PlatWriteError why) { fputs(failed_line(path, why).c_str(), stderr); }

void say(const std::string &line) { fputs(line.c_str(), stderr); }

// What the player reads of a file: its name in the saves folder.
std::string shown_name(const std::string &path) { return path.rfind("saves/", 0) == 0 ? path.substr(6) : path; }

void (*g_step_hook)(const char *step);

void step_done(const char *step) {
  if (g_step_hook) g_step_hook(step);
}

std::string last_error() {
  char error[160];
  plat_last_error_text(error, sizeof error);
  return error;
}

// The names a save of `size` bytes keeps while another cartridge's save stands at save.srm:
// "saves/save-<size>-bytes.srm" (a backup: ".bak" after it), then "-2" ... after "bytes" where
// something that is no save stands at the names before. One family a size, so the files stay
// bounded however often cartridges take turns.
std::string kept_stem(i64 size) { return "saves/save-" + std::to_string(size) + "-bytes"; }
const char *kept_ext(bool backup) { return backup ? ".srm.bak" : ".srm"; }
std::string kept_name(i64 size, bool backup, int n) {
  char name[96];
  return plat_numbered_name(kept_stem(size).c_str(), kept_ext(backup), n, name, sizeof name) ? name : "";
}

// Where this size's kept save (or backup) stands: the first of its names that holds a file (or
// that cannot be looked at, which may be one), with what stands there; "" when none does.
struct KeptAt {
  std::string name;
  PlatLook look;
};
KeptAt find_kept(i64 size, bool backup) {
  for (int n = 1; n <= kKeptNames; n++) {
    const std::string name = kept_name(size, backup, n);
    const PlatLook look = plat_look(name.c_str());
    if (look.kind == kPlatLookFile || look.kind == kPlatLookUnknown) return KeptAt{name, look};
  }
  return KeptAt{"", PlatLook{kPlatLookNothing, false, -1}};
}

// The first start after the save's name changed copies the old name's file in. Only then: once
// any name a save of this cartridge can have holds something (an unreadable save.srm, a backup, a
// kept save a kill left without save.srm), that is newer than the old file and is never covered.
bool any_save_stands() {
  for (const char *name : {kSavePath, kBackupPath})
    if (plat_entry_exists(name) != 0) return true;
  return !find_kept(g_sram_len, false).name.empty() || !find_kept(g_sram_len, true).name.empty();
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

enum SaveRead : u8 { kSaveRead, kSaveShort, kSaveMissing, kSaveNotFile, kSaveUnreadable };

// Reads up to the save RAM's size from `path` into `out`: the save RAM's whole size, fewer bytes
// (a short or empty file), nothing from a file that is not there, nothing from what is no file (a
// folder or a pipe there is named), or nothing from a file that cannot be read (named too).
// `size` gets the file's own size.
SaveRead read_save(const char *path, std::vector<u8> *out, i64 *size) {
  out->assign(size_t(g_sram_len), 0);
  PlatReadError why = kPlatReadOk;
  u64 got = 0;
  if (!plat_read_bytes(path, out->data(), out->size(), &got, size, &why)) {
    out->clear();
    if (why == kPlatReadMissing) return kSaveMissing;
    fprintf(stderr, "[saves] %s: %s\n", path, plat_read_error_text(why));
    return why == kPlatReadFolder || why == kPlatReadPipe || why == kPlatReadDevice ? kSaveNotFile : kSaveUnreadable;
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

// A save file no run has loaded may hold the newest save: it moves to the first free name of
// `stem` + ".srm" ("saves/save-unreadable.srm", or "-2" ... "-99" after "unreadable"; a link that
// leads nowhere takes its name too), with one line and on screen; it is never removed or
// written over. False when it cannot move, with the name tried in `kept` and why in `error`.
bool set_aside(const std::string &path, const std::string &stem, const char *ext, const char *why_aside,
               std::string *kept, std::string *error) {
  if (!save_file_set_aside(path, stem, ext, kept, error)) return false;
  say("[saves] " + path + " " + why_aside + ": kept as " + *kept + "\n");
  osd_toast(("Battery save: " + path + " " + why_aside + "; kept as " + *kept).c_str(), 8000);
  return true;
}

constexpr const char *kUnreadableStem = "saves/save-unreadable";

bool keep_unreadable(const std::string &path, std::string *kept, std::string *error) {
  return set_aside(path, kUnreadableStem, ".srm", "could not be read", kept, error);
}

// Whether `name` (in the saves folder) is one of the names a save that could not be read is set
// aside under: "save-unreadable.srm", "save-unreadable-2.srm" ... "-99", exactly as written.
bool unreadable_name(const std::string &name) {
  const std::string head = "save-unreadable", ext = ".srm";
  if (name.size() < head.size() + ext.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  const std::string middle = name.substr(head.size(), name.size() - head.size() - ext.size());
  if (middle.empty()) return true;
  if (middle.size() < 2 || middle.size() > 3 || middle[0] != '-' || middle[1] < '1' || middle[1] > '9') return false;
  for (size_t i = 1; i < middle.size(); i++)
    if (middle[i] < '0' || middle[i] > '9') return false;
  const int n = atoi(middle.c_str() + 1);
  return n >= 2 && n <= 99;
}

// The note of a save set aside because it could not be read, kept while nothing of its size has
// been written since: the next start that finds no save.srm takes that file up again, as the
// newest save there is. One line, the set-aside file's name in the saves folder and its size.
constexpr const char *kAsideNote = "saves/save.srm.set-aside";

struct AsideNote {
  std::string name;  // "saves/save-unreadable....srm"; "" when there is no note
  i64 size = -1;
};

AsideNote read_aside_note() {
  std::string text;
  if (!plat_read_file_to(kAsideNote, 256, &text)) return {};
  const size_t space = text.find(' ');
  if (space == std::string::npos) return {};
  const std::string name = text.substr(0, space);
  char *end = nullptr;
  const long long size = strtoll(text.c_str() + space + 1, &end, 10);
  if (!unreadable_name(name) || size <= 0 || !end || (*end != '\n' && *end != 0)) return {};
  return AsideNote{"saves/" + name, size};
}

bool write_aside_note(const std::string &kept, i64 size) {
  const std::string note = shown_name(kept) + " " + std::to_string(size) + "\n";
  PlatWriteError unwritten;
  if (plat_write_file(kAsideNote, note.data(), note.size(), &unwritten)) return true;
  say("[saves] " + std::string(kAsideNote) + " cannot be written (" + plat_write_error_text(unwritten) + ")\n");
  return false;
}

// Whether a file holds the same bytes as another: a copy that may go, since its bytes stand there.
bool same_bytes(const std::string &a, const std::string &b) {
  std::vector<u8> x, y;
  return read_whole(a.c_str(), &x) && read_whole(b.c_str(), &y) && x == y;
}

// Why the run's writes stopped, for the exit box.
enum SrmFailure : u8 { kSrmWriteFailed, kSrmOtherSaveInTheWay, kSrmUnreadInTheWay };

// What the run has written, and how the save RAM moved since.
struct SrmRun {
  bool keep_backup;             // what stands at save.srm must not become the backup
  std::string from_kept;        // the kept name the run loaded from, until it is save.srm again
  bool from_kept_save;          // that name is the kept save (not its backup)
  std::string kept_back_error;  // why it could not become save.srm again, said after the write
  bool kept_back_told;
  std::vector<std::string> kept_unread;  // this size's kept files that could not be read: set aside after the first write
  bool save_unread;             // save.srm could not be read: set aside before the first write
  bool save_missing;            // nothing stood at save.srm: what stands there at the first write was not loaded
  std::string failure;          // why the last write failed ("" after one that worked)
  std::string failure_toast;    // what the screen says of it
  SrmFailure failure_kind;
  PlatWriteError failure_error;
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
  bool giving_way;              // the watch's write met an error that may pass, and is tried again
  u32 giving_way_since_ms;
  std::set<std::string> left_told;  // the kept names found holding what is no save, said once a run
  AsideNote aside;              // the set-aside save nothing has been written over since
};
SrmRun g_run;

// Moves another cartridge's save file (`from`, of `size` bytes) to its kept name. A file that
// stands there already goes only when it holds the same bytes; any other (an older copy a stop
// left, a save that no run loaded since it was kept, one that cannot be read) is set aside under
// a name that says so. What is no save (a folder, a pipe, a device, a link that leads nowhere)
// is left as it is and named, and the next of the size's names is taken. "" when done (the
// name in `kept`), else why not.
std::string move_to_kept(const char *from, i64 size, bool backup, std::string *kept) {
  for (int n = 1; n <= kKeptNames; n++) {
    *kept = kept_name(size, backup, n);
    const PlatLook look = plat_look(kept->c_str());
    if (look.kind == kPlatLookUnknown) return *kept + " cannot be looked at (" + last_error() + ")";
    if (look.kind != kPlatLookNothing && look.kind != kPlatLookFile) {
      if (g_run.left_told.insert(*kept).second)
        say("[saves] " + *kept + " is " + plat_look_text(look.kind) + ", not a save; it is left as it is\n");
      continue;
    }
    if (look.kind == kPlatLookFile) {
      std::string aside, error;
      bool moved = true;
      if (!plat_can_read(kept->c_str()))
        moved = keep_unreadable(*kept, &aside, &error);
      else if (!look.link && same_bytes(*kept, from))
        moved = plat_remove_file(kept->c_str()) || (error = last_error(), false);
      else
        moved = set_aside(*kept, kept_stem(size) + "-not-loaded", kept_ext(backup), "was not loaded since it was kept",
                          &aside, &error);
      if (!moved) return *kept + (aside.empty() ? "" : " cannot be kept as " + aside) + ": " + error;
    }
    if (!plat_rename_path(from, kept->c_str())) return last_error();
    return "";
  }
  return "every name for it is taken";
}

// A save file whose size is not this cartridge's save RAM is another cartridge's save (or
// another build's): it is never written over nor rotated away. Before the run's first write it
// moves to its kept name (one line names both files). A link there moves as it is, so the file it
// leads to stays that cartridge's save. With `only_size`, only a file of that size moves (a
// backup that goes with the save just moved). False, with the line to say in `why` and its cause
// in `kind`, when it stays in the way (a file that cannot be looked at may be one): nothing may be
// written then; with `blocking` false (a file nothing written now replaces) such a failure is
// only said, and the file stays. `moved` gets the size moved.
bool keep_other_size(const char *path, bool backup, bool blocking, i64 only_size, std::string *why, SrmFailure *kind,
                     i64 *moved = nullptr) {
  const PlatLook look = plat_look(path);
  if (look.kind == kPlatLookUnknown) {
    const std::string head = "[saves] " + std::string(path) + " cannot be looked at (" + last_error() +
                             "), so it may be another cartridge's save";
    if (!blocking) {
      say(head + "; it stays as it is\n");
      return true;
    }
    *why = head + ": not written\n";
    *kind = kSrmUnreadInTheWay;
    return false;
  }
  const i64 size = look.kind == kPlatLookFile ? look.size : -1;
  // Nothing there, this cartridge's size, or an empty file: nothing another cartridge could lose.
  if (size <= 0 || size == i64(g_sram_len) || (only_size > 0 && size != only_size)) return true;
  std::string kept;
  const std::string head = "[saves] " + std::string(path) + " holds " + std::to_string(size) +
                           " bytes, not this cartridge's " + std::to_string(g_sram_len);
  const std::string error = move_to_kept(path, size, backup, &kept);
  if (error.empty()) {
    say(head + ": kept as " + kept + "\n");
    step_done(backup ? "other backup aside" : "other save aside");
    if (moved) *moved = size;
    return true;
  }
  if (!blocking) {
    say(head + ", and cannot be kept as " + kept + " (" + error + "); it stays as it is\n");
    return true;
  }
  *why = head + ", and cannot be kept as " + kept + " (" + error + "): not written\n";
  *kind = kSrmOtherSaveInTheWay;
  return false;
}

// What the screen says of a failing write: the file and the cause, as the exit box says them.
constexpr const char *kRetryingToast = "Battery save failed - retrying: ";

// The save RAM is the one on disk now (or a fresh one the game has not written yet).
void note_written() {
  g_run.written.assign(g_sram, g_sram + g_sram_len);
  g_run.seen = g_run.written;
  g_run.dirty = false;
}

// The new contents written to a temporary; with `rotate`, the previous file copied to `path` +
// ".bak" (the line to say in *not_kept when that could not be done: the new contents go out all
// the same, since keeping one stale copy is not worth the save itself); then the temporary moved
// over `path`. With `gave_way` (a write that must not wait), a previous file that cannot be read
// just now for an error that may pass stops the write instead, `*gave_way` set, to be tried again.
PlatWriteError replace_keeping_backup(const char *path, const void *data, u64 length, bool rotate,
                                      std::string *not_kept, bool *gave_way = nullptr) {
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
  if (rotate) {
    const std::string bak = std::string(path) + ".bak";
    std::vector<u8> previous;
    PlatReadError unread = kPlatReadOk;
    PlatWriteError unwritten = kPlatWriteOk;
    std::string why;
    if (gave_way) plat_passing_failure_take();
    // Only a save that is not there needs no backup; one that cannot be read now is said.
    if (!plat_read_file_to(path, kStateMaxBytes, &previous, &unread)) {
      if (gave_way && plat_passing_failure_take()) {
        plat_write_abort(&w);
        *gave_way = true;
        return kPlatWriteFailed;
      }
      if (unread != kPlatReadMissing) why = std::string(path) + " " + plat_read_error_text(unread);
    } else if (!plat_write_file(bak.c_str(), previous.data(), previous.size(), &unwritten)) {
      why = bak + " " + plat_write_error_text(unwritten);
    } else {
      step_done("backup copied");
    }
    if (!why.empty())
      *not_kept = "Unable to rotate " + std::string(path) + " to " + bak + ": " + why + "; the previous save is not kept\n";
  }
  if (plat_write_commit(&w)) step_done("published");
  return w.error;
}

// A failed write: its line (in the log once a run of failures, or every time with
// `every_failure`), kept for srm_last_failure_info with its cause, and on screen with the file and
// the cause at every failed try, so the player is reminded while it lasts (the tries grow apart,
// up to a minute).
void note_failure(const std::string &line, SrmFailure kind, PlatWriteError error, bool every_failure) {
  if (!g_run.failures || every_failure) say(line);
  const size_t from = line.rfind("[saves] ", 0) == 0 ? 8 : 0;
  g_run.failure = line.substr(from, line.find('\n', from) - from);
  g_run.failure_kind = kind;
  g_run.failure_error = error;
  if (!every_failure || !g_run.failures) {
    if (!g_run.failure_toast.empty() && g_run.failure_toast != kRetryingToast + g_run.failure)
      osd_toast_withdraw(g_run.failure_toast.c_str());
    g_run.failure_toast = kRetryingToast + g_run.failure;
    osd_toast(g_run.failure_toast.c_str(), 8000);
  }
  g_run.failures++;
}

// save.srm as the run's load left it: a file that could not be read, or one that stands where
// nothing stood, has not been loaded and moves aside before anything replaces it. False, with the
// line in `why`, when it cannot: nothing is written then.
bool clear_unloaded_save(std::string *why) {
  if (!g_run.save_unread && !g_run.save_missing) return true;
  const PlatLook look = plat_look(kSavePath);
  // What is no file stays, and the write names it.
  if (look.kind != kPlatLookFile && look.kind != kPlatLookUnknown) {
    g_run.save_unread = g_run.save_missing = false;
    return true;
  }
  std::string kept, error;
  const bool unread = g_run.save_unread;
  // Until a save of this size is written, the file it moves to is the newest save there is. The
  // note of it goes first, naming the name the move takes: a stop between the two leaves a note of
  // a name where nothing stands, which the next start drops.
  const i64 size = look.size > 0 ? look.size : i64(g_sram_len);
  const std::string noted = unread ? save_file_aside_name(kUnreadableStem, ".srm") : std::string();
  const bool note_written = !noted.empty() && write_aside_note(noted, size);
  if (!(unread ? keep_unreadable(kSavePath, &kept, &error)
               : set_aside(kSavePath, "saves/save-not-loaded", ".srm", "stood where no save stood at the start", &kept,
                           &error))) {
    if (note_written) plat_remove_file(kAsideNote);
    *why = "[saves] " + std::string(kSavePath) + (unread ? " could not be read" : " was not loaded") +
           " and cannot be kept as " + kept + " (" + error + "): not written, so that it is not replaced\n";
    return false;
  }
  step_done("unreadable save aside");
  if (unread) {
    g_run.aside = AsideNote{kept, size};
    // Another name was free by the time of the move: the note follows it.
    if ((!note_written || kept != noted) && !write_aside_note(kept, size))
      say("[saves] " + std::string(kAsideNote) + " cannot be written; " + kept + " is named at every start instead\n");
  }
  g_run.save_unread = g_run.save_missing = false;
  return true;
}

// This size's kept files that could not be read move aside once the new save is in place: until
// then they are what the next start loads in place of another cartridge's save.srm. Nothing
// written replaces them meanwhile, and a later move to their name sets them aside itself, so a
// failure is only said.
void set_aside_unread_kept() {
  for (const std::string &name : g_run.kept_unread) {
    const PlatLook look = plat_look(name.c_str());
    if (look.kind != kPlatLookFile && look.kind != kPlatLookUnknown) continue;
    std::string kept, error;
    if (keep_unreadable(name, &kept, &error))
      step_done("unreadable kept save aside");
    else
      say("[saves] " + name + " could not be read and cannot be kept as " + kept + " (" + error +
          "); it stays as it is\n");
  }
  g_run.kept_unread.clear();
}

// Before the run's first write: what must not be written over moves aside (a save that could
// not be read, another cartridge's save and backup), and a kept save the run started from is made
// the live save.srm again, its kept backup (one that can be read) made save.srm.bak first, so
// that the write rotates it to the backup the usual way. Each move is made once: a retry after a
// failed write finds it done. False, with the line in `why` and its cause, when something stays
// in the way.
bool clear_for_first_write(std::string *why, SrmFailure *kind) {
  *kind = kSrmUnreadInTheWay;
  if (!clear_unloaded_save(why)) return false;
  i64 moved = 0;
  if (!keep_other_size(kSavePath, false, true, 0, why, kind, &moved)) return false;
  // Another cartridge's backup goes where the write's rotation would replace it, and with its
  // save (when of its size), so that the two come back together; it stops the write only in the
  // first case.
  const bool rotates = !g_run.from_kept.empty() || (!g_run.keep_backup && plat_look(kSavePath).kind == kPlatLookFile);
  if ((rotates || moved > 0) && !keep_other_size(kBackupPath, true, rotates, rotates ? 0 : moved, why, kind))
    return false;
  if (!g_run.from_kept.empty()) {
    const char *kept = g_run.from_kept.c_str();
    const int standing = plat_entry_exists(kSavePath);
    // Its backup comes back first, and the write's rotation then replaces it as usual: a kill
    // before the kept save follows leaves that save under its kept name, which every next start
    // takes up, and no kept backup behind for a later move to find in its way.
    const KeptAt bak = standing == 0 && g_run.from_kept_save ? find_kept(g_sram_len, true) : KeptAt{};
    if (bak.look.kind == kPlatLookFile &&
        std::find(g_run.kept_unread.begin(), g_run.kept_unread.end(), bak.name) == g_run.kept_unread.end() &&
        plat_entry_exists(kBackupPath) == 0 && plat_rename_path(bak.name.c_str(), kBackupPath)) {
      say("[saves] " + bak.name + " is " + kBackupPath + " again\n");
      step_done("kept backup back");
    }
    if (standing == 0 && plat_rename_path(kept, kSavePath)) {
      say("[saves] " + g_run.from_kept + ", which this run started from, is " + kSavePath + " again\n");
      step_done("kept save back");
      g_run.from_kept.clear();
      g_run.keep_backup = false;
    } else if (g_run.kept_back_error.empty()) {
      // It stays under its kept name; the write says what became of the new save.
      g_run.kept_back_error = standing == 1 ? std::string("something stands at ") + kSavePath : last_error();
    }
  }
  return true;
}

// One write of the save RAM: 1 when written, 0 when it failed. A run of failed writes says so
// once, in the log and on screen, unless `every_failure` (the write at exit, which has no later
// chance); the first write that works after them says so once too, in both places. With
// `give_way` (a write on the frame loop, whose calls do not wait), one stopped by an error that may
// pass is no failure yet: -1, to be tried again at the next pass.
int write_now(bool every_failure, bool give_way = false) {
  PlatWaitOnce write;
  plat_passing_failure_take();
  save_dirs_create();
  std::string in_the_way;
  SrmFailure kind;
  if (!g_run.rotated && !clear_for_first_write(&in_the_way, &kind)) {
    if (give_way && plat_passing_failure_take()) return -1;
    note_failure(in_the_way, kind, kPlatWriteFailed, every_failure);
    return 0;
  }
  const bool rotate = !g_run.rotated && !g_run.keep_backup;
  std::string not_kept;
  bool gave_way = false;
  const PlatWriteError step = replace_keeping_backup(kSavePath, g_sram, u64(g_sram_len), rotate, &not_kept,
                                                     give_way ? &gave_way : nullptr);
  if (gave_way || (give_way && step != kPlatWriteOk && plat_passing_failure_take())) return -1;
  if (!not_kept.empty() && !g_run.rotation_told) {
    say(not_kept);
    g_run.rotation_told = true;
  }
  if (step != kPlatWriteOk) note_failure(failed_line(kSavePath, step), kSrmWriteFailed, step, every_failure);
  if (!g_run.kept_back_error.empty() && !g_run.kept_back_told) {
    // Said once it is known what became of the new save.
    say("[saves] " + g_run.from_kept + ", which this run started from, cannot become " + kSavePath + " again (" +
        g_run.kept_back_error + "); it stays as it is" +
        (step == kPlatWriteOk ? std::string(", and the new save is written as ") + kSavePath : std::string()) + "\n");
    g_run.kept_back_told = true;
  }
  if (step == kPlatWriteOk) {
    if (!g_run.rotated) {
      set_aside_unread_kept();
      // A save of the set-aside one's size is written: that one is no longer the newest.
      if (!g_run.aside.name.empty() && g_run.aside.size == i64(g_sram_len)) {
        if (!plat_remove_file(kAsideNote) && plat_look(kAsideNote).kind != kPlatLookNothing)
          say("[saves] " + std::string(kAsideNote) + " cannot be removed: " + last_error() + "\n");
        g_run.aside = AsideNote{};
      }
    }
    g_run.rotated = true;
    g_run.retry_ms = 0;
    if (g_run.failures) {
      fprintf(stderr, "[saves] %s written again after %u failed attempts\n", kSavePath, g_run.failures);
      // The notice of the failures gives way at once: it no longer holds.
      osd_toast_withdraw(g_run.failure_toast.c_str());
      g_run.failure_toast.clear();
      osd_toast("Battery save written again", 4000);
    }
    g_run.failures = 0;
    g_run.failure.clear();
    return 1;
  }
  return 0;
}

// How this cartridge's kept save came out at the start.
enum KeptLoad : u8 { kKeptNone, kKeptLoaded, kKeptUnreadable };

// This cartridge's own save under a kept name, loaded when save.srm does not hold a whole save
// of this size (another cartridge's, none, or one that cannot be read): the kept save is then
// this cartridge's newest, since it is taken up again before this cartridge writes save.srm. A
// whole kept save is newer than its backup (a write puts the new bytes in place before the old
// ones become the backup), so the backup stands in only where the kept save is missing, short or
// unreadable. A kept file that cannot be read is noted, to be moved aside; where no kept file is
// whole or short, such a one means this cartridge has a save of its own that cannot be read, and
// no other cartridge's bytes are taken for it. `loaded` gets the name shown.
KeptLoad load_kept(SaveRead current, i64 current_size, std::string *loaded) {
  const KeptAt at[2] = {find_kept(g_sram_len, false), find_kept(g_sram_len, true)};
  std::vector<u8> bytes[2];
  SaveRead got[2] = {kSaveMissing, kSaveMissing};
  i64 sizes[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    if (at[i].name.empty()) continue;
    got[i] = read_save(at[i].name.c_str(), &bytes[i], &sizes[i]);
    if (got[i] == kSaveUnreadable) g_run.kept_unread.push_back(at[i].name);
  }
  int use = -1;
  for (SaveRead wanted : {kSaveRead, kSaveShort})
    for (int i = 0; i < 2 && use < 0; i++)
      if (got[i] == wanted) use = i;
  const std::string why = current == kSaveMissing      ? std::string("is missing")
                          : current == kSaveUnreadable || current == kSaveNotFile ? std::string("cannot be read")
                                                       : "holds " + std::to_string(current_size) + " bytes, another cartridge's";
  if (use < 0) {
    if (g_run.kept_unread.empty()) return kKeptNone;
    *loaded = g_run.kept_unread.front();
    say("[saves] " + *loaded + ", this cartridge's own save, cannot be read; the game starts without a save (" +
        kSavePath + " " + why + ")\n");
    return kKeptUnreadable;
  }
  load_bytes(at[use].name.c_str(), bytes[use], sizes[use]);
  g_run.from_kept = at[use].name;
  g_run.from_kept_save = use == 0;
  g_run.keep_backup = true;
  say("[saves] loaded " + at[use].name + ", this cartridge's own " + (use ? "backup: " : "save: ") + kSavePath + " " +
      why + "\n");
  *loaded = at[use].name;
  return kKeptLoaded;
}

// A save set aside because it could not be read comes back as save.srm at the first start that
// can read it, where nothing of its size was written since and no save.srm stands.
void take_up_set_aside() {
  const AsideNote note = read_aside_note();
  if (note.name.empty()) return;
  g_run.aside = note;
  const PlatLook at = plat_look(note.name.c_str());
  if (at.kind == kPlatLookNothing) {
    // Taken up already by a start that stopped before it removed the note, or moved by the player.
    if (plat_remove_file(kAsideNote)) g_run.aside = AsideNote{};
    return;
  }
  if (note.size != i64(g_sram_len) || at.kind != kPlatLookFile || at.size != i64(g_sram_len) ||
      plat_look(kSavePath).kind != kPlatLookNothing)
    return;
  std::vector<u8> bytes;
  i64 size = -1;
  if (read_save(note.name.c_str(), &bytes, &size) != kSaveRead) return;
  if (!plat_rename_path(note.name.c_str(), kSavePath)) {
    say("[saves] " + note.name + " cannot become " + kSavePath + " again: " + last_error() + "\n");
    return;
  }
  say("[saves] " + note.name + ", set aside when it could not be read, is " + kSavePath +
      " again: nothing was written since\n");
  osd_toast(("Battery save: " + shown_name(note.name) + ", set aside when it could not be read, is save.srm again")
                .c_str(),
            6000);
  plat_remove_file(kAsideNote);
  g_run.aside = AsideNote{};
}

// Every save set aside because it could not be read is named at every start until the player
// moves it: it may hold a newer save than the one the game plays.
void name_set_aside() {
  std::vector<std::string> names;
  plat_list_directory(
      "saves",
      [](void *ctx, const char *name) {
        if (unreadable_name(name)) static_cast<std::vector<std::string> *>(ctx)->push_back(name);
      },
      &names);
  std::sort(names.begin(), names.end());
  if (names.empty()) return;
  for (const std::string &name : names)
    say("[saves] saves/" + name + " holds a save set aside when it could not be read; it stays until you move it\n");
  std::string said = "Battery save: " + names[0];
  if (names.size() > 1) said += " and " + std::to_string(names.size() - 1) + " more like it";
  said += names.size() > 1 ? " hold saves set aside when they could not be read; keep a copy, then move them out of "
                             "the saves folder"
                           : " holds a save set aside when it could not be read; keep a copy, then move it out of the "
                             "saves folder";
  osd_toast(said.c_str(), 8000);
}

}  // namespace

void srm_reset_for_tests() { g_run = SrmRun{}; }

void srm_set_step_hook_for_tests(void (*hook)(const char *step)) { g_step_hook = hook; }

SrmFailureInfo srm_last_failure_info() {
  SrmFailureInfo info{};
  if (g_run.failure.empty()) return info;
  info.line = g_run.failure.c_str();
  info.file = kSavePath;
  info.in_the_way = g_run.failure_kind != kSrmWriteFailed;
  info.unread = g_run.failure_kind == kSrmUnreadInTheWay;
  info.error = g_run.failure_error;
  return info;
}

const char *srm_path() { return kSavePath; }

const u8 *srm_on_disk(size_t *length) {
  *length = g_run.written.size();
  return g_run.written.data();
}

void srm_load() {
  g_run = SrmRun{};
  if (!have_sram()) return;
  // Many looks and reads: a disk that does not answer is waited on once, not once a call.
  PlatWaitOnce load;
  migrate_legacy();
  take_up_set_aside();
  std::vector<u8> bytes;
  i64 size = -1;
  const SaveRead current = read_save(kSavePath, &bytes, &size);
  g_run.save_unread = current == kSaveUnreadable;
  g_run.save_missing = current == kSaveMissing;
  g_run.keep_backup = current != kSaveRead;
  // What the game plays from in place of save.srm is shown once, where the player looks.
  std::string shown;
  std::string kept;
  const KeptLoad own = current == kSaveRead && size == i64(g_sram_len) ? kKeptNone : load_kept(current, size, &kept);
  if (own == kKeptLoaded) {
    shown = "Battery save: loaded " + shown_name(kept);
  } else if (own == kKeptUnreadable) {
    shown = "Battery save: " + kept + " cannot be read; the game starts without a save";
  } else if (current == kSaveRead) {
    load_bytes(kSavePath, bytes, size);
    if (size > i64(g_sram_len))
      shown = "Battery save: loaded the first " + std::to_string(g_sram_len) + " bytes of save.srm";
  } else {
    // The previous save is better than none: a crash or a damaged disk may have taken the save
    // itself while its backup stands. Over a short save only a whole backup is better. A backup
    // of another size than the save RAM is another cartridge's, as a save of that size is.
    std::vector<u8> backup;
    i64 backup_size = -1;
    const SaveRead previous = read_save(kBackupPath, &backup, &backup_size);
    const bool stands_in = previous == kSaveRead || (previous == kSaveShort && current != kSaveShort);
    const bool use_backup = stands_in && backup_size == i64(g_sram_len);
    if (stands_in && !use_backup)
      say("[saves] " + std::string(kBackupPath) + " holds " + std::to_string(backup_size) + " bytes, not this cartridge's " +
          std::to_string(g_sram_len) + ": not loaded, and left as it is\n");
    const char *what = current == kSaveMissing ? "is missing" : "cannot be read";
    if (use_backup) {
      load_bytes(kBackupPath, backup, backup_size);
      if (current == kSaveShort) {
        shown = "Battery save: loaded the backup save.srm.bak";
        fprintf(stderr, "[saves] %s is short (%zu of %d bytes); loaded the backup %s\n", kSavePath, bytes.size(),
                g_sram_len, kBackupPath);
      } else {
        shown = std::string("Battery save: ") + (current == kSaveMissing ? "loaded the backup save.srm.bak"
                                                                         : std::string("save.srm ") + what +
                                                                               "; loaded the backup save.srm.bak");
        fprintf(stderr, "[saves] %s %s; loaded the backup %s\n", kSavePath, what, kBackupPath);
      }
    } else if (current == kSaveShort) {
      load_bytes(kSavePath, bytes, size);
      shown = "Battery save: save.srm is short (" + std::to_string(bytes.size()) + " of " + std::to_string(g_sram_len) + " bytes)";
    } else if (current == kSaveUnreadable) {
      shown = "Battery save: save.srm cannot be read; the game starts without a save";
    }
  }
  if (!shown.empty()) osd_toast(shown.c_str(), 6000);
  name_set_aside();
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
  if (g_run.giving_way) {
    // Stopped by an error that may pass: tried again at every pass for about as long as a wait
    // off the frame loop would last, then a failure like any other.
  } else if (g_run.retry_ms) {
    if (now_ms - g_run.failed_at_ms < g_run.retry_ms) return 0;
  } else {
    const bool settled = now_ms - g_run.last_change_ms >= 1000;
    const bool overdue = now_ms - g_run.dirty_since_ms >= 10000;
    if (!settled && !overdue) return 0;
  }
  const bool may_give_way = !g_run.giving_way || now_ms - g_run.giving_way_since_ms < kGiveWayMs;
  const int wrote = write_now(false, may_give_way);
  if (wrote < 0) {
    if (!g_run.giving_way) g_run.giving_way_since_ms = now_ms;
    g_run.giving_way = true;
    return 1;
  }
  g_run.giving_way = false;
  if (wrote) {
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
