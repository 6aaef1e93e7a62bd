// File pickers of the launcher page library: SDL's desktop dialogs behind a filter check, pick
// requests, the mod-resource picks, and the in-app file browser drawn with Dear ImGui.
#include "launcher/lib_pickers.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/launcher.h"
#include "launcher/lib_paths.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"
#include "runtime/base/env_switch.h"
#include "services/text.h"

namespace fs = std::filesystem;

// Set to 1 when a native picker reports neither a pick nor a cancel and the request moves to the
// in-app browser; the functions here never clear it.
u8 g_launcher_picker_failed = 0;
// The one browser state, shared by open, refresh, draw and finish, so a single request can be
// pending at a time.
LauncherFileBrowser g_launcher_file_browser;

namespace {

constexpr const char *kRefusedText =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";
constexpr const char *kTooLongText =
    "That path is too long for this picker.\nPlease choose a file or folder with a shorter path (move or rename it).";
// Room for any path a desktop dialog hands back; what does not fit the caller's buffer is refused.
constexpr size_t kDialogPathBytes = 4096;

// With an empty table the SDL message box and dialog are used; warn and pick are tested
// separately, so either can be replaced alone.
LauncherPickerHooks g_hooks{};
EnvSwitch g_disc_hint{"RECOMP_DISC_HINT", 0, nullptr, nullptr};

const char *or_empty(const char *s) { return s ? s : ""; }
const char *or_null(const char *s) { return s && *s ? s : nullptr; }

// The loop stops at the first terminator, and the last comparison is true only if both strings
// ended there, so "bin" does not equal "bin2". The unsigned char casts matter because tolower is
// undefined for negative values, which UTF-8 bytes can be.
bool ieq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The extension after the last '.' of the file name, null when it has none.
const char *file_extension(const char *path) {
  // Dots in folder names must not count: "my.dir/rom" has no extension, while "a.b.cue" gives
  // "cue" and "rom." gives an empty string, not null.
  const char *name = path;
  for (const char *c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  const char *dot = strrchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

// Understands "*", "*.*" and "*.ext"; any other form matches nothing. The extension is compared
// without regard to case, so "*.CUE" accepts "disc.cue".
bool pattern_matches(const char *pattern, const char *path) {
  if (!pattern) return false;
  if (strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0) return true;
  if (pattern[0] != '*' || pattern[1] != '.' || !pattern[2]) return false;
  const char *ext = file_extension(path);
  return ext && ieq(pattern + 2, ext);
}

void warn_box(const char *title, const char *text) {
  if (g_hooks.warn) {
    g_hooks.warn(g_hooks.user, title, text);
    return;
  }
  // The single button answers both Return and Escape, so either key dismisses the box.
  const SDL_MessageBoxButtonData button = {
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "ok"};
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_WARNING;
  box.title = title;
  box.message = text;
  box.numbuttons = 1;
  box.buttons = &button;
  int pressed = 0;
  if (!SDL_ShowMessageBox(&box, &pressed)) fprintf(stderr, "launcher: %s\n", text);
}

// SDL's filter patterns are extension lists ("bin;rom") of plain characters; a pattern it could
// not take is left out of the dialog (the filter check still sees it).
bool sdl_extension_ok(const char *ext) {
  if (!*ext) return false;
  for (const char *c = ext; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_' && *c != '.') return false;
  return true;
}

// A pick hook replaces the whole dialog and gets the patterns untouched. Otherwise the usable
// patterns are merged into one SDL filter: "*.bin", "*.rom" and "*" become the list "bin;rom" plus
// a separate "All files" entry.
int dialog_pick(int mode, const char *title, const char *const *patterns, int count, const char *filter_name,
                const char *start, char *out, size_t size) {
  if (g_hooks.pick) return g_hooks.pick(g_hooks.user, mode, title, patterns, count, filter_name, start, out, size);
  std::string list;
  bool all = false;
  for (int i = 0; i < count; ++i) {
    const char *p = patterns ? patterns[i] : nullptr;
    if (!p) continue;
    if (strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0) {
      all = true;
    } else if (p[0] == '*' && p[1] == '.' && sdl_extension_ok(p + 2)) {
      if (!list.empty()) list += ';';
      list += p + 2;
    }
  }
  SDL_DialogFileFilter filters[2];
  int n = 0;
  // The filter points into list's own buffer, so list must not change between here and the end of
  // the dialog call.
  if (!list.empty()) filters[n++] = {filter_name ? filter_name : list.c_str(), list.c_str()};
  if (all) filters[n++] = {"All files", "*"};
  return launcher_sdl_file_dialog(mode, nullptr, n ? filters : nullptr, n, start, title, out, size);
}

// The desktop dialog's pick, kept whole: a path longer than `out` holds is refused with the
// warning box (a cut one would name another file).
int desktop_pick(int mode, const char *title, const char *const *patterns, int count, const char *filter_name,
                 const char *start, char *out, size_t size) {
  // Static, so a nested pick would overwrite it; its content is copied to the caller's buffer
  // before returning.
  static char picked[kDialogPathBytes];  // the pages' single thread owns it
  picked[0] = '\0';
  const int r = dialog_pick(mode, title, patterns, count, filter_name, start, picked, sizeof picked);
  // Cancel and failure codes pass through unchanged, because launcher_run_pick_request treats them
  // differently.
  if (r != 1) return r;
  if (text_copy_whole(out, size, picked)) return 1;
  warn_box(title && *title ? title : "Select file", kTooLongText);
  // Reported as 0, like a cancel, so a refused path does not send the request on to the in-app
  // browser.
  return 0;
}

// Makes owned copies, because the in-app browser keeps the patterns over many frames, after the
// caller's array may be gone. Null entries are skipped.
std::vector<std::string> pattern_list(const char *const *patterns, int count) {
  std::vector<std::string> out;
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) out.emplace_back(patterns[i]);
  return out;
}

bool is_regular_file_utf8(const char *path) {
  if (!path || !*path) return false;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable file into false instead of an exception.
  return fs::is_regular_file(launcher_path_from_utf8(path), ec);
}

std::string cwd_utf8() {
  std::error_code ec;
  std::string out;
  const fs::path p = fs::current_path(ec);
  if (ec || !launcher_path_to_utf8(p, &out)) out = ".";
  return out;
}

}  // namespace

// The table is copied, so the caller's struct may go away, but whatever its user pointer refers to
// must stay valid while the hooks are set. Null goes back to the SDL dialogs.
void launcher_set_picker_hooks(const LauncherPickerHooks *hooks) { g_hooks = hooks ? *hooks : LauncherPickerHooks{}; }

// Returns 1 when the path is refused, after warning the user and emptying it, and 0 when it may be
// used. A list with no patterns, or with nothing but null entries, accepts any file.
int launcher_picker_check_filter(const char *title, const char *const *patterns, int count, char *path) {
  if (!path || !patterns || count < 1) return 0;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    if (!patterns[i]) continue;
    any = true;
    if (pattern_matches(patterns[i], path)) return 0;
  }
  if (!any) return 0;
  warn_box(title && *title ? title : "Select file", kRefusedText);
  path[0] = '\0';
  return 1;
}

// Returns 1 with a path in buffer, 0 when the user cancelled or the choice was refused, and
// another value when no pick could be made, such as -1 for a missing buffer. The buffer is emptied
// up front, so a cancel leaves no old path behind.
int launcher_pick_open_file(const char *title, const char *const *patterns, int count, const char *filter_name,
                            char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  if (count < 1) patterns = nullptr;
  title = title && *title ? title : "Select file";
  buffer[0] = '\0';
  const int r =
      desktop_pick(kLauncherPickOpen, title, patterns, patterns ? count : 0, filter_name, nullptr, buffer, size);
  if (r != 1) return r;
  // The dialog's filter is not relied on: the returned name is tested against the patterns again,
  // and a refusal counts as a cancel.
  if (launcher_picker_check_filter(title, patterns, patterns ? count : 0, buffer)) return 0;
  return 1;
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_name,
                            char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  if (count < 1) patterns = nullptr;
  buffer[0] = '\0';
  // Unlike the open picker, the chosen name is returned without a check against the patterns, so a
  // new file may have another extension.
  return desktop_pick(kLauncherPickSave, title && *title ? title : "Save file", patterns, patterns ? count : 0,
                      filter_name, nullptr, buffer, size);
}

int launcher_pick_folder(const char *title, const char *start_folder, char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  return desktop_pick(kLauncherPickFolder, title && *title ? title : "Select folder", nullptr, 0, nullptr,
                      or_null(start_folder), buffer, size);
}

// ---- Requests ----

void launcher_run_pick_request(LauncherContext *ctx, LauncherPickRequest *request) {
  // Uses up the request. A pick or a cancel runs its callback before this returns, with a null
  // path for a cancel; any other result hands it to the in-app browser, which runs the callback in
  // a later frame. Callers must therefore not expect an answer on return.
  if (!request) return;
  std::vector<const char *> patterns;
  // These pointers refer to the request's own strings, so the request must stay unchanged until
  // the dialog returns.
  for (const std::string &p : request->patterns) patterns.push_back(p.c_str());
  const char *title = or_null(request->title.c_str());
  const char *filter = or_null(request->filter_name.c_str());
  char path[kLauncherPickPathBytes];
  int r;
  switch (request->mode) {
    case kLauncherPickSave:
      r = launcher_pick_save_file(title, patterns.data(), int(patterns.size()), filter, path, sizeof path);
      break;
    case kLauncherPickFolder:
      // The start path reaches the native dialog for folders; for files it takes effect once the
      // in-app browser takes over.
      r = launcher_pick_folder(title, request->start_path.c_str(), path, sizeof path);
      break;
    default:
      r = launcher_pick_open_file(title, patterns.data(), int(patterns.size()), filter, path, sizeof path);
      break;
  }
  if (r == 1) {
    launcher_path_done_run(&request->done, path);
  } else if (r == 0) {
    launcher_path_done_run(&request->done, nullptr);
  } else {
    g_launcher_picker_failed = 1;
    // Takes the patterns and the callback out of the request, so the reset below does not lose
    // them.
    launcher_file_dialog_open(ctx, request);
  }
  *request = LauncherPickRequest{};
}

namespace {
void run_request(LauncherContext *ctx, int mode, const char *title, const char *const *patterns, int count,
                 const char *filter_name, LauncherPathDone done) {
  // Zero-initialised, so these requests carry flag 0 and no start path; the browser then begins in
  // the current directory.
  LauncherPickRequest r{};
  r.mode = mode;
  r.title = or_empty(title);
  r.patterns = pattern_list(patterns, count);
  r.filter_name = or_empty(filter_name);
  r.done = done;
  launcher_run_pick_request(ctx, &r);
}
}  // namespace

void launcher_request_open_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, LauncherPathDone done) {
  run_request(ctx, kLauncherPickOpen, title, patterns, count, filter_name, done);
}

