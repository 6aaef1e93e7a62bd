// The pad_binds store: input.ini read once per path, kept in memory and rewritten whole.
#include "launcher/lib_pad_binds.h"
#include "launcher/lib_ini.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/lib_media_files.h"
#include "platform/platform.h"
#include "services/text.h"

namespace {

// Names and default sources are paired by index, and that index is the action number callers pass
// to pad_binds_source_text. Inserting an entry in only one table shifts every later default. Names
// must be lower case and at most 31 characters, because parse_sources lowers and cuts the key
// before comparing.
const char *const kPsxActions[] = {"up",     "down",   "left",    "right",    "triangle", "circle",
                                   "cross",  "square", "l1",      "l2",       "r1",       "r2",
                                   "l3",     "r3",     "start",   "select",   "ls_up",    "ls_down",
                                   "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
const char *const kPsxSources[] = {"dpup",         "dpdown",     "dpleft",   "dpright",    "y",       "b",
                                   "a",            "x",          "leftshoulder", "lefttrigger", "rightshoulder",
                                   "righttrigger", "leftstick",  "rightstick", "start",    "back",    "lefty-",
                                   "lefty+",       "leftx-",     "leftx+",   "righty-",    "righty+", "rightx-",
                                   "rightx+"};
// pad_binds_load treats a file without a line starting with one of these as an older layout and
// rewrites it. write_file puts out every action, so the ls_ and rs_ lines are there on the next
// load and the rewrite does not repeat.
const char *const kPsxMarkers[] = {"ls_", "rs_", nullptr};
// Used only when no earlier text is left to carry over. The store never reads [controller]; it
// counts as somebody else's section and is copied through on later writes.
const char kPsxHeader[] =
    "; Kestrune input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char *const kN64Actions[] = {"a",         "b",          "z",          "start",       "dpad_up",  "dpad_down",
                                   "dpad_left", "dpad_right", "l",          "r",           "c_up",     "c_down",
                                   "c_left",    "c_right",    "stick_up",   "stick_down",  "stick_left", "stick_right"};
const char *const kN64Sources[] = {"a",      "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                   "dpleft", "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                   "rightx-", "rightx+", "lefty-",      "lefty+",  "leftx-",  "leftx+"};
const char kN64Header[] =
    "; ombrix input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// The literal counts in the two specs below are not derived from the tables, so these checks stop
// the build when a table grows or shrinks without them.
static_assert(sizeof kPsxActions / sizeof *kPsxActions == 24 && sizeof kPsxSources / sizeof *kPsxSources == 24);
static_assert(sizeof kN64Actions / sizeof *kN64Actions == 18 && sizeof kN64Sources / sizeof *kN64Sources == 18);

}  // namespace

// The duplicate-check group is the four d-pad actions: indexes 0 to 3 here, 4 to 7 in the N64
// layout. The width of 9 only pads, so the 11 characters of "name_custom" are written in full.
const PadBindSpec kPadBindSpecPsx = {kPsxActions, kPsxSources, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};
const PadBindSpec kPadBindSpecN64 = {kN64Actions, kN64Sources, 18, 4, 15, 0, kN64Header, nullptr, 4};

