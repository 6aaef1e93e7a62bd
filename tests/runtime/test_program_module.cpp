// Program modules: the registry, dispatch by address and M/X with the ROM mirror, RAM guards
// that fall back and recover, the fallback counters, the fallback reasons and the variants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/base/digest.h"
#include "runtime/program_module.h"
#include "support/headless_machine.h"
#include "support/rom_image.h"

namespace {

// Checks that a call address together with the CPU's M and X flags picks the right compiled body,
// or none. The Dispatch fixture registers one module whose entries point at the three stub bodies
// below; they return 0, 7 and 11, so a call's result shows which one ran. The tests then change
// flags or work RAM and watch the lookup, the logged text and the reason string change together.
// The registries, g_cpu and g_ram are global, so both fixtures reset their registry before and
// after each test. The Variants tests use a separate registry and no machine.
int body_a(CpuState *) { return 0; }
int body_b(CpuState *) { return 7; }
int body_ram(CpuState *) { return 11; }

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    program_module_registry_reset_for_tests();
    // The guards below hash g_ram as it stands, so the machine has to exist and the bytes have to
    // be filled in first; otherwise the guarded entries would not match at the start of a test.
    machine = new HeadlessMachine(make_rom_image(RomSpec{}));
    for (int i = 0; i < 16; i++) g_ram[0x2000 + i] = u8(i * 3);
    guards[0] = {0x7E2000, 16, fnv1a32(g_ram + 0x2000, 16)};
    u8 wrapped[32];
    // The range runs past the end of bank $7E and wraps there: i = 15 reads $FFFF and i = 16 reads
    // $0000, so the last 16 bytes are $7E0000-$7E000F, not the start of $7F.
    for (int i = 0; i < 32; i++) wrapped[i] = g_ram[(0xFFF0 + i) & 0xFFFF];
    guards[1] = {0x7EFFF0, 32, fnv1a32(wrapped, 32)};
    module = ProgramModule{"main", "", entries, 4, guards, 2, 0, {}, "", ""};
    ASSERT_EQ(program_module_register(&module), 1);
  }
  void TearDown() override {
    delete machine;
    // The registry keeps the address of this fixture's module, so it must be emptied before the
    // fixture is destroyed.
    program_module_registry_reset_for_tests();
  }
  void set_flags(u8 m, u8 x) {
    g_cpu.m = m;
    g_cpu.xf = x;
  }
  // Slot 0 of the four bodies is for M = X = 0 and slot 3 for M = X = 1; $008123 leaves the two
  // mixed cases null. The number after the bodies is what aot_entry_skip returns.
  DispatchEntry entries[4] = {
      {0x008123, {body_a, nullptr, nullptr, body_b}, 2},
      {0x7E2000, {body_ram, body_ram, body_ram, body_ram}, 0},
      {0x7E3000, {body_ram, body_ram, body_ram, body_ram}, 0},
      {0x7EFFF0, {body_ram, body_ram, body_ram, body_ram}, 0},
  };
  // There are two records for three work-RAM entries: $7E3000 has none, so that the refusal of an
  // unguarded body can be tested.
  RamGuard guards[2];
  ProgramModule module;
  HeadlessMachine *machine = nullptr;
};

