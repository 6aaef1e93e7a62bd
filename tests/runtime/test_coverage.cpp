// The coverage capture: where its switch comes from, the identity and paths of a capture run,
// the journal and checkpoint documents, the tables' collisions and overflows, archiving and a
// failed checkpoint, and a machine that runs the same with the capture on and off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/base/digest.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/process.h"
#include "runtime/base/state_stream.h"
#include "runtime/coverage.h"
#include "snes/state_image.h"
#include "support/bridge_machine.h"
#include "support/test_files.h"
#include "support/test_json.h"

namespace {

// The variables that set_vars and start clear before setting their own, so that neither the
// developer's shell nor an earlier case can decide a result. A new variable that affects the
// capture belongs here too.
const char *const kVars[] = {"DROVANE_TIER2_CAPTURE", "DROVANE_TIER2",        "DROVANE_TIER2_JOURNAL",
                             "DROVANE_TIER2_MANIFEST", "DROVANE_COVERAGE_DIR", "DROVANE_TIER2_VERBOSE"};

// Clears first, then sets, and resets the cached switches and the capture state last, so that
// nothing read under the old environment survives.
void set_vars(std::initializer_list<std::pair<const char *, std::string>> vars) {
  for (const char *v : kVars) plat_setenv(v, nullptr);
  for (const auto &[name, value] : vars) plat_setenv(name, value.c_str());
  env_switches_reset_for_tests();
  coverage_reset_for_tests();
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a". A journal row cut off
// before its newline therefore shows up as a missing line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

// A parse error fails the test but does not stop it, since a function that returns a value cannot
// use ASSERT; the message carries the whole text.
JsonValue parse(const std::string &text) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(text, &v, &error)) << error << "\n" << text;
  return v;
}

// 64 hex digits, the length of a SHA-256 in hex. start() sets it unless a test asks for the
// executable itself to be hashed.
constexpr const char *kFakeBuildDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Coverage : public testing::Test {
 protected:
  void SetUp() override { set_vars({}); }
  // The frame counter is a global that the journal test changes, so it goes back to 0 along with
  // the environment.
  void TearDown() override {
    set_vars({});
    g_frame_counter = 0;
  }
  // Capture on from the command line, files under the scratch directory, one capture run.
  void start(std::initializer_list<std::pair<const char *, std::string>> vars = {}, bool hash_executable = false) {
    std::vector<std::pair<const char *, std::string>> all(vars);
    // Appended last, so the scratch directory wins even if the caller passes the same variable.
    all.push_back({"DROVANE_COVERAGE_DIR", dir.path});
    // Repeats the steps of set_vars, because that takes an initializer_list and the list here is
    // built at run time.
    for (const char *v : kVars) plat_setenv(v, nullptr);
    for (const auto &[name, value] : all) plat_setenv(name, value.c_str());
    env_switches_reset_for_tests();
    coverage_reset_for_tests();
    coverage_set_build_digest_for_tests(hash_executable ? "" : kFakeBuildDigest);
    testing::internal::CaptureStderr();
    // The arguments are diagnostics off, no opinion from the config (-1) and on from the launch
    // (1). The launch value outranks the others, so capture is on whatever variables a test
    // passes.
    coverage_configure(0, -1, 1);
    // The quote inside the first argument is deliberate: the identity test checks what becomes of
    // it in the manifest.
    coverage_begin_capture("ab\"cd", "main", "prog", "LoROM");
    // Called for its effect. The title first arrives here and the "enabled" line contains a path
    // built from it, so the call has to sit inside the stderr capture.
    coverage_manifest_path("Big Game!");
    messages = testing::internal::GetCapturedStderr();
  }
  // Returns the text read back from the disk, so the tests judge the file that was really written.
  std::string checkpoint() {
    coverage_write_checkpoint("Big Game!");
    return test_read_text(coverage_manifest_path("Big Game!"));
  }
  TestDir dir;
  std::string messages;
};

