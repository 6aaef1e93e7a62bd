/*
 * Checks that an environment switch is read once and then served from a cache until
 * env_switches_reset_for_tests clears it. Each test changes a variable, reads it, changes it again
 * and expects the old value until the reset. A reset must therefore follow a change before the new
 * value can be seen.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"

namespace {

EnvSwitch s_probe{"DROVANE_TEST_SWITCH"};

TEST(EnvSwitch, ReadOnceUntilReset) {
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_SWITCH", "first"));
  env_switches_reset_for_tests();
  EXPECT_STREQ(env_switch_value(&s_probe), "first");
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_SWITCH", "second"));
  EXPECT_STREQ(env_switch_value(&s_probe), "first");  // cached
  env_switches_reset_for_tests();
  EXPECT_STREQ(env_switch_value(&s_probe), "second");

  // A null value removes the variable, so after the reset the switch reads as null and counts as
  // neither set nor nonempty.
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_SWITCH", nullptr));
  env_switches_reset_for_tests();
  EXPECT_EQ(env_switch_value(&s_probe), nullptr);
  EXPECT_FALSE(env_switch_set(&s_probe));
  EXPECT_FALSE(env_switch_nonempty(&s_probe));
  env_switches_reset_for_tests();
}

// A switch named at run time is cached like a static one, one per name, until the reset.
TEST(EnvSwitch, NamedSwitchesAreReadOnceToo) {
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_NAMED_A", "a1"));
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_NAMED_B", nullptr));
  env_switches_reset_for_tests();
  EXPECT_STREQ(env_switch_named("DROVANE_TEST_NAMED_A"), "a1");
  EXPECT_EQ(env_switch_named("DROVANE_TEST_NAMED_B"), nullptr);
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_NAMED_A", "a2"));
  ASSERT_TRUE(plat_setenv("DROVANE_TEST_NAMED_B", "b1"));
  EXPECT_STREQ(env_switch_named("DROVANE_TEST_NAMED_A"), "a1");
  // Absence is cached too: the variable now holds b1, but the earlier null stays until the reset.
  EXPECT_EQ(env_switch_named("DROVANE_TEST_NAMED_B"), nullptr);
  env_switches_reset_for_tests();
  EXPECT_STREQ(env_switch_named("DROVANE_TEST_NAMED_A"), "a2");
  EXPECT_STREQ(env_switch_named("DROVANE_TEST_NAMED_B"), "b1");
  EXPECT_EQ(env_switch_named(""), nullptr);
  EXPECT_EQ(env_switch_named(nullptr), nullptr);
  plat_setenv("DROVANE_TEST_NAMED_A", nullptr);
  plat_setenv("DROVANE_TEST_NAMED_B", nullptr);
  env_switches_reset_for_tests();
}

}  // namespace