void launcher_request_save_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, LauncherPathDone done) {
  run_request(ctx, kLauncherPickSave, title, patterns, count, filter_name, done);
}

void launcher_request_folder(LauncherContext *ctx, const char *title, LauncherPathDone done) {
  run_request(ctx, kLauncherPickFolder, title, nullptr, 0, nullptr, done);
}

void launcher_pick_bios(LauncherContext *ctx, const char *title, u8 flag) {
  if (!ctx) return;
  LauncherPickRequest r{};
  r.mode = kLauncherPickOpen;
  r.title = title && *title ? title : "Select BIOS file";
  r.patterns = pattern_list(ctx->bios_patterns, ctx->bios_pattern_count);
  // A front end's own patterns win, with "BIOS image" as the label if it gives none. Without
  // patterns the .bin and .rom defaults supply both list and label.
  if (!r.patterns.empty()) {
    r.filter_name = ctx->bios_filter_name && *ctx->bios_filter_name ? ctx->bios_filter_name : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_name = "BIOS image (.bin .rom)";
  }
  r.start_path = ctx->settings.bios_path;
  r.flag = flag;
  r.done = launcher_done_bios_file(ctx);
  launcher_run_pick_request(ctx, &r);
}

// Builds the request without running it; the caller has to set done first, as
// launcher_request_game_file does.
LauncherPickRequest launcher_pick_game_file(LauncherContext *ctx, const char *title, const char *const *patterns,
                                            int count, const char *filter_name, u8 flag) {
  LauncherPickRequest r{};
  r.mode = kLauncherPickOpen;
  r.title = title && *title ? title : "Select game file";
  r.patterns = pattern_list(patterns, count);
  r.filter_name = or_empty(filter_name);
  r.flag = flag;
  // The start path is the current game if that file exists, else the file named by
  // RECOMP_DISC_HINT if that one exists, else empty.
  if (ctx && is_regular_file_utf8(ctx->game_path)) {
    r.start_path = ctx->game_path;
  } else if (const char *hint = env_switch_value(&g_disc_hint); is_regular_file_utf8(hint)) {
    r.start_path = hint;
  }
  return r;
}