namespace {

// All zero means free, both for a store and for a device entry. Stores are cleared with memset and
// devices copied with memcpy, so these structs must stay plain data; a std::string member would
// break both.
PadBindStore g_stores[kPadBindMaxStores];

// Applies to parsing only. write_file splits the old text itself and carries longer lines over
// uncut.
constexpr int kLineMax = 255;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
void lower_in_place(char *s) {
  for (; *s; ++s) *s = lower(*s);
}
bool empty(const char *s) { return !s || !*s; }

// Bounded byte copy (keys, GUIDs and sources are ASCII in every file the store writes).
void copy_cut(char *out, size_t capacity, const char *src, size_t max_len) {
  // Two limits apply, the room in out and max_len, and the smaller wins. The cut is by bytes, so
  // display names, which may be UTF-8, go through text_copy instead.
  if (!out || capacity == 0) return;
  size_t n = src ? strlen(src) : 0;
  if (n > max_len) n = max_len;
  if (n > capacity - 1) n = capacity - 1;
  if (n) memcpy(out, src, n);
  out[n] = 0;
}

// Works in place: it writes terminators into the buffer and returns a pointer inside it, so the
// text must be writable and the result lives only as long as the buffer.
char *trim(char *s) {
  while (is_space(*s)) ++s;
  size_t n = strlen(s);
  while (n > 0 && is_space(s[n - 1])) s[--n] = 0;
  return s;
}

// Clamping here keeps every loop over actions inside the fixed 24-row tables, whatever a spec
// says.
int action_count(const PadBindSpec *spec) {
  const int n = spec->action_count;
  return n < 0 ? 0 : n > kPadBindMaxActions ? kPadBindMaxActions : n;
}

int name_width(const PadBindSpec *spec) {
  if (spec->name_width >= 1) return spec->name_width;
  // 11 is the length of "name_custom", the longest fixed key in a profile. In the N64 layout the
  // longest action, "stick_right", is 11 too, so its column is 11 wide.
  int width = 11;
  for (int a = 0; a < action_count(spec); ++a) {
    const int n = int(strlen(spec->action_names[a]));
    if (n > width) width = n;
  }
  return width;
}

int clamp_percent(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// A GUID as the store keys it: lower case, at most 39 characters, nothing that could end a key
// or a section header (blanks, control characters, brackets, "=").
void clean_guid(const char *guid, char *out) {
  // out needs 40 bytes. Dropped characters do not count towards the 39, and null gives an empty
  // string: " 03AB=[X]" becomes "03abx". Entries are compared byte for byte, so a GUID from
  // outside has to pass through here before a lookup.
  size_t n = 0;
  for (const char *p = guid ? guid : ""; *p && n < 39; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=') continue;
    out[n++] = lower(char(c));
  }
  out[n] = 0;
}

void copy_defaults(const PadBindSpec *spec, char (*sources)[kPadBindSourceLen]) {
  // Runs over all 24 rows, not just the layout's, so rows past the action count end up empty.
  for (int a = 0; a < kPadBindMaxActions; ++a)
    copy_cut(sources[a], kPadBindSourceLen, a < action_count(spec) ? spec->default_sources[a] : "", 47);
}

PadBindDevice *find_device(PadBindStore *store, const char *guid) {
  // An empty GUID means no pad, so callers need no check of their own before a lookup.
  if (empty(guid)) return nullptr;
  for (PadBindDevice &d : store->devices)
    if (d.used && strcmp(d.guid, guid) == 0) return &d;
  return nullptr;
}

// The pad's entry, created from the defaults and the file's mapping when it is new; null when
// all entries are taken.
PadBindDevice *device_entry(PadBindStore *store, const char *guid) {
  // Callers must pass a cleaned, non-empty GUID, since it is stored as the key and later written
  // as a section name.
  if (PadBindDevice *known = find_device(store, guid)) return known;
  // Deleting a pad leaves a hole, and the first hole is reused, so entry order is not the order in
  // which pads were added.
  for (PadBindDevice &d : store->devices) {
    if (d.used) continue;
    memset(&d, 0, sizeof d);
    d.used = 1;
    d.deadzone = store->spec->default_deadzone;
    copy_cut(d.guid, sizeof d.guid, guid, 39);
    copy_defaults(store->spec, d.sources);
    // Only non-empty mapping rows replace a default, so an action set to "none" in [mapping] still
    // starts with its default here. While a file is being read, the mapping holds only what has
    // been read so far.
    for (int a = 0; a < action_count(store->spec); ++a)
      if (store->mapping[a][0]) memcpy(d.sources[a], store->mapping[a], kPadBindSourceLen);
    return &d;
  }
  return nullptr;
}

// key = value into a table of sources: only the first source of a list counts; "none" and
// "disabled" bind nothing.
void parse_sources(const PadBindSpec *spec, char (*sources)[kPadBindSourceLen], const char *key, const char *value) {
  // sources is either the store's mapping or one pad's table. For PSX, "Cross = A , B" gives the
  // name "cross", index 6, and the source "a". An unknown key is ignored, and an empty value
  // clears the row.
  char name[32];
  copy_cut(name, sizeof name, key, 31);
  lower_in_place(name);
  int action = -1;
  for (int a = 0; a < action_count(spec) && action < 0; ++a)
    if (strcmp(name, spec->action_names[a]) == 0) action = a;
  if (action < 0) return;
  char text[kPadBindSourceLen];
  copy_cut(text, sizeof text, value, 47);
  // Cutting at the comma comes before the trim, so the blank in "a , b" goes as well.
  if (char *comma = strchr(text, ',')) *comma = 0;
  char *source = trim(text);
  lower_in_place(source);
  // Unbound is stored as an empty string; write_file turns it back into "none".
  if (strcmp(source, "none") == 0 || strcmp(source, "disabled") == 0) source[0] = 0;
  copy_cut(sources[action], kPadBindSourceLen, source, 47);
}

// Within the duplicate-check group, a source that another action of the group holds as its own
// default goes back to this action's default (a d-pad bound twice after an older layout).
bool fix_group_duplicates(const PadBindSpec *spec, char (*sources)[kPadBindSourceLen]) {
  const int count = action_count(spec);
  const int start = spec->dup_group_start < 0 ? 0 : spec->dup_group_start;
  int end = start + (spec->dup_group_length < 0 ? 0 : spec->dup_group_length);
  // With a group starting past the last action, end falls below start and the loop does not run.
  if (end > count) end = count;
  bool changed = false;
  for (int a = start; a < end; ++a) {
    const char *own_default = spec->default_sources[a];
    // An unbound action, or one already on its default, has nothing to go back to.
    if (!sources[a][0] || strcmp(sources[a], own_default) == 0) continue;
    for (int b = start; b < end; ++b) {
      if (b == a || strcmp(spec->default_sources[b], sources[a]) != 0) continue;
      // The other action must still hold that default. With up and down both on "dpdown", up
      // returns to "dpup". With the two swapped, up on "dpdown" and down on "dpup", neither
      // matches here and the user's swap stays.
      if (strcmp(sources[b], spec->default_sources[b]) != 0) continue;
      copy_cut(sources[a], kPadBindSourceLen, own_default, 47);
      changed = true;
      break;
    }
  }
  return changed;
}

// Calls line(text) for each line of up to 255 characters, without its line end.
template <typename Fn>
void for_each_line(const std::string &text, Fn &&line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // The buffer is filled anew for each line, so the callback may write into it, as read_file
    // does. A '\r' before the '\n' is still in it; read_file loses it through trim.
    char buffer[kLineMax + 1];
    size_t n = nl - start;
    // Of a 300-character line the first 255 are passed on. The other 45 are dropped, not handed
    // over as another line, because start moves past the line end.
    if (n > kLineMax) n = kLineMax;
    memcpy(buffer, text.data() + start, n);
    buffer[n] = 0;
    line(buffer);
    start = nl + 1;
  }
}

void read_file(PadBindStore *store, const std::string &text) {
  const PadBindSpec *spec = store->spec;
  // Carries over from line to line. Lines before the first header have an empty section, match no
  // branch below and are ignored.
  char section[96] = "";
  for_each_line(text, [&](char *raw) {
    char *line = trim(raw);
    if (!line[0] || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      char *close = strchr(line + 1, ']');
      // Without a closing bracket, the rest of the line is taken as the section name.
      if (close) *close = 0;
      copy_cut(section, sizeof section, line + 1, 95);
      lower_in_place(section);
      if (strncmp(section, "mapping.", 8) == 0 && section[8]) {
        char guid[40];
        clean_guid(section + 8, guid);
        // The header alone makes the pad known, even with no keys under it. When all 16 entries
        // are taken nothing is created, and the keys that follow are skipped because find_device
        // returns null.
        if (guid[0]) device_entry(store, guid);
      }
      return;
    }
    char *eq = strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    char *key = trim(line);
    char *value = eq + 1;
    while (is_space(*value)) ++value;
    if (strcmp(section, "mapping") == 0) {
      parse_sources(spec, store->mapping, key, value);
    } else if (strncmp(section, "mapping.", 8) == 0 && section[8]) {
      char guid[40];
      clean_guid(section + 8, guid);
      PadBindDevice *d = find_device(store, guid);
      if (!d) return;
      char name[32];
      copy_cut(name, sizeof name, key, 31);
      lower_in_place(name);
      if (strcmp(name, "deadzone") == 0) {
        // Text that is not a number reads as 0, and 150 becomes 100.
        d->deadzone = clamp_percent(int(strtol(value, nullptr, 10)));
      } else if (strcmp(name, "name_custom") == 0) {
        d->name_custom = strtol(value, nullptr, 10) != 0;
      } else if (strcmp(name, "name") == 0) {
        // A name inside a profile is only a fallback for a pad that has none yet. The [gamepads]
        // entry below overwrites it whichever comes first, and write_file puts names only in
        // [gamepads].
        if (!d->name[0]) bind_clean_device_name(value, d->name, sizeof d->name);
      } else {
        parse_sources(spec, d->sources, key, value);
      }
    } else if (strcmp(section, "gamepads") == 0) {
      char guid[40];
      clean_guid(key, guid);
      if (!guid[0]) return;
      // A pad listed only here gets a full entry with default sources, and so its own
      // [mapping.<guid>] section at the next write.
      if (PadBindDevice *d = device_entry(store, guid)) bind_clean_device_name(value, d->name, sizeof d->name);
    }
  });
}

bool is_kept_section(const char *line) {
  while (*line == ' ' || *line == '\t') ++line;
  // Lines that are not headers count as kept. The sections refused below are the ones write_file
  // generates from memory; copying them over too would double them.
  if (*line != '[') return true;
  char name[96];
  copy_cut(name, sizeof name, line + 1, 95);
  if (char *close = strchr(name, ']')) *close = 0;
  lower_in_place(name);
  return strcmp(name, "gamepads") != 0 && strcmp(name, "mapping") != 0 && strncmp(name, "mapping.", 8) != 0;
}

// The text goes out with the platform's text line ends.
bool publish(const char *path, const std::string &text) {
#ifdef _WIN32
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects bare '\n' line ends. write_file strips '\r' from the old text first, otherwise a
    // line would end in "\r\r\n".
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
#else
  const std::string &bytes = text;
#endif
  return plat_write_file(path, bytes.data(), bytes.size());
}

// The whole file from the store: the previous file's other sections carried over (or the
// layout's header), then [gamepads], [mapping] and one [mapping.<guid>] per known pad. A file that
// exists but cannot be read is never replaced.
bool write_file(PadBindStore *store) {
  const PadBindSpec *spec = store->spec;
  const char *path = store->path;
  std::string old;
  // The file is read again for each write, so edits made to other sections since the load survive,
  // while the store's own sections are replaced by what is in memory. After a failed load the file
  // is not even tried.
  if (store->read_failed || launcher_read_text(path, &old) == kLauncherFileUnreadable) {
    fprintf(stderr, "[pad_binds] %s cannot be read; not rewritten\n", path);
    return false;
  }
  std::string out;
  // Starts true so that comments above the first section are carried over. It changes only at a
  // header, so every line shares the fate of its section, comments included.
  bool keep = true;
  size_t start = 0;
  while (start < old.size()) {
    size_t nl = old.find('\n', start);
    if (nl == std::string::npos) nl = old.size();
    size_t end = nl > start && old[nl - 1] == '\r' ? nl - 1 : nl;
    std::string line(old, start, end - start);
    start = nl + 1;
    // Blank lines are not carried over, so those in the layout's header last only until the next
    // rewrite.
    if (line.empty()) continue;
    const char *p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '[') keep = is_kept_section(p);
    if (keep) out += line + "\n";
  }
  // Also reached when the old file held nothing but the store's own sections.
  if (out.empty()) out = spec->header ? spec->header : "";

