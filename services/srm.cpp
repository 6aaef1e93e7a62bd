#include "services/srm.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "services/file_replace.h"
#include "services/savestate.h"

namespace {

constexpr const char *kSavePath = "saves/save.srm";

bool have_sram() { return g_sram && g_sram_len > 0; }

// The whole file, or false when it cannot be read completely (or is beyond any save's size).
bool read_whole(const char *path, std::vector<u8> *out) {
  i64 size = -1;
  FILE *f = plat_open_read(path, nullptr, &size);
  if (!f) return false;
  if (u64(size) > kStateMaxBytes) {
    fclose(f);
    return false;
  }
  out->assign(size_t(size), 0);
  const size_t got = size ? fread(out->data(), 1, out->size(), f) : 0;
  const bool closed = fclose(f) == 0;
  return got == out->size() && closed;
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
  if (file_write_replacing(kSavePath, bytes.data(), bytes.size()) != kFileWriteOk) {
    fprintf(stderr, "Unable to write %s\n", kSavePath);
    return;
  }
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, kSavePath);
}

enum SaveRead : u8 { kSaveRead, kSaveMissing, kSaveUnreadable };

// Reads up to the save RAM's size from `path` into the save RAM. A file shorter than the save
// RAM still counts as read ("Error reading" names it; the bytes past its end keep their values);
// nothing is copied from a file that is not there or cannot be read.
SaveRead read_into_sram(const char *path) {
  PlatReadError why;
  FILE *f = plat_open_read(path, &why);
  if (!f && why == kPlatReadMissing) return kSaveMissing;
  if (!f) {
    fprintf(stderr, "[saves] %s: %s\n", path, plat_read_error_text(why));
    return kSaveUnreadable;
  }
  std::vector<u8> bytes(static_cast<size_t>(g_sram_len));
  const size_t got = fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return kSaveUnreadable;
  memcpy(g_sram, bytes.data(), got);
  if (got < bytes.size()) fprintf(stderr, "Error reading %s\n", path);
  return kSaveRead;
}

// What the run has written, and how the save RAM moved since.
struct SrmRun {
  bool rotated;              // the backup was taken by this run's first write
  std::vector<u8> written;   // the contents last written (or loaded)
  std::vector<u8> seen;      // the contents at the previous watch
  bool dirty;                // seen differs from written
  u32 dirty_since_ms;        // first change since the last write
  u32 last_change_ms;
};
SrmRun g_run;

// The save RAM is the one on disk now (or a fresh one the game has not written yet).
void note_written() {
  g_run.written.assign(g_sram, g_sram + g_sram_len);
  g_run.seen = g_run.written;
  g_run.dirty = false;
}

int write_now() {
  save_dirs_create();
  if (!g_run.rotated) {
    if (!file_write_rotating(kSavePath, g_sram, u64(g_sram_len))) return 0;
    g_run.rotated = true;
    return 1;
  }
  if (file_write_replacing(kSavePath, g_sram, u64(g_sram_len)) != kFileWriteOk) {
    fprintf(stderr, "Unable to write %s.tmp\n", kSavePath);
    return 0;
  }
  return 1;
}

}  // namespace

void srm_reset_for_tests() { g_run = SrmRun{}; }

void srm_load() {
  g_run = SrmRun{};
  if (!have_sram()) return;
  migrate_legacy();
  const SaveRead current = read_into_sram(kSavePath);
  if (current != kSaveRead) {
    // The previous save is better than none: a crash or a damaged disk may have taken the save
    // itself while its backup stands.
    const std::string bak = std::string(kSavePath) + ".bak";
    if (read_into_sram(bak.c_str()) == kSaveRead)
      fprintf(stderr, "[saves] %s %s; loaded the backup %s\n", kSavePath,
              current == kSaveMissing ? "is missing" : "cannot be read", bak.c_str());
  }
  note_written();
}

int srm_save() {
  if (!have_sram()) return 1;
  if (!write_now()) return 0;
  note_written();
  return 1;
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
  const bool settled = now_ms - g_run.last_change_ms >= 1000;
  const bool overdue = now_ms - g_run.dirty_since_ms >= 10000;
  if (!settled && !overdue) return 0;
  if (write_now()) {
    note_written();
  } else {
    // Tried again a period later, not every frame.
    g_run.dirty_since_ms = now_ms;
    g_run.last_change_ms = now_ms;
  }
  return 1;
}

int file_write_rotating(const char *path, const void *data, u64 length) {
  if (!path || !*path || (!data && length)) return 0;
  const std::string tmp = std::string(path) + ".tmp";
  const std::string bak = std::string(path) + ".bak";
  if (file_write_synced(tmp.c_str(), data, length) != kFileWriteOk) {
    fprintf(stderr, "Unable to write %s\n", tmp.c_str());
    return 0;
  }
  // The previous contents become the backup by a copy, so the target never goes missing: a
  // crash at any point leaves either the old or the new save under its own name.
  if (plat_can_read(path)) {
    std::vector<u8> previous;
    if (!read_whole(path, &previous) ||
        file_write_replacing(bak.c_str(), previous.data(), previous.size()) != kFileWriteOk) {
      fprintf(stderr, "Unable to rotate %s to %s\n", path, bak.c_str());
      plat_remove_file(tmp.c_str());
      return 0;
    }
  }
  if (!plat_replace_file(tmp.c_str(), path)) {
    fprintf(stderr, "Unable to publish %s\n", path);
    plat_remove_file(tmp.c_str());
    return 0;
  }
  return 1;
}
