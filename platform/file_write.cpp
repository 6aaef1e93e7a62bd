// The one writer of files that must not be torn, the same on every system: a temporary opened
// fresh beside the target by plat_open_write, one sync, and a move over the target.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/file_write_os.h"
#include "platform/process.h"

namespace {

int64_t s_fail_after = -1;

// Whatever stood at a temporary name is said once while it keeps standing there, not at every
// write of a save that is written every few seconds.
unsigned long s_last_said;

void say_once(const char *line) {
  unsigned long h = 5381;
  for (const char *p = line; *p; ++p) h = h * 33 + static_cast<unsigned char>(*p);
  if (h == s_last_said) return;
  s_last_said = h;
  fputs(line, stderr);
}

// The words of this thread's latest refusal through a link, which name the link's end.
struct LinkWords {
  char *text = nullptr;
  ~LinkWords() { free(text); }
};
thread_local LinkWords s_link_words;

// A line from malloc, of whatever length the paths in it have; null when out of memory.
char *format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  char *text = n >= 0 ? static_cast<char *>(malloc(size_t(n) + 1)) : nullptr;
  if (text) {
    va_start(args, format);
    vsnprintf(text, size_t(n) + 1, format, args);
    va_end(args);
  }
  return text;
}

void set_link_words(char *text) {
  free(s_link_words.text);
  s_link_words.text = text;
}

// A link's end as the player would write it: Windows names it in the long form ("\\?\C:\...").
const char *shown_path(const char *path) {
#ifdef _WIN32
  if (strncmp(path, "\\\\?\\", 4) == 0 && path[4] && path[5] == ':') return path + 4;
#endif
  return path;
}

// What stands at a target that is no file, as it follows "is a link to <end>, ".
const char *kind_words(PlatWriteError kind) {
  switch (kind) {
    case kPlatWriteFolder: return "a folder";
    case kPlatWritePipe: return "a named pipe";
    case kPlatWriteSocket: return "a socket";
    default: return "a device";
  }
}

// The reason for what is no file where the bytes would go: at the target itself its own words
// (which the caller's line follows with the path), at a link's end words that name the end, and
// one line of the writer's own, since the caller's line names only the link. `link` is the path
// asked for when a link stood there; `end` is null when the system could not name the end.
PlatWriteError no_file_reason(PlatWriteError kind, const char *link, const char *end) {
  if (!link) return kind;
  set_link_words(end ? format_text("is a link to %s, %s, not a file", shown_path(end), kind_words(kind))
                     : format_text("is a link to %s, not a file", kind_words(kind)));
  char *line = format_text("[files] %s %s; it is left as it is\n", link, plat_write_error_text(kPlatWriteLinkEnd));
  if (line) say_once(line);
  free(line);
  return kPlatWriteLinkEnd;
}

// A link's end in a folder where no temporary can be made: the folder is named, with the ways
// out, since the plain reason names neither.
void name_link_folder(PlatFileWrite *w, const char *target) {
  const char *end = shown_path(w->target);
  const char *slash = strrchr(end, '/');
#ifdef _WIN32
  const char *back = strrchr(end, '\\');
  if (back && (!slash || back > slash)) slash = back;
#endif
  const int folder = slash ? int(slash == end ? 1 : slash - end) : 1;
  const char *folder_text = slash ? end : ".";
  const char *way = w->error == kPlatWriteNoFolder ? "make that folder" : "make that folder writable";
  set_link_words(format_text("cannot write in %.*s (where %s leads): %s; %s, or replace the link with a file", folder,
                             folder_text, target, plat_write_error_text(w->error), way));
  w->error = kPlatWriteLinkFolder;
  char *line = format_text("[files] %s\n", plat_write_error_text(kPlatWriteLinkFolder));
  if (line) say_once(line);
  free(line);
}

// Whether a folder on the way to `target` is a file: the player finds it right there (a file named
// like the saves folder), so the words name it rather than a folder that is missing.
bool name_file_on_the_way(const char *target) {
  const size_t n = strlen(target);
  char *prefix = static_cast<char *>(malloc(n + 1));
  if (!prefix) return false;
  bool found = false;
  for (size_t i = 1; i < n && !found; i++) {
    const bool separator = target[i] == '/'
#ifdef _WIN32
                           || target[i] == '\\'
#endif
        ;
    if (!separator || target[i - 1] == ':' || target[i - 1] == '/' || target[i - 1] == '\\') continue;
    memcpy(prefix, target, i);
    prefix[i] = 0;
    if (plat_look(prefix).kind == kPlatLookFile) {
      // In full, as the player looks for it.
      char *full = static_cast<char *>(malloc(kPlatPathMax));
      const bool whole = full && plat_full_path(prefix, full, kPlatPathMax);
      set_link_words(format_text("a file stands at %s, where a folder belongs", shown_path(whole ? full : prefix)));
      free(full);
      found = true;
    }
  }
  free(prefix);
  return found;
}

