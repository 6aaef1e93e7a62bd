#include "host/host_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/host_common.h"
#include "host/run_lock.h"
#include "host/text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/title.h"
#include "services/cli.h"
#include "services/host_log.h"
#include "services/rom_check.h"
#include "snes/cart.h"

const char *const g_host_rom_prefixes[kHostRomPrefixCount] = {
    "",
    "../",
    "../../",
    "roms para recompilar/",
    "../roms para recompilar/",
    "../../roms para recompilar/",
    "../../../roms para recompilar/",
};

namespace {

constexpr size_t kPathMax = kPlatPathMax;
constexpr size_t kEnvNameMax = 95;
constexpr size_t kRomNameMax = 511;
constexpr size_t kRelaunchLineMax = 8191;
constexpr const char *kConfigName = "config.ini";

// --- environment ---------------------------------------------------------------------------

const char *env_lookup(const char *prefix, const char *name) {
  char full[kEnvNameMax + 1];
  snprintf(full, sizeof full, "%s_%s", prefix, name);
  const char *v = env_switch_named(full);
  return (v && *v) ? v : nullptr;
}

// --- files ---------------------------------------------------------------------------------

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A regular file that opens for reading (a folder of the same name does not count).
bool readable_file(const char *path) { return plat_can_read(path); }

// `dir` and `name` with one separator between them; false when it does not fit.
bool join_path(const char *dir, const char *name, char *out, size_t size) {
  size_t n = strlen(dir);
  const char *sep = (n == 0 || is_separator(dir[n - 1])) ? "" : "/";
  int len = snprintf(out, size, "%s%s%s", dir, sep, name);
  return len >= 0 && size_t(len) < size;
}

// Cuts `dir` to the folder above it (the text before its last separator, keeping a root's own
// separator); false when it is already at the top.
bool parent_directory(char *dir) {
  size_t n = strlen(dir);
  const bool drive = n >= 2 && dir[1] == ':';
  while (n > 1 && is_separator(dir[n - 1]) && !(drive && n == 3)) dir[--n] = 0;
  char *sep = nullptr;
  for (char *p = dir; *p; ++p)
    if (is_separator(*p)) sep = p;
  if (!sep || sep[1] == 0) return false;
  if (sep == dir || (drive && sep == dir + 2))
    sep[1] = 0;  // "/x" -> "/", "C:\x" -> "C:\"
  else
    *sep = 0;
  return true;
}

// Writes `text` as a new file at `path`; never replaces one that is already there.
bool write_new_text_file(const char *path, const char *text) {
  if (plat_look(path).kind != kPlatLookNothing) return false;
  return plat_write_file(path, text, strlen(text), nullptr, kPlatWriteKeepExisting);
}

// --- ROM search ----------------------------------------------------------------------------

// Takes `path` as the result when it opens: its full path, or the path as given when that
// cannot be formed. False when it does not open or does not fit.
bool take_rom_candidate(const char *path, char *out, size_t size) {
  if (!readable_file(path)) return false;
  if (cli_full_path(path, out, size)) return true;
  size_t n = strlen(path);
  if (n >= size) return false;
  memcpy(out, path, n + 1);
  return true;
}

// The "." that starts the extension of the name's last component, or null.
const char *extension_dot(const char *name) {
  const char *dot = nullptr;
  for (const char *p = name; *p; ++p) {
    if (*p == '.') dot = p;
    if (is_separator(*p)) dot = nullptr;
  }
  return dot;
}

// --- identity ------------------------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex letters A-F count as a-f; nothing else is folded.
char fold_hex_letter(char c) { return (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c; }

bool hex_text_equal(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (fold_hex_letter(*a) != fold_hex_letter(*b)) return false;
  return *a == *b;
}

// --- relaunch ------------------------------------------------------------------------------

struct LineWriter {
  char *out;
  size_t limit;  // characters the line may take
  size_t length;
  bool put(char c, size_t count = 1) {
    if (count > limit - length) return false;
    memset(out + length, c, count);
    length += count;
    return true;
  }
};

// One item in double quotes, its backslashes doubled where a quote follows them, so the C
// runtime's splitting gives the item back unchanged.
bool put_quoted(LineWriter *w, const char *item) {
  if (!w->put('"')) return false;
  for (const char *p = item;;) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++slashes;
      ++p;
    }
    if (*p == 0) {
      if (!w->put('\\', slashes * 2)) return false;
      break;
    }
    if (*p == '"') {
      if (!w->put('\\', slashes * 2 + 1) || !w->put('"')) return false;
    } else if (!w->put('\\', slashes) || !w->put(*p)) {
      return false;
    }
    ++p;
  }
  return w->put('"');
}

}  // namespace

