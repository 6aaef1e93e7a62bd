#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_state.h"
#include "support/test_files.h"
#include "support/test_memory.h"
#include "tests/mods/toml_shapes.h"

namespace {

ModRuntimeState state_in(const TestDir &dir) {
  ModRuntimeState s;
  s.mods_dir = dir.path;
  return s;
}

void write_state(const TestDir &dir, const std::string &text) {
  ASSERT_TRUE(test_write_file(dir.file("state.toml"), text.data(), text.size()));
}

// Reads state.toml into `s`; what the reader prints must be `said`: nothing, or host log lines
// (so the run's report keeps them) of which one starts "line <said>".
void read_saying(const TestDir &dir, ModRuntimeState &s, const std::string &said) {
  testing::internal::CaptureStderr();
  std::string error;
  EXPECT_TRUE(mod_state_read(s, &error)) << error;
  const std::string out = testing::internal::GetCapturedStderr();
  if (said.empty()) {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_EQ(out.rfind("[host +", 0), 0u) << out;
    EXPECT_NE(out.find("] mods: " + dir.file("state.toml") + " line " + said), std::string::npos) << out;
  }
}

// The file's bytes as they are, line ends and all.
std::string raw_text(const std::string &path) {
  const std::vector<u8> b = test_read_file(path);
  return std::string(b.begin(), b.end());
}

// Nothing chosen, nothing written: where there is no state.toml, a write with no choice makes
// none (nor the folder), and the first choice makes the file with its version line first.
TEST(ModState, AFileIsMadeOnlyForAChoice) {
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.mods_dir = dir.path + "/made/on/demand";
  // What a resolve leaves: defaults computed, a version filled in, nothing chosen.
  s.selections["p"].version = "1.0";
  s.selections["p"].features["f"].enabled = true;
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_FALSE(plat_path_exists(s.mods_dir.c_str()));
  s.selections["p"].features["f"].is_explicit = true;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(test_read_text(s.mods_dir + "/state.toml"),
            "format_version = 1\n\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
  EXPECT_FALSE(plat_file_exists((s.mods_dir + "/state.toml.tmp").c_str()));
}

TEST(ModState, WritesTheLayoutAndReadsItBack) {
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.shared_resource_paths["msu"] = "C:\\packs\\\"odd\" name";
  ModPackageSelection &p = s.selections["demo.pack"];
  p.version = "1.0.0";
  p.version_chosen = true;
  ModFeatureSelection &f = p.features["f"];
  f.enabled = true;
  f.is_explicit = true;
  f.values["note"] = "tab\there\nline";
  f.values["speed"] = "5";
  f.values["a.b"] = "dotted";
  f.resource_paths["rom"] = "roms/a.sfc";
  f.resource_paths["unset"] = "";
  p.features["g"].values["level"] = "3";  // a value chosen, the switch left at its default
  // Only defaults: a version filled in, a feature at its default; none of it is written.
  s.selections["other"].version = "2.0";
  s.selections["other"].features["h"].enabled = true;
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  const std::string expected =
      "format_version = 1\n"
      "\n[[shared_resource]]\nid = \"msu\"\npath = \"C:\\\\packs\\\\\\\"odd\\\" name\"\n"
      "\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0.0\"\n"
      "\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"f\"\nenabled = true\n"
      "\n[feature.values]\n\"a.b\" = \"dotted\"\nnote = \"tab\\there\\nline\"\nspeed = \"5\"\n"
      "\n[[resource]]\npackage_id = \"demo.pack\"\nfeature_id = \"f\"\nid = \"rom\"\npath = \"roms/a.sfc\"\n"
      "\n[[feature]]\npackage_id = \"demo.pack\"\nid = \"g\"\n"
      "\n[feature.values]\nlevel = \"3\"\n";
  EXPECT_EQ(test_read_text(dir.file("state.toml")), expected);

  ModRuntimeState back = state_in(dir);
  back.selections["stale"];
  ASSERT_TRUE(mod_state_read(back, &error)) << error;
  EXPECT_EQ(back.shared_resource_paths, s.shared_resource_paths);
  ASSERT_EQ(back.selections.size(), 1u);
  const ModFeatureSelection &bf = back.selections["demo.pack"].features["f"];
  EXPECT_TRUE(bf.enabled);
  EXPECT_TRUE(bf.is_explicit);
  EXPECT_EQ(bf.values, f.values);
  EXPECT_EQ(bf.resource_paths.size(), 1u);
  EXPECT_EQ(bf.resource_paths.at("rom"), "roms/a.sfc");
  EXPECT_EQ(back.selections["demo.pack"].version, "1.0.0");
  const ModFeatureSelection &bg = back.selections["demo.pack"].features["g"];
  EXPECT_FALSE(bg.is_explicit);
  EXPECT_EQ(bg.values.at("level"), "3");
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
  read_saying(dir, s, "2: not understood, kept as written: stray = \"before any section\"");
  EXPECT_EQ(mod_state_notice(s, nullptr).rfind("line 1: format_version = 7 is not this program's (1)", 0), 0u)
      << mod_state_notice(s, nullptr);
  const ModPackageSelection &p = s.selections["p"];
  EXPECT_EQ(p.version, "2.0");
  // TOML keeps no order inside a table: enabled above the ids is read all the same.
  EXPECT_TRUE(p.features.at("early").is_explicit);
  EXPECT_TRUE(p.features.at("early").enabled);
  EXPECT_FALSE(p.features.at("f").is_explicit);      // a quoted boolean is ignored
  EXPECT_FALSE(p.features.at("g").is_explicit);      // "[ [feature] ]" is another table, which ends the block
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
  read_saying(dir, s, "10: not understood, kept as written: quote = 'it''s'");
  EXPECT_EQ(mod_state_notice(s, nullptr), "line 10: not understood, kept as written: quote = 'it''s' (and 1 more)");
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
  read_saying(dir, s, "7: not understood, kept as written: id = \"missing\"");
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
  w.selections["x"].version_chosen = true;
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

// The player's lines are only ever edited: a held text the reader would refuse (a line too long)
// refuses the write, and is never replaced by a file written whole without them.
TEST(ModState, AHeldTextTheReaderRefusesIsNeverWrittenOverWhole) {
  TestDir dir;
  const std::string mine = "format_version = 1\n# mine\n";
  write_state(dir, mine);
  ModRuntimeState s = state_in(dir);
  read_saying(dir, s, "");
  s.state_file_text = mine + "x = \"" + std::string(kModTextMaxLineBytes, 'x') + "\"\n";
  s.selections["p"].version = "1.0";
  s.selections["p"].version_chosen = true;
  std::string error;
  EXPECT_FALSE(mod_state_write(s, &error));
  EXPECT_EQ(error, "cannot write mod state " + dir.file("state.toml") + ": line 3 is longer than " +
                       std::to_string(kModTextMaxLineBytes) + " bytes");
  EXPECT_EQ(raw_text(dir.file("state.toml")), mine);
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

// The selections as one text, to compare two reads.
std::string selections_text(const ModRuntimeState &s) {
  std::string out;
  for (const auto &[id, p] : s.selections) {
    out += id + " " + p.version + (p.version_chosen ? " chosen\n" : "\n");
    for (const auto &[fid, f] : p.features) {
      out += " " + fid + (f.enabled ? " on" : " off") + (f.is_explicit ? " explicit\n" : "\n");
      for (const auto &[k, v] : f.values) out += "  " + k + "=" + v + "\n";
      for (const auto &[k, v] : f.resource_paths) out += "  " + k + ":" + v + "\n";
    }
  }
  return out;
}

// Every line end a player's editor writes, "\n" in `text` made `end`.
std::string with_ends(std::string text, const std::string &end) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += end.size()) text.replace(at, 1, end);
  return text;
}

// A feature the state names with every shape a hand edit gives, so that the write has nothing to
// add: a start that changes no selection leaves every byte where it was.
TEST(ModState, AWriteThatChangesNothingLeavesAHandWrittenFileAsItIs) {
  const std::string body =
      "# my mods\n"
      "\n"
      "[[package]]   # pinned\n"
      "\tid = 'p'\n"
      "\tversion = '1.0'   \n"
      "\n"
      "\n"
      "[[feature]]\n"
      "package_id = \"p\"\n"
      "id   =   \"f\"\n"
      "enabled = True\n"
      "[[feature]]\n"
      "package_id = 'p'\n"
      "id = 'g'\n"
      "enabled = FALSE # crashes on my PC\n"
      "[feature.values]\n"
      "speed='fast'\n"
      "[[resource]]\n"
      "package_id = \"p\"\n"
      "feature_id = \"g\"\n"
      "id = \"pack\"\n"
      "path = '/media/#2/pack.msu' # 2nd disk";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"LF, no final line end", body},
      {"LF", body + "\n"},
      {"CRLF", with_ends(body + "\n", "\r\n")},
      {"CR only", with_ends(body, "\r")},
      {"byte order mark", "\xEF\xBB\xBF" + with_ends(body + "\n\n", "\r\n")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    write_state(dir, c.text);
    ModRuntimeState s = state_in(dir);
    read_saying(dir, s, "");
    EXPECT_TRUE(s.selections.at("p").features.at("f").enabled);
    EXPECT_FALSE(s.selections.at("p").features.at("g").enabled);
    EXPECT_EQ(s.selections.at("p").features.at("g").values.at("speed"), "fast");
    EXPECT_EQ(s.selections.at("p").features.at("g").resource_paths.at("pack"), "/media/#2/pack.msu");
    // What a resolve does to the selections: defaults filled, nothing chosen.
    s.selections["p"].features["f"].enabled = true;
    std::string error;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), c.text);
  }
}

