// The resolver, resource paths and statuses, the ROM digest and its check cache, and the
// variant registration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "mods/mod_catalog.h"
#include "mods/mod_variants.h"
#include "services/rom_check.h"
#include "snes/cart.h"
#include "tests/mods/mod_test_util.h"

namespace {

// Drives the resolver, the resource status check, the ROM digest and the variant registration
// directly on a hand-filled ModRuntimeState, without the runtime's own initialize. Tests that need
// packages write them into the scratch mods folder, call scan() to load them into the state's
// catalog, and then ask the resolver or the registration for a result. The player's choices are
// simulated by writing into s.selections between calls. The state is fresh for each test, but the
// ROM catalog, the plugin table and the variant table are reached without it, so tests that touch
// them measure against a starting count or undo their registration.
class ModResolve : public ModRuntimeTest {
 protected:
  ModRuntimeState s;
  void SetUp() override {
    ModRuntimeTest::SetUp();
    s.mods_dir = mods();
    s.game_id = kModGame;
    s.rom_sha256 = mod_target_sha();
  }
  // A failed ASSERT returns from this helper only, so the calling test would run on with whatever
  // catalog it has.
  void scan() { ASSERT_TRUE(mod_catalog_scan(s, nullptr)); }
  std::string status(const ManifestResource &r, const std::string &path, bool *ok = nullptr) {
    std::string text;
    const bool passed = mod_resource_status(r, path, text);
    if (ok) *ok = passed;
    return text;
  }
};

TEST_F(ModResolve, ResourceStatuses) {
  const std::string file = dir.file("file.bin"), folder = dir.file("folder");
  mod_write_text(file, std::string(100, 'f'));
  ASSERT_TRUE(plat_make_directories(folder.c_str()));
  // A size of 0 and an empty SHA-1 mean that the manifest names none: the 100-byte file passes
  // with size 0 below.
  auto res = [](const char *format, bool required, int64_t size = 0, const char *sha1 = "") {
    ManifestResource r;
    r.format = format;
    r.required = required;
    r.size = size;
    r.normalized_sha1 = sha1;
    return r;
  };
  // The file holds 100 bytes, so a declared size of 101 is refused and 100 is accepted. A wrong
  // SHA-1 still passes, because only the status text mentions it. An empty path fails only when
  // the resource is required.
  const struct {
    ManifestResource r;
    std::string path;
    bool ok;
    const char *text;
  } cases[] = {
      {res("folder", true), "", false, "Required: select a folder"},
      {res("directory", true), "", false, "Required: select a folder"},
      {res("", true), "", false, "Required: select a file"},
      {res("", false), "", true, "Not selected"},
      {res("folder", true), file, false, "Folder not found"},
      {res("folder", true), folder, true, "Selected"},
      {res("", true), folder, false, "File not found"},
      {res("", true), dir.file("missing"), false, "File not found"},
      {res("", true, 101), file, false, "File size does not match"},
      {res("", true, 100), file, true, "Selected"},
      {res("", true, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"), file, true, "Selected; its SHA-1 is not checked"},
  };
  for (const auto &c : cases) {
    // Starts as the opposite of the expected answer, so a result that was never written fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(status(c.r, c.path, &ok), c.text) << c.r.format << " " << c.path;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST_F(ModResolve, RomResourcesAreHashedAndExplained) {
  ManifestResource r;
  r.normalized_sha256 = mod_target_sha();
  EXPECT_EQ(status(r, rom()), "ROM verified");
  // 512 bytes are all copier header: the digest is that of no data.
  const std::string header_only = dir.file("header.smc");
  mod_write_text(header_only, std::string(512, 'h'));
  std::string digest;
  ASSERT_TRUE(mod_rom_sha256(header_only, digest, nullptr));
  EXPECT_EQ(digest, mod_sha256_hex(""));
  ManifestResource empty = r;
  empty.normalized_sha256 = mod_sha256_hex("");
  EXPECT_EQ(status(empty, header_only), "ROM verified");
  std::string err;
  EXPECT_FALSE(mod_rom_sha256(dir.file("none.sfc"), digest, &err));
  EXPECT_EQ(err, "cannot open " + dir.file("none.sfc"));
  // Past the one cap for a ROM (the largest cartridge, copier header included): no digest.
  const std::string over = dir.file("over.sfc");
  mod_write_text(over, "");
  // Growing the empty file gives a size one byte past the cap without the test writing an image.
  // The cast comes first so that the sum is done in 64 bits.
  std::filesystem::resize_file(over, uint64_t(kSnesMaxImageSize) + 1);
  EXPECT_FALSE(mod_rom_sha256(over, digest, &err));
  EXPECT_EQ(err, over + " is larger than any SNES ROM");

  // Another dump: the ROM check explains it; a known catalog row changes the explanation once
  // the catalog is registered again.
  const std::string other = dir.file("other.sfc");
  mod_write_text(other, std::string(4096, 'o'));
  bool ok = true;
  const std::string first = status(r, other, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(first.empty());
  const std::string other_sha = mod_sha256_hex(std::string(4096, 'o'));
  RomCatalogEntry row = {"Other Dump", other_sha.c_str(), "", "", "a note"};
  EXPECT_EQ(status(r, other), first);  // cached for this catalog generation
  // A registration raises the catalog generation, which is what makes the cached explanation for
  // the unchanged file stale.
  snes_mod_runtime_set_rom_catalog_c(&row, 1);
  const std::string second = status(r, other);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("Other Dump"), std::string::npos) << second;
  // A changed file is hashed again.
  mod_write_text(other, std::string(5000, 'p'));
  // The expected digest is that of the 5000 new bytes, so a digest remembered from the old 4096
  // would not match and the status would not be verified.
  ManifestResource changed = r;
  changed.normalized_sha256 = mod_sha256_hex(std::string(5000, 'p'));
  EXPECT_EQ(status(changed, other), "ROM verified");

  // Too large to be a ROM, without reading it.
  const std::string huge = dir.file("huge.sfc");
  FILE *f = plat_open_write(huge.c_str(), kPlatWriteTruncate);
  ASSERT_NE(f, nullptr);
  // Seeking to 67108864 and writing one byte makes a file of 64 MiB plus one byte with almost
  // nothing written.
  ASSERT_TRUE(plat_seek_file(f, 64ull * 1024 * 1024));
  fputc(0, f);
  fclose(f);
  EXPECT_EQ(status(r, huge), "ROM size is invalid");
  // The runtime keeps the pointer it was given, and row and other_sha are locals, so the catalog
  // is cleared before they go out of scope.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
}

TEST_F(ModResolve, DiagnosticsOfEnabledFeaturesOnly) {
  // Four blocks, of which only two should be reported: the required rom of "need" and the
  // unregistered plugin of "plug". The resource "extra" is optional, and "off" is not enabled, so
  // its required rom does not count.
  const std::string res =
      "[[resource]]\nfeature = \"need\"\nid = \"rom\"\nlabel = \"ROM\"\n"
      "[[resource]]\nfeature = \"need\"\nid = \"extra\"\nlabel = \"Extra\"\nrequired = false\n"
      "[[resource]]\nfeature = \"off\"\nid = \"rom\"\nlabel = \"ROM\"\n"
      "[[plugin]]\nfeature = \"plug\"\nid = \"not.here\"\n";
  package("p", "1.0.0", mod_manifest("p", "1.0.0", {"need+", "off", "plug+"}, res));
  package("q", "1.0.0", mod_manifest("q", "1.0.0", {"elsewhere+"}, res.substr(0, 0), std::string(64, 'b')));
  scan();
  ModResolution r = mod_resolve_features(s);
  EXPECT_FALSE(r.ok);
  // Two come from p and one from q, whose manifest targets a different dump. The order is by
  // package, and within p by feature.
  ASSERT_EQ(r.diagnostics.size(), 3u);
  EXPECT_EQ(r.diagnostics[0].code, "resource:rom");
  EXPECT_EQ(r.diagnostics[0].message, "Required: select a file");
  EXPECT_EQ(r.diagnostics[1].code, "plugin:not.here");
  EXPECT_EQ(r.diagnostics[1].message, "The executable does not provide this trusted plugin.");
  EXPECT_EQ(r.diagnostics[2].package_id, "q");
  EXPECT_EQ(r.diagnostics[2].code, "target:talvoren");
  // Choosing the file and switching the others off: nothing left.
  s.selections["p"].features["need"].resource_paths["rom"] = rom();
  s.selections["p"].features["plug"] = ModFeatureSelection{false, true, {}, {}};
  s.selections["q"].features["elsewhere"] = ModFeatureSelection{false, true, {}, {}};
  // The resolver reads the selections anew at each call, so changed choices need no new scan.
  r = mod_resolve_features(s);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.diagnostics.empty());
}

// Does nothing: only its address matters, to show which function a binding carries.
void act_x() {}

TEST_F(ModResolve, OnePluginClaimedThreeTimes) {
  mod_plugins_register_trusted("x.plugin", act_x);
  const std::string plug = "[[plugin]]\nfeature = \"f\"\nid = \"x.plugin\"\n";
  for (const char *id : {"a", "b", "c"}) package(id, "1.0.0", mod_manifest(id, "1.0.0", {"f+"}, plug));
  scan();
  const ModResolution r = mod_resolve_features(s);
  EXPECT_FALSE(r.ok);
  // The first claimant, a, keeps the plugin, and each later one conflicts with it. A conflict is
  // reported on both sides, so b and c give two diagnostics each; b and c are not set against each
  // other.
  ASSERT_EQ(r.diagnostics.size(), 4u);
  const struct {
    const char *pkg, *other;
  } expect[] = {{"b", "a"}, {"a", "b"}, {"c", "a"}, {"a", "c"}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(r.diagnostics[i].package_id, expect[i].pkg);
    EXPECT_EQ(r.diagnostics[i].other_package_id, expect[i].other);
  }
  // The winner's binding is listed even though the resolution as a whole is not ok.
  ASSERT_EQ(r.bindings.size(), 1u);
  EXPECT_EQ(r.bindings[0].package_id, "a");
  EXPECT_EQ(r.bindings[0].activate, &act_x);
}

TEST_F(ModResolve, ASharedPathChosenBeforeSharingIsFound) {
  const std::string res = "[[resource]]\nfeature = \"f\"\nid = \"base\"\nlabel = \"Base\"\nshared_key = \"base\"\n";
  package("a", "1.0.0", mod_manifest("a", "1.0.0", {"f"}, res));
  package("b", "1.0.0", mod_manifest("b", "1.0.0", {"f"}, res));
  scan();
  // The path sits under b's own feature, as a choice made before the resource had a shared key,
  // while the shared table is still empty.
  s.selections["b"].features["f"].resource_paths["base"] = "/old/choice";
  const Manifest &a = *mod_selected_manifest(s, "a");
  // Asking on behalf of a finds b's choice through the common key. The lookup also changes the
  // state: it stores the path in the shared table, as the next check shows.
  EXPECT_EQ(mod_resource_path(s, a, a.features[0], a.resources[0]), "/old/choice");
  EXPECT_EQ(s.shared_resource_paths["base"], "/old/choice");
}

TEST_F(ModResolve, VariantsAreRegisteredAndCompacted) {
  const std::string long_id(70, 'v');
  const std::string good_sha = "ABCDEF" + std::string(58, '0');
  // Has 64 characters like a proper digest, so the bad digit is what fails it, not the length. The
  // pairs 01 23 45 67 decode, then "8g" does not.
  const std::string bad_sha = "012345678g" + std::string(54, '0');
  const std::string extra =
      "[[external_rom]]\nfeature = \"off\"\nid = \"src\"\nlabel = \"Source\"\nsha256 = \"" + std::string(64, 'a') +
      "\"\n[[patch]]\nfeature = \"off\"\nid = \"fix\"\nfile = \"patches/a.ips\"\ntarget_sha256 = \"" +
      std::string(64, 'c') + "\"\n[[variant]]\nfeature = \"off\"\nid = \"" + long_id +
      "\"\nmodule = \"main\"\nsource_rom = \"src\"\npatch = \"fix\"\nboot_pokes = \"0x10=1, 0x11=2\"\n"
      "selector_wram = \"0x1FFFF=255\"\nboot_entry = \"0x8000\"\nselector_order = 4294967297\n";
  package("v", "1.0.0", mod_manifest("v", "1.0.0", {"off"}, extra));
  scan();
  // Variants already in the table come first, so this count is also the index of the one added
  // next.
  const int builtin = variant_count();
  mod_register_variants(s);  // the feature is off: registered all the same
  ASSERT_EQ(variant_count(), builtin + 1);
  const ModVariantDescriptor &d = variant_at(builtin)->desc;
  // The id has 70 characters and the descriptor keeps the first 63. The manifest gives no display
  // name or group, so the cut name and "default" stand in.
  EXPECT_EQ(std::string(d.name), long_id.substr(0, 63));
  EXPECT_STREQ(d.display_name, d.name);
  EXPECT_STREQ(d.selector_group, "default");
  EXPECT_STREQ(d.package_id, "v");
  EXPECT_EQ(d.has_source_sha256, 1);
  EXPECT_EQ(d.source_sha256[0], 0xAA);
  EXPECT_EQ(std::string(d.patch_path), mods() + "/packages/v/1.0.0/patches/a.ips");
  EXPECT_EQ(d.has_patch_sha256, 1);
  EXPECT_EQ(d.patch_sha256[31], 0xCC);
  EXPECT_EQ(d.boot_poke_count, 2);
  EXPECT_EQ(d.boot_pokes[1].address, 0x11u);
  EXPECT_EQ(d.has_selector_wram, 1);
  EXPECT_EQ(d.selector_wram_address, 0x1FFFFu);
  EXPECT_EQ(d.boot_entry, 0x8000u);
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(d.selector_order, 1);  // the low 32 bits
  EXPECT_STREQ(variant_at(builtin)->status, "not yet checked");

  // A capital digit decodes; a "g" stops the decoding with four bytes written.
  Manifest m = *mod_selected_manifest(s, "v");
  ModVariantDescriptor out;
  // The external ROM is the manifest's first resource. Edits go to a copy, so the scanned catalog
  // keeps its digest.
  m.resources[0].sha256 = good_sha;
  mod_variant_descriptor(m, m.variants[0], out);
  EXPECT_EQ(out.has_source_sha256, 1);
  EXPECT_EQ(out.source_sha256[0], 0xAB);
  m.resources[0].sha256 = bad_sha;
  mod_variant_descriptor(m, m.variants[0], out);
  // The flag decides whether the digest counts: the bytes before the bad pair are still filled in,
  // so they mean nothing when it is 0.
  EXPECT_EQ(out.has_source_sha256, 0);
  EXPECT_EQ(out.source_sha256[3], 0x67);
  EXPECT_EQ(out.source_sha256[4], 0);

  // The package goes: so do its variants.
  ASSERT_TRUE(plat_remove_tree((mods() + "/packages/v").c_str()));
  scan();
  // Registering from a catalog without v drops its entry instead of adding to the table, so the
  // count returns to where it began.
  mod_register_variants(s);
  EXPECT_EQ(variant_count(), builtin);
}

}  // namespace