const char *host_getenv(const char *name) {
  if (!name) return nullptr;
  if (const char *v = env_lookup("DROVANE", name)) return v;
  const TitleDescriptor *desc = g_host_descriptor;
  if (desc && desc->env_prefix && *desc->env_prefix) return env_lookup(desc->env_prefix, name);
  return nullptr;
}

namespace {

// Other names a copy of a title's ROM is often kept under, by a text its display name holds.
struct OtherRomNames {
  const char *key;
  const char *names[2];
};
const OtherRomNames kOtherRomNames[] = {
    {"Talvoren", {"Talvoren.sfc", "Talvoren (Spain).sfc"}},
};

}  // namespace

void host_rom_names(HostRomNames *out) {
  out->count = 0;
  const TitleDescriptor *desc = g_host_descriptor;
  const char *rom = desc ? desc->rom_file_name : nullptr;
  if (!rom || !*rom) return;
  auto add = [out](const char *name, size_t length) {
    if (length > kRomNameMax || out->count == kHostRomNameCount) return;
    for (int i = 0; i < out->count; ++i)
      if (strlen(out->name[i]) == length && memcmp(out->name[i], name, length) == 0) return;
    memcpy(out->name[out->count], name, length);
    out->name[out->count++][length] = 0;
  };
  // A name as it is, then with each ROM extension in place of its own.
  auto add_forms = [&add](const char *name) {
    add(name, strlen(name));
    const char *dot = extension_dot(name);
    if (!dot) return;
    for (const char *ext : {".smc", ".sfc", ".SMC"}) {
      char form[kRomNameMax + 8];
      const int n = snprintf(form, sizeof form, "%.*s%s", int(dot - name), name, ext);
      if (n > 0 && size_t(n) < sizeof form) add(form, size_t(n));
    }
  };
  add_forms(rom);
  const char *title = desc->display_name ? desc->display_name : "";
  for (const OtherRomNames &row : kOtherRomNames) {
    if (!strstr(title, row.key)) continue;
    for (const char *name : row.names)
      if (name) add_forms(name);
    break;
  }
  for (const char *fallback : {"rom.sfc", "rom.smc"}) add_forms(fallback);
}

int host_find_rom(char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  static HostRomNames names;
  host_rom_names(&names);
  // Each name beside the program first (the game's folder, wherever the run is anchored), then
  // behind the ROM folders of the working directory.
  char path[kPathMax];
  for (int i = 0; i < names.count; ++i) {
    if (exe_dir_join(names.name[i], path, sizeof path) && take_rom_candidate(path, out, size)) return 1;
    for (const char *prefix : g_host_rom_prefixes) {
      int n = snprintf(path, sizeof path, "%s%s", prefix, names.name[i]);
      if (n >= 0 && size_t(n) < sizeof path && take_rom_candidate(path, out, size)) return 1;
    }
  }
  out[0] = 0;
  return 0;
}

char *host_read_rom_image(const char *path, u64 *size, const char **why, HostRomRefusal *kind) {
  if (size) *size = 0;
  const char *refusal = nullptr;
  char *bytes = nullptr;
  u64 length = 0;
  const i64 on_disk = path && *path ? plat_regular_file_size(path) : -1;
  PlatReadError unreadable = kPlatReadMissing;
  SnesImageRefusal image = kSnesImageTaken;
  // A file too large to be a cartridge is refused by its size, without reading it.
  if (on_disk > kSnesMaxImageSize) {
    unreadable = kPlatReadOk;
    image = snes_image_refusal_kind(nullptr, on_disk);
  } else if (!(bytes = path && *path ? plat_read_file(path, kSnesMaxImageSize, &length, &unreadable) : nullptr)) {
    refusal = plat_read_error_text(unreadable);
  } else {
    unreadable = kPlatReadOk;
    image = snes_image_refusal_kind(reinterpret_cast<const u8 *>(bytes), i64(length));
  }
  if (!refusal) refusal = snes_image_refusal_text(image);
  if (refusal) {
    free(bytes);
    bytes = nullptr;
    length = 0;
  }
  if (why) *why = refusal;
  if (size) *size = length;
  if (kind) *kind = HostRomRefusal{unreadable, image};
  return bytes;
}