  const int width = name_width(spec);
  const int count = action_count(spec);
  bool any_name = false;
  for (const PadBindDevice &d : store->devices) any_name = any_name || (d.used && d.name[0]);
  if (any_name) {
    out += "[gamepads]\n";
    for (const PadBindDevice &d : store->devices) {
      if (!d.used || !d.name[0]) continue;
      char name[64];
      bind_clean_device_name(d.name, name, sizeof name);
      text_append_format(&out, "%s = %s\n", d.guid, name);
    }
    out += "\n";
  }
  out += "[mapping]\n";
  // Unbound actions are written as "none" instead of being left out: a missing line would bring
  // the default back on the next load.
  for (int a = 0; a < count; ++a)
    text_append_format(&out, "%-*s = %s\n", width, spec->action_names[a], store->mapping[a][0] ? store->mapping[a] : "none");
  out += "\n";
  // A pad without a name is missing from [gamepads], but its section header is enough for
  // read_file to recreate it.
  for (const PadBindDevice &d : store->devices) {
    if (!d.used) continue;
    text_append_format(&out, "[mapping.%s]\n", d.guid);
    text_append_format(&out, "%-*s = %d\n", width, "deadzone", clamp_percent(d.deadzone));
    text_append_format(&out, "%-*s = %d\n", width, "name_custom", d.name_custom ? 1 : 0);
    for (int a = 0; a < count; ++a)
      text_append_format(&out, "%-*s = %s\n", width, spec->action_names[a], d.sources[a][0] ? d.sources[a] : "none");
    out += "\n";
  }
  if (!publish(path, out)) {
    fprintf(stderr, "[pad_binds] cannot write %s\n", path);
    return false;
  }
  return true;
}

