// The launcher provider table on scratch mods folders, with archives built by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "mods/mod_catalog.h"
#include "tests/mods/mod_test_util.h"
#include "tests/mods/toml_shapes.h"
#include "tests/mods/zip_test_util.h"

namespace {

using ModProvider = ModRuntimeTest;

constexpr const char *kEngineRemoval =
    "Coverage Capture is an engine-owned mod; it is part of the program and cannot be removed.";

// Two options for a feature named "look", so the manifest using them must declare that feature.
// With min 0, max 10 and step 5, "level" takes 0, 5 or 10.
std::string options_extra() {
  return "[[option]]\nfeature = \"look\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 5\n"
         "min = 0\nmax = 10\nstep = 5\n"
         "[[option]]\nfeature = \"look\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
         "[[option.choice]]\nvalue = \"a\"\nlabel = \"Mode A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"Mode B\"\n";
}

class ArchiveProvider : public ModRuntimeTest {
 protected:
  // Builds a package archive in the scratch folder and returns its path. The manifest entry is
  // deflated (method 8) while the readme keeps the entry's default method. The id and version come
  // from the manifest text, not from the archive's file name.
  std::string archive(const std::string &name, const std::string &manifest) {
    TestZipEntry e;
    e.name = "manifest.toml";
    e.method = 8;
    e.data = bytes_of(manifest);
    TestZipEntry extra;
    extra.name = "data/readme.txt";
    extra.data = bytes_of("hello");
    const Bytes zip = test_zip_build({e, extra});
    const std::string path = dir.file(name.c_str());
    EXPECT_TRUE(test_write_file(path, zip.data(), zip.size()));
    return path;
  }
  // Answers "(none)" when the call fails, so v is not read unless version_get filled it.
  std::string version_at(int i) {
    ModVersionInfo v;
    return ops().version_get(nullptr, "demo.pack", i, &v) ? std::string(v.version) : std::string("(none)");
  }
  // Finds the selected version by walking the list for the first one flagged, since the flag is
  // reported per version.
  std::string selected() {
    for (int i = 0; i < ops().version_count(nullptr, "demo.pack"); i++) {
      ModVersionInfo v;
      ops().version_get(nullptr, "demo.pack", i, &v);
      if (v.selected) return v.version;
    }
    return "(none)";
  }
};

// Follows one package through its whole life. The steps build on each other: two versions are
// installed, one is selected and enabled, and each removal depends on what is selected and enabled
// at that point.
TEST_F(ArchiveProvider, InstallSelectEnableAndRemove) {
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  EXPECT_STREQ(p.archive_extension, ".snesmod");
  EXPECT_STREQ(p.archive_filter, "Drovane mod package (.snesmod)");
  EXPECT_EQ(p.package_count(nullptr), 0);  // the engine-owned one is hidden

  ASSERT_EQ(p.install(nullptr, archive("v1.snesmod", mod_manifest("demo.pack", "1.10.0", {"look"}, options_extra())).c_str()), 1)
      << p.error(nullptr);
  EXPECT_STREQ(p.error(nullptr), "");
  // The 5 bytes are "hello", which shows that the archive's second entry was unpacked beside the
  // manifest.
  EXPECT_EQ(plat_regular_file_size((mods() + "/packages/demo.pack/1.10.0/data/readme.txt").c_str()), 5);
  ASSERT_EQ(p.install(nullptr, archive("v2.snesmod", mod_manifest("demo.pack", "1.9.0", {"look"}, options_extra())).c_str()), 1);
  EXPECT_EQ(p.version_count(nullptr, "demo.pack"), 2);
  // Selection does not reorder the list: 1.10.0 stays first although 1.9.0 was installed last and
  // is the selected one.
  EXPECT_EQ(version_at(0), "1.10.0");
  EXPECT_EQ(version_at(1), "1.9.0");
  EXPECT_EQ(selected(), "1.9.0");  // the installed version becomes the selected one
  // The same version of another package: the installer's text, nothing changed.
  EXPECT_EQ(p.install(nullptr, archive("v3.snesmod", mod_manifest("demo.pack", "1.9.0", {"other"})).c_str()), 0);
  EXPECT_STREQ(p.error(nullptr), "demo.pack 1.9.0 is already installed");
  EXPECT_EQ(p.version_count(nullptr, "demo.pack"), 2);

  // A refused selection must leave the earlier choice alone; the next step then picks a version
  // that does exist.
  EXPECT_EQ(p.select(nullptr, "demo.pack", "2.0.0"), 0);
  EXPECT_STREQ(p.error(nullptr), "Unknown package version.");
  ASSERT_EQ(p.select(nullptr, "demo.pack", "1.10.0"), 1);
  EXPECT_EQ(selected(), "1.10.0");

  ASSERT_EQ(p.enable(nullptr, "demo.pack", 1), 1);
  ModPackageInfo info;
  ASSERT_EQ(p.package_count(nullptr), 1);
  ASSERT_EQ(p.package_get(nullptr, 0, &info), 1);
  EXPECT_STREQ(info.id, "demo.pack");
  EXPECT_STREQ(info.version, "1.10.0");
  EXPECT_STREQ(info.status, "Enabled");
  EXPECT_EQ(info.enabled, 1);
  EXPECT_EQ(info.option_count, 2);
  EXPECT_EQ(info.removable, 1);
  ModVersionInfo v;
  ASSERT_EQ(p.version_get(nullptr, "demo.pack", 0, &v), 1);
  // Index 0 is 1.10.0, which is selected and enabled, so its removable flag agrees with the
  // refusal that follows.
  EXPECT_EQ(v.removable, 0);
  EXPECT_EQ(p.remove(nullptr, "demo.pack", "1.10.0"), 0);
  EXPECT_STREQ(p.error(nullptr), "Disable this package's features before removing it.");
  ASSERT_EQ(p.remove(nullptr, "demo.pack", "1.9.0"), 1) << p.error(nullptr);  // not the selected one
  EXPECT_FALSE(plat_file_exists((mods() + "/packages/demo.pack/1.9.0").c_str()));
  EXPECT_EQ(p.version_count(nullptr, "demo.pack"), 1);
  // Disabling has to come first: the same removal was refused while the package was enabled.
  ASSERT_EQ(p.enable(nullptr, "demo.pack", 0), 1);
  ASSERT_EQ(p.remove(nullptr, "demo.pack", "1.10.0"), 1);
  EXPECT_EQ(p.package_count(nullptr), 0);
  EXPECT_EQ(p.version_count(nullptr, "demo.pack"), 0);
  // Removing the last version must not take the shared packages folder with it.
  EXPECT_TRUE(plat_is_directory((mods() + "/packages").c_str()));
}

// Remove builds a path from caller text: only a valid id and a version the scan found pass, so
// nothing outside packages/<id>/<version> can go.
TEST_F(ArchiveProvider, RemoveRefusesEveryPathOutsideAnInstalledVersion) {
  package("demo.pack", "1.0.0", mod_manifest("demo.pack", "1.0.0", {"f"}));
  // Must run after the package is written and before the stray folder is made, so the catalog
  // knows 1.0.0 and nothing else of demo.pack.
  ASSERT_EQ(initialize(), 1);
  // Made after the start (which sweeps a version folder without a manifest): no version the
  // catalog found.
  ASSERT_TRUE(plat_make_directories((mods() + "/packages/demo.pack/stray").c_str()));
  // One file at each level a wrong path could reach: the scratch folder, the mods folder,
  // packages, the stray folder and the installed version itself.
  const std::string keep[] = {dir.file("keep.txt"), mods() + "/keep.txt", mods() + "/packages/keep.txt",
                              mods() + "/packages/demo.pack/stray/keep.txt", mods() + "/packages/demo.pack/1.0.0/manifest.toml"};
  // The manifest already exists and keeps its text; the other four files are created here.
  for (const std::string &k : keep)
    if (!plat_file_exists(k.c_str())) mod_write_text(k, "keep");
  const ModProviderOps &p = ops();
  const std::string outside = dir.path;
  // Each pair would reach a real folder or name something not installed if it were simply joined
  // to the packages path. For example, demo.pack with "1.0.0/../../.." climbs from the version
  // folder to demo.pack, then packages, then the mods folder. The id ".." with version "packages"
  // leads back to the whole packages folder. The rest try backslashes, absolute paths, empty text,
  // another letter case and names the catalog does not hold.
  const struct {
    const char *id;
    std::string version;
  } attempts[] = {{"demo.pack", ".."},
                  {"demo.pack", "."},
                  {"demo.pack", ""},
                  {"demo.pack", "../.."},
                  {"demo.pack", "1.0.0/.."},
                  {"demo.pack", "1.0.0/../../.."},
                  {"demo.pack", "..\\..\\.."},
                  {"demo.pack", "stray"},
                  {"demo.pack", "2.0.0"},
                  {"demo.pack/1.0.0", ".."},
                  {"..", "packages"},
                  {"..", ".."},
                  {".", "demo.pack"},
                  {"demo.pack/..", "demo.pack"},
                  {"Demo.Pack", "1.0.0"},
                  {"", "1.0.0"},
                  {"other", "1.0.0"},
                  {"demo.pack", outside},
                  {"demo.pack", "c:\\"}};
  for (const auto &a : attempts) {
    // Emptied before each attempt, so the message checked below comes from this attempt and not
    // from the one before.
    mod_runtime_set_last_error("");
    EXPECT_EQ(p.remove(nullptr, a.id, a.version.c_str()), 0) << a.id << " " << a.version;
    EXPECT_STREQ(p.error(nullptr), "Cannot remove package version.") << a.id << " " << a.version;
  }
  // A null id or version must be refused like any other bad argument.
  EXPECT_EQ(p.remove(nullptr, nullptr, "1.0.0"), 0);
  EXPECT_EQ(p.remove(nullptr, "demo.pack", nullptr), 0);
  for (const std::string &k : keep) EXPECT_TRUE(plat_file_exists(k.c_str())) << k;
  // The engine-owned package cannot be removed, and the refusal says why.
  EXPECT_EQ(p.remove(nullptr, kModEnginePackageId, "1.0.0"), 0);
  EXPECT_STREQ(p.error(nullptr), kEngineRemoval);
}

// Uses one package with an id and a version of the greatest allowed length to check how texts fit
// the fixed-size records, then reads and changes its options feature by feature.
TEST_F(ModProvider, FeaturesOptionsAndRecords) {
  const std::string long_name(200, 'N');
  // A version made of the digit 7 alone is still a valid version, so its length can be pushed to
  // the limit.
  const std::string long_id(kModIdMaxLength, 'i'), long_version(kModVersionMaxLength, '7');
  std::string m = mod_manifest(long_id, long_version, {"look"}, options_extra());
  // Puts 200 letters in place of the start of the name that mod_manifest writes; the rest of that
  // line, with its closing quote, stays and keeps the manifest valid.
  m.replace(m.find("name = \"Pack "), std::string("name = \"Pack ").size(), "name = \"" + long_name);
  package(long_id, long_version, m);
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  ModPackageInfo info;
  // Filled with a nonzero pattern so that a byte the provider does not write would show, as the
  // reserved0 check below relies on.
  memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(p.package_get(nullptr, 0, &info), 1);
  EXPECT_EQ(std::string(info.id), long_id);  // the longest id and version fit whole
  EXPECT_EQ(std::string(info.version), long_version);
  // A length of one less than the field means the cut text fills it and still ends with its zero.
  EXPECT_EQ(strlen(info.name), sizeof info.name - 1);  // longer texts are cut
  EXPECT_EQ(info.reserved0[0], 0);
  // One visible package makes 0 the last valid index; an index past the end, a negative one and a
  // null record are each answered with 0.
  EXPECT_EQ(p.package_get(nullptr, 1, &info), 0);
  EXPECT_EQ(p.package_get(nullptr, -1, &info), 0);
  EXPECT_EQ(p.package_get(nullptr, 0, nullptr), 0);

  // Features: every package, the engine-owned one included, restricted while hidden.
  ASSERT_EQ(p.feature_count(nullptr), 2);
  ModFeatureInfo f;
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.package_id, kModEnginePackageId);
  EXPECT_STREQ(f.id, "capture");
  EXPECT_STREQ(f.name, "Coverage Capture");
  EXPECT_STREQ(f.group, "Developer");
  EXPECT_STREQ(f.status, "Disabled (default)");
  EXPECT_EQ(f.restricted, 1);
  ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
  EXPECT_EQ(std::string(f.package_id), long_id);
  EXPECT_STREQ(f.status, "Disabled");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(f.restricted, 0);

