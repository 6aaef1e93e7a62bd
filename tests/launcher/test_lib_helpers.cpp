// The page library's shared helpers: the image-fit button's geometry, the cover gallery (picture
// budget, arrows, fallbacks), asset paths and dialog folders, the mod operation and its
// failures, the layout predicates and every file-dialog completion callback.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "launcher/lib_page_bodies.h"
#include "launcher/lib_pickers.h"
#include "mods/mod_provider.h"
#include "page_gui.h"
#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/cli.h"
#include "support/test_files.h"
#include "tests/mods/mod_test_util.h"

namespace {

std::unique_ptr<LauncherContext> new_context() {
  auto c = std::make_unique<LauncherContext>();
  c->max_player_slots = 4;
  c->player_count = 4;
  return c;
}

std::vector<std::string> titles(const FakePicker &picker) {
  std::vector<std::string> out;
  for (const FakePicker::Ask &a : picker.asks) out.push_back(a.title);
  return out;
}

// ---- A fake mod provider ----

struct FakeMods {
  int enable_result = 1;
  const char *error_text = nullptr;  // what error() answers (may be null)
  int enable_calls = 0;
  int last_enabled = -1;
  std::string last_package, last_feature;
  struct Resource {
    std::string id, label;
    bool required;
    std::string path;
    bool ok = true;  // what the provider's check of the stored path answers
    std::string status = "Selected";
  };
  std::vector<Resource> resources;
  int set_path_result = 1;
  std::vector<std::string> set_paths;
};
FakeMods *g_mods;

int fake_feature_enable(void *, const char *package, const char *feature, int enabled) {
  g_mods->enable_calls++;
  g_mods->last_package = package;
  g_mods->last_feature = feature;
  g_mods->last_enabled = enabled;
  return g_mods->enable_result;
}
const char *fake_error(void *) { return g_mods->error_text; }
int fake_resource_count(void *, const char *, const char *) { return int(g_mods->resources.size()); }
int fake_resource_get(void *, const char *, const char *, int index, ModResourceInfo *out) {
  if (index < 0 || index >= int(g_mods->resources.size())) return 0;
  *out = ModResourceInfo{};
  const FakeMods::Resource &r = g_mods->resources[size_t(index)];
  snprintf(out->id, sizeof out->id, "%s", r.id.c_str());
  snprintf(out->label, sizeof out->label, "%s", r.label.c_str());
  snprintf(out->path, sizeof out->path, "%s", r.path.c_str());
  snprintf(out->file_patterns, sizeof out->file_patterns, "*.bin");
  out->required = r.required;
  out->ok = r.ok;
  snprintf(out->status, sizeof out->status, "%s", r.status.c_str());
  return 1;
}
int fake_set_path(void *, const char *, const char *, const char *resource, const char *path) {
  g_mods->set_paths.push_back(std::string(resource) + "=" + path);
  if (!g_mods->set_path_result) return 0;
  for (FakeMods::Resource &r : g_mods->resources)
    if (r.id == resource) r.path = path;
  return 1;
}

ModProviderOps fake_ops() {
  ModProviderOps ops{};
  ops.feature_enable = fake_feature_enable;
  ops.error = fake_error;
  ops.feature_resource_count = fake_resource_count;
  ops.feature_resource_get = fake_resource_get;
  ops.feature_resource_set_path = fake_set_path;
  return ops;
}

ModFeatureInfo feature(const char *package, const char *id) {
  ModFeatureInfo f{};
  snprintf(f.package_id, sizeof f.package_id, "%s", package);
  snprintf(f.id, sizeof f.id, "%s", id);
  return f;
}

int g_bios_checks;
int count_bios(void *, const char *, const char *, LauncherBiosCheck *out) {
  g_bios_checks++;
  out->usable = 1;
  return 1;
}

// ---- Fake textures for the gallery: sizes by file name, ids counted ----

std::map<std::string, std::pair<int, int>> g_sizes;
std::vector<u32> g_deleted;
u32 g_next_id;

void fake_load(LauncherTexture *out, const char *path) {
  *out = LauncherTexture{};
  const char *name = strrchr(path, '/');
  name = name ? name + 1 : path;
  auto it = g_sizes.find(name);
  if (it == g_sizes.end()) return;  // an unreadable picture
  *out = LauncherTexture{++g_next_id, it->second.first, it->second.second};
}
void fake_delete(LauncherTexture *t) {
  if (t->id) g_deleted.push_back(t->id);
  t->id = 0;
}

}  // namespace

// ---- Image-fit button ----