TEST_F(Coverage, SwitchSourcesInPrecedenceOrder) {
  // For config and launch, -1 means not given, 0 off and 1 on. An empty message means that nothing
  // at all may be printed.
  struct Case {
    std::vector<std::pair<const char *, std::string>> vars;
    bool title_default, mod;
    int config, launch;
    bool on;
    const char *source;
    const char *message;
  };
  // The rows pin this order, strongest first: launch, the capture variables, the journal variable,
  // config, mod, title default. DROVANE_TIER2_CAPTURE beats DROVANE_TIER2, so "0" with "1" is off.
  // A word that is not a boolean, such as "enabled", decides nothing and the next source is asked.
  // A journal value of "0" does not switch off either: it leaves the source at "default".
  const Case cases[] = {
      {{}, false, false, -1, -1, false, "default", ""},
      {{}, true, false, -1, -1, true, "default", ""},
      {{}, false, true, -1, -1, true, "mod", ""},
      {{}, true, true, 0, -1, false, "config", ""},
      {{{"DROVANE_TIER2_CAPTURE", "Yes"}}, false, false, 0, -1, true, "environment", ""},
      {{{"DROVANE_TIER2_CAPTURE", "OFF"}}, true, false, 1, -1, false, "environment", ""},
      {{{"DROVANE_TIER2_CAPTURE", "enabled"}}, false, false, -1, -1, false, "default",
       "[coverage] invalid boolean 'enabled'; override ignored\n"},
      {{{"DROVANE_TIER2_CAPTURE", "disabled"}}, true, false, -1, -1, true, "default", ""},
      {{{"DROVANE_TIER2", "on"}}, false, false, -1, -1, true, "environment", ""},
      {{{"DROVANE_TIER2_CAPTURE", "0"}, {"DROVANE_TIER2", "1"}}, true, false, -1, -1, false, "environment", ""},
      {{{"DROVANE_TIER2_JOURNAL", "j.jsonl"}}, false, false, 0, -1, true, "journal environment", ""},
      {{{"DROVANE_TIER2_JOURNAL", "1"}}, false, false, -1, -1, true, "journal environment", ""},
      {{{"DROVANE_TIER2_JOURNAL", "0"}}, false, false, -1, -1, false, "default", ""},
      {{{"DROVANE_TIER2_CAPTURE", "no"}, {"DROVANE_TIER2_JOURNAL", "j.jsonl"}}, false, false, -1, -1, false,
       "environment", ""},
      {{{"DROVANE_TIER2_CAPTURE", "on"}, {"DROVANE_TIER2_JOURNAL", "j"}}, true, true, 1, 0, false, "launch", ""},
      {{}, false, false, 0, 1, true, "launch", ""},
  };
  for (const Case &c : cases) {
    // Each case starts from a full reset, since the title default, the mod flag and the launch
    // value would otherwise carry over from the case before.
    set_vars({});
    for (const auto &[name, value] : c.vars) plat_setenv(name, value.c_str());
    env_switches_reset_for_tests();
    // Capturing starts before the setters because each of them may already print the message.
    testing::internal::CaptureStderr();
    coverage_set_default_enabled(c.title_default);
    coverage_set_mod_enabled(c.mod);
    coverage_configure(1, c.config, c.launch);
    const std::string err = testing::internal::GetCapturedStderr();
    // Several cases share a source, so the first variable's value is added to tell them apart in a
    // failure.
    const std::string where = std::string("case with source ") + c.source + (c.vars.empty() ? "" : " " + c.vars[0].second);
    EXPECT_EQ(coverage_is_enabled(), c.on) << where;
    EXPECT_STREQ(coverage_enable_source(), c.source) << where;
    // Every setter resolves again, so a message repeats; its text is what matters.
    if (*c.message) EXPECT_NE(err.find(c.message), std::string::npos) << where << err;
    else EXPECT_EQ(err, "") << where;
  }
  // Every case passed 1 as the first argument of coverage_configure, and this is where it shows.
  EXPECT_TRUE(coverage_show_diagnostics());
}

