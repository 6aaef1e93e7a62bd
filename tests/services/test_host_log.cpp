/*
 * Drives the host log, its breadcrumb ring and the JSON sections of the crash report, checking
 * captured stderr on one side and the report text on the other. A section writer goes through
 * members_text(), which wraps its output in an object in a temporary file, and members() parses
 * that text, so a malformed fragment fails there before any value is compared. The log, the report
 * identity, the SDL info and the DROVANE_CRASH_TEST switch outlive a single test, so the fixture
 * puts them back. A stderr capture has to be ended with GetCapturedStderr() before the next one
 * begins, because gtest allows one at a time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "services/crash_report.h"
#include "services/host_log.h"
#include "services/text.h"
#include "support/test_files.h"
#include "support/test_json.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The reset in SetUp gives a test an empty ring, no fatal message, the default identity and a
// clock at zero; expectations such as "+0.000s" and events[0] rest on that. TearDown also takes
// away the fake SDL drivers and the drill switch, which would otherwise change what later tests
// see.
struct HostLogTest : testing::Test {
  void SetUp() override { host_log_reset_for_tests(); }
  void TearDown() override {
    host_log_reset_for_tests();
    crash_report_set_sdl_info(nullptr);
    // An empty value counts as off, as CrashDrillCountsMainLoopPasses checks. The switch reset
    // comes after the change so that the next reading sees the new value.
    plat_setenv("DROVANE_CRASH_TEST", "");
    env_switches_reset_for_tests();
  }
};

// Writes report members into an object of their own and parses it.
std::string members_text(void (*writer)(FILE *)) {
  TestDir dir;
  std::string path = dir.file("members.json");
  FILE *f = fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  fputs("{\n", f);
  writer(f);
  // The writers end their members with a comma, which JSON does not allow before a closing brace.
  // This last member makes the object valid, and it is why "end" shows up in the key lists below.
  fputs("  \"end\": 0\n}\n", f);
  // Closing flushes the buffered text, so it has to happen before the file is read back.
  fclose(f);
  return test_read_text(path);
}

// On a parse error the failure message holds both the parser's error and the whole text, so a
// broken writer can be diagnosed from the test output.
JsonValue members(void (*writer)(FILE *)) {
  std::string text = members_text(writer);
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
  return v;
}

TEST_F(HostLogTest, LinesCarryTheirTimeAndFeedTheRing) {
  CaptureStderr();
  host_log("first %d", 1);
  host_log("ends in a newline\n");
  std::string err = test_without_cr(GetCapturedStderr());
  // rfind with position 0 matches only at the start of the string. The first line after a reset
  // reads exactly zero, while the second one depends on real elapsed time and is therefore matched
  // by a pattern.
  EXPECT_EQ(err.rfind("[host +0.000s] first 1\n", 0), 0u) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n\[host \+\d+\.\d{3}s\] ends in a newline\n$)"))) << err;

  JsonValue v = members(crash_write_breadcrumbs);
  const JsonValue &crumbs = v["breadcrumbs"];
  EXPECT_EQ(crumbs["write_idx"].as_u64(), 2u);
  ASSERT_EQ(crumbs["events"].items.size(), 2u);
  EXPECT_EQ(crumbs["events"][0]["msg"].text, "first 1");
  EXPECT_EQ(crumbs["events"][0]["t_ms"].as_u64(), 0u);
  // The breadcrumb keeps the message as it was given, with its own newline or without one; the
  // newline stderr adds to "first 1" is not part of it.
  EXPECT_EQ(crumbs["events"][1]["msg"].text, "ends in a newline\n");
  EXPECT_EQ(v.find("fatal"), nullptr);
}

TEST_F(HostLogTest, RingWrapsAndKeepsTheLast160InOrder) {
  CaptureStderr();
  for (int i = 1; i <= 200; ++i) host_log("line %d", i);
  GetCapturedStderr();
  JsonValue v = members(crash_write_breadcrumbs);
  const JsonValue &crumbs = v["breadcrumbs"];
  // write_idx counts all lines logged since the reset and does not wrap with the ring, so it reads
  // 200 while 160 events are left.
  EXPECT_EQ(crumbs["write_idx"].as_u64(), 200u);
  const auto &events = crumbs["events"].items;
  ASSERT_EQ(events.size(), 160u);
  u64 last_t = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["msg"].text, "line " + std::to_string(41 + i));
    // Equal times are fine, since many lines can fall within the same millisecond.
    EXPECT_GE(events[i]["t_ms"].as_u64(), last_t);
    last_t = events[i]["t_ms"].as_u64();
  }
}

// A text logged whole is kept whole in the report too: in one breadcrumb when it fits, else in
// as many as it takes, each piece ending on a whole character.
TEST_F(HostLogTest, ATextLoggedWholeIsWholeInTheReport) {
  std::string long_text;
  // Stops at 500 bytes. A breadcrumb holds 191: the first label takes 11 and leaves 180, the
  // continued label takes 23 and leaves 168. Two pieces carry at most 348 bytes and three at most
  // 516, hence the 3 in the table. The two-byte characters give the splitter something it must not
  // cut.
  for (int i = 0; long_text.size() < 500; ++i) long_text += "word" + std::to_string(i) + " \xc3\xa9 ";
  const struct {
    const char *name;
    std::string text;
    size_t lines;
  } kCases[] = {{"short", "Slot 1 load failed: the file is damaged", 1}, {"empty", "", 1}, {"long", long_text, 3}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so the ring is emptied here for each case; otherwise the
    // event count would include earlier cases.
    host_log_reset_for_tests();
    CaptureStderr();
    host_log_whole("on screen", c.text.c_str());
    GetCapturedStderr();
    const JsonValue v = members(crash_write_breadcrumbs);
    const std::vector<JsonValue> &events = v["breadcrumbs"]["events"].items;
    ASSERT_EQ(events.size(), c.lines);
    std::string kept;
    for (size_t i = 0; i < events.size(); ++i) {
      const std::string &msg = events[i]["msg"].text;
      const std::string label = i ? "on screen (continued): " : "on screen: ";
      ASSERT_EQ(msg.rfind(label, 0), 0u) << msg;
      EXPECT_LT(msg.size(), size_t(kBreadcrumbText));
      // Joining the pieces without their labels shows that nothing is lost or repeated where the
      // text was split.
      kept += msg.substr(label.size());
    }
    EXPECT_EQ(kept, c.text);
  }
}

// The log line on stderr is whole; the report's breadcrumb keeps its first 191 bytes.
TEST_F(HostLogTest, LongMessagesAreWholeInTheLogAndCutAt191InTheReport) {
  std::string longer(300, 'x');
  // Changing letters make a piece taken from the wrong offset differ from the expected one, which
  // a run of one letter would hide.
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char('a' + i % 26);
  CaptureStderr();
  host_log("%s", longer.c_str());
  std::string err = test_without_cr(GetCapturedStderr());
  EXPECT_EQ(err, "[host +0.000s] " + longer + "\n");
  JsonValue v = members(crash_write_breadcrumbs);
  EXPECT_EQ(v["breadcrumbs"]["events"][0]["msg"].text, longer.substr(0, 191));

  // The cut never splits a character: one that would end past 191 bytes is left out whole.
  const struct {
    // The tail's first character starts after this many bytes. With 190 a two-byte character would
    // end at 192, so it is dropped and 190 bytes stay; with 189 it ends at exactly 191 and is
    // kept. The three-byte and four-byte cases also end at 192.
    size_t lead;
    const char *tail;
    size_t kept;
  } cuts[] = {{190, "\xc3\xa9zz", 190}, {189, "\xe2\x82\xac", 189}, {188, "\xf0\x9f\x8e\xaezz", 188},
              {189, "\xc3\xa9zz", 191}};
  for (const auto &c : cuts) {
    host_log_reset_for_tests();
    std::string text = std::string(c.lead, 'a') + c.tail;
    CaptureStderr();
    host_log("%s", text.c_str());
    err = test_without_cr(GetCapturedStderr());
    EXPECT_EQ(err, "[host +0.000s] " + text + "\n") << c.lead;
    v = members(crash_write_breadcrumbs);
    EXPECT_EQ(v["breadcrumbs"]["events"][0]["msg"].text, text.substr(0, c.kept)) << c.lead;
  }

  // Past what a log line holds, the line ends on a whole character too.
  host_log_reset_for_tests();
  // This text is kHostLogLine bytes long. The expected line loses the two-byte character whole
  // rather than ending on its first byte.
  const std::string huge = std::string(kHostLogLine - 2, 'a') + "\xc3\xa9";
  CaptureStderr();
  host_log("%s", huge.c_str());
  err = test_without_cr(GetCapturedStderr());
  EXPECT_EQ(err, "[host +0.000s] " + huge.substr(0, kHostLogLine - 2) + "\n");
}

TEST_F(HostLogTest, BytesThatAreNotUtf8KeepTheReportReadable) {
  CaptureStderr();
  host_log("save \xff\xfe.srm");
  host_fatal("bad \xc3 name");
  GetCapturedStderr();
  host_report("Ta\x80lvoren", "1.0");
  JsonValue v = members(crash_write_breadcrumbs);  // the strict reader refuses stray bytes
  // A stray byte becomes the code point of the same value, which the parser hands back as UTF-8:
  // 0xff turns into U+00FF, stored as c3 bf, and 0xfe into U+00FE, stored as c3 be.
  EXPECT_EQ(v["breadcrumbs"]["events"][0]["msg"].text, "save \xc3\xbf\xc3\xbe.srm");
  EXPECT_EQ(v["fatal"].text, "bad \xc3\x83 name");
  EXPECT_EQ(members(crash_write_build)["build"]["game"].text, "Ta\xc2\x80lvoren");
}

TEST_F(HostLogTest, FatalMessageIsRecordedAndEscaped) {
  EXPECT_FALSE(host_fatal_recorded());
  CaptureStderr();
  host_fatal("bad \"quote\"\nnext line");
  std::string err = test_without_cr(GetCapturedStderr());
  EXPECT_TRUE(host_fatal_recorded());
  // On stderr the message stays raw, with its quotes and line break; escaping happens only in the
  // report, checked next against the unparsed text.
  EXPECT_EQ(err, "[host +0.000s] FATAL: bad \"quote\"\nnext line\n");
  std::string text = members_text(crash_write_breadcrumbs);
  EXPECT_NE(text.find("  \"fatal\": \"bad \\\"quote\\\"\\nnext line\",\n"), std::string::npos) << text;
  JsonValue v = members(crash_write_breadcrumbs);
  EXPECT_EQ(v["fatal"].text, "bad \"quote\"\nnext line");
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"breadcrumbs", "fatal", "end"}));

  CaptureStderr();
  // A null message is recorded as "(null)", and the later fatal message takes the place of the
  // earlier one.
  host_fatal(nullptr);
  GetCapturedStderr();
  EXPECT_EQ(members(crash_write_breadcrumbs)["fatal"].text, "(null)");
}

TEST_F(HostLogTest, ReportIdentity) {
  EXPECT_STREQ(host_report_game(), "unknown");
  EXPECT_STREQ(host_report_version(), "dev");
  CaptureStderr();
  host_report("Talvoren", nullptr);
  // A null argument leaves that half of the identity as it was, so the second call logs the
  // earlier game name with the new version.
  host_report(nullptr, "1.0.0");
  std::string err = test_without_cr(GetCapturedStderr());
  EXPECT_NE(err.find("] host_report: Talvoren dev\n"), std::string::npos);
  EXPECT_NE(err.find("] host_report: Talvoren 1.0.0\n"), std::string::npos);
  host_report(std::string(100, 'g').c_str(), nullptr);
  EXPECT_EQ(strlen(host_report_game()), 63u);
  // Names are cut at 63 bytes. Here 62 letters and a two-byte character make 64, so the character
  // goes and 62 bytes remain.
  host_report((std::string(62, 'g') + "\xc3\xa9").c_str(), nullptr);  // no half character
  EXPECT_EQ(std::string(host_report_game()), std::string(62, 'g'));
}

TEST_F(HostLogTest, ThreadsLogTogether) {
  CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) host_log("thread %d line %d", t, i);
    });
  for (auto &t : threads) t.join();
  GetCapturedStderr();
  JsonValue v = members(crash_write_breadcrumbs);
  // 4 threads with 300 lines each must give exactly 1200; a lower number would mean that two
  // threads claimed the same slot. The full match below then shows that no surviving message mixes
  // text from two lines.
  EXPECT_EQ(v["breadcrumbs"]["write_idx"].as_u64(), 1200u);
  for (const JsonValue &e : v["breadcrumbs"]["events"].items)
    EXPECT_TRUE(std::regex_match(e["msg"].text, std::regex(R"(thread [0-3] line \d+)"))) << e["msg"].text;
}

// Feeds text_json_escape() valid and broken UTF-8, control bytes and buffers that are too small.
// The expected strings are C++ literals holding JSON escapes, so a doubled backslash here is a
// single one in the output.
TEST(JsonEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"back\\slash \"quoted\"", "back\\\\slash \\\"quoted\\\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"\x7f\xc3\xa9", "\x7f\xc3\xa9"},
      {"\xe2\x82\xac \xf0\x9f\x8e\xae", "\xe2\x82\xac \xf0\x9f\x8e\xae"},  // whole characters stay
      // Bytes a strict reader refuses become code points of their value.
      {"cut \xc3", "cut \\u00c3"},
      {"\x80\xbf", "\\u0080\\u00bf"},
      {"\xc0\xaf", "\\u00c0\\u00af"},                  // overlong
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},       // a surrogate
      {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // beyond U+10FFFF
      {"\xe2\x82", "\\u00e2\\u0082"},
      {"", ""},
  };
  char buf[128];
  for (const Case &c : cases) {
    text_json_escape(c.in.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.out) << c.in;
  }
  text_json_escape(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // A full buffer stops before a character that might not fit, never inside an escape.
  char small[10];
  text_json_escape("\x01\x01\x01", small, sizeof small);
  EXPECT_STREQ(small, "\\u0001");
  // Before each character there must be room for the longest escape, six bytes, plus the
  // terminator. In 10 bytes, three written leave 7 and "d" still goes in; four written leave 6, so
  // the text stops at "abcd" although more plain letters would fit.
  text_json_escape("abcdefghijkl", small, sizeof small);
  EXPECT_STREQ(small, "abcd");
}

int fake_version() { return 3004010; }
// The quote in the driver name checks that driver text is escaped on its way into the report.
const char *fake_video() { return "x\"11"; }
const char *no_driver() { return nullptr; }

TEST_F(HostLogTest, HostSectionsParseInOrder) {
  CaptureStderr();
  host_report("Tal\"voren", "dev\\1");
  GetCapturedStderr();
  JsonValue v = members(crash_report_write_host_sections);
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"build", "os", "sdl", "modules", "breadcrumbs", "end"}));
  EXPECT_EQ(v["build"]["game"].text, "Tal\"voren");
  EXPECT_EQ(v["build"]["version"].text, "dev\\1");
  EXPECT_EQ(v["build"]["pe_timestamp"].kind, JsonValue::Number);
  const JsonValue &os = v["os"];
#ifdef _WIN32
  EXPECT_EQ(os["platform"].text, "windows");
#else
  EXPECT_EQ(os["platform"].text, "linux");
#endif
  EXPECT_TRUE(std::regex_match(os["version"].text, std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_GE(os["cpus"].as_u64(), 1u);
  EXPECT_GT(os["ram_total_mb"].as_u64(), 0u);
  EXPECT_EQ(os["arch"].kind, JsonValue::Number);
  // With no SDL info set, the section is still written, with zero versions and "(none)" as
  // drivers, so the report keeps the same members.
  EXPECT_EQ(v["sdl"]["compiled"].text, "0.0.0");
  EXPECT_EQ(v["sdl"]["linked"].text, "0.0.0");
  EXPECT_EQ(v["sdl"]["video_driver"].text, "(none)");
  EXPECT_EQ(v["sdl"]["audio_driver"].text, "(none)");
  const auto &mods = v["modules"].items;
  ASSERT_FALSE(mods.empty());
  bool found_self = false;
  for (const JsonValue &m : mods) {
    EXPECT_GT(m["base"].as_u64(), 0u);
    // One loaded module's path has to contain this name, so renaming the test program can make the
    // check fail.
    if (m["path"].text.find("test_services") != std::string::npos) found_self = true;
  }
  EXPECT_TRUE(found_self);

  CrashSdlInfo sdl{3002010, fake_version, fake_video, no_driver};
  crash_report_set_sdl_info(&sdl);
  JsonValue with_sdl = members(crash_write_sdl);
  // The version number packs major * 1000000 + minor * 1000 + patch: 3002010 reads 3.2.10 and
  // 3004010 reads 3.4.10.
  EXPECT_EQ(with_sdl["sdl"]["compiled"].text, "3.2.10");
  EXPECT_EQ(with_sdl["sdl"]["linked"].text, "3.4.10");
  EXPECT_EQ(with_sdl["sdl"]["video_driver"].text, "x\"11");
  EXPECT_EQ(with_sdl["sdl"]["audio_driver"].text, "(none)");

  EXPECT_EQ(members_text(crash_write_disabled_sections),
            "{\n  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n  \"wram_probes\": {\"disabled\":true},\n"
            "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n  \"end\": 0\n}\n");
  // The comparison above fixes the exact text; this call adds the check, made inside members(),
  // that the text is also valid JSON.
  members(crash_write_disabled_sections);
}

TEST_F(HostLogTest, PreserveCopiesByteForByte) {
  TestDir dir;
  // The copy is written relative to the working directory, so the test moves into its temporary
  // one first.
  CwdScope cwd(dir.path);
  std::vector<u8> bytes(10000);
  // A multiplier of 37 runs through all 256 byte values in each block of 256, line endings and
  // zeros included, so a copy made in text mode would show. Adding i >> 8 makes neighbouring
  // blocks differ, so a repeated or swapped block would show too.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 37 + (i >> 8));
  ASSERT_TRUE(test_write_file("report.json", bytes.data(), bytes.size()));
  const char *copy = crash_report_preserve("report.json");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(std::regex_match(copy, std::regex(R"(\./crash_report_\d{8}_\d{6}\.json)"))) << copy;
  EXPECT_EQ(test_read_file(copy), bytes);
  EXPECT_EQ(crash_report_preserve("missing.json"), nullptr);
  EXPECT_EQ(crash_report_preserve(nullptr), nullptr);
}

TEST_F(HostLogTest, MinidumpOnlyWhereTheSystemWritesThem) {
  TestDir dir;
  CwdScope cwd(dir.path);
  CaptureStderr();
  const char *dump = write_minidump(nullptr);
  std::string err = GetCapturedStderr();
#ifdef _WIN32
  ASSERT_NE(dump, nullptr);
  EXPECT_TRUE(std::regex_match(dump, std::regex(R"(\./crash_minidump_\d{8}_\d{6}\.dmp)"))) << dump;
  std::vector<u8> bytes = test_read_file(dump);
  ASSERT_GE(bytes.size(), 4u);
  // Minidump files begin with these four signature bytes.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MDMP");
  EXPECT_NE(err.find(std::string("minidump written: ") + dump), std::string::npos);
#else
  EXPECT_EQ(dump, nullptr);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
#endif
}

std::vector<std::string> g_fatal_calls;
// Returns to its caller, unlike the ending without a handler that CrashDrillDeath expects, so the
// test can go on ticking after the drill has fired.
void record_fatal(const char *message) { g_fatal_calls.push_back(message); }

TEST_F(HostLogTest, CrashDrillCountsMainLoopPasses) {
  for (int i = 0; i < 300; ++i) crash_test_tick();  // unset: nothing at all
  plat_setenv("DROVANE_CRASH_TEST", "");
  env_switches_reset_for_tests();
  for (int i = 0; i < 300; ++i) crash_test_tick();
  g_fatal_calls.clear();
  host_log_set_fatal_error(record_fatal);
  plat_setenv("DROVANE_CRASH_TEST", "die");
  env_switches_reset_for_tests();
  CaptureStderr();
  // The drill fires on the 120th pass, and the 600 passes made while the switch was off do not
  // count towards it. After 119 passes nothing has happened; the 120th and 121st each report once,
  // which gives the two equal entries below.
  for (int i = 0; i < 119; ++i) crash_test_tick();
  EXPECT_TRUE(g_fatal_calls.empty());
  crash_test_tick();
  crash_test_tick();
  std::string err = test_without_cr(GetCapturedStderr());
  EXPECT_EQ(g_fatal_calls, (std::vector<std::string>{"DROVANE_CRASH_TEST=die drill", "DROVANE_CRASH_TEST=die drill"}));
  EXPECT_NE(err.find("] DROVANE_CRASH_TEST firing (mode=die)\n"), std::string::npos);
}

TEST(CrashDrillDeath, DieWithoutTheHostEndsWithCodeOne) {
  // In this style gtest starts the test program afresh for the child instead of only forking. The
  // variable is set inside the tested statement, so it changes the child alone and the parent has
  // nothing to restore.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plat_setenv("DROVANE_CRASH_TEST", "die");
        env_switches_reset_for_tests();
        host_log_reset_for_tests();
        for (int i = 0; i < 120; ++i) crash_test_tick();
      },
      testing::ExitedWithCode(1), "Error: DROVANE_CRASH_TEST=die drill");
}

}  // namespace