void launcher_request_game_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, u8 flag) {
  LauncherPickRequest r = launcher_pick_game_file(ctx, title, patterns, count, filter_name, flag);
  r.done = launcher_done_game_file(ctx);
  launcher_run_pick_request(ctx, &r);
}

// ---- Mod resources ----

void launcher_pick_mod_resource(LauncherContext *ctx, const char *package_id, const char *feature_id,
                                const ModResourceInfo *resource, LauncherResourceDone done) {
  const ModProviderOps *mods = ctx ? ctx->mods : nullptr;
  if (!mods || !mods->feature_resource_set_path || !resource) {
    // No pick will happen, so the callback is dropped here rather than run; on the other path it
    // is handed to the store callback below.
    launcher_resource_done_drop(&done);
    return;
  }
  // The manifest's pattern text, split at commas; each piece is a pattern, never a command.
  std::vector<std::string> patterns;
  std::string piece;
  // The loop has no end test because the terminator must first flush the last piece. Blanks around
  // a piece are trimmed and empty pieces skipped: "*.cue, *.bin," gives "*.cue" and "*.bin".
  for (const char *c = resource->file_patterns;; ++c) {
    if (*c == ',' || *c == '\0') {
      const size_t a = piece.find_first_not_of(" \t"), b = piece.find_last_not_of(" \t");
      if (a != std::string::npos) patterns.push_back(piece.substr(a, b - a + 1));
      piece.clear();
      if (!*c) break;
    } else {
      piece += *c;
    }
  }
  LauncherPathDone store =
      launcher_done_mod_resource_file(ctx, mods, package_id, feature_id, resource->id, resource->label, done);
  // A folder resource ignores the file patterns, since a folder pick has no filter.
  if (launcher_resource_is_folder(resource)) {
    launcher_request_folder(ctx, resource->label, store);
    return;
  }
  std::vector<const char *> list;
  for (const std::string &p : patterns) list.push_back(p.c_str());
  launcher_request_open_file(ctx, resource->label, list.data(), int(list.size()), or_null(resource->file_description),
                             store);
}