// A selection that changes edits its own line and nothing else: the value is replaced between
// the key and what follows it (spacing, a comment), the player's quotes where they hold the new
// text; what the file does not name yet is added in its block, or as a block at the end.
TEST(ModState, ASelectionChangeTouchesOnlyItsOwnLines) {
  const std::string base =
      "format_version = 1\n"
      "[[package]] # the look one\n"
      "id = 'p'\n"
      "version = '1.0'   # pinned\n"
      "\n"
      "[[feature]]  # the look one\n"
      "  package_id = \"p\"\n"
      "  id = \"f\"\n"
      "  enabled = true  # crashes on my PC\n"
      "\n"
      "[[feature]]\n"
      "package_id = \"p\"\n"
      "id = \"g\"\n"
      "enabled = no\n"
      "\n"
      "# the art\n"
      "[[resource]]\n"
      "package_id = \"p\"\n"
      "feature_id = \"f\"\n"
      "id = \"pack\"\n"
      "path = \"/media/pack.msu\" # 2nd disk\n";
  struct Case {
    const char *what;
    void (*change)(ModRuntimeState &);
    std::vector<std::pair<std::string, std::string>> edits;  // (what stood, what stands now) in `base`
    std::string added;                                        // appended at the end
  } cases[] = {
      {"a feature switched off",
       [](ModRuntimeState &s) { s.selections["p"].features["f"].enabled = false; },
       {{"  enabled = true  # crashes", "  enabled = false  # crashes"}},
       ""},
      {"a version chosen, in the player's quotes",
       [](ModRuntimeState &s) { s.selections["p"].version = "2.0"; },
       {{"version = '1.0'   # pinned", "version = '2.0'   # pinned"}},
       ""},
      {"a version with a quote, in double quotes",
       [](ModRuntimeState &s) { s.selections["p"].version = "it's"; },
       {{"version = '1.0'   # pinned", "version = \"it's\"   # pinned"}},
       ""},
      {"a feature with a value that is no boolean switched on",
       [](ModRuntimeState &s) {
         s.selections["p"].features["g"].enabled = true;
         s.selections["p"].features["g"].is_explicit = true;
       },
       {{"enabled = no", "enabled = true"}},
       ""},
      {"a path chosen",
       [](ModRuntimeState &s) { s.selections["p"].features["f"].resource_paths["pack"] = "D:\\new\\pack.msu"; },
       {{"path = \"/media/pack.msu\" # 2nd", "path = \"D:\\\\new\\\\pack.msu\" # 2nd"}},
       ""},
      {"a first option value, in a values table of the feature",
       [](ModRuntimeState &s) { s.selections["p"].features["f"].values["speed"] = "5"; },
       {{"  enabled = true  # crashes on my PC\n", "  enabled = true  # crashes on my PC\n\n[feature.values]\n  speed = \"5\"\n"}},
       ""},
      {"a path of a resource the file does not name",
       [](ModRuntimeState &s) { s.selections["p"].features["g"].resource_paths["art"] = "art.png"; },
       {},
       "\n[[resource]]\npackage_id = \"p\"\nfeature_id = \"g\"\nid = \"art\"\npath = \"art.png\"\n"},
      {"a feature and a shared path the file does not name",
       [](ModRuntimeState &s) {
         s.selections["q"].features["h"].enabled = true;
         s.selections["q"].features["h"].is_explicit = true;
         s.shared_resource_paths["k"] = "shared.png";
       },
       {},
       "\n[[shared_resource]]\nid = \"k\"\npath = \"shared.png\"\n"
       "\n[[feature]]\npackage_id = \"q\"\nid = \"h\"\nenabled = true\n"},
  };
  for (const std::string end : {"\n", "\r\n"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (end == "\n" ? ", LF" : ", CRLF"));
      TestDir dir;
      write_state(dir, with_ends(base, end));
      ModRuntimeState s = state_in(dir);
      std::string error;
      testing::internal::CaptureStderr();
      ASSERT_TRUE(mod_state_read(s, &error)) << error;
      testing::internal::GetCapturedStderr();
      c.change(s);
      ASSERT_TRUE(mod_state_write(s, &error)) << error;
      std::string expected = base;
      for (const auto &[before, after] : c.edits) {
        const size_t at = expected.find(before);
        ASSERT_NE(at, std::string::npos) << before;
        expected.replace(at, before.size(), after);
      }
      expected += c.added;
      EXPECT_EQ(raw_text(dir.file("state.toml")), with_ends(expected, end));
      // What was written reads back as what was chosen, and a second write changes nothing.
      ModRuntimeState back = state_in(dir);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(mod_state_read(back, &error)) << error;
      testing::internal::GetCapturedStderr();
      c.change(back);
      EXPECT_EQ(selections_text(back), selections_text(s));
      EXPECT_EQ(back.shared_resource_paths, s.shared_resource_paths);
    }
  }
  // A file that ends without a line end keeps that, and its byte order mark; the block added
  // comes after a line end.
  TestDir dir;
  write_state(dir, "\xEF\xBB\xBF[[feature]]\r\npackage_id = \"p\"\r\nid = \"f\"\r\nenabled = true");
  ModRuntimeState s = state_in(dir);
  std::string error;
  ASSERT_TRUE(mod_state_read(s, &error)) << error;
  s.selections["p"].features["f"].values["speed"] = "5";
  s.selections["q"].version = "1.0";
  s.selections["q"].version_chosen = true;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(raw_text(dir.file("state.toml")),
            "\xEF\xBB\xBF[[feature]]\r\npackage_id = \"p\"\r\nid = \"f\"\r\nenabled = true\r\n\r\n[feature.values]\r\n"
            "speed = \"5\""
            "\r\n\r\n[[package]]\r\nid = \"q\"\r\nversion = \"1.0\"");
}