// What the C library's stream calls leave in errno when a write fails.
PlatWriteError stream_error_of(int e) {
  switch (e) {
    case ENOSPC:
    case EFBIG: return kPlatWriteFull;
    case EACCES:
    case EPERM: return kPlatWriteDenied;
    case EROFS: return kPlatWriteReadOnly;
    default: return kPlatWriteDevice;
  }
}

// Flushes, syncs (with `sync`) and closes; always closed.
PlatWriteError end_stream(FILE *f, bool sync) {
  PlatWriteError why = kPlatWriteOk;
  if (fflush(f) != 0 || ferror(f)) why = stream_error_of(errno);
  else if (sync) why = plat_sync_written(f);
  if (fclose(f) != 0 && why == kPlatWriteOk) why = stream_error_of(errno);
  return why;
}

char *temp_name(const char *target, int attempt) {
  const size_t n = strlen(target) + 48;
  char *name = static_cast<char *>(malloc(n));
  if (name && !plat_write_temp_name(target, attempt, name, n)) {
    free(name);
    name = nullptr;
  }
  return name;
}

void release(PlatFileWrite *w) {
  free(w->target);
  free(w->temp);
  free(w->link);
  w->target = w->temp = w->link = nullptr;
  w->file = nullptr;
}

}  // namespace

void plat_fail_writes_after_for_tests(int64_t bytes) { s_fail_after = bytes; }

bool plat_write_temp_name(const char *target, int attempt, char *out, size_t capacity) {
  const unsigned long pid = static_cast<unsigned long>(plat_process_id());
  int n = -1;
  if (attempt == 0) n = snprintf(out, capacity, "%s.tmp", target);
  // The program's name in them: a player's "save.srm.2024.tmp" is no temporary of ours.
  else if (attempt == 1) n = snprintf(out, capacity, "%s.drovane-%lu.tmp", target, pid);
  else if (attempt < kPlatWriteTempNames)
    n = snprintf(out, capacity, "%s.drovane-%lu-%d.tmp", target, pid, attempt - 1);
  return n >= 0 && size_t(n) < capacity;
}

PlatWriteError plat_close_write(FILE *f) { return f ? end_stream(f, false) : kPlatWriteFailed; }

const char *plat_write_error_text(PlatWriteError why) {
  switch (why) {
    case kPlatWriteOk: return "ok";
    case kPlatWriteNoFolder: return "a folder on its way is missing";
    case kPlatWriteFolder: return "is a folder";
    case kPlatWriteNotFile: return "is not a file";
    case kPlatWriteStuck: return "something stands at its temporary name that cannot be removed";
    case kPlatWriteTempsTaken: return "a folder stands at each of its temporary names";
    case kPlatWriteBadLink: return "is a link that leads to no file";
    case kPlatWriteTooLong: return "path too long";
    case kPlatWriteDenied: return "permission denied";
    case kPlatWriteReadOnly: return "the disk is read-only";
    case kPlatWriteFull: return "no space left on the disk";
    case kPlatWriteDevice: return "the device failed";
    case kPlatWriteExists: return "already exists";
    case kPlatWritePipe: return "is a named pipe, not a file";
    case kPlatWriteSocket: return "is a socket, not a file";
    case kPlatWriteIsDevice: return "is a device, not a file";
    case kPlatWriteLinkEnd:
      return s_link_words.text ? s_link_words.text : "is a link to something that is not a file";
    case kPlatWriteLinkFolder:
      return s_link_words.text ? s_link_words.text : "leads into a folder that cannot be written";
    case kPlatWriteFileOnTheWay:
      return s_link_words.text ? s_link_words.text : "a file stands where a folder on its way belongs";
    case kPlatWriteFailed: break;
  }
  return "cannot be written";
}

