// Page library: file pickers. The desktop's open, save and folder dialogs (SDL's, waited for on
// the calling thread), the filter check of a picked file, pick requests that call back with the
// chosen path, the in-app file browser that takes over when no desktop dialog can run, and the
// mod-resource picks. Titles and patterns are shown as data; nothing is ever run as a command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"  // LauncherPathDone, LauncherResourceDone
#include "runtime/base/types.h"

struct ModResourceInfo;

enum LauncherPickMode { kLauncherPickOpen = 0, kLauncherPickSave = 1, kLauncherPickFolder = 2 };

struct LauncherPickRequest {
  int mode;
  std::string title;
  std::vector<std::string> patterns;  // "*.bin"
  std::string filter_name;
  std::string start_path;
  u8 flag;  // handed to the in-app browser
  LauncherPathDone done;
};

// The buffer a pick request's path goes into: a picked path is at most 511 bytes, whole.
constexpr size_t kLauncherPickPathBytes = 512;

// Native pickers: 1 chosen (copied whole into buffer), 0 cancelled or refused (a file of another
// type, or a path too long for the buffer: both with the warning box), -1 when the buffer is
// null or of size 0 or the desktop dialog could not run.
int launcher_pick_open_file(const char *title, const char *const *patterns, int count, const char *filter_name,
                            char *buffer, size_t size);
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_name,
                            char *buffer, size_t size);
int launcher_pick_folder(const char *title, const char *start_folder, char *buffer, size_t size);
// 1 when the path was refused (then the warning box was shown and the path emptied), else 0.
int launcher_picker_check_filter(const char *title, const char *const *patterns, int count, char *path);

// Set once a desktop picker has reported an error.
extern u8 g_launcher_picker_failed;

// Requests. The runner consumes the request: its done runs (or moves to the in-app browser).
void launcher_run_pick_request(LauncherContext *ctx, LauncherPickRequest *request);
void launcher_request_open_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, LauncherPathDone done);
void launcher_request_save_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, LauncherPathDone done);
void launcher_request_folder(LauncherContext *ctx, const char *title, LauncherPathDone done);
void launcher_pick_bios(LauncherContext *ctx, const char *title, u8 flag);
// Builds (does not run) the game-file request; its done is empty.
LauncherPickRequest launcher_pick_game_file(LauncherContext *ctx, const char *title, const char *const *patterns,
                                            int count, const char *filter_name, u8 flag);
void launcher_request_game_file(LauncherContext *ctx, const char *title, const char *const *patterns, int count,
                                const char *filter_name, u8 flag);

// Mod resources.
void launcher_pick_mod_resource(LauncherContext *ctx, const char *package_id, const char *feature_id,
                                const ModResourceInfo *resource, LauncherResourceDone done);
void launcher_pick_missing_resources(LauncherContext *ctx, const char *package_id, const char *feature_id, int start);

// ---- The in-app file browser (one per process) ----
struct LauncherFileBrowserEntry {
  std::string name;  // UTF-8
  bool is_dir;
};
struct LauncherFileBrowser {
  u8 open;
  int mode;
  u8 flag;
  char title[96];
  std::vector<std::string> patterns;
  std::string filter_name;
  LauncherPathDone done;
  char file_name[1024];  // the proposed file name
  char directory[1024];  // the folder shown
  u8 refresh;
  // The listing of `directory`, rebuilt when refresh is set.
  std::vector<LauncherFileBrowserEntry> entries;
  int selected;  // index into entries, -1 none
  char error[256];
};
extern LauncherFileBrowser g_launcher_file_browser;
// Opens the browser for a request (consumed: its done moves into the browser). A browser that
// was already open is cancelled first.
void launcher_file_dialog_open(LauncherContext *ctx, LauncherPickRequest *request);
// Draws the open browser as a modal popup; the front end calls it every frame after its pages.
// It calls done with the accepted path (or null on cancel) and closes.
void launcher_file_dialog_draw(LauncherContext *ctx);
// Re-reads the folder now (what the draw does when refresh is set).
void launcher_file_dialog_refresh();
// Closes the browser calling done with the path (null: cancel).
void launcher_file_dialog_finish(const char *path);
// Whether a file name passes the browser's patterns (no patterns, "*" or "*.*" pass all).
bool launcher_file_dialog_matches(const std::vector<std::string> &patterns, const char *name);

// ---- Test seam: stands in for the desktop dialog and the warning box ----
struct LauncherPickerHooks {
  // mode as LauncherPickMode; returns 1 chosen (written to out), 0 cancel, -1 failure.
  int (*pick)(void *user, int mode, const char *title, const char *const *patterns, int count,
              const char *filter_name, const char *start, char *out, size_t size);
  void (*warn)(void *user, const char *title, const char *text);
  void *user;
};
// Null restores the desktop dialogs.
void launcher_set_picker_hooks(const LauncherPickerHooks *hooks);