// Starts at most one pick per call: the first resource from start onwards that is required and has
// no path yet. Its index goes into the completion callback. With 0 already set, 1 optional and 2
// required but empty, a start of 0 picks for 2. A negative start counts as 0.
void launcher_pick_missing_resources(LauncherContext *ctx, const char *package_id, const char *feature_id, int start) {
  const ModProviderOps *mods = ctx ? ctx->mods : nullptr;
  if (!mods || !mods->feature_resource_count || !mods->feature_resource_get || !package_id || !feature_id) return;
  const int count = mods->feature_resource_count(mods->ctx, package_id, feature_id);
  for (int i = start < 0 ? 0 : start; i < count; ++i) {
    ModResourceInfo info{};
    // A resource the provider cannot describe is passed over, so it does not block those after it.
    if (!mods->feature_resource_get(mods->ctx, package_id, feature_id, i, &info)) continue;
    if (!info.required || info.path[0]) continue;
    launcher_pick_mod_resource(ctx, package_id, feature_id, &info,
                               launcher_done_mod_resource_next(ctx, package_id, feature_id, i, info.label));
    return;
  }
}

// ---- The in-app file browser ----

bool launcher_file_dialog_matches(const std::vector<std::string> &patterns, const char *name) {
  // No patterns means no restriction, in line with launcher_picker_check_filter.
  if (patterns.empty()) return true;
  for (const std::string &p : patterns)
    if (pattern_matches(p.c_str(), or_empty(name))) return true;
  return false;
}

// Both an accepted path and a cancel (null) end here. The entries are cleared before the callback
// runs, so path must not point into them; browser_accept passes a local string for that reason.
void launcher_file_dialog_finish(const char *path) {
  LauncherFileBrowser &b = g_launcher_file_browser;
  LauncherPathDone done = b.done;
  b.done = LauncherPathDone{};
  b.open = 0;
  b.entries.clear();
  b.patterns.clear();
  b.selected = -1;
  // After the state is closed: the callback may open the browser again.
  launcher_path_done_run(&done, path);
}