  ModOptionInfo o;
  ASSERT_EQ(p.feature_option_get(nullptr, long_id.c_str(), "look", 0, &o), 1);
  EXPECT_STREQ(o.id, "level");
  EXPECT_STREQ(o.value, "5");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.step, 5);
  // 3 lies between 0 and 10 but is not on a step of 5. The refusal must leave the stored 5 as it
  // was, which the next read checks.
  EXPECT_EQ(p.feature_set_option(nullptr, long_id.c_str(), "look", "level", "3"), 0);
  EXPECT_STREQ(p.error(nullptr), "Level is outside its allowed range");
  ASSERT_EQ(p.feature_option_get(nullptr, long_id.c_str(), "look", 0, &o), 1);
  EXPECT_STREQ(o.value, "5");
  ASSERT_EQ(p.feature_set_option(nullptr, long_id.c_str(), "look", "level", "10"), 1);
  ASSERT_EQ(p.feature_option_get(nullptr, long_id.c_str(), "look", 0, &o), 1);
  EXPECT_STREQ(o.value, "10");
  ASSERT_EQ(p.feature_option_get(nullptr, long_id.c_str(), "look", 1, &o), 1);
  EXPECT_EQ(o.choice_count, 2);
  ModChoiceInfo c;
  ASSERT_EQ(p.feature_choice_get(nullptr, long_id.c_str(), "look", "mode", 1, &c), 1);
  EXPECT_STREQ(c.label, "Mode B");
  // The choices are "a" and "b", so index 2 is one past the end.
  EXPECT_EQ(p.feature_choice_get(nullptr, long_id.c_str(), "look", "mode", 2, &c), 0);
  EXPECT_EQ(p.feature_option_get(nullptr, long_id.c_str(), "nope", 0, &o), 0);
  // Options belong to features here, so the package-level setter is refused with an explanation
  // and the package-level getter finds nothing.
  EXPECT_EQ(p.set_option(nullptr, long_id.c_str(), "level", "5"), 0);
  EXPECT_STREQ(p.error(nullptr), "Package-level options are not used; edit the feature.");
  EXPECT_EQ(p.option_get(nullptr, long_id.c_str(), 0, &o), 0);
  // The values reach state.toml with a commit.
  ASSERT_EQ(p.commit(nullptr, nullptr), 1);
  // The integer is stored as quoted text, in a values table under its feature.
  EXPECT_NE(mod_read_text(mods() + "/state.toml").find("[feature.values]\nlevel = \"10\"\n"), std::string::npos);
}

