// The catalog scan, the selected manifest and the effective enabled value.
#include <gtest/gtest.h>

#include "mods/mod_catalog.h"
#include "tests/mods/mod_test_util.h"

namespace {

// Scans mods folders laid out by each test and checks what the scan leaves in the state: the
// usable manifests, the reasons for the set-aside ones, and what selection and feature lookups
// then return. A test writes its packages first and then calls scan(), because the lookups read
// the state the scan filled. The fixture shares one state and the last scan's log among its
// helpers. Selections are changed directly in that state between lookups, with no new scan.
class ModCatalog : public ModRuntimeTest {
 protected:
  ModRuntimeState s;
  // The game id and ROM hash set here are the ones the engine package's only target is expected to
  // carry.
  void SetUp() override {
    ModRuntimeTest::SetUp();
    s.mods_dir = mods();
    s.game_id = kModGame;
    s.rom_sha256 = mod_target_sha();
  }
  // Stderr is captured around the scan alone. GoogleTest allows one stderr capture at a time, so a
  // test must not hold its own capture open while calling this.
  bool scan(std::string *err = nullptr) {
    testing::internal::CaptureStderr();
    const bool ok = mod_catalog_scan(s, err);
    scan_log = testing::internal::GetCapturedStderr();
    return ok;
  }
  // Replaced by each scan, so it holds the last one's output only.
  std::string scan_log;
};

TEST_F(ModCatalog, AMissingModsFolderHoldsOnlyTheEnginePackage) {
  ASSERT_TRUE(scan());
  EXPECT_TRUE(plat_is_directory((mods() + "/packages").c_str()));
  ASSERT_EQ(s.catalog.size(), 1u);
  const Manifest *engine = mod_selected_manifest(s, kModEnginePackageId);
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->engine_owned);
  EXPECT_EQ(engine->version, "1.0.0");
  ASSERT_EQ(engine->targets.size(), 1u);
  EXPECT_EQ(engine->targets[0].game_id, kModGame);
  EXPECT_EQ(engine->targets[0].rom_sha256, mod_target_sha());
  EXPECT_TRUE(mod_visible_package_list(s).empty());  // hidden while diagnostics are
  EXPECT_EQ(mod_feature_list(s).size(), 1u);
  // The feature list already counted the hidden package; after this call the visible list holds it
  // too.
  coverage_configure(1, -1, -1);
  EXPECT_EQ(mod_visible_package_list(s).size(), 1u);
}

// Each broken version is left out with its reason; the others load, and the scan succeeds.
TEST_F(ModCatalog, BrokenPackagesAreSetAsideWithTheirReasons) {
  package("good", "1.0.0", mod_manifest("good", "1.0.0", {"f"}));
  package("foo", "1.0.0", mod_manifest("bar", "1.0.0", {"f"}));
  package("ver", "1.0.0", mod_manifest("ver", "2.0.0", {"f"}));
  package(kModEnginePackageId, "1.0.0", mod_manifest(kModEnginePackageId, "1.0.0", {"capture"}));
  package("syntax", "1.0.0", "[feature]\n");
  ASSERT_TRUE(plat_make_directories((mods() + "/packages/empty/1.0.0").c_str()));  // no manifest
  // Makes a directory that is itself called manifest.toml, so the name exists but there is no file
  // to read.
  ASSERT_TRUE(plat_make_directories((mods() + "/packages/dirman/1.0.0/manifest.toml").c_str()));
  mod_write_text(mods() + "/packages/loose.txt", "a file among the packages");
  std::string err = "untouched";
  ASSERT_TRUE(scan(&err));
  // Packages set aside are no scan error, so the caller's string keeps its old text.
  EXPECT_EQ(err, "untouched");
  const std::string p = mods() + "/packages/";
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {"foo", {{"1.0.0", "package directory does not match manifest: " + p + "foo/1.0.0/manifest.toml"}}},
      {"ver", {{"1.0.0", "package directory does not match manifest: " + p + "ver/1.0.0/manifest.toml"}}},
      {kModEnginePackageId, {{"1.0.0", "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."}}},
      {"syntax", {{"1.0.0", "invalid manifest line 1"}}},
      // A folder without a manifest file is the player's, named with what to do.
      {"empty", {{"1.0.0", "not installed: it is empty; put the package's manifest.toml in it to use it, or install "
                           "the package's .snesmod file"}}},
      {"dirman", {{"1.0.0", "not installed: its manifest.toml is a folder, not a file; put the package's manifest.toml "
                            "file in its place to use the folder"}}}};
  EXPECT_EQ(s.broken, expected);
  // The needle stops before the path, which the map comparison above has already checked in full.
  EXPECT_NE(scan_log.find("mods: package foo 1.0.0 is unavailable: package directory does not match manifest: "),
            std::string::npos);
  ASSERT_NE(mod_selected_manifest(s, "good"), nullptr);
  EXPECT_EQ(mod_selected_manifest(s, "good")->package_dir, p + "good/1.0.0");
  EXPECT_TRUE(mod_selected_manifest(s, kModEnginePackageId)->engine_owned);
  // Of the seven version folders only "good" loads; the second entry is the engine's own package.
  EXPECT_EQ(s.catalog.size(), 2u);
  // Resolving names them, without keeping anyone from playing.
  const ModResolution r = mod_resolve_features(s);
  EXPECT_TRUE(r.ok);
  // One diagnostic for each of the six entries in the broken map; the loose file adds none.
  EXPECT_EQ(r.diagnostics.size(), 6u);
}

