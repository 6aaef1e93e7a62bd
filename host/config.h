// The host's settings record, filled from config.ini. The title's display hooks read the
// picture settings from it at every call.
#pragma once

#include "runtime/base/types.h"

struct HostConfig {
  i32 window_width;   // 0 x 0 = "Auto": the size follows WindowScale
  i32 window_height;
  u8 NewRenderer;
  u8 IgnoreAspectRatio;
  u8 DisplayAspect;   // 0 4:3, 1 16:9, 2 16:10, 3 stretch
  u8 Fullscreen;
  u8 WindowScale;
};

extern HostConfig g_host_config;