// The built-in package has no folder on disk, yet its feature goes through the same table calls
// and switches the coverage capture itself.
TEST_F(ModProvider, TheEngineOwnedCaptureFeatureDrivesTheCoverageSwitch) {
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  EXPECT_EQ(p.package_count(nullptr), 0);
  ASSERT_EQ(p.feature_enable(nullptr, kModEnginePackageId, "capture", 1), 1);
  EXPECT_TRUE(coverage_is_enabled());
  EXPECT_STREQ(coverage_enable_source(), "mod");
  ModFeatureInfo f;
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.status, "Capturing (mod)");
  EXPECT_EQ(p.package_count(nullptr), 1);  // listed while the capture is on
  ModPackageInfo info;
  ASSERT_EQ(p.package_get(nullptr, 0, &info), 1);
  // Being listed does not make it removable, so the launcher can tell it from an installed
  // package.
  EXPECT_EQ(info.removable, 0);
  // A configuration switch outranks the mod's choice, and the feature shows what really runs.
  coverage_configure(1, 0, -1);
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  // The mod's choice was switched on above and has not been withdrawn; the record reports the
  // capture's real state instead.
  EXPECT_EQ(f.enabled, 0);
  EXPECT_STREQ(f.status, "Disabled (config)");
  EXPECT_EQ(f.restricted, 0);  // developer diagnostics are shown
  EXPECT_EQ(p.package_count(nullptr), 1);
  // Undoes the configuration switch before the mod's own, so the test ends with the capture off
  // and the package hidden again.
  coverage_configure(0, -1, -1);
  ASSERT_EQ(p.feature_enable(nullptr, kModEnginePackageId, "capture", 0), 1);
  EXPECT_FALSE(coverage_is_enabled());
  EXPECT_EQ(p.package_count(nullptr), 0);
}