TEST_F(Dispatch, RegistryRefusesWhatItCannotKeep) {
  ProgramModule dup = module;
  testing::internal::CaptureStderr();
  EXPECT_EQ(program_module_register(&dup), 0);
  EXPECT_EQ(program_module_register(nullptr), 0);
  ProgramModule noname{};
  EXPECT_EQ(program_module_register(&noname), 0);
  // Static because the registry holds pointers to these modules until TearDown, after the test
  // body has returned.
  static ProgramModule many[16];
  static char ids[16][8];
  for (int i = 0; i < 16; i++) {
    snprintf(ids[i], sizeof ids[i], "m%d", i);
    many[i] = ProgramModule{ids[i]};
  }
  // The registry holds 16 and the fixture's module already takes one place, so m0 to m14 fill it
  // and m15 is dropped.
  for (int i = 0; i < 15; i++) EXPECT_EQ(program_module_register(&many[i]), 1);
  EXPECT_EQ(program_module_register(&many[15]), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[program-module] duplicate module id 'main'"), std::string::npos);
  EXPECT_NE(err.find("[program-module] refusing a module with no id"), std::string::npos);
  EXPECT_NE(err.find("[program-module] registry full (16); module 'm15' dropped"), std::string::npos);
  EXPECT_EQ(program_module_find("main"), &module);
  EXPECT_EQ(program_module_find("m3"), &many[3]);
  // An id has to match whole; a leading part of it finds nothing.
  EXPECT_EQ(program_module_find("mai"), nullptr);
  EXPECT_EQ(program_module_find(nullptr), nullptr);
}

TEST_F(Dispatch, LookupByAddressAndFlags) {
  struct Row {
    u32 address;
    u8 m, x;
    bool has;
  };
  // $808123 reaches the entry at $008123 through the ROM mirror with the same flag rules, and the
  // top byte of $FF008123 is ignored.
  const Row rows[] = {{0x008123, 0, 0, true},  {0x008123, 0, 1, false}, {0x008123, 1, 0, false},
                      {0x008123, 1, 1, true},  {0x808123, 1, 1, true},  {0x808123, 0, 1, false},
                      {0x008124, 0, 0, false}, {0xFF008123, 0, 0, true}};
  for (const Row &r : rows) {
    set_flags(r.m, r.x);
    EXPECT_EQ(aot_has_body(&g_cpu, r.address), r.has) << std::hex << r.address << " m" << int(r.m) << " x" << int(r.x);
  }
  EXPECT_EQ(aot_dispatch_lookup(0x808123), nullptr);  // exact lookups only
  EXPECT_EQ(aot_entry_skip(0x008123), 2);
  EXPECT_EQ(aot_entry_skip(0x808123), 2);             // through the mirror, flags and guards aside
  EXPECT_EQ(aot_entry_skip(0x009000), 0);
  set_flags(1, 1);
  // Cleared so that the 3 seen after the call can only come from the call's last argument.
  g_cpu.hrv = 0;
  EXPECT_EQ(aot_call_compiled_entry(&g_cpu, 0x808123, 3), 7);
  EXPECT_EQ(g_cpu.hrv, 3);
  // With no body the call gives 0, which body_a returns as well, so the result alone does not tell
  // the two apart.
  EXPECT_EQ(aot_call_compiled_entry(&g_cpu, 0x009000, 2), 0);
}

TEST_F(Dispatch, MirrorNeedsTheSameRomByte) {
  // Only ROM space mirrors: the work-RAM body at $7E2000 is not reachable through $FE2000.
  set_flags(0, 0);
  EXPECT_TRUE(bus_is_rom_mirror(0x808123));
  EXPECT_FALSE(bus_is_rom_mirror(0x7E2000));
  EXPECT_FALSE(aot_has_body(&g_cpu, 0xFE2000));  // $FE is ROM/save space, not a WRAM mirror
}

TEST_F(Dispatch, GuardFallsBackWhileBytesDifferAndRecovers) {
  set_flags(1, 1);
  EXPECT_TRUE(aot_has_body(&g_cpu, 0x7E2000));
  const u8 saved = g_ram[0x2005];
  g_ram[0x2005] ^= 0xFF;
  testing::internal::CaptureStderr();
  // Every refused lookup is counted, but only counts that are powers of two are logged: nine
  // lookups give x1, x2, x4 and x8.
  for (int i = 0; i < 9; i++) EXPECT_FALSE(aot_has_body(&g_cpu, 0x7E2000));
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char *count : {"[x1]", "[x2]", "[x4]", "[x8]"}) EXPECT_NE(err.find(count), std::string::npos) << count;
  EXPECT_EQ(err.find("[x3]"), std::string::npos);
  EXPECT_EQ(err.find("[x9]"), std::string::npos);
  EXPECT_NE(err.find("[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot"), std::string::npos);
  EXPECT_STREQ(aot_dispatch_policy_reason(0x7E2000, 3), "ram_guard_mismatch");
  // The guard compares live bytes again on later lookups, so putting the byte back is enough to
  // bring the body back.
  g_ram[0x2005] = saved;
  EXPECT_TRUE(aot_has_body(&g_cpu, 0x7E2000));
  EXPECT_EQ(aot_call_compiled_entry(&g_cpu, 0x7E2000, 2), 11);
  EXPECT_STREQ(aot_dispatch_policy_reason(0x7E2000, 3), "compiled_entry_available_check_policy");
}