// Sections as TOML reads them: a header with spaces inside its brackets is that header, a table
// the program does not know ends the block above it, and a feature's values belong to the latest
// feature, whatever block stands between.
TEST(ModState, SectionsAreReadAsTomlReadsThem) {
  TestDir dir;
  write_state(dir,
              "[[ feature ]]\npackage_id = \"p\"\nid = \"look\"\nenabled = false\n"
              "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = false\n"
              "[notes]\nid = \"tint\"\nenabled = true\n"
              "[[resource]]\npackage_id = \"p\"\nfeature_id = \"other\"\nid = \"pack\"\npath = \"a.msu\"\n"
              "[ feature.values ]\nspeed = \"5\"\n");
  ModRuntimeState s = state_in(dir);
  read_saying(dir, s,
              "9: [notes] is no section this program reads; the lines under it, up to the next section, are not read");
  const ModPackageSelection &p = s.selections.at("p");
  EXPECT_EQ(p.features.count("tint"), 0u);
  ASSERT_EQ(p.features.count("look"), 1u);
  EXPECT_TRUE(p.features.at("look").is_explicit);
  EXPECT_FALSE(p.features.at("look").enabled);
  EXPECT_TRUE(p.features.at("f").is_explicit);
  EXPECT_FALSE(p.features.at("f").enabled);
  EXPECT_EQ(p.features.at("f").values, (std::map<std::string, std::string>{{"speed", "5"}}));
  EXPECT_TRUE(p.features.at("other").values.empty());
  EXPECT_EQ(s.selections.count("look"), 0u);  // never a package
  // Nothing changed: nothing is written, no bogus package block above all.
  const std::string before = raw_text(dir.file("state.toml"));
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(raw_text(dir.file("state.toml")), before);
}

// Keys above their block's ids are read as TOML reads them, in any order; a change edits the
// player's own line there, never a second one; a key whose block names no id is said.
TEST(ModState, KeysAboveTheirIdsAreRead) {
  TestDir dir;
  const std::string text =
      "[[package]]\nversion = \"1.0\"\nid = \"p\"\n"
      "[[feature]]\nenabled = false # off for now\nid = \"f\"\npackage_id = \"p\"\n"
      "[[resource]]\npath = \"a.msu\"\nid = \"track\"\nfeature_id = \"f\"\npackage_id = \"p\"\n"
      "[[shared_resource]]\npath = \"s.bin\"\nid = \"k\"\n"
      "[[feature]]\nenabled = true\n";
  write_state(dir, text);
  ModRuntimeState s = state_in(dir);
  read_saying(dir, s, "17: enabled is not read: its block does not say whose it is (no id); the line is kept as written");
  const ModPackageSelection &p = s.selections.at("p");
  EXPECT_EQ(p.version, "1.0");
  ASSERT_EQ(p.features.count("f"), 1u);
  EXPECT_TRUE(p.features.at("f").is_explicit);
  EXPECT_FALSE(p.features.at("f").enabled);
  EXPECT_EQ(p.features.at("f").resource_paths.at("track"), "a.msu");
  EXPECT_EQ(s.shared_resource_paths.at("k"), "s.bin");
  // Nothing changed, nothing written; a switch edits the line where the player wrote it.
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(raw_text(dir.file("state.toml")), text);
  s.selections.at("p").features.at("f").enabled = true;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  std::string want = text;
  want.replace(want.find("enabled = false"), strlen("enabled = false"), "enabled = true");
  EXPECT_EQ(raw_text(dir.file("state.toml")), want);
}