TEST(LauncherHelpers, ImageFitButtonScalesCentresAndClicks) {
  PageGui gui;
  const LauncherTexture pic{7, 400, 300};
  struct Case {
    float box_w, box_h, want_w, want_h, want_shift;
  } cases[] = {{200, 200, 200, 150, 0}, {400, 100, 133.333f, 100, 133.333f}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.box_w);
    ImVec2 start{}, min{}, max{};
    bool clicked = false;
    auto body = [&] {
      start = ImGui::GetCursorScreenPos();
      clicked |= launcher_image_fit_button(&pic, k.box_w, k.box_h, "##fit");
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    };
    gui.frame(body);
    EXPECT_NEAR(max.x - min.x, k.want_w, 0.01);
    EXPECT_NEAR(max.y - min.y, k.want_h, 0.01);
    EXPECT_NEAR(min.x - start.x, k.want_shift, 0.01);
    // Inside the picture the button takes the click; just outside it does not.
    gui.click(min.x - 2, min.y + 5, body);
    EXPECT_FALSE(clicked);
    gui.click(max.x - 2, max.y - 2, body);
    EXPECT_TRUE(clicked);
  }
  // No picture size: a 0x0 item, never clicked.
  const LauncherTexture none{};
  gui.frame([&] {
    EXPECT_FALSE(launcher_image_fit_button(&none, 100, 100, "##none"));
    EXPECT_EQ(ImGui::GetItemRectSize().x, 0);
  });
}

// ---- Cover gallery ----

struct Gallery : ::testing::Test {
  TestDir dir;
  std::unique_ptr<LauncherContext> c = new_context();
  PageGui gui;
  void SetUp() override {
    g_sizes.clear();
    g_deleted.clear();
    g_next_id = 0;
    launcher_cover_gallery_reset();
    launcher_cover_gallery_set_loader(fake_load, fake_delete);
    g_launcher_cover = LauncherTexture{};
    c->artwork_folder = strdup(dir.path.c_str());
  }
  void TearDown() override {
    launcher_cover_gallery_reset();
    launcher_cover_gallery_set_loader(nullptr, nullptr);
    free(const_cast<char *>(c->artwork_folder));
    g_launcher_cover = LauncherTexture{};
  }
  // Pictures in the folder `serial` with their fake sizes (files hold a few bytes).
  void pictures(const char *serial, std::vector<std::pair<const char *, std::pair<int, int>>> list) {
    plat_make_directories((dir.path + "/" + serial).c_str());
    for (auto &p : list) {
      ASSERT_TRUE(test_write_file(dir.path + "/" + serial + "/" + p.first, "x", 1));
      if (p.second.first > 0) g_sizes[p.first] = p.second;
    }
    snprintf(c->disc_serial, sizeof c->disc_serial, "%s", serial);
  }
  ImVec2 origin{};
  float after_y = 0;
  void draw() {
    gui.frame([&] {
      origin = ImGui::GetCursorScreenPos();
      launcher_cover_gallery_draw(c.get(), 300, 240);
      after_y = ImGui::GetCursorScreenPos().y;
    });
  }
};

TEST_F(Gallery, BudgetKeepsPicturesThatFitAndDeletesTheRest) {
  // front, back, disc order; two 4096x4096 fill the budget exactly, the third is deleted again,
  // a smaller later one would fit but the budget is full.
  pictures("SLUS-00001", {{"a_front.png", {4096, 4096}}, {"b_back.png", {4096, 4096}},
                          {"c_disc.png", {16, 16}}, {"d_broken.png", {0, 0}}});
  draw();
  LauncherGalleryView v = launcher_cover_gallery_view();
  EXPECT_STREQ(v.key, "SLUS-00001");
  EXPECT_EQ(v.path_count, 4);
  ASSERT_EQ(v.loaded_count, 2);
  EXPECT_EQ(v.loaded_pixels, kLauncherGalleryPixelBudget);
  EXPECT_EQ(v.loaded[0].id, 1u);
  EXPECT_EQ(v.loaded[1].id, 2u);
  EXPECT_EQ(g_deleted, std::vector<u32>{3});
  // Drawing again reuses the pictures: nothing loads twice.
  draw();
  EXPECT_EQ(g_next_id, 3u);
  // A new key deletes every loaded picture.
  c->disc_serial[0] = 0;
  draw();
  EXPECT_EQ(g_deleted, (std::vector<u32>{3, 1, 2}));
  EXPECT_EQ(launcher_cover_gallery_view().loaded_count, 0);
}

TEST_F(Gallery, BigPictureSkippedSmallerLaterOneStillFits) {
  pictures("G1", {{"1_front.png", {4096, 4096}}, {"2_back.png", {4096, 4097}}, {"3_disc.png", {4096, 4095}}});
  draw();
  LauncherGalleryView v = launcher_cover_gallery_view();
  ASSERT_EQ(v.loaded_count, 2);
  EXPECT_EQ(v.loaded[1].height, 4095);
  EXPECT_EQ(g_deleted, std::vector<u32>{2});
}