TEST_F(Dispatch, GuardHashWrapsInsideItsBankAndMissingGuardsRefuse) {
  set_flags(0, 0);
  EXPECT_TRUE(aot_has_body(&g_cpu, 0x7EFFF0));
  // This is byte 21 of the guard's 32, as ($FFF0 + 21) & $FFFF = $0005. It need not be restored,
  // since the next SetUp hashes the range afresh.
  g_ram[0x0005] ^= 1;  // $7E0005 is inside the wrapped range
  testing::internal::CaptureStderr();
  EXPECT_FALSE(aot_has_body(&g_cpu, 0x7EFFF0));
  EXPECT_FALSE(aot_has_body(&g_cpu, 0x7E3000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce"), std::string::npos);
  EXPECT_STREQ(aot_dispatch_policy_reason(0x7E3000, 0), "ram_guard_missing");
}

TEST_F(Dispatch, FallbackCountersShareTheFirstSlotWhenFull) {
  // The 32 addresses fill the table only if it starts empty; slots left over from an earlier test
  // would make addresses share too soon.
  for (u32 i = 0; i < 32; i++) EXPECT_EQ(aot_guard_fallback_count(0x7E0000 + i), 1u);
  EXPECT_EQ(aot_guard_fallback_count(0x7E1000), 2u);  // the 33rd address counts in slot 0
  EXPECT_EQ(aot_guard_fallback_count(0x7E0000), 3u);
  EXPECT_EQ(aot_guard_fallback_count(0x7E0001), 2u);
}

TEST_F(Dispatch, PolicyReasons) {
  EXPECT_STREQ(aot_dispatch_policy_reason(0x009999, 0), "missing_entry");
  EXPECT_STREQ(aot_dispatch_policy_reason(0x008123, 1), "missing_exact_variant");
  EXPECT_STREQ(aot_dispatch_policy_reason(0x808123, 3), "compiled_entry_available_check_policy");
  // Bits above the two flag bits do not count here: $10 selects slot 0, which holds body_a.
  EXPECT_STREQ(aot_dispatch_policy_reason(0x008123, 0x10), "compiled_entry_available_check_policy");
}

TEST(DispatchLog, IsAlwaysEmpty) {
  EXPECT_EQ(test_written_text(aot_write_dispatch_log_json), "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

class Variants : public testing::Test {
 protected:
  void SetUp() override { variant_registry_reset_for_tests(); }
  void TearDown() override { variant_registry_reset_for_tests(); }
  static ModVariantDescriptor desc(const char *id) {
    ModVariantDescriptor d{};
    snprintf(d.name, sizeof d.name, "%s", id);
    return d;
  }
};

TEST_F(Variants, RegistrationFillsDefaultsAndReusesEntries) {
  ModVariantDescriptor d = desc("hard-mode");
  // More than an entry can hold; registration cuts the count to 8.
  d.boot_poke_count = 12;
  RuntimeVariant *v = variant_register_package(&d);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->desc.display_name, "hard-mode");
  EXPECT_STREQ(v->desc.save_namespace, "hard-mode");
  EXPECT_STREQ(v->desc.selector_group, "default");
  EXPECT_EQ(v->desc.boot_poke_count, 8);
  EXPECT_EQ(v->enabled, 0);
  EXPECT_STREQ(v->status, "not yet checked");
  snprintf(d.display_name, sizeof d.display_name, "Hard");
  // The same name updates the existing entry in place, so the pointer stays the same and the count
  // stays at 1.
  EXPECT_EQ(variant_register_package(&d), v);
  EXPECT_STREQ(v->desc.display_name, "Hard");
  EXPECT_EQ(variant_count(), 1);
  ModVariantDescriptor empty = desc("");
  EXPECT_EQ(variant_register_package(&empty), nullptr);
  EXPECT_EQ(variant_register_package(nullptr), nullptr);
}

TEST_F(Variants, BuiltinsWinAndCompactKeepsOnlyEnabled) {
  RuntimeVariant *builtin = variant_find_or_add("builtin");
  builtin->enabled = 1;
  ModVariantDescriptor d = desc("builtin");
  testing::internal::CaptureStderr();
  EXPECT_EQ(variant_register_package(&d), nullptr);
  // The builtin takes one of the 32 places, so v0 to v30 fit and v31 is the first of nine to be
  // dropped.
  for (int i = 0; i < 40; i++) {
    char id[16];
    snprintf(id, sizeof id, "v%d", i);
    ModVariantDescriptor p = desc(id);
    variant_register_package(&p);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] package variant 'builtin' collides with the title's builtin variant; ignored"),
            std::string::npos);
  EXPECT_NE(err.find("[variant] registry full (32); 'v31' dropped"), std::string::npos);
  EXPECT_EQ(variant_count(), 32);
  // Package variants start disabled, so the 31 registered here all go and the enabled builtin
  // moves to or stays at index 0.
  variant_compact();
  ASSERT_EQ(variant_count(), 1);
  EXPECT_STREQ(variant_at(0)->desc.name, "builtin");
}

}  // namespace
