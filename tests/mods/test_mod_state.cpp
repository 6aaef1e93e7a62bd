#include <gtest/gtest.h>

#include <map>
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

// Reads state.toml into `s`; what the reader prints must be `said`: nothing, or the one line
// naming the first of the lines it left out ("<line> is not understood...").
void read_saying(const TestDir &dir, ModRuntimeState &s, const std::string &said) {
  testing::internal::CaptureStderr();
  std::string error;
  EXPECT_TRUE(mod_state_read(s, &error)) << error;
  const std::string out = testing::internal::GetCapturedStderr();
  if (said.empty()) {
    EXPECT_EQ(out, "");
  } else {
    // A host log line, so the run's report keeps it.
    EXPECT_EQ(out.rfind("[host +", 0), 0u) << out;
    EXPECT_NE(out.find("] mods: " + dir.file("state.toml") + " line " + said + "\n"), std::string::npos) << out;
  }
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
  // What changed nothing is named, once: the next commit writes the file without it.
  read_saying(dir, s, "2 is not understood and is kept as written: stray = \"before any section\" (and 6 more lines)");
  const ModPackageSelection &p = s.selections["p"];
  EXPECT_EQ(p.version, "2.0");
  EXPECT_FALSE(p.features.at("early").is_explicit);  // enabled came before the ids
  EXPECT_FALSE(p.features.at("f").is_explicit);      // a quoted boolean is ignored
  EXPECT_TRUE(p.features.at("g").is_explicit);       // the spaced header did not end the section
  EXPECT_TRUE(p.features.at("g").enabled);
  for (const auto &[id, feature] : p.features) EXPECT_TRUE(feature.resource_paths.empty()) << id;
  EXPECT_EQ(s.shared_resource_paths.at("k"), "shared");
}

// A player editing the file may write TOML's literal strings; a value that is neither what a key
// takes nor a string of either kind is named, so a feature the player turned off does not turn
// on again without a word.
TEST(ModState, LiteralStringsAreReadAndWhatIsNotUnderstoodIsNamed) {
  TestDir dir;
  write_state(dir,
              "[[package]]\nid = 'p'\nversion = '1.0'\n"
              "[[feature]]\npackage_id = 'p'\nid = 'f'\nenabled = false\n"
              "[feature.values]\nmode = 'fast'\nquote = 'it''s'\n"
              "[[resource]]\npackage_id = 'p'\nfeature_id = 'f'\nid = 'rom'\npath = 'C:\\games\\\"x\".sfc'\n"
              "[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = 'false'\n");
  ModRuntimeState s = state_in(dir);
  read_saying(dir, s, "10 is not understood and is kept as written: quote = 'it''s' (and 1 more lines)");
  const ModPackageSelection &p = s.selections["p"];
  EXPECT_EQ(p.version, "1.0");
  EXPECT_TRUE(p.version_chosen);
  const ModFeatureSelection &f = p.features.at("f");
  EXPECT_TRUE(f.is_explicit);
  EXPECT_FALSE(f.enabled);
  EXPECT_EQ(f.values, (std::map<std::string, std::string>{{"mode", "fast"}}));
  EXPECT_EQ(f.resource_paths.at("rom"), "C:\\games\\\"x\".sfc");
  EXPECT_FALSE(p.features.at("g").is_explicit);
}

// A commit reads state.toml again under the folder's lock and lays over it only what changed in
// this process since it read the file: another program's changes in between stay, a default this
// process merely computed does not overrule a choice in the file, and where both changed one
// thing the later commit's change holds.
TEST(ModState, ARefreshKeepsWhatAnotherProgramWrote) {
  TestDir dir;
  write_state(dir, "[[shared_resource]]\nid = \"k\"\npath = \"first\"\n"
                   "[[package]]\nid = \"p\"\nversion = \"1.0\"\n"
                   "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
  ModRuntimeState here = state_in(dir), there = state_in(dir);
  std::string error;
  ASSERT_TRUE(mod_state_read(here, &error)) << error;
  ASSERT_TRUE(mod_state_read(there, &error)) << error;
  // The other program: a new version chosen, the feature off, an option, a shared path, a package.
  there.selections["p"].version = "2.0";
  there.selections["p"].version_chosen = true;
  there.selections["p"].features["f"].enabled = false;
  there.selections["p"].features["f"].values["opt"] = "theirs";
  there.selections["p"].features["h"].enabled = false;
  there.selections["p"].features["h"].is_explicit = true;
  there.shared_resource_paths["j"] = "theirs";
  there.selections["q"].version = "1.0";
  there.selections["q"].version_chosen = true;
  ASSERT_TRUE(mod_state_write(there, &error)) << error;
  // This one: another feature on, another option, the same option, the first shared path, and a
  // default it only computed for the feature the other program turned off.
  ModPackageSelection &p = here.selections["p"];
  p.features["g"].enabled = true;
  p.features["g"].is_explicit = true;
  p.features["f"].values["opt"] = "ours";
  p.features["f"].values["other"] = "ours";
  p.features["h"].enabled = true;
  here.shared_resource_paths["k"] = "ours";
  ASSERT_TRUE(mod_state_refresh(here, &error)) << error;
  const ModPackageSelection &r = here.selections.at("p");
  EXPECT_EQ(r.version, "2.0");
  EXPECT_FALSE(r.features.at("f").enabled);
  EXPECT_TRUE(r.features.at("f").is_explicit);
  EXPECT_EQ(r.features.at("f").values, (std::map<std::string, std::string>{{"opt", "ours"}, {"other", "ours"}}));
  EXPECT_TRUE(r.features.at("g").enabled);
  EXPECT_FALSE(r.features.at("h").enabled);
  EXPECT_TRUE(r.features.at("h").is_explicit);
  EXPECT_EQ(here.selections.at("q").version, "1.0");
  EXPECT_EQ(here.shared_resource_paths, (std::map<std::string, std::string>{{"j", "theirs"}, {"k", "ours"}}));

  // A file that cannot be read any more leaves the selections as they were.
  const auto before = here.selections;
  ASSERT_TRUE(plat_remove_file(dir.file("state.toml").c_str()));
  ASSERT_TRUE(plat_make_directory(dir.file("state.toml").c_str()));
  EXPECT_FALSE(mod_state_refresh(here, &error));
  EXPECT_EQ(here.selections.at("p").features.at("f").values, before.at("p").features.at("f").values);
  EXPECT_EQ(here.shared_resource_paths.at("k"), "ours");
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
  read_saying(dir, s, "7 is not understood and is kept as written: id = \"missing\" (and 1 more lines)");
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

// What the reader would refuse is not written: a start that cannot read the file has no mods.
TEST(ModState, TheWriterKeepsToWhatTheReaderTakes) {
  TestDir dir;
  write_state(dir, "format_version = 1\n");
  ModRuntimeState s = state_in(dir);
  s.shared_resource_paths["k"] = std::string(kModTextMaxLineBytes, 'p');
  std::string error;
  EXPECT_FALSE(mod_state_write(s, &error));
  EXPECT_EQ(error, "cannot write mod state " + dir.file("state.toml") + ": a line would be longer than " +
                       std::to_string(kModTextMaxLineBytes) + " bytes");
  EXPECT_EQ(test_read_text(dir.file("state.toml")), "format_version = 1\n");
  s.shared_resource_paths["k"] = std::string(kModTextMaxLineBytes - 20, 'p');
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  ModRuntimeState back = state_in(dir);
  read_saying(dir, back, "");
  EXPECT_EQ(back.shared_resource_paths, s.shared_resource_paths);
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