TEST_F(Gallery, ArrowsWrapAndOnePictureHasNone) {
  pictures("G2", {{"front.png", {100, 150}}, {"back.png", {100, 150}}, {"disc.png", {100, 100}}});
  draw();
  ASSERT_EQ(launcher_cover_gallery_view().loaded_count, 3);
  const float frame_h = ImGui::GetFrameHeight();
  auto body = [&] { launcher_cover_gallery_draw(c.get(), 300, 240); };
  const ImVec2 left(origin.x + frame_h / 2, origin.y + 150 + frame_h / 2);
  const ImVec2 right(origin.x + 240 - frame_h / 2, origin.y + 150 + frame_h / 2);
  gui.click(left.x, left.y, body);
  EXPECT_EQ(launcher_cover_gallery_view().index, 2);  // first to last
  gui.click(right.x, right.y, body);
  EXPECT_EQ(launcher_cover_gallery_view().index, 0);  // and back
  gui.click(right.x, right.y, body);
  EXPECT_EQ(launcher_cover_gallery_view().index, 1);
  // The "%u / %u" line sits below the picture.
  draw();
  EXPECT_GT(after_y, origin.y + 300 + ImGui::GetTextLineHeight());

  // One picture: no arrows (a click there changes nothing) and no counter line.
  launcher_cover_gallery_reset();
  pictures("G3", {{"only_front.png", {100, 150}}});
  draw();
  ASSERT_EQ(launcher_cover_gallery_view().loaded_count, 1);
  gui.click(left.x, left.y, body);
  EXPECT_EQ(launcher_cover_gallery_view().index, 0);
  draw();
  EXPECT_LT(after_y, origin.y + 300 + ImGui::GetTextLineHeight());
}

TEST_F(Gallery, EnlargeOpensThePopupAndCloseShutsIt) {
  pictures("G4", {{"front.png", {200, 300}}});
  auto body = [&] { launcher_cover_gallery_draw(c.get(), 300, 240); };
  draw();
  gui.click(origin.x + 120, origin.y + 150, body);
  EXPECT_TRUE(launcher_cover_gallery_view().popup_open);
  gui.frame(body);
  ImGuiWindow *popup = ImGui::FindWindowByName("Cover gallery");
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(popup->Size.x, gui.width * 0.8f, 1);
  EXPECT_NEAR(popup->Size.y, gui.height * 0.85f, 1);
  // "Close" sits at the bottom left of the popup's content.
  const ImGuiStyle &st = ImGui::GetStyle();
  const ImVec2 close(popup->ContentRegionRect.Min.x + 10,
                     popup->ContentRegionRect.Max.y - 1.5f * ImGui::GetFrameHeight() - st.ItemSpacing.y);
  gui.click(close.x, close.y, body);
  EXPECT_FALSE(launcher_cover_gallery_view().popup_open);
}

TEST_F(Gallery, EmptyKeyShowsTheFrontEndsCoverOrTheEmptyFrame) {
  pictures("", {});
  c->disc_serial[0] = 0;
  draw();
  EXPECT_EQ(launcher_cover_gallery_view().path_count, 0);
  EXPECT_EQ(g_next_id, 0u);
  // Without a cover: the empty frame and the text line below it.
  EXPECT_GT(after_y, origin.y + 300);
  // With the front end's cover it is the picture, clickable.
  g_launcher_cover = LauncherTexture{99, 300, 300};
  bool hovered_cover = false;
  auto body = [&] {
    launcher_cover_gallery_draw(c.get(), 300, 240);
    hovered_cover = ImGui::IsItemHovered();
  };
  gui.mouse(origin.x + 120, origin.y + 120);
  gui.frame(body);
  gui.frame(body);
  EXPECT_TRUE(hovered_cover);
  // A folder of unreadable pictures also falls back to the front end's cover.
  pictures("BAD", {{"front.png", {0, 0}}});
  draw();
  EXPECT_EQ(launcher_cover_gallery_view().loaded_count, 0);
  EXPECT_EQ(launcher_cover_gallery_view().path_count, 1);
}

// ---- Paths ----

// Assets are named from the program's own folder, as every file beside it is, whatever the
// working directory and however deep that folder is.
TEST(LauncherHelpers, ResolveAssetPath) {
  TestDir dir;
  const std::string folder = test_deep_folder(dir.path, 1100);
  const std::string exe = folder + "/game.exe";
  cli_set_exe_path_for_tests(exe.c_str());
  CwdScope elsewhere(dir.path);
  std::string base = folder + "/";
  for (char &ch : base)
    if (ch == '\\') ch = '/';
  struct Case {
    const char *name;
    std::string want;
  } cases[] = {
      {"C:\\dir\\x.png", "C:/dir/x.png"},
      {"/abs/y.png", "/abs/y.png"},
      {"\\rooted\\z.png", "/rooted/z.png"},
      {"assets\\shaders\\crt.glslp", base + "assets/shaders/crt.glslp"},
      {"assets/a.png", base + "assets/a.png"},
      {"C:", base + "C:"},  // too short for a drive path
      {"", base},
      {nullptr, base},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name ? k.name : "(null)");
    EXPECT_EQ(launcher_resolve_asset_path(k.name), k.want);
  }
  // The program's folder unknown: the name as it is, relative to the working directory.
  cli_set_exe_path_for_tests("game.exe");
  EXPECT_EQ(launcher_resolve_asset_path("assets/a.png"), "assets/a.png");
  cli_set_exe_path_for_tests(nullptr);
}