// The claim test needs a plugin id that is registered, not one that does anything.
void activate_nothing() {}

TEST_F(ModProvider, EnablingAFeatureReleasesRivalPluginClaims) {
  // Registered before the start, so the id both manifests claim is already known when they are
  // read.
  mod_plugins_register_trusted("shared.plugin", activate_nothing);
  // Both packages claim the same plugin for a feature declared as "f+", which is on without being
  // chosen. The clash therefore exists from the first start.
  const std::string plugin = "[[plugin]]\nfeature = \"f\"\nid = \"shared.plugin\"\n";
  package("a.pack", "1.0.0", mod_manifest("a.pack", "1.0.0", {"f+"}, plugin));
  package("b.pack", "1.0.0", mod_manifest("b.pack", "1.0.0", {"f+"}, plugin));
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  // The clash is read from b.pack's side, so the record must name a.pack and its feature as the
  // other party.
  ASSERT_EQ(p.diagnostic_count(nullptr, "b.pack", "f"), 1);
  ModDiagnosticInfo d;
  ASSERT_EQ(p.diagnostic_get(nullptr, "b.pack", "f", 0, &d), 1);
  EXPECT_STREQ(d.code, "plugin:shared.plugin");
  EXPECT_STREQ(d.message, "Two enabled features claim the same trusted plugin.");
  EXPECT_STREQ(d.other_package_id, "a.pack");
  EXPECT_STREQ(d.other_feature_id, "f");
  ModFeatureInfo f;
  // Feature indexes depend on which packages are present: index 0 was the engine-owned feature in
  // an earlier test and is a.pack here. The package id is checked before the status for that
  // reason.
  ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.package_id, "b.pack");
  EXPECT_STREQ(f.status, "Needs attention");
  // The feature is on already; choosing it again settles the clash in its favour. The rival is
  // switched off and the diagnostic goes away.
  ASSERT_EQ(p.feature_enable(nullptr, "b.pack", "f", 1), 1);
  ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.package_id, "a.pack");
  EXPECT_EQ(f.enabled, 0);
  EXPECT_EQ(p.diagnostic_count(nullptr, "b.pack", "f"), 0);
  ASSERT_EQ(p.commit(nullptr, nullptr), 1);
  // The release has to be written out as false. The feature of a.pack is on by default, so a file
  // that left it out would bring the clash back at the next start.
  EXPECT_NE(mod_read_text(mods() + "/state.toml").find("package_id = \"a.pack\"\nid = \"f\"\nenabled = false\n"),
            std::string::npos);
}

