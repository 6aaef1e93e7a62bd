// The input script's reader and button lists, without a machine: what each kind of line makes
// or says, the scripts that fail as a whole, and the button names with their player prefixes.
// The scripts running against a game are in test_frame_loop.cpp and test_host_main.cpp.
#include <gtest/gtest.h>

#include <string>

#include "host/script.h"
#include "host_test_util.h"

namespace {

class Script : public HostTest {
 protected:
  void TearDown() override {
    script_reset_for_tests();
    HostTest::TearDown();
  }
  // Loads `text` as a script file and returns what the reader printed, the folder as "D".
  std::string load(const std::string &text) {
    const std::string path = dir.file("s.txt");
    host_write_text(path, text);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(script_load_file(path.c_str()));
    return host_replace_all(testing::internal::GetCapturedStderr(), dir.path, "D");
  }
};

TEST_F(Script, ButtonNamesAndLists) {
  const struct {
    const char *text;
    u32 bits;
    const char *said;
  } kCases[] = {
      {"b", 1u << 0, ""},
      {"y", 1u << 1, ""},
      {"select", 1u << 2, ""},
      {"start", 1u << 3, ""},
      {"up", 1u << 4, ""},
      {"down", 1u << 5, ""},
      {"left", 1u << 6, ""},
      {"right", 1u << 7, ""},
      {"a", 1u << 8, ""},
      {"x", 1u << 9, ""},
      {"l", 1u << 10, ""},
      {"r", 1u << 11, ""},
      {"p2:start", 1u << 15, ""},
      {"p1:a,p2:a", 1u << 8 | 1u << 20, ""},
      {"a+b|up", 1u << 8 | 1u << 0 | 1u << 4, ""},
      {"p2:r+l", 1u << 23 | 1u << 10, ""},  // the prefix belongs to its own name only
      {"a+", 1u << 8, ""},                  // a separator at the very end
      {"a++b", 0, "script: bad button list 'a++b'\n"},
      {"+a", 0, "script: bad button list '+a'\n"},
      {"a+abcdefghijklmnopqrstuvwxyzabcdef", 0, "script: bad button list 'a+abcdefghijklmnopqrstuvwxyzabcdef'\n"},
      {"A", 0, "script: unknown button 'A'\n"},
      {"a+Start", 1u << 8, "script: unknown button 'Start'\n"},
      {"p3:a", 0, "script: unknown button 'p3:a'\n"},
      {"p2:", 0, "script: unknown button 'p2:'\n"},
  };
  for (const auto &c : kCases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(script_parse_buttons(c.text), c.bits) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.text;
  }
}

// Each line alone: how many entries it makes and what the reader says about it. Any line the
// reader has to speak about fails the script, whatever its command, naming the line.
TEST_F(Script, LinesMakeEntriesOrSayWhyNot) {
  const struct {
    const char *line;
    int entries;
    const char *said;  // after the "loaded" line, if any
  } kCases[] = {
      {"press a+b 3", 1, ""},
      {"press p2:start", 1, ""},
      {"wait 10", 0, ""},  // a wait makes no entry of its own
      {"   # a comment only", 0, ""},
      {"reset  # with a comment", 1, ""},
      {"quit", 1, ""},
      {"loadstate 17", 1, ""},
      {"loadstate", 1, ""},
      {"turbo on", 1, ""},
      {"turbo off", 1, ""},
      {"renderer toggle", 1, ""},
      {"poke 100 0a0B", 1, ""},
      {"poke 1FFFF 01", 1, ""},
      {"pokefor 100 01 0", 1, ""},
      {"forcepoke 0x1F000 00ff", 1, ""},
      {"until 100 == 5", 1, ""},
      {"until 1FFFF != FF 10", 1, ""},
      {"until16 1FFFE == FFFF", 1, ""},
      {"dump shot_1", 1, ""},
      {"PRESS a", 0, "script: unknown command 'PRESS'\n"},
      {"wiat 10", 0, "script: unknown command 'wiat'\n"},
      {"poke 7E0100 05", 0, "script: bad poke line: poke 7E0100 05\n"},  // a bus address, not work RAM
      {"poke 100 123", 0, "script: bad poke line: poke 100 123\n"},
      {"poke 100 1g", 0, "script: bad poke line: poke 100 1g\n"},
      {"poke 100", 0, "script: bad poke line: poke 100\n"},
      {"poke 1FFFF 0102", 0, "script: bad poke line: poke 1FFFF 0102\n"},
      {"pokefor 100 01", 0, "script: bad pokefor line: pokefor 100 01\n"},
      {"forcepoke 20000 01", 0, "script: bad forcepoke line: forcepoke 20000 01\n"},
      {"until 100 5", 0, "script: bad until line: until 100 5\n"},
      {"until 100 = 5", 0, "script: bad until line: until 100 = 5\n"},
      {"until 100 == 100", 0, "script: bad until line: until 100 == 100\n"},  // no byte holds it
      {"until 100 == 5 soon", 0, "script: bad until line: until 100 == 5 soon\n"},
      {"until16 1FFFF == 5", 0, "script: bad until16 line: until16 1FFFF == 5\n"},
      {"dump", 0, "script: bad dump line: dump\n"},
      {"dump ../escape", 0, "script: bad dump line: dump ../escape\n"},
      {"dump sub/name", 0, "script: bad dump line: dump sub/name\n"},
      {"dump C:name", 0, "script: bad dump line: dump C:name\n"},
      {"press", 0, "script: bad press line: press\n"},
      {"press a 2x", 0, "script: bad press line: press a 2x\n"},
      {"wait soon", 0, "script: bad wait line: wait soon\n"},
      {"loadstate one", 0, "script: bad loadstate line: loadstate one\n"},
      {"press a+Start", 0, "script: unknown button 'Start'\nscript: bad press line: press a+Start\n"},
      {"press p3:a 2", 0, "script: unknown button 'p3:a'\nscript: bad press line: press p3:a 2\n"},
  };
  for (const auto &c : kCases) {
    const std::string said = load(std::string(c.line) + "\n");
    const std::string loaded = c.entries ? "script: loaded " + std::to_string(c.entries) + " entries from 'D/s.txt'\n" : "";
    EXPECT_EQ(said, c.said + loaded) << c.line;
    const bool bad = *c.said != 0;
    EXPECT_EQ(script_stopped(), bad) << c.line;
    EXPECT_EQ(script_timed_out(), bad) << c.line;
    if (bad) {
      EXPECT_EQ(std::string(script_end_reason()).rfind("script failed to load: line 1: ", 0), 0u) << c.line;
    }
  }
  EXPECT_EQ(load("press a\nwiat 10\n"), "script: unknown command 'wiat'\nscript: loaded 1 entries from 'D/s.txt'\n");
  EXPECT_STREQ(script_end_reason(), "script failed to load: line 2: unknown command 'wiat'");
  EXPECT_EQ(load("until 100 = 5\n"), "script: bad until line: until 100 = 5\n");
  EXPECT_STREQ(script_end_reason(), "script failed to load: line 1: bad until line");
  // A line longer than the reader takes is not read in pieces: it fails the script.
  EXPECT_EQ(load("poke 100 " + std::string(250, '0') + "\nquit\n"),
            "script: line 1 is longer than 255 characters\nscript: loaded 1 entries from 'D/s.txt'\n");
  EXPECT_STREQ(script_end_reason(), "script failed to load: line 1: longer than 255 characters");
}

// A malformed turbo or renderer line fails the whole script: it still loads the rest, but the
// run ends at its first step, with the failing line as the reason and the timeout's exit code.
TEST_F(Script, AMalformedTurboOrRendererLineFailsTheScript) {
  EXPECT_EQ(load("press a 5\nturbo fast\nquit\n"),
            "script: expected 'turbo on' or 'turbo off': turbo fast\nscript: loaded 2 entries from 'D/s.txt'\n");
  EXPECT_TRUE(script_stopped());
  EXPECT_TRUE(script_timed_out());
  EXPECT_STREQ(script_end_reason(), "script failed to load: line 2: expected 'turbo on' or 'turbo off'");
  EXPECT_EQ(script_run_frame(), 0u) << "the press never acts";

  EXPECT_EQ(load("renderer new\n"), "script: expected 'renderer toggle': renderer new\n");
  EXPECT_TRUE(script_stopped());
  EXPECT_STREQ(script_end_reason(), "script failed to load: line 1: expected 'renderer toggle'");

  // Loading another script starts afresh.
  load("quit\n");
  EXPECT_FALSE(script_stopped());
  testing::internal::CaptureStderr();
  script_run_frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script f=0 quit\n");
  EXPECT_TRUE(script_stopped());
  EXPECT_FALSE(script_timed_out());
  EXPECT_STREQ(script_end_reason(), "script quit");
}

// The run was asked for with the script: one that does not open fails like one that does not
// load, with the reason in the exit line.
TEST_F(Script, AScriptThatDoesNotOpenFailsTheRun) {
  const std::string folder = dir.file("folder.txt");
  ASSERT_TRUE(plat_make_directory(folder.c_str()));
  const struct {
    std::string path;
    const char *said_before;
    const char *why;
  } kCases[] = {
      {dir.file("missing.txt"), "", "not found"},
      {folder, "[host] D/folder.txt: is a folder\n", "is a folder"},
  };
  for (const auto &c : kCases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(script_load_file(c.path.c_str()));
    EXPECT_EQ(host_replace_all(testing::internal::GetCapturedStderr(), dir.path, "D"),
              std::string(c.said_before) + "script: cannot open '" + host_replace_all(c.path, dir.path, "D") + "'\n");
    EXPECT_EQ(script_run_frame(), 0u);
    EXPECT_TRUE(script_stopped());
    EXPECT_TRUE(script_timed_out());
    EXPECT_EQ(std::string(script_end_reason()), "script failed to load: cannot open '" + c.path + "' (" + c.why + ")");
  }
}

}  // namespace