// Backslashes: TOML's escapes apply; a double-quoted path with a backslash that starts no escape
// is the path as written, every backslash kept, with a line saying so; a path that would still
// hold a control character is refused with a line that says how to write it. A rewrite of the
// file never changes what a path means.
TEST(ModState, BackslashesInPathsMeanOneThing) {
  struct Case {
    const char *what;
    std::string value;  // as the player wrote it
    std::string path;   // what is read; empty when refused
    std::string said;   // a part of the line about it, or empty for none
  } cases[] = {
      {"a Windows path with single backslashes", "\"C:\\Users\\me\\roms\\track.msu\"",
       "C:\\Users\\me\\roms\\track.msu", "starts no escape, so the text is read as written, every backslash kept"},
      {"one that also holds \\n and \\t", "\"C:\\Users\\new\\track.msu\"", "C:\\Users\\new\\track.msu",
       "starts no escape"},
      {"a backslash last", "\"C:\\games\\\"", "C:\\games\\", "starts no escape"},
      {"a backslash last, then a comment", "\"C:\\games\\\" # 2nd disk", "C:\\games\\", "starts no escape"},
      {"doubled backslashes", "\"C:\\\\Users\\\\me\\\\track.msu\"", "C:\\Users\\me\\track.msu", ""},
      {"single quotes", "'C:\\new\\track.msu'", "C:\\new\\track.msu", ""},
      {"unicode escapes", "\"\\u00e9t\\U000000e9.msu\"", "\xC3\xA9t\xC3\xA9.msu", ""},
      {"only escapes TOML knows, one a line feed", "\"C:\\new\\track.msu\"", "",
       "would hold a line feed and is not used; write it in single quotes ('C:\\games\\track.msu') or double each "
       "backslash"},
      {"a tab", "\"roms\\tpack.msu\"", "", "would hold a tab and is not used"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string text = "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                             "[[resource]]\npackage_id = \"p\"\nfeature_id = \"f\"\nid = \"pack\"\npath = " +
                             c.value + "\n[[shared_resource]]\nid = \"k\"\npath = " + c.value + "\n";
    write_state(dir, text);
    ModRuntimeState s = state_in(dir);
    read_saying(dir, s, c.said.empty() ? "" : "9: ");
    const std::string package = "p";
    const std::string notice = mod_state_notice(s, &package);
    if (c.said.empty()) {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_EQ(notice.rfind("line 9: ", 0), 0u) << notice;
      EXPECT_NE(notice.find(c.said), std::string::npos) << notice;
    }
    EXPECT_EQ(s.selections.at("p").features.at("f").resource_paths.at("pack"), c.path);
    EXPECT_EQ(s.shared_resource_paths.count("k") ? s.shared_resource_paths.at("k") : "", c.path);
    // Another selection changes: the path's lines stay as written and mean what they meant.
    s.selections["p"].features["f"].enabled = false;
    std::string error;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    std::string expected = text;
    expected.replace(expected.find("enabled = true"), 14, "enabled = false");
    EXPECT_EQ(raw_text(dir.file("state.toml")), expected);
    // The path chosen again in the launcher is written in the program's form, which reads back
    // the same.
    if (!c.path.empty()) {
      s.selections["p"].features["f"].resource_paths["pack"] = c.path + "x";
      ASSERT_TRUE(mod_state_write(s, &error)) << error;
      ModRuntimeState back = state_in(dir);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(mod_state_read(back, &error)) << error;
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(back.selections.at("p").features.at("f").resource_paths.at("pack"), c.path + "x");
    }
  }
  // A path with a control character is not written: the reader would refuse it.
  TestDir dir;
  ModRuntimeState s = state_in(dir);
  s.selections["p"].features["f"].resource_paths["pack"] = "a\tb";
  std::string error;
  EXPECT_FALSE(mod_state_write(s, &error));
  EXPECT_EQ(error, "cannot write mod state " + dir.file("state.toml") +
                       ": the path chosen for resource pack of p, feature f holds a control character");
}

// Lines that choose twice, or choose what cannot play, each get a line that says which one won,
// what plays instead and why, in the log and beside the package in the launcher's list; the
// player's lines stay as they stood through a write.
TEST(ModState, EachDoubtfulLineIsNamed) {
  const std::string f = "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n";
  struct Case {
    const char *what;
    std::string text;
    std::string said;  // the line, "N: ..."
    bool plays_on;     // what feature f of p plays after the read
  } cases[] = {
      {"a key given twice", f + "enabled = true\nenabled = false\n",
       "5: enabled is given again (first at line 4); line 5 is the one read", false},
      {"a feature block given twice", f + "enabled = false\n" + f + "enabled = true\n",
       "5: a second [[feature]] block for p, feature f (the first at line 1); where both give a key, the later line is "
       "read",
       true},
      {"a package block given twice",
       "[[package]]\nid = \"p\"\nversion = \"1.0.0\"\n[[package]]\nid = \"p\"\n" + f + "enabled = true\n",
       "4: a second [[package]] block for p (the first at line 1)", true},
      {"format_version 2", "format_version = 2\n" + f + "enabled = false\n",
       "1: format_version = 2 is not this program's (1): what it knows in the file is read, and the line stays as "
       "written",
       false},
      {"a version that is not installed", "[[package]]\nid = \"p\"\nversion = \"0.9.0\"\n" + f + "enabled = false\n",
       "3: version 0.9.0 of p is not installed; 1.0.0 plays instead, the highest installed version", false},
      {"enabled = no", f + "enabled = no\n",
       "4: enabled = no is not true or false; feature f of p plays on, its default (write enabled = true or false)",
       true},
      {"enabled = 0", f + "enabled = 0\n", "4: enabled = 0 is not true or false; feature f of p plays on, its default",
       true},
      {"enabled = \"false\"", f + "enabled = \"false\"\n",
       "4: enabled = \"false\" is not true or false; feature f of p plays on, its default", true},
      {"Enabled = false", f + "Enabled = false\n",
       "4: Enabled is not read: keys are written in small letters (enabled); feature f of p plays on, its default",
       true},
      {"a later valid line", f + "enabled = no\nenabled = false\n",
       "4: enabled = no is not true or false; feature f of p plays off, as line 5 says", false},
      // The file's bytes reach the log and the list printable, whatever they are.
      {"bytes that are no UTF-8", f + "enabled = \xFF\xFE\n",
       "4: enabled = \\xFF\\xFE is not true or false; feature f of p plays on, its default", true},
  };
  Manifest m;
  m.id = "p";
  m.version = "1.0.0";
  m.features.resize(1);
  m.features[0].id = "f";
  m.features[0].default_enabled = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    write_state(dir, c.text);
    ModRuntimeState s = state_in(dir);
    s.catalog["p"]["1.0.0"] = m;
    // The log line's start (a long folder name cuts its end); the list below holds it whole.
    read_saying(dir, s, c.said.substr(0, 48));
    const std::string listed = mod_state_notice(s, &m.id);
    EXPECT_EQ(listed.rfind("line " + c.said.substr(0, c.said.find(':')) + ": ", 0), 0u) << listed;
    EXPECT_NE(listed.find(c.said.substr(c.said.find(':') + 2)), std::string::npos) << listed;
    ModFeatureSelection &sel = s.selections["p"].features["f"];
    if (!sel.is_explicit) sel.enabled = m.features[0].default_enabled;  // as the resolver does
    EXPECT_EQ(sel.enabled, c.plays_on);
    // A write with no change keeps every line; one that switches the feature edits only its
    // winning line, or the line with the value that is no boolean.
    std::string error;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), c.text);
    // A switch in the launcher edits one line; the first line (format_version = 2 in one case)
    // stays as it was.
    sel.enabled = !sel.enabled;
    sel.is_explicit = true;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    const std::string written = raw_text(dir.file("state.toml"));
    EXPECT_EQ(written.rfind(c.text.substr(0, c.text.find('\n') + 1), 0), 0u) << written;
    ModRuntimeState back = state_in(dir);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(mod_state_read(back, &error)) << error;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(back.selections["p"].features["f"].enabled, sel.enabled) << written;
  }
  // More than the list holds: the first ones are shown, the rest counted.
  TestDir dir;
  std::string many;
  for (int i = 0; i < 40; i++) many += "stray" + std::to_string(i) + " = 1\n";
  write_state(dir, many);
  ModRuntimeState s = state_in(dir);
  read_saying(dir, s, "1: not understood, kept as written: stray0 = 1");
  EXPECT_EQ(s.state_notices.size(), kModStateNoticeMax);
  EXPECT_EQ(mod_state_notice(s, nullptr), "line 1: not understood, kept as written: stray0 = 1 (and 39 more)");
}

