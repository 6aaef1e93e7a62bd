#include <gtest/gtest.h>

#include <string>

#include "mods/mod_state.h"
#include "support/test_files.h"

namespace {

ModRuntimeState state_in(const TestDir &dir) {
  ModRuntimeState s;
  s.mods_dir = dir.path;
  return s;
}

void write_state(const TestDir &dir, const std::string &text) {
  ASSERT_TRUE(test_write_file(dir.file("state.toml"), text.data(), text.size()));
}

TEST(ModState, EmptySelectionsWriteOneLine) {
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.mods_dir = dir.path + "/made/on/demand";
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(test_read_text(s.mods_dir + "/state.toml"), "format_version = 1\n");
  EXPECT_FALSE(plat_file_exists((s.mods_dir + "/state.toml.tmp").c_str()));
}

TEST(ModState, WritesTheLayoutAndReadsItBack) {
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.shared_resource_paths["msu"] = "C:\\packs\\\"odd\"\tname\nline";
  ModPackageSelection &p = s.selections["demo.pack"];
  p.version = "1.0.0";
  ModFeatureSelection &f = p.features["f"];
  f.enabled = true;
  f.values["speed"] = "5";
  f.resource_paths["rom"] = "roms/a.sfc";
  f.resource_paths["unset"] = "";
  s.selections["other"].features["g"];  // empty version, default feature
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  const std::string expected =
      "format_version = 1\n"
      "\n[[shared_resource]]\nid = \"msu\"\npath = \"C:\\\\packs\\\\\\\"odd\\\"\\tname\\nline\"\n"
      "\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0.0\"\n"
      "\n[[package]]\nid = \"other\"\nversion = \"\"\n"
      "\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"f\"\nenabled = true\n"
      "\n[feature.values]\nspeed = \"5\"\n"
      "\n[[resource]]\npackage_id = \"demo.pack\"\nfeature_id = \"f\"\nid = \"rom\"\npath = \"roms/a.sfc\"\n"
      "\n[[feature]]\npackage_id = \"other\"\nid = \"g\"\nenabled = false\n";
  EXPECT_EQ(test_read_text(dir.file("state.toml")), expected);

  ModRuntimeState back = state_in(dir);
  back.selections["stale"];
  ASSERT_TRUE(mod_state_read(back, &error)) << error;
  EXPECT_EQ(back.shared_resource_paths, s.shared_resource_paths);
  ASSERT_EQ(back.selections.size(), 2u);
  const ModFeatureSelection &bf = back.selections["demo.pack"].features["f"];
  EXPECT_TRUE(bf.enabled);
  EXPECT_TRUE(bf.is_explicit);
  EXPECT_EQ(bf.values, f.values);
  EXPECT_EQ(bf.resource_paths.size(), 1u);
  EXPECT_EQ(bf.resource_paths.at("rom"), "roms/a.sfc");
  EXPECT_EQ(back.selections["demo.pack"].version, "1.0.0");
  EXPECT_TRUE(back.selections["other"].features["g"].is_explicit);
}

TEST(ModState, ReadingIsLenient) {
  TestDir dir;
  write_state(dir,
              "\xEF\xBB\xBF" "format_version = 7\n"
              "stray = \"before any section\"\n"
              "[[feature]]\nenabled = true\npackage_id = \"p\"\nid = \"early\"\n"
              "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = \"true\"\n"
              "[[feature]]\npackage_id = \"p\"\nid = \"g\"\n[ [feature] ]\nenabled = true\nnot a key line\n"
              "[[package]]\nid = \"p\"\nversion = \"2.0\"\n"
              "[[resource]]\npackage_id = \"p\"\nid = \"nowhere\"\npath = \"x\"\n"
              "[[shared_resource]]\nid = \"k\"\npath = \"shared\" # comment\n");
  ModRuntimeState s = state_in(dir);
  std::string error;
  ASSERT_TRUE(mod_state_read(s, &error)) << error;
  const ModPackageSelection &p = s.selections["p"];
  EXPECT_EQ(p.version, "2.0");
  EXPECT_FALSE(p.features.at("early").is_explicit);  // enabled came before the ids
  EXPECT_FALSE(p.features.at("f").is_explicit);      // a quoted boolean is ignored
  EXPECT_TRUE(p.features.at("g").is_explicit);       // the spaced header did not end the section
  EXPECT_TRUE(p.features.at("g").enabled);
  for (const auto &[id, feature] : p.features) EXPECT_TRUE(feature.resource_paths.empty()) << id;
  EXPECT_EQ(s.shared_resource_paths.at("k"), "shared");
}

TEST(ModState, ResourceWithoutFeatureFindsItInTheSelectedManifest) {
  TestDir dir;
  write_state(dir, "[[resource]]\npackage_id = \"p\"\nid = \"pack\"\npath = \"msu/\"\n"
                   "[[resource]]\npackage_id = \"p\"\nid = \"missing\"\npath = \"gone\"\n");
  ModRuntimeState s = state_in(dir);
  Manifest m;
  m.id = "p";
  m.version = "1.0";
  m.features.resize(2);
  m.features[0].id = "first";
  m.features[1].id = "second";
  m.resources.resize(1);
  m.resources[0].feature = "second";
  m.resources[0].id = "pack";
  s.catalog["p"]["1.0"] = m;
  ASSERT_TRUE(mod_state_read(s, nullptr));
  const auto &features = s.selections["p"].features;
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features.at("second").resource_paths.at("pack"), "msu/");
}

TEST(ModState, MissingUnreadableAndUnwritable) {
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.selections["x"];
  std::string error;
  EXPECT_TRUE(mod_state_read(s, &error));
  EXPECT_TRUE(s.selections.empty());
  ASSERT_TRUE(plat_make_directory(dir.file("state.toml").c_str()));
  EXPECT_FALSE(mod_state_read(s, &error));
  EXPECT_EQ(error.rfind("cannot read mod state ", 0), 0u) << error;
  EXPECT_NE(error.find("state.toml: is a folder"), std::string::npos) << error;
  // A folder where the state goes: it stays, and the write says why it failed.
  TestDir other;
  ModRuntimeState w = state_in(other);
  ASSERT_TRUE(plat_make_directory(other.file("state.toml").c_str()));
  EXPECT_FALSE(mod_state_write(w, &error));
  EXPECT_EQ(error, "cannot write mod state " + other.file("state.toml") + ": is a folder");
  EXPECT_TRUE(plat_is_directory(other.file("state.toml").c_str()));
}

TEST(ModState, QuoteStringRoundTrips) {
  const std::string texts[] = {"", "plain", "a\"b", "back\\slash", "tab\tcr\rlf\n", "\xC3\xA9 #not a comment"};
  for (const std::string &t : texts) {
    std::string back;
    ASSERT_TRUE(toml_parse_string(toml_quote_string(t), back)) << t;
    EXPECT_EQ(back, t);
    EXPECT_EQ(toml_strip_comment("k = " + toml_quote_string(t)), "k = " + toml_quote_string(t));
  }
}

}  // namespace