void launcher_file_dialog_open(LauncherContext *, LauncherPickRequest *request) {
  if (!request) return;
  LauncherFileBrowser &b = g_launcher_file_browser;
  // Must come before the new state is written: finish runs the old callback with null and clears
  // the patterns and callback, which would otherwise be the new request's.
  if (b.open) launcher_file_dialog_finish(nullptr);  // the earlier request is cancelled
  b.open = 1;
  b.mode = request->mode;
  b.flag = request->flag;
  b.patterns = std::move(request->patterns);
  b.filter_name = std::move(request->filter_name);
  b.done = request->done;
  // The browser is now the sole holder of the callback, so it cannot be run a second time through
  // the request.
  request->done = LauncherPathDone{};
  text_copy(b.title, sizeof b.title, request->title.empty() ? "Select file" : request->title.c_str());
  b.file_name[0] = '\0';
  b.error[0] = '\0';
  b.selected = -1;
  std::string dir;
  const fs::path start = launcher_path_from_utf8(request->start_path.c_str());
  std::error_code ec;
  // A start path naming a file opens its folder and fills in the name: "/games/disc.cue" gives
  // "/games" and "disc.cue". A folder opens itself. In folder mode the name is left out, as there
  // is no name field.
  if (!request->start_path.empty() && fs::is_regular_file(start, ec)) {
    fs::path parent = fs::absolute(start, ec).parent_path();
    if (!ec) launcher_path_to_utf8(parent, &dir);
    std::string name;
    if (b.mode != kLauncherPickFolder && launcher_path_to_utf8(start.filename(), &name))
      text_copy(b.file_name, sizeof b.file_name, name.c_str());
  } else if (!request->start_path.empty() && fs::is_directory(start, ec)) {
    fs::path abs = fs::absolute(start, ec);
    if (!ec) launcher_path_to_utf8(abs, &dir);
  }
  if (dir.empty() || dir.size() >= sizeof b.directory) dir = cwd_utf8();  // a cut folder would be another one
  text_copy(b.directory, sizeof b.directory, dir.c_str());
  // The folder is not read here; the next draw sees the mark and fills the list.
  b.refresh = 1;
}

void launcher_file_dialog_refresh() {
  LauncherFileBrowser &b = g_launcher_file_browser;
  // Cleared before reading, so an unreadable folder shows its message instead of being tried again
  // every frame.
  b.refresh = 0;
  b.entries.clear();
  b.selected = -1;
  b.error[0] = '\0';
  std::error_code ec;
  fs::directory_iterator it(launcher_path_from_utf8(b.directory), ec), end;
  if (ec) {
    snprintf(b.error, sizeof b.error, "This folder cannot be read.");
    return;
  }
  // The error_code form of increment ends the loop on a read error instead of throwing; entries
  // gathered so far are kept and sorted.
  for (; !ec && it != end; it.increment(ec)) {
    // A separate code for each entry, so one that cannot be examined is skipped without ending the
    // walk.
    std::error_code ec2;
    const bool dir = it->is_directory(ec2);
    if (ec2) continue;
    // Folder mode lists folders alone; the other modes add regular files, leaving out devices,
    // sockets and the like.
    if (!dir && (b.mode == kLauncherPickFolder || !it->is_regular_file(ec2) || ec2)) continue;
    std::string name;
    if (!launcher_path_to_utf8(it->path().filename(), &name)) continue;
    if (!dir && !launcher_file_dialog_matches(b.patterns, name.c_str())) continue;
    b.entries.push_back({std::move(name), dir});
  }
  // Folders come first, then names in byte order, so "B.cue" sorts before "a.cue".
  std::sort(b.entries.begin(), b.entries.end(),
            [](const LauncherFileBrowserEntry &x, const LauncherFileBrowserEntry &y) {
              if (x.is_dir != y.is_dir) return x.is_dir;
              return x.name < y.name;
            });
}