TEST_F(ModProvider, SharedResourcePathsShowInEveryFeature) {
  // Both packages give the resource the same shared_key, which is what ties their paths together.
  // It is not required, so it counts as ok while nothing is selected.
  const std::string res = "[[resource]]\nfeature = \"f\"\nid = \"base\"\nlabel = \"Base ROM\"\nshared_key = \"base.rom\"\n"
                          "required = false\nsize = 4096\n";
  package("a.pack", "1.0.0", mod_manifest("a.pack", "1.0.0", {"f"}, res));
  package("b.pack", "1.0.0", mod_manifest("b.pack", "1.0.0", {"f"}, res));
  ASSERT_EQ(initialize(), 1);
  const ModProviderOps &p = ops();
  ModResourceInfo r;
  ASSERT_EQ(p.feature_resource_count(nullptr, "b.pack", "f"), 1);
  ASSERT_EQ(p.feature_resource_get(nullptr, "b.pack", "f", 0, &r), 1);
  EXPECT_STREQ(r.status, "Not selected");
  EXPECT_EQ(r.ok, 1);
  // The manifest gives no file patterns, and the record then offers every file.
  EXPECT_STREQ(r.file_patterns, "*");
  // The path is set through a.pack and read back through b.pack, so it must be kept under the
  // shared key and not per package.
  ASSERT_EQ(p.feature_resource_set_path(nullptr, "a.pack", "f", "base", rom().c_str()), 1);
  ASSERT_EQ(p.feature_resource_get(nullptr, "b.pack", "f", 0, &r), 1);
  EXPECT_EQ(std::string(r.path), rom());
  EXPECT_STREQ(r.status, "Selected");
  // An unknown resource id and an index past the single resource are both refused.
  EXPECT_EQ(p.feature_resource_set_path(nullptr, "a.pack", "f", "nope", "x"), 0);
  EXPECT_EQ(p.feature_resource_get(nullptr, "b.pack", "f", 1, &r), 0);
}