TEST_F(ModCatalog, UnusableModsFoldersFailTheScan) {
  // A plain file takes the name the scan needs for its folder, so the folder cannot be created.
  mod_write_text(mods() + "/packages", "file");
  std::string err;
  EXPECT_FALSE(scan(&err));
  EXPECT_EQ(err.rfind("cannot create mods directory: ", 0), 0u) << err;
  EXPECT_TRUE(s.catalog.empty());  // no engine package after a failed scan
}

TEST_F(ModCatalog, TheSelectedVersionAndItsFallback) {
  package("p", "1.9.0", mod_manifest("p", "1.9.0", {"f"}));
  package("p", "1.10.0", mod_manifest("p", "1.10.0", {"f"}));
  ASSERT_TRUE(scan());
  // "1.9.0" and "1.10.0" first differ at the third character, where '9' sorts above '1'.
  EXPECT_EQ(mod_selected_manifest(s, "p")->version, "1.9.0");  // byte order, not numeric
  EXPECT_TRUE(s.selections.empty());                           // finding creates nothing
  s.selections["p"].version = "1.10.0";
  EXPECT_EQ(mod_selected_manifest(s, "p")->version, "1.10.0");
  s.selections["p"].version = "0.1.0";  // since removed
  EXPECT_EQ(mod_selected_manifest(s, "p")->version, "1.9.0");
  EXPECT_EQ(mod_selected_manifest(s, "missing"), nullptr);
  // The list ascends in the same byte order, so the fallback version is its last element.
  EXPECT_EQ(mod_installed_versions(s, "p"), (std::vector<std::string>{"1.10.0", "1.9.0"}));
}

TEST_F(ModCatalog, TheEffectiveEnabledValue) {
  package("p", "1.0.0", mod_manifest("p", "1.0.0", {"on+", "off"}));
  ASSERT_TRUE(scan());
  const Manifest &m = *mod_selected_manifest(s, "p");
  EXPECT_TRUE(mod_feature_enabled(s, m, m.features[0]));
  EXPECT_FALSE(mod_feature_enabled(s, m, m.features[1]));
  // Indexing would itself add a missing entry, but with an empty version; finding "1.0.0" shows
  // the earlier lookups filled it in.
  EXPECT_EQ(s.selections["p"].version, "1.0.0");  // created on the way
  ModFeatureSelection &on = s.selections["p"].features["on"];
  // The entry made by a lookup carries the manifest's default and does not count as a choice.
  EXPECT_FALSE(on.is_explicit);
  on.enabled = false;
  on.is_explicit = true;
  EXPECT_FALSE(mod_feature_enabled(s, m, m.features[0]));

  // The capture feature reports the switch, which a configuration override outranks.
  const Manifest &engine = *mod_selected_manifest(s, kModEnginePackageId);
  // The state comes back by reference, so the assignment below changes what the next lookup reads.
  ModFeatureSelection &capture = mod_feature_state(s, engine, engine.features[0]);
  capture.enabled = capture.is_explicit = true;
  EXPECT_TRUE(mod_feature_enabled(s, engine, engine.features[0]));
  // The stored choice still says enabled, yet the feature now reports false.
  coverage_configure(0, 0, -1);
  EXPECT_FALSE(mod_feature_enabled(s, engine, engine.features[0]));
}

}  // namespace
