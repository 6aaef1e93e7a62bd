// Page library: helpers several pages share: the image-fit button, the cover gallery of the game
// page, asset-path and dialog-folder resolution, switching a mod feature through the provider
// table, the two layout predicates, and the completion callbacks file dialogs call.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher.h"  // LauncherTexture
#include "runtime/base/types.h"

struct LauncherContext;
struct ModProviderOps;
struct ModFeatureInfo;

// Stores a player's path in a fixed settings field whole: one that does not fit is refused with a
// line naming it and the field keeps what it held (a cut path names another file). True when
// stored; a null path stores the empty text.
bool launcher_store_path(char *field, size_t size, const char *path, const char *what);

// The single cover picture of the selected game; the front end sets it (id 0: none).
extern LauncherTexture g_launcher_cover;

// The cover gallery keeps at most this many pixels of loaded pictures.
constexpr long long kLauncherGalleryPixelBudget = 33554432;

// The picture scaled to fit the box (aspect kept), centred horizontally, as a button; true when
// clicked. A texture without a size draws nothing and places a 0x0 button.
bool launcher_image_fit_button(const LauncherTexture *texture, float box_width, float box_height, const char *id);
// The game page's cover area: the pictures of the disc's cover folder, arrows, enlarge popup.
void launcher_cover_gallery_draw(LauncherContext *ctx, float height, float width);
// Forgets the gallery: deletes its textures, empties the path list and the key.
void launcher_cover_gallery_reset();
// Read-only view of the gallery for tests and the front end's diagnostics.
struct LauncherGalleryView {
  const char *key;
  int path_count;
  int loaded_count;
  const LauncherTexture *loaded;
  int index;
  bool popup_open;
  long long loaded_pixels;
};
LauncherGalleryView launcher_cover_gallery_view();
// Tests: how the gallery loads and deletes pictures (null: launcher_texture_load / _delete).
typedef void (*LauncherTextureLoadFn)(LauncherTexture *out, const char *path);
typedef void (*LauncherTextureDeleteFn)(LauncherTexture *texture);
void launcher_cover_gallery_set_loader(LauncherTextureLoadFn load, LauncherTextureDeleteFn remove);

// Absolute form of an asset name, whole: drive and rooted paths as they are (with "/"
// separators), anything else after the executable's folder (exe_dir), or as it is when that
// folder is unknown. Null counts as empty.
std::string launcher_resolve_asset_path(const char *name);
// Where a file dialog opens: the preferred path when it exists, else the selected game file,
// else the folder of RECOMP_APPIMAGE_PATH, else HOME, else the working directory.
void launcher_dialog_default_folder(const LauncherContext *ctx, const char *preferred, char *out, size_t size);

// Switches a mod feature on or off through ctx->mods; failures end in ctx->status_text. On a
// successful enable, the feature's missing required files are asked for one after another.
void launcher_mod_operation_run(LauncherContext *ctx, const ModFeatureInfo *feature, bool enable);
// The provider's last error when it has one that is not empty, else the generic failure text.
const char *launcher_mod_error_text(const ModProviderOps *mods);

// The display page uses its extended layout.
bool launcher_display_options_present(const LauncherContext *ctx);
// Player 1's gamepad is connected (always true for consoles other than "psx").
bool launcher_port1_pad_connected(const LauncherContext *ctx);

// ---- Completion callbacks of file dialogs ----
// A picker calls `call` once with the chosen path (null: cancelled), then `release`, which frees
// what the callback captured. A zero record (call null) is a no-op: creation failed.
struct LauncherPathDone {
  void (*call)(void *user, const char *path);
  void (*release)(void *user);
  void *user;
};
// A mod resource's continuation: the path (null: cancelled) and whether the provider stored it.
struct LauncherResourceDone {
  void (*call)(void *user, const char *path, bool ok);
  void (*release)(void *user);
  void *user;
};
// Calls then releases; leaves the record zero. Safe on a zero record.
void launcher_path_done_run(LauncherPathDone *done, const char *path);
// Releases without calling (a request dropped unanswered).
void launcher_path_done_drop(LauncherPathDone *done);
void launcher_resource_done_run(LauncherResourceDone *done, const char *path, bool ok);
void launcher_resource_done_drop(LauncherResourceDone *done);

// Builders of the callbacks the pages hand to the pickers.
LauncherPathDone launcher_done_memory_card_file(LauncherContext *ctx, int slot);
LauncherPathDone launcher_done_memory_card_new(LauncherContext *ctx, int slot);
LauncherPathDone launcher_done_game_file(LauncherContext *ctx);
LauncherPathDone launcher_done_save_import(LauncherContext *ctx);
LauncherPathDone launcher_done_tpak_cartridge(LauncherContext *ctx, int player);
LauncherPathDone launcher_done_tpak_save(LauncherContext *ctx, int player);
LauncherPathDone launcher_done_msu1_pack(LauncherContext *ctx);
LauncherPathDone launcher_done_shader_preset(LauncherContext *ctx);
LauncherPathDone launcher_done_hd_texture_pack(LauncherContext *ctx);
LauncherPathDone launcher_done_bios_file(LauncherContext *ctx);
// Stores the chosen path through the provider's feature_resource_set_path and reports it in
// status_text: "verified" only when the provider's status of the stored path passes, else what
// is wrong (a refusal); then runs `completion` (taken over; may be zero) with the path and
// the outcome.
LauncherPathDone launcher_done_mod_resource_file(LauncherContext *ctx, const ModProviderOps *mods,
                                                 const char *package_id, const char *feature_id,
                                                 const char *resource_id, const char *label,
                                                 LauncherResourceDone completion);
// The walk over a feature's missing files: on success asks for the next one after `index`; a
// cancel says what is still missing and stops; a refusal stops with its failure text shown.
LauncherResourceDone launcher_done_mod_resource_next(LauncherContext *ctx, const char *package_id,
                                                     const char *feature_id, int index, const char *label);
