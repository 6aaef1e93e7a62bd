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

  ASSERT_TRUE(plat_setenv("DROVANE_TEST_SWITCH", nullptr));
  env_switches_reset_for_tests();
  EXPECT_EQ(env_switch_value(&s_probe), nullptr);
  EXPECT_FALSE(env_switch_set(&s_probe));
  EXPECT_FALSE(env_switch_nonempty(&s_probe));
  env_switches_reset_for_tests();
}

}  // namespace