PadBindStore *store_for_spec(const PadBindSpec *spec) {
  // Layouts are told apart by address, not content, so a spec must be one static object; a copy
  // would take a second store. A store stays with its layout until pad_binds_reset_for_tests.
  for (PadBindStore &s : g_stores)
    if (s.spec == spec) return &s;
  for (PadBindStore &s : g_stores) {
    if (s.spec) continue;
    memset(&s, 0, sizeof s);
    s.spec = spec;
    return &s;
  }
  fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise TSL_PAD_MAX_STORES\n",
          static_cast<const void *>(spec));
  return nullptr;
}

// A change to the store's pads that stays only when the file takes it: after a failed write
// every pad is put back as it was, so the store keeps answering what the file holds.
struct PadChange {
  PadBindStore *store;
  // A copy of all 16 entries, about 20 KB on the stack. The mapping is not part of it, so an
  // operation that changes the mapping would need to save that as well.
  PadBindDevice before[kPadBindMaxDevices];
};

// Must come before device_entry, which may create the pad; a failed write has to undo the new
// entry too.
void pad_change_begin(PadChange *c, PadBindStore *store) {
  c->store = store;
  memcpy(c->before, store->devices, sizeof c->before);
}

bool pad_change_write(PadChange *c) {
  if (write_file(c->store)) return true;
  // Entries are restored in place. A PadBindDevice pointer taken before still points at the slot,
  // but sees the old contents, or a free entry if the pad was new.
  memcpy(c->store->devices, c->before, sizeof c->before);
  return false;
}