// A text of ASCII as UTF-16 with its byte order mark, as Windows' Notepad saves "Unicode".
std::string utf16(const std::string &ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    out += little ? c : '\0';
    out += little ? '\0' : c;
  }
  return out;
}

void read_quietly(ModRuntimeState &s) {
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(mod_state_read(s, &error)) << error;
  testing::internal::GetCapturedStderr();
}

const std::string kFeatureF = "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n";

void switch_f_on(ModRuntimeState &s) {
  s.selections["p"].features["f"].enabled = true;
  s.selections["p"].features["f"].is_explicit = true;
}
void choose_values(ModRuntimeState &s) {
  s.selections["p"].features["f"].values["tint"] = "blue";
  s.selections["p"].features["f"].values["speed"] = "5";
}

// Every form TOML gives the file is read as TOML reads it: a multi-line string holds text, not
// lines; keys and headers may be quoted; option values may be dotted keys, an inline table or a
// values table with blanks in its header; the file may be empty or UTF-16. A start changes
// nothing in it, and a change edits the value where it stands, in the form beside it.
TEST(ModState, EveryTomlFormIsReadAndAChangeEditsItsValueWhereItStands) {
  struct Case {
    const char *what;
    std::string text;
    std::string read;                    // what the selections hold then
    void (*change)(ModRuntimeState &);
    std::string written;                 // the file after the change
    int encoding = 0;                    // 1 UTF-16 little-endian, 2 big-endian
  } cases[] = {
      {"a multi-line string holding lines",
       kFeatureF + "enabled = false\nnote = \"\"\"\nenabled = true\n[[feature]]\npackage_id = \"p\"\nid = \"g\"\n"
                   "enabled = true\n\"\"\"\n",
       "p \n f off explicit\n", switch_f_on,
       kFeatureF + "enabled = true\nnote = \"\"\"\nenabled = true\n[[feature]]\npackage_id = \"p\"\nid = \"g\"\n"
                   "enabled = true\n\"\"\"\n"},
      {"a multi-line literal string holding an old path",
       "[[resource]]\npackage_id = \"p\"\nfeature_id = \"f\"\nid = \"pack\"\npath = 'new.msu'\nhistory = '''\n"
       "path = \"old.msu\"\n'''\n",
       "p \n f off\n  pack:new.msu\n",
       [](ModRuntimeState &s) { s.selections["p"].features["f"].resource_paths["pack"] = "x.msu"; },
       "[[resource]]\npackage_id = \"p\"\nfeature_id = \"f\"\nid = \"pack\"\npath = 'x.msu'\nhistory = '''\n"
       "path = \"old.msu\"\n'''\n"},
      {"quoted keys and a quoted header", "[[\"feature\"]]\n\"package_id\" = \"p\"\n'id' = \"f\"\n\"enabled\" = false\n",
       "p \n f off explicit\n", switch_f_on,
       "[[\"feature\"]]\n\"package_id\" = \"p\"\n'id' = \"f\"\n\"enabled\" = true\n"},
      {"dotted option keys", kFeatureF + "values.tint = \"red\"\n", "p \n f off\n  tint=red\n", choose_values,
       kFeatureF + "values.tint = \"blue\"\nvalues.speed = \"5\"\n"},
      {"an inline table of option values", kFeatureF + "values = { tint = \"red\" } # mine\n",
       "p \n f off\n  tint=red\n", choose_values, kFeatureF + "values = { tint = \"blue\", speed = \"5\" } # mine\n"},
      {"an empty inline table", kFeatureF + "values = {}\n", "p \n f off\n", choose_values,
       kFeatureF + "values = { speed = \"5\", tint = \"blue\" }\n"},
      {"an inline table with a comma after its last key", kFeatureF + "values = { tint = \"red\", }\n",
       "p \n f off\n  tint=red\n", choose_values, kFeatureF + "values = { tint = \"blue\", speed = \"5\" }\n"},
      {"a values table with blanks in its header", kFeatureF + "[ feature . values ]\ntint = \"red\"\n",
       "p \n f off\n  tint=red\n", choose_values,
       kFeatureF + "[ feature . values ]\ntint = \"blue\"\nspeed = \"5\"\n"},
      {"an empty file", "", "", switch_f_on, kFeatureF + "enabled = true\n"},
      {"UTF-16, little-endian", kFeatureF + "enabled = false\r\n", "p \n f off explicit\n", switch_f_on,
       kFeatureF + "enabled = true\r\n", 1},
      {"UTF-16, big-endian", kFeatureF + "enabled = false\n", "p \n f off explicit\n", switch_f_on,
       kFeatureF + "enabled = true\n", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = [&](const std::string &text) { return c.encoding ? utf16(text, c.encoding == 1) : text; };
    TestDir dir;
    write_state(dir, stored(c.text));
    ModRuntimeState s = state_in(dir);
    read_quietly(s);
    EXPECT_EQ(selections_text(s), c.read);
    std::string error;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), stored(c.text));
    c.change(s);
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), stored(c.written));
    ModRuntimeState back = state_in(dir);
    read_quietly(back);
    c.change(back);
    EXPECT_EQ(selections_text(back), selections_text(s));
  }
}