// A broken package is listed with why and can be removed; the rest of the mods still work.
TEST_F(ModProvider, ABrokenPackageIsListedAndRemovable) {
  package("good.pack", "1.0.0", mod_manifest("good.pack", "1.0.0", {"f+"}));
  package("bad.pack", "1.0.0", "format_version = 1\nid = \"bad.pack\"\n");
  // The scan reports the broken package while starting, so the capture has to surround initialize.
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: package bad.pack 1.0.0 is unavailable: manifest is missing required package fields\n");
  const ModProviderOps &p = ops();
  // Counts the good and the broken package; the engine-owned one stays hidden.
  ASSERT_EQ(p.package_count(nullptr), 2);
  ModPackageInfo info;
  ASSERT_EQ(p.package_get(nullptr, 0, &info), 1);
  EXPECT_STREQ(info.id, "bad.pack");
  EXPECT_STREQ(info.status, "Needs attention");
  EXPECT_STREQ(info.description, "manifest is missing required package fields");
  // An empty feature id asks for diagnostics of the package itself, as a manifest that cannot be
  // read has no feature to attach them to.
  ASSERT_EQ(p.diagnostic_count(nullptr, "bad.pack", ""), 1);
  ModDiagnosticInfo d;
  ASSERT_EQ(p.diagnostic_get(nullptr, "bad.pack", "", 0, &d), 1);
  EXPECT_STREQ(d.code, "package:1.0.0");
  ASSERT_EQ(p.commit(nullptr, rom().c_str()), 1) << p.error(nullptr);  // it keeps no one from playing
  ASSERT_EQ(p.version_count(nullptr, "bad.pack"), 1);
  // Removal works from the id and the version found on disk, without a usable manifest, and takes
  // the diagnostic away with the package.
  ASSERT_EQ(p.remove(nullptr, "bad.pack", "1.0.0"), 1);
  EXPECT_EQ(p.package_count(nullptr), 1);
  EXPECT_EQ(p.diagnostic_count(nullptr, "bad.pack", ""), 0);
}