// Loaded store and the cleaned GUID of a query; null store when there is none.
PadBindStore *load_for(const PadBindSpec *spec, const char *path, const char *guid, char *clean) {
  // clean needs 40 bytes. It is filled even when the load fails, so callers can test it
  // independently of the store.
  clean[0] = 0;
  if (guid) clean_guid(guid, clean);
  return pad_binds_load(spec, path);
}

}  // namespace

PadBindStore *pad_binds_load(const PadBindSpec *spec, const char *path) {
  if (!spec || !spec->action_names || !spec->default_sources) return nullptr;
  PadBindStore *store = store_for_spec(spec);
  if (!store) return nullptr;
  // The file is not looked at again while the path stays the same, so outside edits to its
  // bindings go unnoticed. An empty path does not take this shortcut and reads input.ini again on
  // each call.
  if (store->loaded && !empty(path) && store->path[0] && strcmp(store->path, path) == 0) return store;

  // One store holds one file: a new path discards the pads of the previous one. Defaults go in
  // before the read, so actions the file does not mention keep them.
  copy_cut(store->path, sizeof store->path, empty(path) ? "input.ini" : path, sizeof store->path - 1);
  copy_defaults(spec, store->mapping);
  memset(store->devices, 0, sizeof store->devices);
  store->read_failed = 0;
  std::string text;
  const LauncherFileRead state = launcher_read_text(store->path, &text);
  if (state == kLauncherFileUnreadable) {
    // Defaults in memory; the file stays as it is.
    fprintf(stderr, "[pad_binds] cannot read %s; using the default bindings\n", store->path);
    store->read_failed = 1;
  } else if (state == kLauncherFileRead) {
    read_file(store, text);
  }

  bool fixed = fix_group_duplicates(spec, store->mapping);
  // The call stands before "|| fixed" on purpose. The other way round, the first repair would
  // short-circuit the check of the remaining pads.
  for (PadBindDevice &d : store->devices)
    if (d.used) fixed = fix_group_duplicates(spec, d.sources) || fixed;

  // Even a plain query can therefore create or rewrite the file. The result of the write is not
  // needed: the store is usable from memory either way.
  if (state == kLauncherFileMissing || (state == kLauncherFileRead && fixed)) {
    write_file(store);
  } else if (state == kLauncherFileRead && spec->format_markers) {
    bool current = false;
    for_each_line(text, [&](char *line) {
      while (is_space(*line)) ++line;
      // Once a marker is found the loop body no longer runs, so later lines cannot set current
      // back to false.
      for (const char *const *m = spec->format_markers; *m && !current; ++m)
        current = strncmp(line, *m, strlen(*m)) == 0;
    });
    if (!current) write_file(store);  // an older layout, brought to the current one
  }
  // Set after an unreadable file too. It is not retried for the same path, and read_failed keeps
  // blocking writes until another load resets it.
  store->loaded = 1;
  return store;
}