// A line the reader cannot take may already choose what the player chooses now (the owner of
// what never closes, of choices in a form it does not read, of an id it cannot read, is not
// known): no line is added that could say otherwise, the write is refused with the line that
// stands in the way, and the file stays as it is. A value the file does give is still edited
// where it stands.
TEST(ModState, FormsNotReadAreNeverAnsweredByAnAddedLine) {
  const std::string f_off = kFeatureF + "enabled = false\n";
  struct Case {
    const char *what;
    std::string text;
    size_t line;      // the line that stands in the way
    const char *what_not_saved;
  } cases[] = {
      {"a string that never closes",
       f_off + "note = '''\n[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = false\n", 5, "the choice"},
      {"choices in a form not read", "feature = [{ package_id = \"p\", id = \"g\", enabled = false }]\n" + f_off, 1,
       "the choice"},
      {"an id that is not read", "[[feature]]\npackage_id = \"p\"\nid = 'g\nenabled = false\n" + f_off, 3, "the choice"},
      {"a header TOML cannot read", "[ [feature] ]\npackage_id = \"p\"\nid = \"g\"\nenabled = false\n" + f_off, 1,
       "the choice"},
      {"a block in another letter case", "[[Feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = false\n" + f_off, 1,
       "the choice"},
      {"a line of the block TOML cannot read", "[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled false\n" + f_off, 4,
       "the switch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    write_state(dir, c.text);
    ModRuntimeState s = state_in(dir);
    read_quietly(s);
    s.selections["p"].features["g"].enabled = true;
    s.selections["p"].features["g"].is_explicit = true;
    std::string error;
    EXPECT_FALSE(mod_state_write(s, &error));
    EXPECT_EQ(error.rfind("cannot write mod state " + dir.file("state.toml") + ": " + c.what_not_saved +
                              " of feature g of p is not saved: line " + std::to_string(c.line) +
                              " is written in a form this program does not read (",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find("mend or remove line " + std::to_string(c.line) + ", then choose again"), std::string::npos)
        << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), c.text);
    // The switch of f stands in the file: it is edited there.
    s.selections["p"].features.erase("g");
    switch_f_on(s);
    ASSERT_TRUE(mod_state_write(s, &error)) << error;
    std::string expected = c.text;
    expected.replace(expected.find(f_off) + kFeatureF.size(), 15, "enabled = true");
    EXPECT_EQ(raw_text(dir.file("state.toml")), expected);
  }
}

// A line of a feature's values table that TOML cannot read can only be a value of that feature:
// its values get no added line, while the rest of the file takes what is chosen.
TEST(ModState, AnUnreadLineOfAValuesTableHoldsBackOnlyItsFeaturesValues) {
  TestDir dir;
  const std::string g = "[[feature]]\npackage_id = \"p\"\nid = \"g\"\nenabled = false\n\n[feature.values]\n";
  const std::string text = kFeatureF + "enabled = false\n" + g + "tint \"blue\"\n";
  write_state(dir, text);
  ModRuntimeState s = state_in(dir);
  read_quietly(s);
  s.selections["p"].features["g"].values["tint"] = "red";
  std::string error;
  EXPECT_FALSE(mod_state_write(s, &error));
  EXPECT_EQ(error.rfind("cannot write mod state " + dir.file("state.toml") +
                            ": the option values of feature g of p is not saved: line 11 is written in a form this "
                            "program does not read (a line of its block that TOML cannot read)",
                        0),
            0u)
      << error;
  EXPECT_EQ(raw_text(dir.file("state.toml")), text);
  // A switch of another feature, and one of a feature the file does not name, are written.
  s.selections["p"].features["g"].values.clear();
  switch_f_on(s);
  s.selections["p"].features["h"].enabled = true;
  s.selections["p"].features["h"].is_explicit = true;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(raw_text(dir.file("state.toml")), kFeatureF + "enabled = true\n" + g +
                                                  "tint \"blue\"\n\n[[feature]]\npackage_id = \"p\"\nid = \"h\"\n"
                                                  "enabled = true\n");
}