struct DialogFolder : ::testing::Test {
  TestDir dir;
  std::unique_ptr<LauncherContext> c = new_context();
  std::string saved_home;
  bool had_home = false;
  void SetUp() override {
    if (const char *h = getenv("HOME")) {
      had_home = true;
      saved_home = h;
    }
    plat_setenv("RECOMP_APPIMAGE_PATH", nullptr);
    env_switches_reset_for_tests();
  }
  void TearDown() override {
    plat_setenv("HOME", had_home ? saved_home.c_str() : nullptr);
    plat_setenv("RECOMP_APPIMAGE_PATH", nullptr);
    env_switches_reset_for_tests();
  }
  std::string folder(const char *preferred) {
    char out[1024];
    launcher_dialog_default_folder(c.get(), preferred, out, sizeof out);
    return out;
  }
};

TEST_F(DialogFolder, FirstThatApplies) {
  const std::string file = dir.file("game.sfc");
  ASSERT_TRUE(test_write_file(file, "x", 1));
  const std::string image_dir = dir.path + "/apps";
  ASSERT_TRUE(plat_make_directories(image_dir.c_str()));
  const std::string missing = dir.file("missing.sfc");

  plat_setenv("HOME", "/home/player");
  env_switches_reset_for_tests();
  EXPECT_EQ(folder(file.c_str()), file);          // an existing file
  EXPECT_EQ(folder(dir.path.c_str()), dir.path);  // an existing folder
  // A missing preference, no game, no image path: HOME, unchecked.
  EXPECT_EQ(folder(missing.c_str()), "/home/player");
  EXPECT_EQ(folder(nullptr), "/home/player");
  // The selected game file when it exists.
  snprintf(c->game_path, sizeof c->game_path, "%s", file.c_str());
  EXPECT_EQ(folder(missing.c_str()), file);
  snprintf(c->game_path, sizeof c->game_path, "%s", missing.c_str());
  EXPECT_EQ(folder(""), "/home/player");
  // The folder of the image path, when that folder exists.
  plat_setenv("RECOMP_APPIMAGE_PATH", (image_dir + "/drovane.AppImage").c_str());
  env_switches_reset_for_tests();
  EXPECT_EQ(folder(nullptr), image_dir);
  plat_setenv("RECOMP_APPIMAGE_PATH", (dir.path + "/gone/drovane.AppImage").c_str());
  env_switches_reset_for_tests();
  EXPECT_EQ(folder(nullptr), "/home/player");
  // Nothing else: the working directory.
  plat_setenv("HOME", nullptr);
  plat_setenv("RECOMP_APPIMAGE_PATH", nullptr);
  env_switches_reset_for_tests();
  char cwd[1024];
  ASSERT_TRUE(plat_current_directory(cwd, sizeof cwd));
  EXPECT_EQ(folder(nullptr), cwd);
}

// A folder whose path does not fit is passed over for the next one, never cut into the name of
// a folder it is not.
TEST_F(DialogFolder, APathTooLongIsPassedOverNotCut) {
  plat_setenv("HOME", "/h");
  env_switches_reset_for_tests();
  // The scratch folder exists but does not fit: the next folder that fits is taken whole.
  char out[8];
  ASSERT_GT(dir.path.size(), sizeof out);
  launcher_dialog_default_folder(c.get(), dir.path.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "/h");
}

// ---- Mod operation ----

struct ModOperation : ::testing::Test {
  FakeMods mods;
  ModProviderOps ops = fake_ops();
  std::unique_ptr<LauncherContext> c = new_context();
  FakePicker picker;
  void SetUp() override {
    g_mods = &mods;
    c->mods = &ops;
    g_bios_checks = 0;
  }
  void TearDown() override { g_mods = nullptr; }
};