int host_decode_expected_identity(u8 sha256[32], u32 *crc32) {
  const TitleDescriptor *desc = g_host_descriptor;
  const char *sha = desc ? desc->expected_sha256 : nullptr;
  const char *crc = desc ? desc->expected_crc32 : nullptr;
  if (!sha || !crc || strlen(sha) != 64 || strlen(crc) != 8) return 0;
  u8 bytes[32];
  for (int i = 0; i < 32; ++i) {
    int hi = hex_value(sha[i * 2]), lo = hex_value(sha[i * 2 + 1]);
    if (hi < 0 || lo < 0) return 0;
    bytes[i] = u8(hi << 4 | lo);
  }
  u32 value = 0;
  for (int i = 0; i < 8; ++i) {
    int d = hex_value(crc[i]);
    if (d < 0) return 0;
    value = value << 4 | u32(d);
  }
  if (sha256) memcpy(sha256, bytes, sizeof bytes);
  if (crc32) *crc32 = value;
  return 1;
}

int host_catalog_row_is_expected(const RomCatalogEntry *row) {
  const TitleDescriptor *desc = g_host_descriptor;
  if (!row || !desc) return 0;
  const char *expected = desc->expected_sha256;
  if (expected && strlen(expected) == 64)
    return (row->sha256 && *row->sha256 && hex_text_equal(row->sha256, expected)) ? 1 : 0;
  // Without an expected SHA-256 a row could only match an accepted SHA-1, and the descriptor
  // lists none.
  return 0;
}