// A folder named with the engine-owned id is set aside by the scan; its versions are stray
// copies on disk and can be removed like any package that cannot be used, while the built-in
// package itself stays and its removal is refused with the reason.
TEST_F(ModProvider, StrayFoldersUnderTheEngineOwnedIdCanBeRemoved) {
  package(kModEnginePackageId, "1.0.0", mod_manifest(kModEnginePackageId, "1.0.0", {"f"}));
  package(kModEnginePackageId, "2.0.0", mod_manifest(kModEnginePackageId, "2.0.0", {"f"}));
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(), 1) << error();
  testing::internal::GetCapturedStderr();
  const ModProviderOps &p = ops();
  // The two are the folders on disk. While they exist the built-in package is not counted among
  // them, and both are offered for removal.
  ASSERT_EQ(p.version_count(nullptr, kModEnginePackageId), 2);
  for (int i = 0; i < 2; i++) {
    ModVersionInfo v;
    ASSERT_EQ(p.version_get(nullptr, kModEnginePackageId, i, &v), 1);
    EXPECT_EQ(v.removable, 1) << v.version;
  }
  // After 2.0.0 goes, the rescan must still offer the remaining stray 1.0.0, or the second pass
  // would be refused.
  for (const char *version : {"2.0.0", "1.0.0"}) {
    testing::internal::CaptureStderr();  // the rescan names what is still set aside
    EXPECT_EQ(p.remove(nullptr, kModEnginePackageId, version), 1) << version << ": " << p.error(nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(plat_file_exists((mods() + "/packages/" + kModEnginePackageId + "/" + version).c_str()));
  }
  ModVersionInfo builtin;
  // With the strays gone the list falls back to the built-in version, a count of 1 rather than 0.
  ASSERT_EQ(p.version_count(nullptr, kModEnginePackageId), 1);
  ASSERT_EQ(p.version_get(nullptr, kModEnginePackageId, 0, &builtin), 1);
  EXPECT_EQ(builtin.removable, 0);
  // The same call succeeded in the loop above, when a folder of that version was on disk; now it
  // can mean nothing but the built-in package.
  EXPECT_EQ(p.remove(nullptr, kModEnginePackageId, "1.0.0"), 0);
  EXPECT_STREQ(p.error(nullptr), kEngineRemoval);
  ASSERT_NE(mod_selected_manifest(mod_runtime_instance(), kModEnginePackageId), nullptr);
}