int pad_binds_deadzone(const PadBindSpec *spec, const char *path, const char *guid) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  if (!spec) return 0;
  const PadBindDevice *d = store ? find_device(store, g) : nullptr;
  // Only a stored value is clamped; the layout's default is returned as it stands.
  return d ? clamp_percent(d->deadzone) : spec->default_deadzone;
}

bool pad_binds_delete_device(const PadBindSpec *spec, const char *path, const char *guid) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  PadBindDevice *d = store ? find_device(store, g) : nullptr;
  if (!d) return false;
  PadChange change;
  pad_change_begin(&change, store);
  // Zeroing frees the slot without moving the others, but the pads after it drop by one in
  // pad_binds_device_at, which counts used entries only.
  memset(d, 0, sizeof *d);
  return pad_change_write(&change);
}

bool pad_binds_device_known(const PadBindSpec *spec, const char *path, const char *guid) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  return store && find_device(store, g);
}

void pad_binds_label(const char *guid, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  const size_t n = guid ? strlen(guid) : 0;
  // "0123456789ab" gives "Controller …456789ab". The characters are taken as passed in, without
  // lowering or cleaning.
  if (n < 8) snprintf(out, capacity, "Controller");
  else snprintf(out, capacity, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

int pad_binds_device_at(const PadBindSpec *spec, const char *path, int index, char *guid_out, size_t guid_capacity,
                        char *name_out, size_t name_capacity) {
  if (guid_out && guid_capacity) guid_out[0] = 0;
  if (name_out && name_capacity) name_out[0] = 0;
  PadBindStore *store = pad_binds_load(spec, path);
  if (!store || index < 0) return 0;
  for (const PadBindDevice &d : store->devices) {
    // index drops only on used entries, because the test for a free one comes first. With slots
    // used, free, used, index 1 skips the first, passes over the hole and returns the third.
    if (!d.used || index-- > 0) continue;
    if (guid_out && guid_capacity) copy_cut(guid_out, guid_capacity, d.guid, 39);
    if (name_out && name_capacity) {
      if (d.name[0] && strcmp(d.name, "Gamepad") != 0) text_copy(name_out, name_capacity, d.name);
      else pad_binds_label(d.guid, name_out, name_capacity);
    }
    return 1;
  }
  return 0;
}

int pad_binds_device_count(const PadBindSpec *spec, const char *path) {
  PadBindStore *store = pad_binds_load(spec, path);
  int count = 0;
  if (store)
    for (const PadBindDevice &d : store->devices) count += d.used ? 1 : 0;
  return count;
}

void pad_binds_source_text(const PadBindSpec *spec, const char *path, const char *guid, int action, char *out,
                           size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  const char *text = nullptr;
  if (spec && action >= 0 && action < action_count(spec)) {
    const PadBindDevice *d = store ? find_device(store, g) : nullptr;
    // An empty row falls through to the next level, and "none" is stored as an empty row. If the
    // load failed, the layout's default is still shown.
    if (d && d->sources[action][0]) text = d->sources[action];
    else if (store && store->mapping[action][0]) text = store->mapping[action];
    else if (!empty(spec->default_sources[action])) text = spec->default_sources[action];
  }
  copy_cut(out, capacity, text ? text : "(unbound)", capacity - 1);
}

void pad_binds_device_name(const PadBindSpec *spec, const char *path, const char *guid, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  const PadBindDevice *d = store ? find_device(store, g) : nullptr;
  if (d && d->name[0] && out && capacity) text_copy(out, capacity, d->name);
}

int pad_binds_name_is_custom(const PadBindSpec *spec, const char *path, const char *guid) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  const PadBindDevice *d = store ? find_device(store, g) : nullptr;
  return d ? d->name_custom : 0;
}

bool pad_binds_rename_device(const PadBindSpec *spec, const char *path, const char *guid, const char *name) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  char clean[64];
  bind_clean_device_name(name, clean, sizeof clean);
  // Checked after cleaning, so a name such as "[ ]", which has nothing left, is refused and the
  // old name stays.
  if (!store || !g[0] || !clean[0]) return false;
  PadChange change;
  pad_change_begin(&change, store);
  PadBindDevice *d = device_entry(store, g);
  // No restore is needed: device_entry returns null only when it has changed nothing.
  if (!d) return false;
  // Copies the whole 64-byte buffer, so clean must keep the same size as PadBindDevice::name.
  memcpy(d->name, clean, sizeof clean);
  d->name_custom = 1;
  return pad_change_write(&change);
}