TEST_F(Coverage, CapturePathsAndIdentity) {
  start({}, true);
  // The space and the exclamation mark in "Big Game!" each become an underscore.
  const std::string folder = dir.path + "/Big_Game_";
  EXPECT_TRUE(plat_is_directory(folder.c_str()));
  const std::string id = coverage_capture_id();
  char prefix[64];
  // For process 1234 this looks for "_p1234_s", so processes running at the same time write under
  // different names. What follows the "_s" is not checked.
  snprintf(prefix, sizeof prefix, "_p%ld_s", plat_process_id());
  // Two underscores at the end: one replaces the exclamation mark, the other separates the title
  // from the rest.
  EXPECT_EQ(id.rfind("Big_Game__", 0), 0u) << id;
  EXPECT_NE(id.find(prefix), std::string::npos) << id;
  const std::string manifest = folder + "/" + id + ".json";
  EXPECT_EQ(coverage_manifest_path("Big Game!"), manifest);
  EXPECT_EQ(coverage_journal_path(), folder + "/" + id + ".jsonl");
  // Compares the whole captured text, so a second or repeated line fails too.
  EXPECT_EQ(messages, "[coverage] enabled (launch); export: " + manifest + "\n");

  // The build digest is the SHA-256 of this very executable.
  char exe[1024];
  ASSERT_TRUE(plat_executable_path(exe, sizeof exe));
  const std::vector<u8> bytes = test_read_file(exe);
  u8 digest[32];
  // 32 bytes make 64 hex digits, plus one char for the terminator.
  char hex[65];
  sha256_buffer(bytes.data(), bytes.size(), digest);
  digest_to_hex(digest, 32, hex);
  EXPECT_STREQ(coverage_build_digest(), hex);

  const JsonValue doc = parse(checkpoint());
  EXPECT_EQ(doc["schema"].text, "drovane tier2 coverage v2");
  EXPECT_EQ(doc["capture_id"].text, id);
  EXPECT_EQ(doc["rom_title"].text, "Big Game!");
  const JsonValue &ident = doc["identity"];
  // Compared as an ordered list: adding, dropping or moving a field fails here.
  EXPECT_EQ(ident.keys(), (std::vector<std::string>{"rom_sha256", "module_id", "program_digest", "build_digest",
                                                     "generation_digest", "mapper"}));
  // The quote passed to coverage_begin_capture is replaced by an underscore, not escaped.
  EXPECT_EQ(ident["rom_sha256"].text, "ab_cd");
  EXPECT_EQ(ident["build_digest"].text, hex);
  EXPECT_EQ(ident["mapper"].text, "LoROM");
}

TEST_F(Coverage, JournalBooleanWordSwitchesOnWithoutNamingAFile) {
  // None of these words may be taken for a file name. Even "0" leaves the capture on here, because
  // the launch value decides.
  for (const char *word : {"1", "on", "0"}) {
    start({{"DROVANE_TIER2_JOURNAL", word}});
    const std::string journal = coverage_journal_path();
    // Cuts the six characters of ".jsonl" off the journal path to get the length of its stem, then
    // requires the manifest to share that stem: x.json goes with x.jsonl.
    EXPECT_EQ(journal, std::string(coverage_manifest_path("Big Game!")).substr(0, journal.size() - 6) + ".jsonl")
        << word;
  }
  // Any value that is not a boolean word is used as the path, unchanged.
  start({{"DROVANE_TIER2_JOURNAL", dir.file("named.jsonl")}});
  EXPECT_EQ(coverage_journal_path(), dir.file("named.jsonl"));
}