void switch_on(ModRuntimeState &s, const char *package, const char *feature) {
  s.selections[package].features[feature].enabled = true;
  s.selections[package].features[feature].is_explicit = true;
}

// A key given twice in one block, a byte TOML takes in no line, a byte order mark pasted before a
// header, UTF-16 stored without its mark and an inline table read only in part: each is named at
// its line, saying what is read and what is not, and a change made in the launcher is either
// saved where the next start plays it (read back before it is said to be) or refused with the
// line that stands in the way, the file left as it was.
TEST(ModState, AKeyTwiceOrAByteTomlRefusesIsNamedAndAChangeIsSavedOnlyWhereItPlays) {
  const std::string f = kFeatureF;
  struct Case {
    const char *what;
    std::string text;
    std::string said;  // the first notice: its line, then its start
    std::string read;  // the selections then
    void (*change)(ModRuntimeState &);
    std::string saved;    // the file after the change, or
    size_t refused_at;    // the line that refuses it
  } cases[] = {
      {"an id given twice", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nid = \"g\"\nenabled = false\n",
       "4: id is given again in its block (first at line 3, f): the lines above line 4 choose for f, the lines from "
       "it on for g, and no line is added to the block while both stand",
       "p \n f off\n g off explicit\n", [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, "", 4},
      {"an id given twice, the later one's switch", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nid = \"g\"\nenabled = false\n",
       "4: id is given again in its block", "p \n f off\n g off explicit\n",
       [](ModRuntimeState &s) { switch_on(s, "p", "g"); },
       "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nid = \"g\"\nenabled = true\n", 0},
      {"a package_id given twice", "[[feature]]\npackage_id = \"p\"\npackage_id = \"q\"\nid = \"f\"\nenabled = false\n",
       "3: package_id is given again in its block (first at line 2, p): the lines above line 3 choose for p, the lines "
       "from it on for q",
       "p \nq \n f off explicit\n", [](ModRuntimeState &s) { switch_on(s, "q", "f"); },
       "[[feature]]\npackage_id = \"p\"\npackage_id = \"q\"\nid = \"f\"\nenabled = true\n", 0},
      {"a package block's id given twice", "[[package]]\nid = \"p\"\nversion = \"1.0\"\nid = \"q\"\n",
       "4: id is given again in its block (first at line 2, p)", "p 1.0 chosen\nq \n",
       [](ModRuntimeState &s) {
         s.selections["q"].version = "2.0";
         s.selections["q"].version_chosen = true;
       },
       "", 4},
      {"an id given twice with one value", f + "id = \"f\"\nenabled = false\n",
       "4: id is given again in its block (first at line 3), with the same value", "p \n f off explicit\n",
       [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, f + "id = \"f\"\nenabled = true\n", 0},
      {"a form feed after =", f + "enabled =\fno way\n",
       "4: not understood, kept as written: enabled =\\u000Cno way; it holds a form feed (byte 0x0C), which TOML does "
       "not allow in a line",
       "p \n f off\n", [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, "", 4},
      {"a vertical tab before false", f + "enabled =\vfalse\n",
       "4: not understood, kept as written: enabled =\\u000Bfalse; it holds a vertical tab (byte 0x0B)", "p \n f off\n",
       [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, "", 4},
      {"a NUL after false", f + std::string("enabled = false\0\n", 17),
       "4: not understood, kept as written: enabled = false\\u0000; it holds a NUL byte (byte 0x00)", "p \n f off\n",
       [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, "", 4},
      {"a control character in a comment", f + "enabled = false\n# note\f\n",
       "5: the comment # note\\u000C is kept as written, but it holds a form feed (byte 0x0C), which TOML does not "
       "allow in a line (remove that byte)",
       "p \n f off explicit\n", [](ModRuntimeState &s) { switch_on(s, "p", "f"); },
       f + "enabled = true\n# note\f\n", 0},
      {"a byte order mark before a mid-file header",
       f + "enabled = false\n\n[feature.values]\ntint = \"red\"\n\xEF\xBB\xBF[[feature]]\npackage_id = \"p\"\nid = "
           "\"g\"\nenabled = true\n",
       "8: \xEF\xBB\xBF[[feature]] is a header TOML cannot read (it starts with a byte order mark (U+FEFF, which "
       "editors do not show)",
       "p \n f off explicit\n  tint=red\n", [](ModRuntimeState &s) { switch_on(s, "p", "g"); }, "", 8},
      {"a byte order mark before a mid-file header, the switch above it",
       f + "enabled = false\n\xEF\xBB\xBF[[feature]]\npackage_id = \"p\"\nid = \"g\"\n", "5: \xEF\xBB\xBF[[feature]]",
       "p \n f off explicit\n", [](ModRuntimeState &s) { switch_on(s, "p", "f"); },
       f + "enabled = true\n\xEF\xBB\xBF[[feature]]\npackage_id = \"p\"\nid = \"g\"\n", 0},
      {"UTF-16 without its mark", utf16(f + "enabled = true\n", true).substr(2),
       "1: the file looks like UTF-16 stored without its byte order mark, which this program does not read, so none "
       "of its lines are read: save it again as UTF-8",
       "", [](ModRuntimeState &s) { switch_on(s, "p", "f"); }, "", 1},
      {"an inline table read in part", f + "values = { tint = \"blue\", mine = { a = 1 } }\n",
       "4: the part mine = { a = 1 } of values = { tint = \"blue\", mine = { a = 1 } } is not understood (an option's "
       "value is a text in quotes), the rest of the line is read",
       "p \n f off\n  tint=blue\n",
       [](ModRuntimeState &s) {
         s.selections["p"].features["f"].values["tint"] = "red";
         s.selections["p"].features["f"].values["mine"] = "x";
       },
       f + "values = { tint = \"red\", mine = \"x\" }\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    write_state(dir, c.text);
    ModRuntimeState s = state_in(dir);
    read_saying(dir, s, c.said.substr(0, 24));
    const std::string listed = mod_state_notice(s, nullptr);
    EXPECT_EQ(listed.rfind("line " + c.said.substr(0, c.said.find(':')) + ": " + c.said.substr(c.said.find(':') + 2), 0),
              0u)
        << listed;
    EXPECT_EQ(selections_text(s), c.read);
    std::string error;
    ASSERT_TRUE(mod_state_write(s, &error)) << error;  // nothing changed: nothing written
    EXPECT_EQ(raw_text(dir.file("state.toml")), c.text);
    c.change(s);
    const bool saved = mod_state_write(s, &error);
    if (c.refused_at) {
      EXPECT_FALSE(saved);
      const std::string line = std::to_string(c.refused_at);
      EXPECT_NE(error.find(" is not saved: "), std::string::npos) << error;
      EXPECT_NE(error.find("mend or remove line " + line + ", then choose again"), std::string::npos) << error;
      EXPECT_EQ(raw_text(dir.file("state.toml")), c.text);
      continue;
    }
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(raw_text(dir.file("state.toml")), c.saved);
    ModRuntimeState back = state_in(dir);
    read_quietly(back);
    c.change(back);
    EXPECT_EQ(selections_text(back), selections_text(s));
  }
}

// What a write would put in the file is read back first: a choice that would not read back as
// chosen (here one of no package, which no line can name) is refused, never said to be saved.
TEST(ModState, AChangeIsReadBackBeforeItIsSaidToBeSaved) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a file that was read" : "a file written whole");
    TestDir dir;
    if (held) write_state(dir, "format_version = 1\n");
    ModRuntimeState s = state_in(dir);
    read_quietly(s);
    s.selections[""].version = "1.0";
    s.selections[""].version_chosen = true;
    const std::string line = "5";  // the version of a block with no id
    std::string error;
    EXPECT_FALSE(mod_state_write(s, &error));
    EXPECT_EQ(error, "cannot write mod state " + dir.file("state.toml") +
                         ": the version chosen for  is not saved: read back, the file as it would be written plays "
                         "something else for it (line " + line + "); mend or remove line " + line + ", then choose again");
    EXPECT_EQ(plat_file_exists(dir.file("state.toml").c_str()), held);
  }
}

bool read_only(const std::string &path) {
  namespace fs = std::filesystem;
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// A state.toml marked read-only is the player's "do not change": a change is refused with the
// file and the way out, and the file keeps its bytes and its mark; once the mark is cleared, the
// change is written.
TEST(ModState, AReadOnlyFileIsLeftAsItIs) {
  TestDir dir;
  const std::string path = dir.file("state.toml");
  const std::string text = kFeatureF + "enabled = false\n";
  write_state(dir, text);
  ASSERT_TRUE(test_set_read_only(path, true));
  ModRuntimeState s = state_in(dir);
  read_quietly(s);
  std::string error;
  ASSERT_TRUE(mod_state_write(s, &error)) << error;  // nothing changed, nothing to write
  switch_f_on(s);
  EXPECT_FALSE(mod_state_write(s, &error));
  EXPECT_EQ(error, "cannot write mod state " + path +
                       ": it is marked read-only, so the choice is not saved (clear the file's read-only mark to let "
                       "the program save the mods you choose)");
  EXPECT_EQ(raw_text(path), text);
  EXPECT_TRUE(read_only(path));
  ASSERT_TRUE(test_set_read_only(path, false));
  ASSERT_TRUE(mod_state_write(s, &error)) << error;
  EXPECT_EQ(raw_text(path), kFeatureF + "enabled = true\n");
}

constexpr size_t kShapeBytes = 256u << 10;

// The shapes that cost a reader time, memory or stack by their depth or by what they leave open,
// each the same size as a plain file of key lines: each is read or named at its line, on a stack
// of 1 MiB (a Windows main thread's), in a time that is a small multiple of the plain file's,
// measured in the same run (the best of three of each, so a busy machine slows both alike).
TEST(ModStateDeathTest, EveryShapeIsReadOrNamedInTimeLinearInItsSize) {
  InheritedTestDir dir("DROVANE_TEST_STATE_SHAPES");
  const std::vector<TomlShape> &shapes = toml_shapes();
  for (size_t i = 0; i < shapes.size(); i++) {
    const std::string folder = dir.file("shape" + std::to_string(i));
    if (plat_file_exists((folder + "/state.toml").c_str())) continue;
    ASSERT_TRUE(plat_make_directories(folder.c_str()));
    const std::string text = shapes[i].make(kShapeBytes);
    ASSERT_TRUE(test_write_file(folder + "/state.toml", text.data(), text.size()));
  }
  struct Run {
    const std::vector<TomlShape> *shapes;
    const InheritedTestDir *dir;
    bool all = true;
  } run{&shapes, &dir};
  EXPECT_EXIT(
      {
        // Only a hang ends it: every shape takes a moment.
        test_arm_deadline(600);
        const bool started = test_run_on_stack(
            1u << 20,
            [](void *ctx) {
              Run &r = *static_cast<Run *>(ctx);
              double plain = 0;
              for (size_t i = 0; i < r.shapes->size(); i++) {
                const TomlShape &shape = (*r.shapes)[i];
                ModRuntimeState s;
                s.mods_dir = r.dir->file("shape" + std::to_string(i));
                double best = 1e9;
                bool read = true;
                for (int k = 0; k < 3; k++) {
                  testing::internal::CaptureStderr();
                  const auto began = std::chrono::steady_clock::now();
                  std::string error;
                  read = mod_state_read(s, &error) && read;
                  best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
                  testing::internal::GetCapturedStderr();
                }
                if (i == 0) plain = best;
                const std::string notice = mod_state_notice(s, nullptr);
                const std::string expected = shape.said;
                const std::string line = "line " + expected.substr(0, expected.find(':')) + ":";
                const bool said = notice.rfind(line, 0) == 0 &&
                                  notice.find(expected.substr(expected.find(':') + 2)) != std::string::npos;
                // A read that costs more per byte than the plain file by a factor that grows with the
                // size (a line scanned again from each later line, a path copied at each level) is
                // far beyond this.
                const bool in_time = best <= 25 * plain;
                fprintf(stderr, "%s: %s; %.1f ms (plain %.1f ms); %s\n", shape.what,
                        read && said && in_time ? "ok" : "WRONG", best * 1e3, plain * 1e3, notice.c_str());
                r.all = r.all && read && said && in_time;
              }
            },
            &run);
        exit(started && run.all ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
