// The title's save states carry the running program: with the title's own hook record a state
// saved mid-game, run past and loaded resumes the same frames.
#include <gtest/gtest.h>

#include <vector>

#include "src/gen/title.h"
#include "support/state_machine.h"

namespace {

TEST(TitleStates, TitleBlockResumesTheProgram) {
  StateMachine m;
  g_game_info = &g_title_game_info;
  m.frames(0, 45);
  const std::vector<u8> saved = state_image();
  ASSERT_EQ(saved.size(), state_layout(saved.size()).extra + rt_resume_block_size());
  std::vector<u32> pictures;
  for (u32 k = 0; k < 4; k++) pictures.push_back(m.frame(45 + k));
  const std::vector<u8> later = state_image();
  ASSERT_TRUE(state_load_buffer(saved.data(), saved.size()));
  EXPECT_EQ(state_image(), saved);
  for (u32 k = 0; k < 4; k++) EXPECT_EQ(m.frame(45 + k), pictures[k]) << k;
  EXPECT_EQ(state_image(), later);
}

}  // namespace