TEST_F(Coverage, OffCaptureRecordsNothing) {
  set_vars({});
  coverage_begin_capture("00", "main", "", "LoROM");
  coverage_add_cost_sample(0x8000, 3, 0, 2);
  // A call that records nothing returns -1. Beginning a capture run does not switch the capture
  // on, so every entry point has to check for itself.
  EXPECT_EQ(coverage_record_fallback(0x8000, 0x7E2000, 3, kCoverageCallGap, 0), -1);
  coverage_report_bridge_fallback(0x8000, 0x7E2000, 3, kCoverageCallGap);
  EXPECT_EQ(coverage_counters().distinct_sites, 0u);
  EXPECT_EQ(coverage_counters().ram_routine_count, 0u);
}

TEST_F(Coverage, JournalLinesAndCheckpointParse) {
  start();
  // A checkpoint with nothing recorded must still be a complete document, with empty arrays in
  // place of missing keys. The second checkpoint below then has to replace this file.
  const std::string empty = checkpoint();
  const JsonValue first = parse(empty);
  EXPECT_EQ(first["discoveries"].items.size(), 0u);
  EXPECT_NE(empty.find("\"discoveries\":[],\"ram_routines_overflow\":0,\"ram_routines\":[],"), std::string::npos);
  EXPECT_TRUE(first["checkpoint_complete"].boolean);

  // Fills the 512 bytes behind address 0x7E2000 with a known pattern, which comes back below as
  // the routine's bytes.
  for (int i = 0; i < 512; i++) g_ram[0x2000 + i] = u8(i * 7);
  g_frame_counter = 3;
  // The same site, target and mode are reported in frames 3 and 5. They fold into one discovery
  // with two hits, and the frames become first_frame and last_frame.
  coverage_report_bridge_fallback(0x008123, 0x7E2000, 3, kCoverageCallGap);
  g_frame_counter = 5;
  coverage_report_bridge_fallback(0x008123, 0x7E2000, 3, kCoverageCallGap);
  // The mode argument 4 reads back as M0X0 with emulation 1, while the 3 above reads back as M1X1:
  // the widths are in the low two bits and emulation is in the next.
  coverage_report_bridge_fallback(0x008200, 0x009000, 4, kCoverageGotoGap);
  // The two samples at 0x008000 share a key and merge into one row; the third gets a row of its
  // own.
  coverage_add_cost_sample(0x008000, 3, 0, 2);
  coverage_add_cost_sample(0x008000, 3, 0, 3);
  coverage_add_cost_sample(0x008001, 1, 1, 6);
  const std::string text = checkpoint();
  const JsonValue doc = parse(text);

  const std::vector<std::string> journal = lines_of(test_read_text(coverage_journal_path()));
  // The journal gets a line when a discovery is first seen, not on every hit. That is why its row
  // says one hit where the checkpoint says two.
  ASSERT_EQ(journal.size(), 2u);
  const JsonValue line = parse(journal[0]);
  EXPECT_EQ(line["schema"].text, "drovane tier2 discovery v2");
  EXPECT_EQ(line["row"]["target_pc24"].text, "0x7E2000");
  EXPECT_EQ(line["row"]["site_kind"].text, "call_gap");
  EXPECT_EQ(line["row"]["observed_hits"].as_u64(), 1u);
  EXPECT_EQ(parse(journal[1])["row"]["entry_mx"].text, "M0X0");
  EXPECT_EQ(parse(journal[1])["row"]["emulation"].as_u64(), 1u);

  const JsonValue &sites = doc["discoveries"];
  ASSERT_EQ(sites.items.size(), 2u);
  EXPECT_EQ(sites[0].keys(),
            (std::vector<std::string>{"site_pc24", "target_pc24", "entry_mx", "emulation", "site_kind",
                                      "fallback_reason", "observed_hits", "completed_hits", "yielded_hits",
                                      "pending_hits", "bail_hits", "sequence", "first_frame", "last_frame"}));
  EXPECT_EQ(sites[0]["site_pc24"].text, "0x008123");
  EXPECT_EQ(sites[0]["entry_mx"].text, "M1X1");
  EXPECT_EQ(sites[0]["fallback_reason"].text, "exact_entry_unavailable");
  EXPECT_EQ(sites[0]["observed_hits"].as_u64(), 2u);
  EXPECT_EQ(sites[0]["first_frame"].as_u64(), 3u);
  EXPECT_EQ(sites[0]["last_frame"].as_u64(), 5u);
  // Sequence numbers are handed out one after another, and the document's own number is the next
  // one free.
  EXPECT_EQ(sites[1]["sequence"].as_u64(), sites[0]["sequence"].as_u64() + 1);
  EXPECT_EQ(doc["sequence"].as_u64(), sites[1]["sequence"].as_u64() + 1);
  EXPECT_EQ(doc["distinct_sites"].as_u64(), 2u);

  const JsonValue &routines = doc["ram_routines"];
  ASSERT_EQ(routines.items.size(), 1u);  // the bank $00 target has none
  EXPECT_EQ(routines[0]["entry_pc24"].text, "0x7E2000");
  EXPECT_EQ(routines[0]["likely_len"].as_u64(), 512u);
  EXPECT_FALSE(routines[0]["terminated"].boolean);
  EXPECT_EQ(routines[0]["hits"].as_u64(), 2u);
  EXPECT_EQ(routines[0]["first_caller"].text, "0x008123");
  // Two hex digits for each of the 512 bytes.
  EXPECT_EQ(routines[0]["bytes"].text.size(), 1024u);
  EXPECT_EQ(routines[0]["bytes"].text.substr(0, 6), "00070E");

  const JsonValue &costs = doc["costs"];
  ASSERT_EQ(costs.items.size(), 2u);
  // Totals are compared so that the order of the rows does not matter: three samples, and 2 + 3 +
  // 6 = 11 cycles.
  u64 instructions = 0, cycles = 0;
  for (const JsonValue &c : costs.items) {
    EXPECT_EQ(c["processor"].text, "snes_cpu");
    instructions += c["interpreted_instructions"].as_u64();
    cycles += c["guest_cycles"].as_u64();
  }
  EXPECT_EQ(instructions, 3u);
  EXPECT_EQ(cycles, 11u);
  // The flag must be the last thing in the file, so a manifest cut short cannot carry it. The 28
  // characters include the closing brace and the newline.
  EXPECT_EQ(text.substr(text.size() - 28), "\"checkpoint_complete\":true}\n");
}