TEST_F(ModOperation, FailuresEndInTheStatusLineAndOfferNoFiles) {
  mods.resources = {{"rom", "Base ROM", true, ""}};
  const ModFeatureInfo f = feature("pack", "feat");
  struct Case {
    const char *what;
    void (*prepare)(ModOperation &);
    const char *status;
  } cases[] = {
      {"provider refuses, no error slot answer", [](ModOperation &t) { t.mods.enable_result = 0; },
       "The mod operation failed."},
      {"provider refuses with an empty error",
       [](ModOperation &t) {
         t.mods.enable_result = 0;
         t.mods.error_text = "";
       },
       "The mod operation failed."},
      {"provider refuses with its error",
       [](ModOperation &t) {
         t.mods.enable_result = 0;
         t.mods.error_text = "conflicts with other";
       },
       "conflicts with other"},
      {"no error slot at all",
       [](ModOperation &t) {
         t.mods.enable_result = 0;
         t.ops.error = nullptr;
       },
       "The mod operation failed."},
      {"no feature_enable slot", [](ModOperation &t) { t.ops.feature_enable = nullptr; }, "The mod operation failed."},
      {"game not ready", [](ModOperation &t) { t.c->disc_check_blocking = 1; }, "The mod operation failed."},
      {"no provider table", [](ModOperation &t) { t.c->mods = nullptr; }, "The mod operation failed."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    mods.enable_result = 1;
    mods.error_text = nullptr;
    ops = fake_ops();
    c->mods = &ops;
    c->disc_check_blocking = 0;
    c->status_text[0] = 0;
    k.prepare(*this);
    launcher_mod_operation_run(c.get(), &f, true);
    EXPECT_STREQ(c->status_text, k.status);
    EXPECT_TRUE(picker.asks.empty());
  }
  // A missing record fails the same way.
  ops = fake_ops();
  c->mods = &ops;
  launcher_mod_operation_run(c.get(), nullptr, true);
  EXPECT_STREQ(c->status_text, "The mod operation failed.");
  // A restricted feature the provider guards is refused before the provider is asked.
  ModFeatureInfo restricted = f;
  restricted.restricted = 1;
  restricted.enabled = 1;
  ops.reserved28[2] = reinterpret_cast<void *>(&fake_error);
  mods.enable_calls = 0;
  launcher_mod_operation_run(c.get(), &restricted, true);
  EXPECT_EQ(mods.enable_calls, 0);
  EXPECT_STREQ(c->status_text, "The mod operation failed.");
}

TEST_F(ModOperation, EnableAsksForMissingFilesAndRefreshesTheBios) {
  mods.resources = {{"a", "Present", true, "/x"}, {"b", "Optional", false, ""}, {"c", "Soundtrack", true, ""},
                    {"d", "Voice pack", true, ""}};
  picker.replies = {{1, "/music/pack.bin"}, {0, ""}};  // the first is stored, the second cancelled
  c->has_bios = 1;
  c->verify_bios_ex = count_bios;
  const ModFeatureInfo f = feature("pack", "feat");
  launcher_mod_operation_run(c.get(), &f, true);
  EXPECT_EQ(mods.last_package, "pack");
  EXPECT_EQ(mods.last_feature, "feat");
  EXPECT_EQ(mods.last_enabled, 1);
  // Only required files without a path, one after another; the walk stops at the cancel.
  EXPECT_EQ(titles(picker), (std::vector<std::string>{"Soundtrack", "Voice pack"}));
  EXPECT_EQ(mods.set_paths, std::vector<std::string>{"c=/music/pack.bin"});
  EXPECT_STREQ(c->status_text, "Voice pack not selected. Select it under Files before PLAY.");
  EXPECT_EQ(g_bios_checks, 1);
  // Disabling asks for nothing; the BIOS is checked again.
  picker.asks.clear();
  launcher_mod_operation_run(c.get(), &f, false);
  EXPECT_EQ(mods.last_enabled, 0);
  EXPECT_TRUE(picker.asks.empty());
  EXPECT_EQ(g_bios_checks, 2);
}

// ---- Mod resource callbacks ----

struct Continuation {
  int calls = 0;
  std::string path;
  bool ok = false;
  bool released = false;
};
LauncherResourceDone continuation(Continuation *k) {
  return LauncherResourceDone{[](void *u, const char *path, bool ok) {
                                Continuation *c = static_cast<Continuation *>(u);
                                c->calls++;
                                c->path = path ? path : "(none)";
                                c->ok = ok;
                              },
                              [](void *u) { static_cast<Continuation *>(u)->released = true; }, k};
}

TEST_F(ModOperation, ResourceFileCallbackStoresReportsAndContinues) {
  mods.resources = {{"r1", "Soundtrack", true, ""}};
  struct Case {
    const char *path;
    int set_result;
    const char *error;
    const char *status;  // "" keeps the old text
    bool ok;
  } cases[] = {
      {"/a/b.bin", 1, nullptr, "Soundtrack verified. Changes apply on PLAY.", true},
      {"/a/b.bin", 0, nullptr, "The mod operation failed.", false},
      {"/a/b.bin", 0, "bad checksum", "bad checksum", false},
      {nullptr, 1, nullptr, "old", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.status);
    snprintf(c->status_text, sizeof c->status_text, "old");
    mods.set_path_result = k.set_result;
    mods.error_text = k.error;
    mods.set_paths.clear();
    Continuation seen;
    LauncherResourceDone next = continuation(&seen);
    LauncherPathDone done = launcher_done_mod_resource_file(c.get(), &ops, "pack", "feat", "r1", "Soundtrack", next);
    launcher_path_done_run(&done, k.path);
    EXPECT_EQ(done.call, nullptr);
    EXPECT_STREQ(c->status_text, k.status);
    EXPECT_EQ(mods.set_paths.size(), k.path ? 1u : 0u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.path, k.path ? k.path : "(none)");
    EXPECT_EQ(seen.ok, k.ok);
    EXPECT_TRUE(seen.released);
  }
  // Dropped unanswered: the continuation is released, never called.
  Continuation seen;
  LauncherResourceDone next = continuation(&seen);
  LauncherPathDone done = launcher_done_mod_resource_file(c.get(), &ops, "pack", "feat", "r1", "Soundtrack", next);
  launcher_path_done_drop(&done);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(seen.released);
}

TEST_F(ModOperation, ResourceWalkGoesOnStopsOnCancelAndOnRefusal) {
  mods.resources = {{"a", "First", true, ""}, {"b", "Second", true, ""}};
  // Success goes on from the next index.
  LauncherResourceDone walk = launcher_done_mod_resource_next(c.get(), "pack", "feat", 0, "First");
  launcher_resource_done_run(&walk, "/first.bin", true);
  EXPECT_EQ(titles(picker), std::vector<std::string>{"Second"});
  // A cancel names what is missing and stops.
  picker.asks.clear();
  walk = launcher_done_mod_resource_next(c.get(), "pack", "feat", 0, "First");
  launcher_resource_done_run(&walk, nullptr, false);
  EXPECT_STREQ(c->status_text, "First not selected. Select it under Files before PLAY.");
  EXPECT_TRUE(picker.asks.empty());
  // A refusal keeps the failure text already shown.
  snprintf(c->status_text, sizeof c->status_text, "bad checksum");
  walk = launcher_done_mod_resource_next(c.get(), "pack", "feat", 0, "First");
  launcher_resource_done_run(&walk, "/first.bin", false);
  EXPECT_STREQ(c->status_text, "bad checksum");
  EXPECT_TRUE(picker.asks.empty());
}

// ---- A picked resource file checked by the real provider ----

// One feature with a resource of every kind the provider checks: a stock ROM by its digest, a
// file by its size, any file, and a folder.
struct PickedResource : ModRuntimeTest {
  std::unique_ptr<LauncherContext> c = new_context();
  void SetUp() override {
    ModRuntimeTest::SetUp();
    const std::string resources =
        "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"Base ROM\"\nnormalized_sha256 = \"" +
        mod_target_sha() +
        "\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"Data file\"\nsize = 4096\n"
        "[[resource]]\nfeature = \"f\"\nid = \"notes\"\nlabel = \"Notes\"\nrequired = false\n"
        "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Music pack\"\nformat = \"folder\"\n";
    package("a.pack", "1.0.0", mod_manifest("a.pack", "1.0.0", {"f+"}, resources));
    ASSERT_EQ(initialize(), 1) << error();
    c->mods = &ops();
  }
  // Picks `path` for the resource; the status line and what the continuation was told.
  std::pair<std::string, bool> pick(const char *resource, const char *label, const std::string &path) {
    Continuation seen;
    LauncherPathDone done = launcher_done_mod_resource_file(c.get(), c->mods, "a.pack", "f", resource, label,
                                                            continuation(&seen));
    launcher_path_done_run(&done, path.c_str());
    EXPECT_EQ(seen.calls, 1);
    return {c->status_text, seen.ok};
  }
};

// "verified" only for a path whose kind, size and digest the resource accepts; anything else
// says what is wrong and counts as refused.
TEST_F(PickedResource, OnlyAPathThatPassesIsCalledVerified) {
  const std::string folder = dir.file("pack"), small = dir.file("small.bin"), sized = dir.file("sized.bin"),
                    wrong_rom = dir.file("other.sfc");
  ASSERT_TRUE(plat_make_directory(folder.c_str()));
  ASSERT_TRUE(test_write_file(small, "tiny", 4));
  const std::string data(4096, '\x11');
  ASSERT_TRUE(test_write_file(sized, data.data(), data.size()));
  ASSERT_TRUE(test_write_file(wrong_rom, data.data(), data.size()));
  const std::string unknown_dump =
      "Base ROM: Not a known dump. Select the original ROM (SHA-256 " + mod_target_sha() + ").";
  struct Case {
    const char *resource, *label;
    std::string path;
    std::string status;
    bool ok;
  } const cases[] = {
      {"rom", "Base ROM", rom(), "Base ROM verified. Changes apply on PLAY.", true},
      {"rom", "Base ROM", wrong_rom, unknown_dump, false},
      {"rom", "Base ROM", dir.file("gone.sfc"), "Base ROM: File not found", false},
      {"data", "Data file", sized, "Data file verified. Changes apply on PLAY.", true},
      {"data", "Data file", small, "Data file: File size does not match", false},
      {"data", "Data file", folder, "Data file: File not found", false},
      {"notes", "Notes", small, "Notes verified. Changes apply on PLAY.", true},
      {"notes", "Notes", dir.file("missing.txt"), "Notes: File not found", false},
#ifndef _WIN32
      {"notes", "Notes", "/dev/null", "Notes: File not found", false},  // a device is no file
#endif
      {"pack", "Music pack", folder, "Music pack verified. Changes apply on PLAY.", true},
      {"pack", "Music pack", small, "Music pack: Folder not found", false},
      {"pack", "Music pack", dir.file("no/such/pack"), "Music pack: Folder not found", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    const auto [status, ok] = pick(k.resource, k.label, k.path);
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(ok, k.ok);
  }
}

// A file that fails the check stops the walk over the feature's missing files there.
TEST_F(PickedResource, AFailingPickStopsTheWalk) {
  FakePicker picker;
  picker.replies = {{1, dir.file("absent.bin")}, {1, dir.file("pack")}};
  launcher_pick_missing_resources(c.get(), "a.pack", "f", 0);
  EXPECT_EQ(titles(picker), std::vector<std::string>{"Base ROM"});
  EXPECT_STREQ(c->status_text, "Base ROM: File not found");
}

// A provider that cannot list the resource back is not claimed to have verified the file.
TEST_F(ModOperation, AProviderThatCannotSayIsNotCalledVerified) {
  ops.feature_resource_get = nullptr;
  LauncherPathDone done = launcher_done_mod_resource_file(c.get(), &ops, "pack", "feat", "r1", "Soundtrack", {});
  launcher_path_done_run(&done, "/a/b.bin");
  EXPECT_STREQ(c->status_text, "Soundtrack selected. Changes apply on PLAY.");
  mods.resources = {{"r1", "Soundtrack", true, "", false, "File not found"}};
  ops.feature_resource_get = fake_resource_get;
  done = launcher_done_mod_resource_file(c.get(), &ops, "pack", "feat", "r1", "Soundtrack", {});
  launcher_path_done_run(&done, "/a/b.bin");
  EXPECT_STREQ(c->status_text, "Soundtrack: File not found");
}

// ---- Completion callbacks that set the context ----

TEST(LauncherHelpers, CompletionCallbacksChangeTheContext) {
  TestDir dir;
  const std::string game = dir.file("game.sfc");
  ASSERT_TRUE(test_write_file(game, "ROMDATA", 7));
  const std::string bios = dir.file("bios.bin");
  ASSERT_TRUE(test_write_file(bios, "BIOS", 4));
  struct Case {
    const char *what;
    LauncherPathDone (*make)(LauncherContext *);
    std::string path;
    const char *(*field)(const LauncherContext &);
  } cases[] = {
      {"tpak cartridge", [](LauncherContext *c) { return launcher_done_tpak_cartridge(c, 1); }, "/carts/red.gb",
       [](const LauncherContext &c) -> const char * { return c.settings.tpak_cart_path[1]; }},
      {"tpak save", [](LauncherContext *c) { return launcher_done_tpak_save(c, 2); }, "/carts/red.srm",
       [](const LauncherContext &c) -> const char * { return c.settings.tpak_save_path[2]; }},
      {"msu1 pack", [](LauncherContext *c) { return launcher_done_msu1_pack(c); }, "/msu/pack",
       [](const LauncherContext &c) -> const char * { return c.settings.msu1_pack_path; }},
      {"shader preset", [](LauncherContext *c) { return launcher_done_shader_preset(c); }, "/s/crt.glslp",
       [](const LauncherContext &c) -> const char * { return c.settings.shader_path; }},
      {"hd pack", [](LauncherContext *c) { return launcher_done_hd_texture_pack(c); }, "/hd/pack",
       [](const LauncherContext &c) -> const char * { return c.settings.hd_pack_path; }},
      {"memory card", [](LauncherContext *c) { return launcher_done_memory_card_file(c, 1); }, "/cards/b.mcd",
       [](const LauncherContext &c) -> const char * { return c.settings.memory_card_path[1]; }},
      {"game file", [](LauncherContext *c) { return launcher_done_game_file(c); }, game,
       [](const LauncherContext &c) -> const char * { return c.game_path; }},
      {"bios file", [](LauncherContext *c) { return launcher_done_bios_file(c); }, bios,
       [](const LauncherContext &c) -> const char * { return c.settings.bios_path; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    auto c = new_context();
    c->persists_selection = 1;  // keep cache files out of the program's folder
    c->has_bios = 1;
    c->has_shader_presets = 1;
    // A cancel changes nothing.
    LauncherPathDone cancelled = k.make(c.get());
    ASSERT_NE(cancelled.call, nullptr);
    launcher_path_done_run(&cancelled, nullptr);
    EXPECT_STREQ(k.field(*c), "");
    LauncherPathDone done = k.make(c.get());
    launcher_path_done_run(&done, k.path.c_str());
    // The name only: a stored full path may use the system's separators.
    EXPECT_NE(std::string(k.field(*c)).find(k.path.substr(k.path.rfind('/') + 1)), std::string::npos) << k.field(*c);
    // Running an emptied record again is a no-op.
    launcher_path_done_run(&done, "/other");
    EXPECT_EQ(std::string(k.field(*c)).find("/other"), std::string::npos);
  }
}

TEST(LauncherHelpers, NewMemoryCardAndSaveImportCallbacks) {
  TestDir dir;
  auto c = new_context();
  c->persists_selection = 1;
  const std::string card = dir.file("new.mcd");
  LauncherPathDone done = launcher_done_memory_card_new(c.get(), 0);
  launcher_path_done_run(&done, card.c_str());
  EXPECT_EQ(plat_regular_file_size(card.c_str()), 131072);
  // The import copies the chosen file over the game's battery save.
  const std::string save = dir.file("game.srm");
  const std::string other = dir.file("other.srm");
  ASSERT_TRUE(test_write_file(other, "SAVE", 4));
  std::string save_path = save;
  c->save_path = save_path.c_str();
  c->has_battery_save = 1;
  done = launcher_done_save_import(c.get());
  launcher_path_done_run(&done, nullptr);
  EXPECT_LT(plat_regular_file_size(save.c_str()), 0);
  done = launcher_done_save_import(c.get());
  launcher_path_done_run(&done, other.c_str());
  EXPECT_EQ(test_read_file(save), (std::vector<u8>{'S', 'A', 'V', 'E'}));
}

// ---- Layout predicates ----

TEST(LauncherHelpers, DisplayOptionsPresent) {
  auto c = new_context();
  EXPECT_FALSE(launcher_display_options_present(nullptr));
  EXPECT_FALSE(launcher_display_options_present(c.get()));
  u8 LauncherContext::*flags[] = {&LauncherContext::has_window_size,     &LauncherContext::has_internal_resolution,
                                  &LauncherContext::has_antialiasing,    &LauncherContext::has_texture_filter,
                                  &LauncherContext::has_screen_model,    &LauncherContext::has_scanlines,
                                  &LauncherContext::has_fmv_filter,      &LauncherContext::has_frame_interpolation,
                                  &LauncherContext::has_skip_fmv,        &LauncherContext::has_rewind};
  for (auto flag : flags) {
    auto k = new_context();
    (*k).*flag = 1;
    EXPECT_TRUE(launcher_display_options_present(k.get()));
  }
  // Flags the basic layout also shows do not switch the layout.
  c->has_vsync_modes = c->has_frame_blending = c->has_shader_presets = 1;
  EXPECT_FALSE(launcher_display_options_present(c.get()));
}

TEST(LauncherHelpers, Port1PadConnected) {
  LauncherConsole psx{};
  psx.key = "psx";
  LauncherConsole snes{};
  snes.key = "snes";
  LauncherConsole nokey{};
  g_launcher_gamepad_count = 2;
  g_launcher_gamepads[0] = LauncherGamepad{};
  g_launcher_gamepads[0].instance_id = 7;
  g_launcher_gamepads[1] = LauncherGamepad{};
  snprintf(g_launcher_gamepads[1].guid, sizeof g_launcher_gamepads[1].guid, "0300abcd");
  struct Case {
    const LauncherConsole *console;
    int source, instance;
    const char *guid;
    bool want;
  } cases[] = {
      {nullptr, 0, 0, "", true},  {&snes, 1, 0, "", true},       {&nokey, 1, 0, "", true},
      {&psx, 1, 7, "", false},    {&psx, 2, 7, "", true},        {&psx, 2, 8, "", false},
      {&psx, 2, 0, "0300abcd", true}, {&psx, 2, 0, "0300abce", false},
  };
  for (const Case &k : cases) {
    auto c = new_context();
    c->console = k.console;
    c->settings.input_source[0] = k.source;
    c->device_instance[0] = k.instance;
    snprintf(c->settings.device_guid[0], sizeof c->settings.device_guid[0], "%s", k.guid);
    EXPECT_EQ(launcher_port1_pad_connected(c.get()), k.want) << k.source << " " << k.instance << " " << k.guid;
  }
  // An empty GUID never matches an empty GUID; instance 0 never matches.
  g_launcher_gamepads[1].guid[0] = 0;
  auto c = new_context();
  c->console = &psx;
  c->settings.input_source[0] = 2;
  g_launcher_gamepads[0].instance_id = 0;
  EXPECT_FALSE(launcher_port1_pad_connected(c.get()));
  EXPECT_TRUE(launcher_port1_pad_connected(nullptr));
  g_launcher_gamepad_count = 0;
}