namespace {

// Changes folder only once the new path is known to convert and fit; until then directory is
// untouched, so a failure leaves the user where they were.
void browser_enter(const fs::path &dir) {
  LauncherFileBrowser &b = g_launcher_file_browser;
  std::string text;
  std::error_code ec;
  // Resolves ".." and links so the path does not grow with each step; if that fails, the path is
  // tidied as text alone.
  const fs::path norm = fs::weakly_canonical(dir, ec);
  if (!launcher_path_to_utf8(ec ? dir.lexically_normal() : norm, &text)) return;
  if (text.size() >= sizeof b.directory) {
    text_copy(b.error, sizeof b.error, "This folder's path is too long.");
    return;
  }
  text_copy(b.directory, sizeof b.directory, text.c_str());
  // When opening, the name belonged to the folder being left. When saving it is kept, so the user
  // can type a name and then look for a place.
  if (b.mode == kLauncherPickOpen) b.file_name[0] = '\0';
  b.refresh = 1;
}

// A path longer than a picked path may be (the native pickers refuse it too) is refused with
// the browser's message.
bool path_too_long(const std::string &path) {
  // A length equal to the limit is refused too, because the buffer also needs room for the
  // terminating zero.
  if (path.size() < kLauncherPickPathBytes) return false;
  text_copy(g_launcher_file_browser.error, sizeof g_launcher_file_browser.error,
            "This path is too long; choose one with a shorter path.");
  return true;
}

// Accepts the current choice when it is one; otherwise says why in the browser.
void browser_accept() {
  // Returns nothing: success shows as b.open going to 0 through launcher_file_dialog_finish, which
  // callers test. If the callback opens the browser anew, b.open is 1 again and the browser stays
  // up.
  LauncherFileBrowser &b = g_launcher_file_browser;
  const fs::path dir = launcher_path_from_utf8(b.directory);
  std::error_code ec;
  std::string out;
  if (b.mode == kLauncherPickFolder) {
    fs::path chosen = dir;
    // A selected subfolder is the choice; with no selection the folder being shown is chosen.
    if (b.selected >= 0 && b.selected < int(b.entries.size()))
      chosen = dir / launcher_path_from_utf8(b.entries[size_t(b.selected)].name.c_str());
    if (!fs::is_directory(chosen, ec) || !launcher_path_to_utf8(chosen, &out)) {
      text_copy(b.error, sizeof b.error, "This folder cannot be chosen.");
      return;
    }
    if (path_too_long(out)) return;
    launcher_file_dialog_finish(out.c_str());
    return;
  }
  if (!b.file_name[0]) {
    text_copy(b.error, sizeof b.error, "Choose a file first.");
    return;
  }
  // Separators are refused so the result stays in the folder on screen.
  if (strpbrk(b.file_name, "/\\")) {
    text_copy(b.error, sizeof b.error, "Type a file name without a folder.");
    return;
  }
  const fs::path chosen = dir / launcher_path_from_utf8(b.file_name);
  // A typed folder name is entered rather than chosen. This comes before the pattern test, which a
  // folder name would usually fail.
  if (fs::is_directory(chosen, ec)) {
    browser_enter(chosen);
    return;
  }
  if (!launcher_file_dialog_matches(b.patterns, b.file_name)) {
    text_copy(b.error, sizeof b.error, "That file type is not allowed for this picker.");
    return;
  }
  // Opening needs an existing file; saving may name a new one.
  if (b.mode == kLauncherPickOpen && !fs::is_regular_file(chosen, ec)) {
    text_copy(b.error, sizeof b.error, "There is no such file in this folder.");
    return;
  }
  if (!launcher_path_to_utf8(chosen, &out) || path_too_long(out)) return;
  launcher_file_dialog_finish(out.c_str());
}

}  // namespace