TEST_F(Coverage, CollisionsAndOverflowsAreCounted) {
  start();
  // Addresses 2^17 apart share the first probed slot: 32 fit in the run, the 33rd is dropped.
  for (u32 k = 0; k < 33; k++) coverage_add_cost_sample(0x008000 + k * 131072, 3, 0, 1);
  coverage_add_cost_sample(0x008000, 3, 0, 1);  // a stored key still counts
  EXPECT_EQ(coverage_counters().dropped_cost_samples, 1u);
  // Only the target changes, yet each report is a new site, so the target is part of the key. The
  // routine table holds 64 and counts the 65th as overflow, while the site table still takes it.
  for (u32 k = 0; k < 65; k++) coverage_report_bridge_fallback(0x8000, 0x7E1000 + k * 4, 3, kCoverageCallGap);
  EXPECT_EQ(coverage_counters().ram_routine_count, 64u);
  EXPECT_EQ(coverage_counters().ram_routine_overflow, 1u);
  EXPECT_EQ(coverage_counters().distinct_sites, 65u);
  const JsonValue doc = parse(checkpoint());
  EXPECT_EQ(doc["dropped_cost_samples"].as_u64(), 1u);
  EXPECT_EQ(doc["ram_routines_overflow"].as_u64(), 1u);
  EXPECT_EQ(doc["costs"].items.size(), 32u);
}