bool pad_binds_reset_device(const PadBindSpec *spec, const char *path, const char *guid) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  if (!store || !g[0]) return false;
  PadChange change;
  pad_change_begin(&change, store);
  PadBindDevice *d = device_entry(store, g);
  if (!d) return false;
  // Takes the layout's defaults, not the file's [mapping]. Name and deadzone stay, and an unknown
  // pad is created by the call above.
  copy_defaults(spec, d->sources);
  return pad_change_write(&change);
}

bool pad_binds_save_profile(const PadBindSpec *spec, const char *path, const char *guid, const char *name,
                            int name_custom, int deadzone) {
  char g[40];
  PadBindStore *store = load_for(spec, path, guid, g);
  if (!store || !g[0]) return false;
  PadChange change;
  pad_change_begin(&change, store);
  PadBindDevice *d = device_entry(store, g);
  if (!d) return false;
  char clean[64];
  bind_clean_device_name(name, clean, sizeof clean);
  if (clean[0]) memcpy(d->name, clean, sizeof clean);
  d->name_custom = name_custom != 0;
  // For N64, -1 gives 15 and 150 gives 100. The check below zero that follows matters only for a
  // layout whose own default is negative.
  int dz = deadzone >= 0 ? deadzone : spec->default_deadzone;
  if (dz < 0) dz = 0;
  d->deadzone = dz > 100 ? 100 : dz;
  return pad_change_write(&change);
}

void bind_clean_device_name(const char *name, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  std::string kept;
  // Filtering and trimming come before the cut, so dropped characters use up none of the capacity:
  // " My [Pad]\n" becomes "My Pad". Tabs go as control characters, which leaves only spaces to
  // trim, and UTF-8 bytes pass through.
  for (const char *p = name ? name : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']') continue;
    kept += char(c);
  }
  // Blanks at either end would not survive a read anyway.
  size_t a = 0, b = kept.size();
  while (a < b && kept[a] == ' ') ++a;
  while (b > a && kept[b - 1] == ' ') --b;
  text_copy(out, capacity, kept.substr(a, b - a).c_str());
}