// Call once per frame inside an ImGui frame; it does nothing while no request is open. Several
// controls can end the request part-way through a frame, and the local finished flag then keeps
// the later ones from acting on closed state.
void launcher_file_dialog_draw(LauncherContext *) {
  LauncherFileBrowser &b = g_launcher_file_browser;
  if (!b.open) return;
  if (b.refresh) launcher_file_dialog_refresh();
  const char *popup = "##launcher_file_browser";
  // Tested each frame, so the popup also appears when a callback opened the browser outside this
  // function.
  if (!ImGui::IsPopupOpen(popup)) ImGui::OpenPopup(popup);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.7f, display.y * 0.75f), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(popup, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar)) return;
  bool finished = false;
  ImGui::TextUnformatted(b.title);
  ImGui::Separator();
  if (ImGui::Button("Up")) {
    browser_enter(launcher_path_from_utf8(b.directory).parent_path());
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1.0f);
  bool field_enter = false;  // a text field took this frame's Enter
  if (ImGui::InputText("##browser_dir", b.directory, sizeof b.directory, ImGuiInputTextFlags_EnterReturnsTrue)) {
    b.refresh = 1;
    field_enter = true;
  }
  if (!b.patterns.empty()) {
    std::string list;
    for (const std::string &p : b.patterns) list += (list.empty() ? "" : " ") + p;
    ImGui::TextDisabled("%s%s%s", b.filter_name.c_str(), b.filter_name.empty() ? "" : "  ", list.c_str());
  }
  // Height kept free under the list: two framed rows for the name field and the buttons, plus one
  // text line for the message.
  const float footer = ImGui::GetFrameHeightWithSpacing() * 2.0f + ImGui::GetTextLineHeightWithSpacing();
  if (ImGui::BeginChild("##browser_list", ImVec2(0.0f, -footer), ImGuiChildFlags_Borders)) {
    // A double click is only noted here and carried out after the loop, because accepting clears
    // the entries that the loop is still walking.
    int enter = -1;
    for (int i = 0; i < int(b.entries.size()); ++i) {
      const LauncherFileBrowserEntry &e = b.entries[size_t(i)];
      // The index keeps ImGui IDs distinct even if two labels are cut to the same text.
      ImGui::PushID(i);
      char label[1100];
      snprintf(label, sizeof label, "%s%s", e.name.c_str(), e.is_dir ? "/" : "");
      if (ImGui::Selectable(label, b.selected == i, ImGuiSelectableFlags_AllowDoubleClick)) {
        b.selected = i;
        b.error[0] = '\0';
        // Selecting a folder leaves the typed file name alone, so a save name survives browsing.
        if (!e.is_dir) text_copy(b.file_name, sizeof b.file_name, e.name.c_str());
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) enter = i;
      }
      ImGui::PopID();
    }
    // With an empty list the message appears here, and the line under the list then stays blank,
    // so it is not shown twice.
    if (b.entries.empty()) ImGui::TextDisabled("%s", b.error[0] ? b.error : "(empty)");
    if (enter >= 0) {
      const LauncherFileBrowserEntry &e = b.entries[size_t(enter)];
      if (e.is_dir) {
        browser_enter(launcher_path_from_utf8(b.directory) / launcher_path_from_utf8(e.name.c_str()));
      } else {
        browser_accept();
        finished = !b.open;
      }
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
  // condition; EndPopup, by contrast, is reached only after BeginPopupModal returned true.
  ImGui::EndChild();
  if (!finished) {
    if (b.mode != kLauncherPickFolder) {
      ImGui::SetNextItemWidth(-1.0f);
      if (ImGui::InputTextWithHint("##browser_name", "File name", b.file_name, sizeof b.file_name,
                                   ImGuiInputTextFlags_EnterReturnsTrue)) {
        field_enter = true;
        browser_accept();
        finished = !b.open;
      }
    }
  }
  if (!finished) {
    ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.3f, 1.0f), "%s", b.entries.empty() ? "" : b.error);
    const char *accept = b.mode == kLauncherPickSave     ? "Save"
                         : b.mode == kLauncherPickFolder ? "Select folder"
                                                         : "Open";
    if (ImGui::Button(accept, ImVec2(120.0f, 0.0f))) {
      browser_accept();
      finished = !b.open;
    }
    ImGui::SameLine();
    // Finished is tested first, so an accept made just above is not followed by a cancel in the
    // same frame.
    if (!finished && (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false))) {
      launcher_file_dialog_finish(nullptr);
      finished = true;
    }
  }
  // Enter accepts, as the default button would (a text field takes its own Enter above).
  if (!finished && !field_enter && !ImGui::IsAnyItemActive() && ImGui::IsKeyPressed(ImGuiKey_Enter, false)) {
    browser_accept();
    finished = !b.open;
  }
  // A cancel sets finished even if its callback opened the browser again; b.open is then 1, and
  // the popup must stay up for the new request.
  if (finished && !b.open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