TEST_F(Coverage, ChangedRoutineBytesMarkItNondeterministic) {
  start();
  auto hits = [](u32 entry, int n) {
    for (int i = 0; i < n; i++) coverage_record_ram_routine(entry, 0x8000, 0);
  };
  hits(0x7E3000, 10);
  // The sixth byte of the routine at 0x7E3000. So early in the count, the very next hit must
  // notice the change.
  g_ram[0x3005] ^= 0xFF;
  hits(0x7E3000, 1);
  EXPECT_TRUE(coverage_ram_routine(0)->nondeterministic);

  // Entry 0x7F0000 is offset 0x10000 in g_ram. After 70 hits the bytes are no longer compared
  // every time, so the change goes unseen through hits 71 to 256 and is found by the 257th.
  hits(0x7F0000, 70);
  g_ram[0x10000] ^= 0xFF;
  hits(0x7F0000, 186);  // the 256th hit is the last report before the count reaches 256
  EXPECT_FALSE(coverage_ram_routine(1)->nondeterministic);
  hits(0x7F0000, 1);
  EXPECT_TRUE(coverage_ram_routine(1)->nondeterministic);
}

TEST_F(Coverage, FailedCheckpointKeepsThePreviousManifest) {
  start();
  coverage_report_bridge_fallback(0x008123, 0x009000, 3, kCoverageCallGap);
  const std::string manifest = coverage_manifest_path("Big Game!");
  const std::string before = checkpoint();
  // A second discovery makes the next checkpoint differ from the first; without it the comparison
  // with before would pass even if the file had been rewritten.
  coverage_report_bridge_fallback(0x008124, 0x009000, 3, kCoverageCallGap);

  // A checkpoint whose data cannot be synced to the device is not moved over the previous one.
  plat_fail_syncs_for_tests(true);
  testing::internal::CaptureStderr();
  coverage_write_checkpoint("Big Game!");
  // Switched back at once, because the setting is global and would make later writes fail too.
  plat_fail_syncs_for_tests(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[coverage] checkpoint failed; previous export retained: " + manifest + ": the device failed\n");
  EXPECT_EQ(test_read_text(manifest), before);
  // The new text is written beside the manifest first, and a failure must not leave that file
  // behind.
  EXPECT_FALSE(plat_file_exists((manifest + ".tmp").c_str()));

  // A folder where the manifest goes: it stays, and the line says so.
  const std::string blocked = dir.file("blocked.json");
  ASSERT_TRUE(plat_make_directory(blocked.c_str()));
  testing::internal::CaptureStderr();
  coverage_write_checkpoint_file(blocked.c_str(), "Big Game!");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[coverage] cannot write checkpoint: " + blocked + ": is a folder\n");
  EXPECT_TRUE(plat_is_directory(blocked.c_str()));
}

TEST_F(Coverage, SecondMachineStartArchivesAFixedManifest) {
  const std::string fixed = dir.file("fixed.json");
  start({{"DROVANE_TIER2_MANIFEST", fixed}});
  EXPECT_EQ(coverage_manifest_path("Big Game!"), fixed);
  // With a fixed manifest the journal takes its name from the manifest's stem.
  EXPECT_EQ(coverage_journal_path(), dir.file("fixed.jsonl"));
  const std::string first = checkpoint();
  testing::internal::CaptureStderr();
  // Ending one run and beginning another stands for a second machine start in the same process.
  coverage_end_capture();
  coverage_begin_capture("ab", "main", "prog", "LoROM");
  coverage_manifest_path("unknown");
  testing::internal::GetCapturedStderr();
  // The id is read after the second begin, so the archive's name carries the id that is current
  // then.
  const std::string archived = fixed + "." + coverage_capture_id() + ".previous.json";
  EXPECT_TRUE(plat_file_exists(archived.c_str())) << archived;
  // The old checkpoint has moved away, so the new run's first checkpoint cannot overwrite it.
  EXPECT_FALSE(plat_file_exists(fixed.c_str()));
  EXPECT_EQ(parse(test_read_text(archived))["schema"].text, "drovane tier2 coverage v2");
}

// The archive goes through the one writer: on a device whose syncs fail nothing is archived, the
// checkpoint keeps its name and the next run writes under a name of its own.
TEST_F(Coverage, AnArchiveThatCannotReachTheDiskKeepsTheCheckpoint) {
  const std::string fixed = dir.file("fixed.json");
  start({{"DROVANE_TIER2_MANIFEST", fixed}});
  // Only puts a file under the fixed name, so that the next run has something to archive.
  checkpoint();
  testing::internal::CaptureStderr();
  coverage_end_capture();
  const std::string before = test_read_text(fixed);
  // The failure covers just coverage_begin_capture, which is where the archive is attempted.
  plat_fail_syncs_for_tests(true);
  coverage_begin_capture("ab", "main", "prog", "LoROM");
  plat_fail_syncs_for_tests(false);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[coverage] could not archive prior checkpoint: " + fixed), std::string::npos) << said;
  EXPECT_EQ(test_read_text(fixed), before);
  EXPECT_NE(coverage_manifest_path("Big Game!"), fixed);
  // Looks through the whole directory, since a partial archive could have been left under an id
  // the test does not know.
  std::vector<std::string> names;
  plat_list_directory(
      dir.path.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
      &names);
  for (const std::string &n : names) EXPECT_EQ(n.find(".previous.json"), std::string::npos) << n;
}

TEST_F(Coverage, TurningCaptureOffWritesACheckpointFirst) {
  start();
  // The callback is a lambda without captures, so it can only report through a static. The
  // assignment below clears it again if the test is repeated in one process.
  static bool s_seen_on;
  s_seen_on = false;
  coverage_set_flush_callback([] {
    // The callback has to run while the capture still counts as on.
    s_seen_on = coverage_is_enabled();
    coverage_write_checkpoint("Big Game!");
  });
  coverage_report_bridge_fallback(0x008123, 0x009000, 3, kCoverageCallGap);
  // Launch value 0 switches the capture off, and the flush callback must run within this call.
  coverage_configure(0, -1, 0);
  EXPECT_TRUE(s_seen_on);
  EXPECT_FALSE(coverage_is_enabled());
  EXPECT_EQ(parse(test_read_text(coverage_manifest_path("Big Game!")))["distinct_sites"].as_u64(), 1u);
}

// The machine image after some frames of a test ROM, with the capture as set.
std::vector<u8> state_after_frames(bool capture, const std::string &dir) {
  set_vars({{"DROVANE_COVERAGE_DIR", dir}});
  coverage_set_build_digest_for_tests(kFakeBuildDigest);
  coverage_install_links();
  testing::internal::CaptureStderr();
  coverage_configure(0, -1, capture ? 1 : 0);
  std::vector<u8> image;
  {
    BridgeMachine m(BridgeMachine::rom("bridge_calls"));
    coverage_install_links();
    m.frames(30);
    // The state is saved twice: a sizing pass only advances the position, and the second pass
    // writes into a buffer of exactly that size.
    StateStream sizing = state_stream_open_sizing();
    snes_save_load(m.snes(), &sizing);
    image.resize(size_t(sizing.position));
    StateStream out = state_stream_open_mem(image.data(), image.size(), true);
    snes_save_load(m.snes(), &out);
    // The capture saw the interpreter at work.
    if (capture) {
      coverage_write_checkpoint(rt_title_key());
      const JsonValue doc = parse(test_read_text(coverage_manifest_path(rt_title_key())));
      // Shows that the capture really recorded the run; otherwise equal images would prove
      // nothing.
      EXPECT_GT(doc["costs"].items.size(), 10u);
    }
  }
  // Taken after the block has closed, so that whatever the machine prints while it is destroyed is
  // swallowed as well.
  testing::internal::GetCapturedStderr();
  return image;
}

TEST_F(Coverage, MachineRunsTheSameWithCaptureOnAndOff) {
  const std::vector<u8> off = state_after_frames(false, dir.path);
  const std::vector<u8> on = state_after_frames(true, dir.path);
  // Two empty images would compare equal, so that case is ruled out first.
  ASSERT_FALSE(off.empty());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing the contents of both
  // images.
  EXPECT_TRUE(off == on);
}

}  // namespace
