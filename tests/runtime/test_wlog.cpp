// The write log: the watched range of the address log (CPU writes in any bank, the machine's
// own work-RAM writes with their tag), its halt rule in a child process, and the per-call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/recomp_stack.h"
#include "runtime/wlog.h"
#include "snes/bus.h"
#include "support/headless_machine.h"
#include "support/test_files.h"

namespace {

// One test ROM started through SnesInit, with the write log's switches from `vars`.
class WriteLog : public testing::Test {
 protected:
  // Switches set in the shell that runs the tests would otherwise reach the first boot.
  void SetUp() override { clear_vars(); }
  void TearDown() override {
    machine.reset();
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
    clear_vars();
  }
  // A null value removes the variable. The switches are cached, so the cache has to be dropped as
  // well or the old answers would stay. A switch used by a new test belongs in this list, or it
  // leaks into the tests after it.
  static void clear_vars() {
    for (const char *v : {"DROVANE_WLOG_ADDR", "DROVANE_WLOG_ADDR_CAP", "DROVANE_WLOG_STATE", "DROVANE_WLOG_ADDR_HALT",
                          "DROVANE_WLOG", "DROVANE_WLOG_MAXCALLS", "DROVANE_WLOG_FUNC_PREFIX"})
      plat_setenv(v, nullptr);
    env_switches_reset_for_tests();
  }
  // The order matters: the environment is set before the cached switches and the log state are
  // dropped, and the links go in before the machine runs. Variables from an earlier boot in the
  // same test stay set unless they are given again. A failed assertion here leaves only this
  // helper, not the test.
  void boot(std::initializer_list<std::pair<const char *, std::string>> vars) {
    for (const auto &[name, value] : vars) plat_setenv(name, value.c_str());
    env_switches_reset_for_tests();
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
    wlog_install_links();
    testing::internal::CaptureStdout();
    machine = std::make_unique<HeadlessMachine>(HeadlessMachine::rom("demo"));
    testing::internal::GetCapturedStdout();
    wlog_install_links();  // the machine's build cleared the bus taps
    ASSERT_NE(machine->snes, nullptr);
  }
  TestDir dir;
  std::unique_ptr<HeadlessMachine> machine;
};

TEST_F(WriteLog, WatchedRangeMatchesTheAddressInEveryBank) {
  const std::string log = dir.file("addr.log");
  boot({{"DROVANE_WLOG_ADDR", "7E00:7E0F:" + log}});
  g_frame_counter = 7;
  // Only the 16-bit address is compared, so banks 0x00 and 0x05 both match. 0x7E10 is one past the
  // inclusive end and is not logged, and the word write makes one line marked w2.
  bus_write8(&g_cpu, 0x00, 0x7E05, 0xAB);
  bus_write8(&g_cpu, 0x05, 0x7E05, 0xCD);
  bus_write8(&g_cpu, 0x7E, 0x7E10, 0xEF);
  bus_write16(&g_cpu, 0x7E, 0x7E00, 0x1234);
  EXPECT_EQ(g_wlog_addr_state, 1);
  const std::string text = test_read_text(log);
  // Outside any recompiled function the name may be null, and the log then prints a question mark.
  const std::string who = g_current_func_name ? g_current_func_name : "?";
  EXPECT_EQ(text, "f7      00:7E05=AB w1 " + who + "\nf7      05:7E05=CD w1 " + who + "\nf7      7E:7E00=1234 w2 " +
                      who + "\n");
}

TEST_F(WriteLog, BadSwitchesLeaveTheLogOff) {
  const std::string log = dir.file("addr.log");
  // In turn: an empty path, a missing end and path, a start that is not hex, and a file in a
  // directory that does not exist.
  for (const std::string &value : {std::string("7E00:7E0F:"), std::string("7E00:"), std::string("zz:1:" + log),
                                   "7E00:7E0F:" + dir.file("missing/x.log")}) {
    boot({{"DROVANE_WLOG_ADDR", value}});
    bus_write8(&g_cpu, 0x7E, 0x7E05, 1);
    EXPECT_EQ(g_wlog_addr_state, 0) << value;
    // Dropped by hand, because the next boot would construct the new machine before the assignment
    // destroyed the old one, and the two share globals.
    machine.reset();
  }
  EXPECT_FALSE(plat_file_exists(log.c_str()));
}

TEST_F(WriteLog, CapAndSnapshotAreReadWithTheRange) {
  const std::string log = dir.file("addr.log");
  // The cap may be written in hex, and it stops the log after two of the four writes below.
  boot({{"DROVANE_WLOG_ADDR", "0100:0100:" + log}, {"DROVANE_WLOG_ADDR_CAP", "0x2"}, {"DROVANE_WLOG_STATE", "yes"}});
  g_cpu.d = 0x0000;
  g_ram[0x36] = 0x5A;
  // The pointer at direct page 0x34 is read low byte first: 34, 12, 5A print as 5A1234.
  g_ram[0x34] = 0x34;
  g_ram[0x35] = 0x12;
  const u8 mdr = g_cpu.mdr = 0x77;
  for (int i = 0; i < 4; i++) bus_write8(&g_cpu, 0x7E, 0x0100, u8(i));
  g_cpu.mdr = mdr;
  const std::string text = test_read_text(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find(" p34=5A1234 "), std::string::npos) << text;
  EXPECT_NE(text.find(" Xf=1 IPC=000000 p34="), std::string::npos) << text;
}

TEST_F(WriteLog, SnapshotReadsDoNotTouchTheMachine) {
  const std::string log = dir.file("addr.log");
  boot({{"DROVANE_WLOG_ADDR", "0000:FFFF:" + log}, {"DROVANE_WLOG_STATE", "1"}});
  // The direct page over the I/O registers: the snapshot must not read them.
  g_cpu.d = 0x2100;
  bus_write8(&g_cpu, 0x7E, 0x0010, 0x42);
  const u8 mdr_after_write = g_cpu.mdr;
  bus_write8(&g_cpu, 0x7E, 0x0011, 0x43);
  // The open-bus value must be the byte just written; a snapshot reading through the bus would
  // have replaced it.
  EXPECT_EQ(g_cpu.mdr, 0x43);
  EXPECT_EQ(mdr_after_write, 0x42);
  // With the direct page at 0x2100, offset 0x42 is 0x2142, an audio port, so the snapshot prints
  // 00 in place of a read.
  EXPECT_NE(test_read_text(log).find(" p42=00 "), std::string::npos);
}

TEST_F(WriteLog, DmaIntoWorkRamCarriesItsTag) {
  const std::string log = dir.file("addr.log");
  boot({{"DROVANE_WLOG_ADDR", "0100:0103:" + log}});
  // Work-RAM address $7E0100, then four bytes from ROM at $00:8000 into WMDATA on channel 0.
  bus_write8(&g_cpu, 0x00, 0x2181, 0x00);
  bus_write8(&g_cpu, 0x00, 0x2182, 0x01);
  bus_write8(&g_cpu, 0x00, 0x2183, 0x00);
  // For $4300 to $4306: mode 0, target $2180, source $00:8000 with its low byte first, and a count
  // of 4.
  const u8 regs[7] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x04, 0x00};
  for (int i = 0; i < 7; i++) bus_write8(&g_cpu, 0x00, u16(0x4300 + i), regs[i]);
  bus_write8(&g_cpu, 0x00, 0x420B, 0x01);
  const std::string text = test_read_text(log);
  for (int i = 0; i < 4; i++) {
    char want[64];
    // The expected byte is peeked from ROM, so the test does not depend on what the program holds
    // there.
    snprintf(want, sizeof want, "7E:%04X=%02X w1 ", 0x100 + i, bus_peek8(0x00, u16(0x8000 + i)));
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  size_t tagged = 0;
  // The step past each match keeps the next search from finding the same tag again.
  for (size_t at = 0; (at = text.find(" via=wmdata\n", at)) != std::string::npos; at++) tagged++;
  EXPECT_EQ(tagged, 4u) << text;
}

TEST_F(WriteLog, HaltRuleExitsWith42WhenTheByteReachesItsMinimum) {
  // In this style the child process runs the test binary afresh up to the statement that should
  // exit, instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string log = dir.file("halt.log");
  auto halt_at = [&](const char *rule) {
    boot({{"DROVANE_WLOG_ADDR", "0100:0100:" + log}, {"DROVANE_WLOG_ADDR_HALT", rule}});
    int dumped = 0;
    // The hook captures nothing, so it reaches the local counter through a static pointer, which
    // is set again on each call.
    static int *s_dumped;
    s_dumped = &dumped;
    g_post_mortem_dump = [](int n, FILE *out) {
      fprintf(out, "dumped %d\n", n);
      ++*s_dumped;
    };
    bus_write16(&g_cpu, 0x7E, 0x0100, 0x1234);  // the high byte $12 lands on $0101
    g_post_mortem_dump = nullptr;
    return dumped;
  };
  // Address and minimum are hex. 0x12 reaches the minimum 0x12 and halts, although $0101 lies
  // outside the watched range: the halt rule has its own address.
  EXPECT_EXIT(halt_at("101:12"), testing::ExitedWithCode(42),
              "\\[wlog_addr\\] HALT: write of 12 to g_ram\\[0101\\] at frame=0 func=.* IPC=000000 -- exiting for "
              "post-mortem\ndumped 512\n");
  EXPECT_EXIT(halt_at("100:34"), testing::ExitedWithCode(42), "write of 34 to g_ram\\[0100\\]");
  // 0x12 is below 0x13, so the write goes through, no dump is made and the lambda returns 0.
  EXPECT_EQ(halt_at("101:13"), 0);
  machine.reset();
  EXPECT_EQ(halt_at("100:35"), 0);
  // Both surviving runs logged their write, yet one line remains, since opening the log starts the
  // file anew.
  const std::string text = test_read_text(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(WriteLog, PerCallLogBracketsTheWritesOfMatchingCalls) {
  const std::string log = dir.file("calls.log");
  // No prefix is given, so the built-in one decides which calls match.
  boot({{"DROVANE_WLOG", log}, {"DROVANE_WLOG_MAXCALLS", "2"}});
  // A is changed before the push and again before the pop, which shows that the CALL line takes
  // the registers at entry and the EXIT line at return.
  auto call = [](const char *name, int writes) {
    g_cpu.a = 0x1111;
    recomp_stack_push(name);
    for (int i = 0; i < writes; i++) bus_write8(&g_cpu, 0x7E, u16(0x200 + i), u8(0xA0 + i));
    g_cpu.a = 0x2222;
    recomp_stack_pop();
  };
  call("vram_payload_handler_M1", 0);  // writes nothing: not logged, not counted
  call("other_body", 1);
  call("vram_payload_handler_M1", 2);
  bus_write8(&g_cpu, 0x7E, 0x300, 0x55);  // outside any call
  call("vram_payload_handler_M2", 1);
  call("vram_payload_handler_M3", 1);  // over the cap of two
  // Reaching the cap leaves the log disarmed, so M3 adds nothing to the file.
  EXPECT_EQ(g_wlog_armed, 0);
  EXPECT_EQ(test_read_text(log),
            "# CALL 0 vram_payload_handler_M1 A=1111 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0200=A0 w1\n7E:0201=A1 w1\n"
            "# EXIT 0 A=2222 X=0000 Y=0000 M=1 Xf=1 DB=00\n"
            "# CALL 1 vram_payload_handler_M2 A=1111 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0200=A0 w1\n"
            "# EXIT 1 A=2222 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
}

TEST_F(WriteLog, PerCallPrefixComesFromTheEnvironment) {
  const std::string log = dir.file("calls.log");
  // The given prefix replaces the built-in one, so the vram_payload call below is no longer
  // logged.
  boot({{"DROVANE_WLOG", log}, {"DROVANE_WLOG_FUNC_PREFIX", "slice_"}});
  recomp_stack_push("slice_main");
  bus_write16(&g_cpu, 0x00, 0x0040, 0xBEEF);
  recomp_stack_pop();
  recomp_stack_push("vram_payload_handler_M1");
  bus_write8(&g_cpu, 0x00, 0x0040, 1);
  recomp_stack_pop();
  const std::string text = test_read_text(log);
  EXPECT_NE(text.find("# CALL 0 slice_main "), std::string::npos) << text;
  EXPECT_NE(text.find("\n00:0040=BEEF w2\n# EXIT 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("vram_payload"), std::string::npos) << text;
}

}  // namespace