bool plat_write_begin(PlatFileWrite *w, const char *target, unsigned flags) {
  *w = PlatFileWrite{nullptr, nullptr, nullptr, nullptr, flags, kPlatWriteOk};
  if (!target || !*target) {
    w->error = kPlatWriteNoFolder;
    return false;
  }
  // A link at the target is the player's own (a save kept in a synced folder): it stays, and the
  // file it leads to is written, with the temporary beside that file.
  PlatWriteError link_error = kPlatWriteOk;
  w->target = plat_link_target(target, &link_error);
  if (link_error != kPlatWriteOk) {
    w->error = link_error == kPlatWriteBadLink ? link_error : no_file_reason(link_error, target, nullptr);
    return false;
  }
  const bool linked = w->target != nullptr;
  if (linked) w->link = strdup(target);
  else w->target = strdup(target);
  if (!w->target || (linked && !w->link)) {
    w->error = kPlatWriteFailed;
    release(w);
    return false;
  }
  // Looked at before anything is made beside it (a link to a device would otherwise have its
  // temporary made among the system's devices).
  const PlatWriteError kind = plat_write_target_kind(w->target);
  if (kind != kPlatWriteOk) {
    w->error = no_file_reason(kind, w->link, w->target);
    release(w);
    return false;
  }
  target = w->target;
  // The usual name first; a folder or an undeletable file there gives way to names of this
  // process's own, so one odd entry cannot stop every write of the run.
  PlatWriteError first = kPlatWriteOk;
  char *blocked = nullptr;
  for (int attempt = (flags & kPlatWriteOwnTemp) ? 1 : 0; attempt < kPlatWriteTempNames; attempt++) {
    char *name = temp_name(target, attempt);
    if (!name) {
      w->error = kPlatWriteFailed;
      break;
    }
    PlatWriteError why = kPlatWriteOk;
    const char *cleared = "";
    FILE *f = plat_open_write(name, kPlatWriteFresh, &why, &cleared);
    if (f) {
      char line[512];
      if (strcmp(cleared, "a file") == 0) {
        // A plain file at a name of the program's own is what a run killed mid-write leaves.
        snprintf(line, sizeof line, "[files] %s was left by an earlier run; removed it\n", name);
        say_once(line);
      } else if (*cleared) {
        snprintf(line, sizeof line, "[files] %s was %s, not a file of ours; removed it\n", name, cleared);
        say_once(line);
      } else if (blocked) {
        snprintf(line, sizeof line, "[files] %s %s; %s is written through another temporary\n", blocked,
                 first == kPlatWriteFolder ? "is a folder" : "cannot be removed", target);
        say_once(line);
      }
      free(blocked);
      w->file = f;
      w->temp = name;
      w->error = kPlatWriteOk;
      return true;
    }
    if (why != kPlatWriteFolder && why != kPlatWriteStuck) {
      free(name);
      w->error = why;
      break;
    }
    if (!blocked) {
      blocked = name;
      first = why;
    } else {
      free(name);
    }
    // Every name taken: the error is the temporaries', not the target's, which is no folder.
    w->error = first == kPlatWriteFolder ? kPlatWriteTempsTaken : first;
  }
  if (w->link && (w->error == kPlatWriteDenied || w->error == kPlatWriteReadOnly || w->error == kPlatWriteNoFolder))
    name_link_folder(w, w->link);
  else if (w->error == kPlatWriteNoFolder && name_file_on_the_way(target))
    w->error = kPlatWriteFileOnTheWay;
  if (blocked && (w->error == kPlatWriteTempsTaken || w->error == kPlatWriteStuck)) {
    char line[512];
    snprintf(line, sizeof line, "[files] %s %s; remove it so that %s can be written\n", blocked,
             first == kPlatWriteFolder ? "is a folder" : "cannot be removed", target);
    say_once(line);
  }
  free(blocked);
  release(w);
  return false;
}

bool plat_write_bytes(PlatFileWrite *w, const void *data, uint64_t length) {
  if (!w->file || w->error != kPlatWriteOk) return false;
  uint64_t n = length;
  if (s_fail_after >= 0) {
    // A device that fills up after the test's budget of bytes.
    if (n > uint64_t(s_fail_after)) n = uint64_t(s_fail_after);
    s_fail_after -= int64_t(n);
  }
  if (n && fwrite(data, 1, size_t(n), w->file) != size_t(n)) {
    const PlatWriteError why = end_stream(w->file, true);  // closes it, and says why it failed
    w->file = nullptr;
    plat_remove_file(w->temp);
    w->error = why == kPlatWriteOk ? kPlatWriteDevice : why;
    return false;
  }
  if (n < length) w->error = kPlatWriteFull;
  return n == length;
}

bool plat_write_commit(PlatFileWrite *w) {
  if (!w->file || w->error != kPlatWriteOk) {
    const PlatWriteError why = w->error == kPlatWriteOk ? kPlatWriteFailed : w->error;
    plat_write_abort(w);
    w->error = why;
    return false;
  }
  PlatWriteError why = end_stream(w->file, true);
  w->file = nullptr;
  if (why == kPlatWriteOk && (w->flags & kPlatWriteKeepExisting)) {
    if (plat_path_exists(w->target) != 0 || !plat_rename_path(w->temp, w->target)) why = kPlatWriteExists;
  } else if (why == kPlatWriteOk) {
    // Looked at again just before the move, which would put a plain file in its place.
    const PlatWriteError kind = plat_write_target_kind(w->target);
    why = kind != kPlatWriteOk ? no_file_reason(kind, w->link, w->target) : plat_move_over(w->temp, w->target);
  }
  if (why != kPlatWriteOk) plat_remove_file(w->temp);
  w->error = why;
  release(w);
  return why == kPlatWriteOk;
}

void plat_write_abort(PlatFileWrite *w) {
  if (w->file) {
    fclose(w->file);
    plat_remove_file(w->temp);
  }
  release(w);
}

bool plat_write_file(const char *target, const void *data, uint64_t length, PlatWriteError *why, unsigned flags) {
  PlatWriteError ignored;
  if (!why) why = &ignored;
  if (!data && length) {
    *why = kPlatWriteFailed;
    return false;
  }
  PlatFileWrite w;
  if (!plat_write_begin(&w, target, flags)) {
    *why = w.error;
    return false;
  }
  plat_write_bytes(&w, data, length);
  const bool ok = plat_write_commit(&w);
  *why = w.error;
  return ok;
}
