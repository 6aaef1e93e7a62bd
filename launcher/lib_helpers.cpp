// Page library helpers shared by several pages: the image-fit button, the cover gallery, asset
// and dialog-folder paths, mod feature switching, two layout predicates and the completion
// callbacks of file dialogs.
#include "launcher/lib_helpers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_media.h"
#include "launcher/lib_options.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pickers.h"
#include "launcher/lib_widgets.h"
#include "mods/mod_provider.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/cli.h"
#include "services/text.h"

// Fallback picture: gallery_shown returns it when the gallery holds no loaded image and its id is
// not 0. Resetting the gallery leaves it alone.
LauncherTexture g_launcher_cover;

namespace {

// Shown when the provider has no error function or returns null or empty text, so a failed
// operation still leaves a message.
constexpr const char *kModFailed = "The mod operation failed.";

bool is_sep(char c) { return c == '/' || c == '\\'; }

// ---- Cover gallery ----

struct Gallery {
  // The disc serial the pictures belong to. The draw call compares it with the current serial, so
  // folder listing and image loading run on a change of disc, not on every frame.
  std::string key;
  // Every file found, including those that failed to load or went over the budget. Its positions
  // therefore need not match those in loaded.
  std::vector<std::string> paths;
  // Owns its textures. An entry gets in only with a nonzero id and a positive size, and reset
  // hands each one to s_delete.
  std::vector<LauncherTexture> loaded;
  int index = 0;
  bool popup_open = false;
  // Sum of width times height over loaded, held at or below kLauncherGalleryPixelBudget.
  long long pixels = 0;
};
Gallery s_gallery;

// The two pointers form a pair: a texture made by s_load is given to s_delete. Swapping them while
// pictures are loaded would send those pictures to the new delete function.
LauncherTextureLoadFn s_load = launcher_texture_load;
LauncherTextureDeleteFn s_delete = launcher_texture_delete;

// Expects a gallery that was just reset and given its key, because it appends to loaded and adds
// to pixels without clearing either.
void gallery_load(const LauncherContext *ctx) {
  std::string base;
  if (ctx->artwork_folder && ctx->artwork_folder[0]) {
    base = ctx->artwork_folder;
  } else {
    // An empty name yields the program's own folder. Trailing slashes are stripped so that
    // "C:/app/" and "C:/app" both end up as "C:/app/artwork".
    base = launcher_resolve_asset_path("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    base += "/artwork";
  }
  s_gallery.paths = launcher_list_cover_files(base.c_str(), s_gallery.key.c_str());
  for (const std::string &path : s_gallery.paths) {
    LauncherTexture t{};
    s_load(&t, path.c_str());
    // An id of 0 means the load gave no texture, so there is nothing to delete.
    if (t.id == 0) continue;
    // Widened before multiplying, so the product of two large dimensions does not overflow int.
    const long long pixels = static_cast<long long>(t.width) * t.height;
    // The size is known only after loading, so an image over budget is loaded and then deleted.
    // The loop goes on, since a later, smaller one may still fit: with a budget of 100, images of
    // 60, 50 and 30 pixels keep the first and third, for a total of 90.
    if (t.width <= 0 || t.height <= 0 || s_gallery.pixels + pixels > kLauncherGalleryPixelBudget) {
      s_delete(&t);
      continue;
    }
    s_gallery.pixels += pixels;
    s_gallery.loaded.push_back(t);
  }
}

// The result can point into the loaded vector, so it must not be kept across a reset or reload.
// Null means there is neither a gallery picture nor a fallback cover.
const LauncherTexture *gallery_shown() {
  if (!s_gallery.loaded.empty()) {
    const int n = static_cast<int>(s_gallery.loaded.size());
    if (s_gallery.index < 0 || s_gallery.index >= n) s_gallery.index = 0;
    return &s_gallery.loaded[size_t(s_gallery.index)];
  }
  if (g_launcher_cover.id != 0) return &g_launcher_cover;
  return nullptr;
}

// ---- Completion callbacks ----

struct SlotCapture {
  // Borrowed: release_plain frees the capture but not the context, which must still exist when the
  // dialog finishes.
  LauncherContext *ctx;
  // Slot or player number. Callbacks built on call_plain ignore it and are created with 0.
  int n;
};

void release_plain(void *user) { delete static_cast<SlotCapture *>(user); }

// The returned object owns the capture until it is run or dropped. The call function must cast its
// user pointer back to SlotCapture. If allocation fails the result is empty, and running or
// dropping it does nothing.
LauncherPathDone make_slot_done(LauncherContext *ctx, int n, void (*call)(void *, const char *)) {
  SlotCapture *c = new (std::nothrow) SlotCapture{ctx, n};
  if (!c) return LauncherPathDone{};
  return LauncherPathDone{call, release_plain, c};
}

// Taking the target as a template argument gives each one a plain function that fits
// LauncherPathDone, so the capture needs no pointer to it. A null path means nothing was chosen,
// and the target is then not called.
template <void (*Fn)(LauncherContext *, int, const char *)>
void call_with_slot(void *user, const char *path) {
  const SlotCapture *c = static_cast<const SlotCapture *>(user);
  if (path) Fn(c->ctx, c->n, path);
}

template <void (*Fn)(LauncherContext *, const char *)>
void call_plain(void *user, const char *path) {
  const SlotCapture *c = static_cast<const SlotCapture *>(user);
  if (path) Fn(c->ctx, path);
}

// The ids and label are copied, so the caller's strings may go away while the dialog is open. The
// context and provider pointers are borrowed and must outlive it.
struct ResourceFileCapture {
  LauncherContext *ctx;
  const ModProviderOps *mods;
  char package_id[kModIdField];
  char feature_id[kModIdField];
  char resource_id[kModIdField];
  char label[128];
  // Owned by this capture. Running it empties it, so the drop in resource_file_release then finds
  // nothing left to free.
  LauncherResourceDone completion;
};

// The provider's record of the resource, read back after a path was stored: its status text
// and whether that status passes (a file or folder of the right kind, size and digest). False
// when the provider cannot list the feature's resources or does not list this one.
bool stored_resource(const ResourceFileCapture *c, ModResourceInfo *info) {
  // Not checked for null here: the caller gets this far only after storing a path through the same
  // provider.
  const ModProviderOps *mods = c->mods;
  if (!mods->feature_resource_count || !mods->feature_resource_get) return false;
  const int count = mods->feature_resource_count(mods->ctx, c->package_id, c->feature_id);
  for (int i = 0; i < count; ++i) {
    *info = ModResourceInfo{};
    // The comparison is bounded by the field size, so an id that fills its field without a
    // terminator is still handled. After a false result info may hold some other entry and must
    // not be read.
    if (mods->feature_resource_get(mods->ctx, c->package_id, c->feature_id, i, info) &&
        strncmp(info->id, c->resource_id, sizeof info->id) == 0)
      return true;
  }
  return false;
}

// Stores the path, then reports what the provider makes of it: "verified" only for a path whose
// status passes; a failing one names what is wrong and counts as refused, so a walk over the
// feature's files stops there. A provider that cannot say is not claimed to have verified.
void resource_file_call(void *user, const char *path) {
  ResourceFileCapture *c = static_cast<ResourceFileCapture *>(user);
  bool ok = false;
  if (path) {
    const ModProviderOps *mods = c->mods;
    // A missing provider or a provider without this function counts as a refusal, the same as a
    // returned 0.
    ok = mods && mods->feature_resource_set_path &&
         mods->feature_resource_set_path(mods->ctx, c->package_id, c->feature_id, c->resource_id, path) != 0;
    ModResourceInfo info;
    // Looked up only after a successful store, so known together with a false ok below means one
    // thing: the path was stored but its status does not pass.
    const bool known = ok && stored_resource(c, &info);
    if (known && !info.ok) ok = false;
    if (c->ctx) {
      char *status = c->ctx->status_text;
      const size_t size = sizeof c->ctx->status_text;
      // For example, label "Disc 2" with status "wrong size" gives "Disc 2: wrong size". When the
      // store itself was refused there is no such record, and the provider's error text is used
      // instead.
      if (!ok && known)
        text_copy(status, size, (std::string(c->label) + ": " + info.status).c_str());
      else if (!ok)
        text_copy(status, size, launcher_mod_error_text(mods));
      else if (known)
        snprintf(status, size, "%s verified. Changes apply on PLAY.", c->label);
      else
        snprintf(status, size, "%s selected. Changes apply on PLAY.", c->label);
    }
  }
  // Also runs for a null path, with ok false, so the next step can tell a cancelled dialog from a
  // refused file.
  launcher_resource_done_run(&c->completion, path, ok);
}

// If the dialog is dropped without a call, this is where the chained completion gets released.
void resource_file_release(void *user) {
  ResourceFileCapture *c = static_cast<ResourceFileCapture *>(user);
  launcher_resource_done_drop(&c->completion);
  delete c;
}

// One step of the walk over a feature's files. The index is that of the resource just asked for,
// so the search resumes one past it.
struct ResourceNextCapture {
  LauncherContext *ctx;
  char package_id[kModIdField];
  char feature_id[kModIdField];
  int index;
  char label[128];
};

void resource_next_call(void *user, const char *path, bool ok) {
  const ResourceNextCapture *c = static_cast<const ResourceNextCapture *>(user);
  if (ok) {
    // The ids passed here live in the capture, which stays valid because
    // launcher_resource_done_run releases it only after this call returns.
    launcher_pick_missing_resources(c->ctx, c->package_id, c->feature_id, c->index + 1);
  } else if (!path && c->ctx) {
    snprintf(c->ctx->status_text, sizeof c->ctx->status_text, "%s not selected. Select it under Files before PLAY.",
             c->label);
  }
  // A refused path: the provider's failure text is already in status_text.
}

void resource_next_release(void *user) { delete static_cast<ResourceNextCapture *>(user); }

}  // namespace

// ---- Image fit button ----

bool launcher_image_fit_button(const LauncherTexture *texture, float box_width, float box_height, const char *id) {
  float w = 0, h = 0;
  if (texture && texture->width > 0 && texture->height > 0 && box_width > 0 && box_height > 0) {
    // The smaller ratio keeps the whole picture inside the box with its proportions. A 200x100
    // picture in a 100x100 box gets min(0.5, 1.0) = 0.5 and is shown at 100x50.
    const float scale = std::min(box_width / float(texture->width), box_height / float(texture->height));
    w = float(texture->width) * scale;
    h = float(texture->height) * scale;
  }
  // Centres horizontally only; the picture stays at the top of the box. A width of 50 in a box of
  // 100 moves the cursor by 25.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (box_width - w) / 2);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the cursor, so the button below covers the same
  // rectangle. A texture with a size but id 0 draws nothing yet can still be clicked.
  if (texture && texture->id != 0 && w > 0 && h > 0)
    ImGui::GetWindowDrawList()->AddImage(ImTextureRef(ImTextureID(texture->id)), at, ImVec2(at.x + w, at.y + h),
                                         ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  // InvisibleButton refuses a zero size; a 0x0 picture still takes its place as an empty item.
  if (w <= 0 || h <= 0) {
    ImGui::Dummy(ImVec2(0, 0));
    return false;
  }
  // Callers without an id share "##image", so two such buttons in one ImGui id scope would clash.
  return ImGui::InvisibleButton(id ? id : "##image", ImVec2(w, h));
}

// ---- Cover gallery ----

void launcher_cover_gallery_set_loader(LauncherTextureLoadFn load, LauncherTextureDeleteFn remove) {
  // Null restores the built-in function, separately for each of the two.
  s_load = load ? load : launcher_texture_load;
  s_delete = remove ? remove : launcher_texture_delete;
}

// Textures are deleted before the vector is cleared, as it holds the only record of their ids
// here. Emptying the key also makes the next draw reload when a disc serial is present.
void launcher_cover_gallery_reset() {
  for (LauncherTexture &t : s_gallery.loaded) s_delete(&t);
  s_gallery.loaded.clear();
  s_gallery.paths.clear();
  s_gallery.key.clear();
  s_gallery.index = 0;
  s_gallery.popup_open = false;
  s_gallery.pixels = 0;
}

// The key and loaded pointers lead into the gallery itself, so the view is valid only until the
// next reset or load.
LauncherGalleryView launcher_cover_gallery_view() {
  LauncherGalleryView v{};
  v.key = s_gallery.key.c_str();
  v.path_count = static_cast<int>(s_gallery.paths.size());
  v.loaded_count = static_cast<int>(s_gallery.loaded.size());
  v.loaded = s_gallery.loaded.empty() ? nullptr : s_gallery.loaded.data();
  v.index = s_gallery.index;
  v.popup_open = s_gallery.popup_open;
  v.loaded_pixels = s_gallery.pixels;
  return v;
}

void launcher_cover_gallery_draw(LauncherContext *ctx, float height, float width) {
  if (!ctx) return;
  // One byte longer than the serial field, so the copy is terminated even when the serial fills
  // the field completely.
  char key[sizeof ctx->disc_serial + 1];
  memcpy(key, ctx->disc_serial, sizeof ctx->disc_serial);
  key[sizeof ctx->disc_serial] = 0;
  // The order matters: reset clears the key, so it is set afterwards, and gallery_load needs it to
  // find the files. An empty serial loads nothing, which leaves the fallback cover.
  if (s_gallery.key != key) {
    launcher_cover_gallery_reset();
    s_gallery.key = key;
    if (key[0]) gallery_load(ctx);
  }

  const LauncherTexture *shown = gallery_shown();
  if (!shown) {
    launcher_cover_draw(nullptr, width, height);
    ImGui::TextUnformatted("No readable cover images in this folder.");
    return;
  }
  // This is 0 when the fallback cover is shown, so the arrows and the counter appear only for two
  // or more gallery pictures.
  const int n = static_cast<int>(s_gallery.loaded.size());
  const float frame = ImGui::GetFrameHeight();
  // Room on each side for an arrow plus a gap of 4. With a frame height of 20 and a width of 300,
  // the picture gets 300 - 2 * 24 = 252.
  const float a = n >= 2 ? frame + 4 : 0;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(p.x + a, p.y));
  if (launcher_image_fit_button(shown, std::max(width - 2 * a, 1.0f), height, "##enlarge_cover")) {
    s_gallery.popup_open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  // Refers to the last submitted item, so it has to stay between the picture and the arrow
  // buttons.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to enlarge");

  if (n >= 2) {
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + height / 2));
    // Adding n - 1 instead of subtracting 1 keeps the remainder from going negative: from index 0
    // of 3, (0 + 3 - 1) % 3 gives 2.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) s_gallery.index = (s_gallery.index + n - 1) % n;
    ImGui::SetCursorScreenPos(ImVec2(p.x + width - frame, p.y + height / 2));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) s_gallery.index = (s_gallery.index + 1) % n;
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + height + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Text("%u / %u", unsigned(s_gallery.index + 1), unsigned(n));
  }

  if (s_gallery.popup_open) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Applied only when the popup appears, so a size the user drags it to afterwards is kept.
    ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  }
  // The title must match the string given to OpenPopup, as ImGui derives the popup's id from it.
  // The flag pointer adds a close button to the title bar, which clears popup_open.
  if (ImGui::BeginPopupModal("Cover gallery", &s_gallery.popup_open, ImGuiWindowFlags_NoSavedSettings)) {
    // Looked up again because an arrow pressed above may have changed the index since shown was
    // fetched.
    const LauncherTexture *large = gallery_shown();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves two rows below the picture for the Close button, and at least 1 so the box height
    // stays positive.
    const float h = std::max(avail.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f);
    launcher_image_fit_button(large, avail.x, h, "##large_cover");
    if (ImGui::Button("Close")) {
      s_gallery.popup_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// ---- Paths ----

std::string launcher_resolve_asset_path(const char *name) {
  std::string n = name ? name : "";
  std::replace(n.begin(), n.end(), '\\', '/');
  const bool rooted = !n.empty() && n[0] == '/';
  // A drive letter counts only with a slash after the colon: "C:/x" is returned as it is, while
  // "C:x" is treated as relative.
  const bool drive = n.size() >= 3 && ((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z')) &&
                     n[1] == ':' && n[2] == '/';
  if (rooted || drive) return n;
  static char base[kPlatPathMax];
  std::string result = exe_dir(base, sizeof base) ? base : "";
  std::replace(result.begin(), result.end(), '\\', '/');
  // No slash is added for an empty name, which then gives the folder itself. If the program's
  // folder cannot be found, the name stays relative.
  if (!result.empty() && !n.empty() && result.back() != '/') result += '/';
  return result + n;
}

namespace {
EnvSwitch s_appimage{"RECOMP_APPIMAGE_PATH", 0, nullptr, nullptr};
EnvSwitch s_home{"HOME", 0, nullptr, nullptr};

bool file_or_dir(const char *path) { return plat_regular_file_size(path) >= 0 || plat_is_directory(path); }
}  // namespace

// Tries the preferred path, the game file, the folder holding the image named by the environment,
// the home folder, the current directory and finally ".". The result may name a file rather than a
// folder, since the first two candidates can be files.
void launcher_dialog_default_folder(const LauncherContext *ctx, const char *preferred, char *out, size_t size) {
  if (!out || size == 0) return;
  if (preferred && preferred[0] && file_or_dir(preferred)) {
    text_copy(out, size, preferred);
    return;
  }
  if (ctx && ctx->game_path[0] && plat_regular_file_size(ctx->game_path) >= 0) {
    text_copy(out, size, ctx->game_path);
    return;
  }
  if (const char *image = env_switch_value(&s_appimage)) {
    std::string folder = image;
    // Ends up just past the last separator. "/opt/x.AppImage" gives 5 and the folder "/opt";
    // "/x.AppImage" gives 1 and the folder "/". Without any separator it reaches 0 and the search
    // moves on to the home folder.
    size_t cut = folder.size();
    while (cut > 0 && !is_sep(folder[cut - 1])) cut--;
    if (cut > 0) {
      folder.resize(cut > 1 ? cut - 1 : 1);  // keep a lone root separator
      if (plat_is_directory(folder.c_str())) {
        text_copy(out, size, folder.c_str());
        return;
      }
    }
  }
  if (const char *home = env_switch_value(&s_home)) {
    text_copy(out, size, home);
    return;
  }
  if (!plat_current_directory(out, size)) text_copy(out, size, ".");
}

// ---- Mods ----

const char *launcher_mod_error_text(const ModProviderOps *mods) {
  const char *error = mods && mods->error ? mods->error(mods->ctx) : nullptr;
  return error && error[0] ? error : kModFailed;
}

void launcher_mod_operation_run(LauncherContext *ctx, const ModFeatureInfo *feature, bool enable) {
  if (!ctx) return;
  const ModProviderOps *mods = ctx->mods;
  // The provider's enable function comes last, so it is called only once the feature, the disc and
  // the permission check have all passed.
  const bool ok = feature && mods && mods->feature_enable && launcher_disc_ready(ctx) &&
                  launcher_mod_op_allowed(mods, feature) &&
                  mods->feature_enable(mods->ctx, feature->package_id, feature->id, enable ? 1 : 0) != 0;
  if (!ok) {
    text_copy(ctx->status_text, sizeof ctx->status_text, launcher_mod_error_text(mods));
  } else if (enable) {
    // Starts the walk over the feature's files at the first resource. Switching a feature off asks
    // for none.
    launcher_pick_missing_resources(ctx, feature->package_id, feature->id, 0);
  }
  // Runs after a failed operation as well as a successful one.
  if (ctx->has_bios && ctx->verify_bios_ex) launcher_bios_refresh(ctx);
}

// ---- Layout predicates ----

bool launcher_display_options_present(const LauncherContext *ctx) {
  if (!ctx) return false;
  return ctx->has_window_size || launcher_renderer_available(ctx) || ctx->has_internal_resolution ||
         ctx->has_antialiasing || ctx->has_texture_filter || ctx->has_screen_model || ctx->has_scanlines ||
         ctx->has_fmv_filter || ctx->has_frame_interpolation || ctx->has_skip_fmv || ctx->has_rewind;
}

bool launcher_port1_pad_connected(const LauncherContext *ctx) {
  // Any other console, or an unknown one, reports a connected pad, so only "psx" can give false.
  if (!ctx || !ctx->console || !ctx->console->key || strcmp(ctx->console->key, "psx") != 0) return true;
  if (ctx->settings.input_source[0] != 2) return false;
  const i32 instance = ctx->device_instance[0];
  const char *guid = ctx->settings.device_guid[0];
  // Keeps the loop inside the array whatever the global count says.
  const int count = std::clamp(g_launcher_gamepad_count, 0, kLauncherGamepadMax);
  for (int i = 0; i < count; i++) {
    const LauncherGamepad &pad = g_launcher_gamepads[i];
    // Either match is enough. An instance id of 0 is skipped, so two unset ids do not count as the
    // same pad.
    if (pad.instance_id != 0 && pad.instance_id == instance) return true;
    // Both guids must be non-empty, otherwise two blank ones would compare equal.
    if (pad.guid[0] && guid[0] && strncmp(pad.guid, guid, sizeof pad.guid) == 0) return true;
  }
  return false;
}

// ---- Completion callbacks ----

void launcher_path_done_run(LauncherPathDone *done, const char *path) {
  if (!done) return;
  // The callback is moved out and the original emptied before the call, so a second run does
  // nothing, and a new callback stored in the same place during the call is not overwritten.
  // Release follows the call because the call still reads the user data.
  LauncherPathDone d = *done;
  *done = LauncherPathDone{};
  if (d.call) d.call(d.user, path);
  if (d.release) d.release(d.user);
}

// For a dialog that will not report back: frees the capture without telling the callback anything.
void launcher_path_done_drop(LauncherPathDone *done) {
  if (!done) return;
  LauncherPathDone d = *done;
  *done = LauncherPathDone{};
  if (d.release) d.release(d.user);
}

void launcher_resource_done_run(LauncherResourceDone *done, const char *path, bool ok) {
  if (!done) return;
  LauncherResourceDone d = *done;
  *done = LauncherResourceDone{};
  if (d.call) d.call(d.user, path, ok);
  if (d.release) d.release(d.user);
}

void launcher_resource_done_drop(LauncherResourceDone *done) {
  if (!done) return;
  LauncherResourceDone d = *done;
  *done = LauncherResourceDone{};
  if (d.release) d.release(d.user);
}

LauncherPathDone launcher_done_memory_card_file(LauncherContext *ctx, int slot) {
  return make_slot_done(ctx, slot, call_with_slot<launcher_set_memory_card_path>);
}
LauncherPathDone launcher_done_memory_card_new(LauncherContext *ctx, int slot) {
  return make_slot_done(ctx, slot, call_with_slot<launcher_memory_card_create>);
}
LauncherPathDone launcher_done_game_file(LauncherContext *ctx) {
  return make_slot_done(ctx, 0, call_plain<launcher_select_game_file>);
}
LauncherPathDone launcher_done_save_import(LauncherContext *ctx) {
  // Written out instead of using call_plain because the import's result has to be passed on to the
  // save row's note. With no captures, the lambda converts to a plain function pointer.
  return make_slot_done(ctx, 0, [](void *user, const char *path) {
    const SlotCapture *c = static_cast<const SlotCapture *>(user);
    if (path) launcher_save_row_note(true, launcher_save_import(c->ctx, path));
  });
}
LauncherPathDone launcher_done_tpak_cartridge(LauncherContext *ctx, int player) {
  return make_slot_done(ctx, player, call_with_slot<launcher_tpak_set_cartridge>);
}
LauncherPathDone launcher_done_tpak_save(LauncherContext *ctx, int player) {
  return make_slot_done(ctx, player, call_with_slot<launcher_tpak_set_save>);
}
LauncherPathDone launcher_done_msu1_pack(LauncherContext *ctx) {
  return make_slot_done(ctx, 0, call_plain<launcher_set_msu1_pack>);
}
LauncherPathDone launcher_done_shader_preset(LauncherContext *ctx) {
  return make_slot_done(ctx, 0, call_plain<launcher_set_shader_preset>);
}
LauncherPathDone launcher_done_hd_texture_pack(LauncherContext *ctx) {
  return make_slot_done(ctx, 0, call_plain<launcher_set_hd_texture_pack>);
}
LauncherPathDone launcher_done_bios_file(LauncherContext *ctx) {
  return make_slot_done(ctx, 0, call_plain<launcher_select_bios>);
}

LauncherPathDone launcher_done_mod_resource_file(LauncherContext *ctx, const ModProviderOps *mods,
                                                 const char *package_id, const char *feature_id,
                                                 const char *resource_id, const char *label,
                                                 LauncherResourceDone completion) {
  ResourceFileCapture *c = new (std::nothrow) ResourceFileCapture{};
  if (!c) {
    // The completion is taken over even on this path, so its capture is released here instead of
    // leaking; it is not called.
    launcher_resource_done_drop(&completion);
    return LauncherPathDone{};
  }
  c->ctx = ctx;
  c->mods = mods;
  text_copy(c->package_id, sizeof c->package_id, package_id ? package_id : "");
  text_copy(c->feature_id, sizeof c->feature_id, feature_id ? feature_id : "");
  text_copy(c->resource_id, sizeof c->resource_id, resource_id ? resource_id : "");
  text_copy(c->label, sizeof c->label, label ? label : "");
  // A plain struct copy that hands over ownership. The caller must not run or drop its own copy
  // afterwards, or the capture would be freed twice.
  c->completion = completion;
  return LauncherPathDone{resource_file_call, resource_file_release, c};
}

LauncherResourceDone launcher_done_mod_resource_next(LauncherContext *ctx, const char *package_id,
                                                     const char *feature_id, int index, const char *label) {
  ResourceNextCapture *c = new (std::nothrow) ResourceNextCapture{};
  // An empty completion still lets the current file be stored, but the walk ends after it.
  if (!c) return LauncherResourceDone{};
  c->ctx = ctx;
  text_copy(c->package_id, sizeof c->package_id, package_id ? package_id : "");
  text_copy(c->feature_id, sizeof c->feature_id, feature_id ? feature_id : "");
  c->index = index;
  text_copy(c->label, sizeof c->label, label ? label : "");
  return LauncherResourceDone{resource_next_call, resource_next_release, c};
}

// A null path is stored as an empty string, which clears the field. False means the field was left
// as it was.
bool launcher_store_path(char *field, size_t size, const char *path, const char *what) {
  if (!field || size == 0) return false;
  if (!path) path = "";
  const size_t length = strlen(path);
  // Strictly less, to leave room for the terminator: a field of 8 takes at most 7 characters. A
  // longer path is refused rather than cut, since a shortened path would name something else.
  if (length < size) {
    memcpy(field, path, length + 1);
    return true;
  }
  fprintf(stderr, "launcher: %s path too long (%zu characters, at most %zu); not taken: %s\n", what, length, size - 1,
          path);
  return false;
}