std::string without_trailing_separator(std::string dir) {
  // A root keeps its own: "/" and "C:\" name the root, "C:" the drive's working folder.
  while (dir.size() > 1 && is_separator(dir.back()) && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
  return dir;
}

int host_launcher_describe_rom(void *context, const u8 *rom, size_t size, char *out, size_t out_size) {
  (void)context;
  return rom_header_describe_long(rom, size, out, out_size);
}

namespace {

// What start-up settled about the player's folder, for the screen and the exit box.
struct PlayerFolderNote {
  bool writable = true;
  std::string why;     // the system's reason when it is not
  std::string notice;  // said once on screen, or empty when it is the program's own folder
};
PlayerFolderNote g_player_note;

// The working directory, or empty when it cannot be read.
std::string current_directory() {
  static char here[kPathMax];
  return plat_current_directory(here, sizeof here) ? std::string(here) : std::string();
}

bool change_directory(const std::string &dir) {
  if (plat_change_directory(dir.c_str())) return true;
  fprintf(stderr, "Warning: could not chdir to %s\n", dir.c_str());
  return false;
}

// The nearest of the working folder and its two parents that holds a config.ini of this
// program's; the working folder's own is taken as it is. Another program's config.ini is left
// as it is, and the search goes on above it.
void take_config_above() {
  static char dir[kPathMax], path[kPathMax];
  if (!plat_current_directory(dir, sizeof dir)) return;
  for (int level = 0; level < 3; ++level) {
    if (level > 0 && !parent_directory(dir)) break;
    if (!join_path(dir, kConfigName, path, sizeof path) || !readable_file(path)) continue;
    if (level > 0 && !config_file_is_ours(path)) {
      fprintf(stderr, "%s is not this program's config.ini; left as it is.\n", path);
      continue;
    }
    if (level > 0) {
      printf("Found config.ini in %s\n", dir);
      change_directory(dir);
    }
    return;
  }
}

// A config.ini where none is: in the working folder, else beside the program. True when the
// working directory moved into the program's folder for it.
bool write_missing_config() {
  if (readable_file(kConfigName)) return false;
  const char *text = host_default_config_text();
  static char where[kPathMax];
  if (!cli_full_path(kConfigName, where, sizeof where)) snprintf(where, sizeof where, "%s", kConfigName);
  if (plat_look(kConfigName).kind != kPlatLookNothing) {
    // Something is there that cannot be read (locked, a folder, no permission): the defaults
    // serve for this run and the player's file stays as it is.
    fprintf(stderr, "Warning: cannot read %s; running on the default settings\n", where);
    return false;
  }
  if (write_new_text_file(kConfigName, text)) {
    printf("[config.ini] Generated config.ini in the anchored directory\n");
    return false;
  }
  // Beside the program, when its folder is known.
  static char folder[kPathMax];
  if (!exe_dir(folder, sizeof folder)) {
    fprintf(stderr, "Warning: could not write default config.ini to %s\n", where);
    return false;
  }
  const std::string dir = without_trailing_separator(folder);
  const std::string path = exe_dir_join(kConfigName, folder, sizeof folder) ? std::string(folder) : std::string();
  if (path.empty()) {
    fprintf(stderr, "Warning: could not write default config.ini to %s\n", where);
  } else if (readable_file(path.c_str())) {
    printf("Found config.ini in %s\n", dir.c_str());
    return change_directory(dir);
  } else if (write_new_text_file(path.c_str(), text)) {
    printf("[config.ini] Generated %s\n", path.c_str());
    return change_directory(dir);
  } else {
    fprintf(stderr, "Warning: could not write default config.ini to %s\n", path.c_str());
  }
  return false;
}

// The player's folder is where the working directory now stands. When that is not the
// program's own folder the player is told once where their saves and settings are (unless they
// named the config.ini themselves), or that nothing can be kept there.
void settle_player_folder(bool programs, bool named_by_player) {
  g_player_note = PlayerFolderNote{};
  const std::string here = current_directory();
  if (here.empty()) return;  // the files stay relative to a folder that cannot be named
  player_dir_anchor(here.c_str());
  std::string why;
  g_player_note.writable = folder_takes_files(player_dir(), &why);
  g_player_note.why = why;
  if (!g_player_note.writable) {
    g_player_note.notice = "Progress cannot be saved in " + here + ": " + why;
  } else if (!programs && !named_by_player) {
    g_player_note.notice = "Saves and settings are kept in " + here;
  }
  if (!g_player_note.notice.empty()) fprintf(stderr, "%s\n", g_player_note.notice.c_str());
}

}  // namespace

void host_anchor_config() {
  const bool anchored = anchor_to_exe_dir() != 0;
  if (!anchored) take_config_above();
  const bool beside_program = write_missing_config();
  settle_player_folder(anchored || beside_program, false);
  std::string wd = current_directory();
  if (wd.empty()) wd = "(unknown)";
  host_log("config dir anchored: %s (exe-dir anchor: %s)", wd.c_str(), anchored ? "ok" : "declined");
}

void host_settle_player_folder() { settle_player_folder(false, true); }

const char *host_player_folder_notice() {
  return g_player_note.notice.empty() ? nullptr : g_player_note.notice.c_str();
}

const char *host_player_folder_unwritable() {
  return g_player_note.writable ? nullptr : g_player_note.why.c_str();
}

bool host_relaunch_command_line(const char *exe, int argc, const char *const *argv, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  LineWriter w{out, size - 1 < kRelaunchLineMax ? size - 1 : kRelaunchLineMax, 0};
  bool ok = put_quoted(&w, exe ? exe : "");
  for (int i = 0; ok && i < argc; ++i) ok = w.put(' ') && put_quoted(&w, (argv && argv[i]) ? argv[i] : "");
  out[ok ? w.length : 0] = 0;
  if (!ok) return false;
  return true;
}

int host_relaunch_self(int argc, const char *const *argv) {
  static char exe[kPlatPathMax];
  if (!exe_path(exe, sizeof exe)) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return 0;
  }
  if (argc < 0) argc = 0;
  char line[kRelaunchLineMax + 1];
  if (!host_relaunch_command_line(exe, argc, argv, line, sizeof line)) return 0;
  // Every item takes at least three characters of the line, so the vector is bounded by it.
  const char *vec[kRelaunchLineMax / 3 + 2];
  vec[0] = exe;
  for (int i = 0; i < argc; ++i) vec[i + 1] = (argv && argv[i]) ? argv[i] : "";
  vec[argc + 1] = nullptr;
  // What this process printed so far comes before anything the new one prints.
  fflush(stdout);
  fflush(stderr);
  unsigned long error = 0;
  host_run_lock_hand_over();
  if (!plat_process_spawn(exe, line, vec, &error)) {
    fprintf(stderr, "[relaunch] CreateProcess failed (%lu): %s\n", error, line);
    return 0;
  }
  return 1;
}