// A change made through the table on a hand-written state.toml either plays at the next start or
// is refused with the line that stands in its way (in the log and in what the start shows), the
// file left as it was: never said to be saved while the next start plays the old value.
TEST_F(ModProvider, EachChangeEitherPlaysAtTheNextStartOrIsRefusedWithALine) {
  package("p.pack", "1.0.0",
          mod_manifest("p.pack", "1.0.0", {"f", "g"},
                       "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                       "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\n"
                       "value = \"b\"\nlabel = \"B\"\n"));
  const std::string f = "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\n";
  const std::string g = "[[feature]]\npackage_id = \"p.pack\"\nid = \"g\"\n";
  // Makes a change that switches on the given feature. The pointer is captured by value and each
  // caller passes a string literal, so it stays valid for as long as the case does.
  auto switch_on = [](const char *feature) {
    return [feature](const ModProviderOps &o) { return o.feature_enable(nullptr, "p.pack", feature, 1); };
  };
  struct Case {
    const char *what;
    std::string text;
    std::function<int(const ModProviderOps &)> change;
    const char *feature;  // the feature changed: its switch, or its option's value when `value`
    const char *value;
    size_t refused_at;    // 0 when the change plays
  } cases[] = {
      {"an id given twice, the first one's switch", "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nid = \"g\"\n",
       switch_on("f"), "f", nullptr, 4},
      {"an id given twice, the later one's switch", "[[feature]]\npackage_id = \"p.pack\"\nid = \"f\"\nid = \"g\"\nenabled = false\n",
       switch_on("g"), "g", nullptr, 0},
      {"a package_id given twice", "[[feature]]\npackage_id = \"other\"\npackage_id = \"p.pack\"\nid = \"f\"\n",
       switch_on("f"), "f", nullptr, 3},
      {"a form feed after =", f + "enabled =\fno way\n", switch_on("f"), "f", nullptr, 4},
      {"a vertical tab before false", f + "enabled =\vfalse\n", switch_on("f"), "f", nullptr, 4},
      {"a byte order mark before the header", f + "enabled = false\n\xEF\xBB\xBF" + g, switch_on("g"), "g", nullptr, 5},
      {"a byte order mark before another header", f + "enabled = false\n\xEF\xBB\xBF" + g, switch_on("f"), "f", nullptr, 0},
      {"nesting deeper than the reader takes", f + "values = " + toml_shape_deep_table(40) + "\n", switch_on("f"), "f",
       nullptr, 4},
      {"an inline table read in part", f + "values = { mode = \"a\", mine = { x = 1 } }\n",
       [](const ModProviderOps &o) { return o.feature_set_option(nullptr, "p.pack", "f", "mode", "b"); }, "f", "b", 0},
  };
  // Tells whether the running mods show the changed value, both right after the change and after a
  // restart. Matching by feature id is enough because f and g occur in p.pack alone, and option 0
  // is f's one option.
  auto plays = [&](const Case &c) {
    for (int i = 0; i < ops().feature_count(nullptr); i++) {
      ModFeatureInfo info;
      if (!ops().feature_get(nullptr, i, &info) || std::string(info.id) != c.feature) continue;
      if (!c.value) return info.enabled == 1;
      ModOptionInfo option;
      return ops().feature_option_get(nullptr, "p.pack", c.feature, 0, &option) && std::string(option.value) == c.value;
    }
    return false;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the whole file and starts again from it, so no case depends on the one
    // before.
    mod_write_text(mods() + "/state.toml", c.text);
    testing::internal::CaptureStderr();
    ASSERT_EQ(initialize(), 1) << error();
    // The value must not be in effect beforehand, or a change that did nothing would pass.
    ASSERT_FALSE(plays(c));
    ASSERT_EQ(c.change(ops()), 1) << error();
    ASSERT_TRUE(plays(c));
    // The commit answers 1 even where the file cannot be updated: the choice holds for this run,
    // and the failure shows in the log and the attention text instead.
    EXPECT_EQ(snes_mod_runtime_commit_c(rom().c_str()), 1) << error();
    const std::string said = testing::internal::GetCapturedStderr();
    // Taken before the next start, so it holds what this commit had to say.
    const std::string attention = snes_mod_runtime_attention_c();
    testing::internal::CaptureStderr();
    // Starting again reads state.toml afresh, which shows whether the choice was really saved or
    // lived in memory alone.
    ASSERT_EQ(initialize(), 1) << error();  // the next start
    testing::internal::GetCapturedStderr();
    if (c.refused_at) {
      const std::string line = "mend or remove line " + std::to_string(c.refused_at) + ", then choose again";
      EXPECT_NE(said.find("mods: the mods play as chosen, but the choice is not saved: cannot write mod state "),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(line), std::string::npos) << said;
      EXPECT_NE(attention.find(line), std::string::npos) << attention;
      // A refused save must leave the hand-written text unchanged to the byte, so the line number
      // in the message still fits the file.
      EXPECT_EQ(mod_read_text(mods() + "/state.toml"), c.text);
      EXPECT_FALSE(plays(c));
    } else {
      // A change that was saved must not be reported as lost, and it must still be in effect after
      // the restart.
      EXPECT_EQ(said.find("not saved"), std::string::npos) << said;
      EXPECT_TRUE(plays(c)) << mod_read_text(mods() + "/state.toml");
    }
  }
}

}  // namespace