void bind_sibling_path(const char *path, const char *name, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  if (empty(name)) return;
  size_t dir = 0;
  if (path)
    for (size_t i = 0; path[i]; ++i)
      if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  // For "/a/b/game.cfg" dir is 5, so "input.ini" gives "/a/b/input.ini". With no separator dir is
  // 0 and the name stands alone.
  std::string joined = std::string(path ? path : "", dir) + name;
  copy_cut(out, capacity, joined.c_str(), capacity - 1);
}

// ---- The two specs' forms ----
int pad_binds_psx_deadzone(const char *path, const char *guid) { return pad_binds_deadzone(&kPadBindSpecPsx, path, guid); }
bool pad_binds_psx_delete_device(const char *path, const char *guid) {
  return pad_binds_delete_device(&kPadBindSpecPsx, path, guid);
}
bool pad_binds_psx_device_known(const char *path, const char *guid) {
  return pad_binds_device_known(&kPadBindSpecPsx, path, guid);
}
int pad_binds_psx_device_at(const char *path, int index, char *guid_out, size_t guid_capacity, char *name_out,
                            size_t name_capacity) {
  return pad_binds_device_at(&kPadBindSpecPsx, path, index, guid_out, guid_capacity, name_out, name_capacity);
}
int pad_binds_psx_device_count(const char *path) { return pad_binds_device_count(&kPadBindSpecPsx, path); }
void pad_binds_psx_source_text(const char *path, const char *guid, int action, char *out, size_t capacity) {
  pad_binds_source_text(&kPadBindSpecPsx, path, guid, action, out, capacity);
}
void pad_binds_psx_device_name(const char *path, const char *guid, char *out, size_t capacity) {
  pad_binds_device_name(&kPadBindSpecPsx, path, guid, out, capacity);
}
int pad_binds_psx_name_is_custom(const char *path, const char *guid) {
  return pad_binds_name_is_custom(&kPadBindSpecPsx, path, guid);
}
bool pad_binds_psx_rename_device(const char *path, const char *guid, const char *name) {
  return pad_binds_rename_device(&kPadBindSpecPsx, path, guid, name);
}
bool pad_binds_psx_reset_device(const char *path, const char *guid) {
  return pad_binds_reset_device(&kPadBindSpecPsx, path, guid);
}
bool pad_binds_psx_save_profile(const char *path, const char *guid, const char *name, int name_custom, int deadzone) {
  return pad_binds_save_profile(&kPadBindSpecPsx, path, guid, name, name_custom, deadzone);
}

bool pad_binds_n64_delete_device(const char *path, const char *guid) {
  return pad_binds_delete_device(&kPadBindSpecN64, path, guid);
}
bool pad_binds_n64_device_known(const char *path, const char *guid) {
  return pad_binds_device_known(&kPadBindSpecN64, path, guid);
}
int pad_binds_n64_name_is_custom(const char *path, const char *guid) {
  return pad_binds_name_is_custom(&kPadBindSpecN64, path, guid);
}
bool pad_binds_n64_rename_device(const char *path, const char *guid, const char *name) {
  return pad_binds_rename_device(&kPadBindSpecN64, path, guid, name);
}
bool pad_binds_n64_reset_device(const char *path, const char *guid) {
  return pad_binds_reset_device(&kPadBindSpecN64, path, guid);
}
bool pad_binds_n64_save_profile(const char *path, const char *guid, const char *name, int name_custom, int deadzone) {
  return pad_binds_save_profile(&kPadBindSpecN64, path, guid, name, name_custom, deadzone);
}
void pad_binds_n64_source_text(const char *path, const char *guid, int action, char *out, size_t capacity) {
  pad_binds_source_text(&kPadBindSpecN64, path, guid, action, out, capacity);
}

// Every PadBindStore pointer obtained earlier now refers to a free store, and the next call loads
// from the file again.
void pad_binds_reset_for_tests() { memset(g_stores, 0, sizeof g_stores); }
