/*
 * Describes the title to the host through two constant tables of settings and callbacks; the frame
 * callbacks pass straight on to the interpreter. The picture's shape follows
 * g_host_config.DisplayAspect, which is read afresh on each call by the size, viewport and
 * widescreen hooks. Those three have to agree on what each mode number means, and the widths have
 * to match the extra columns the PPU is given.
 */
#include "src/gen/title.h"

#include "generated/title_digests.h"
#include "host/config.h"
#include "runtime/base/process.h"
#include "runtime/frame_runner.h"
#include "runtime/resume_block.h"
#include "snes/ppu.h"
#include "snes/ppu_wide.h"
#include "src/gen/title_module.h"

namespace {

// The order follows the DisplayAspect values tested below: 0, 1, 2, then the stretched mode. A new
// entry also needs display_mode_count raised and a case in the hooks.
const char *const kDisplayModes[4] = {
    "4:3 (Original Clásico)",
    "16:9 Panorámico (Hack FOV)",
    "16:10 Panorámico (Steam Deck)",
    "Pantalla Completa (Estirado)",
};

// Every program that uses the title glue also carries the module registration.
[[gnu::used]] const ProgramModule *const kTitleModule = &g_title_program_module;

}  // namespace

void title_frame_entry() { interp_run_frame(); }
void title_render_frame() { interp_render_frame(); }
void title_clear_resume() { interp_clear_resume(); }

const GameInfo g_title_game_info = {
    .title_key = "quessalind",
    .frame_entry = title_frame_entry,
    .render_frame = title_render_frame,
    .save_prefix = "save",
    // The running program's position and clocks travel behind the machine image.
    .state_write_extra = rt_resume_block_write,
    .state_read_extra = rt_resume_block_read,
    .clear_resume = title_clear_resume,
};

const TitleDescriptor g_title_descriptor = {
    .display_name = "Talvoren",
    .window_title = "Talvoren Recompiled",
    .rom_label = "USA",
    .rom_file_name = "Talvoren (ESP).sfc",
    .expected_sha256 = kTitleExpectedSha256,
    .expected_crc32 = kTitleExpectedCrc32,
    .mods_id = kTitleModsId,
    .version = "1.0.0",
    .save_path = "saves/save.srm",
    .game_info = &g_title_game_info,
    .max_players = 1,
    .launcher_flag_a = 1,
    .launcher_flag_b = 0,
    .guest_fps = 0,
    .wide_output = 1,
    .aspect_option = 1,
    .shader_option = 1,
    .output_size = title_screen_size,
    .frame_hook = title_apply_widescreen,
    .viewport = title_viewport,
    .display_modes = kDisplayModes,
    .display_mode_count = 4,
    .display_mode_title = "Modo de Pantalla",
    .display_mode_help = "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa estirada.",
};

void title_screen_size(int, int, int *width, int *height) {
  int w = 256;
  // 384 is 256 plus 64 columns on both sides, and 352 is 256 plus 48, the extents
  // title_apply_widescreen sets. The stretched mode keeps 256.
  if (g_host_config.DisplayAspect == 1) w = 384;
  else if (g_host_config.DisplayAspect == 2) w = 352;
  if (width) *width = w;
  if (height) *height = 224;
}

TitleRect title_fit_viewport(double aspect, int window_w, int window_h) {
  TitleRect r{0, 0, 0, 0};
  // Written as !(aspect > 0) so that NaN is refused along with zero and negatives, before the
  // division.
  if (window_w <= 0 || window_h <= 0 || !(aspect > 0)) return r;
  int w, h;
  // A window wider than the aspect is limited by its height: 1920x1080 at 4:3 gives 1440x1080 with
  // x = 240. Otherwise width is the limit: 1280x1024 at 16:9 gives 1280x720 with y = 152.
  if (double(window_w) / double(window_h) > aspect) {
    w = int(window_h * aspect + 0.5);
    h = window_h;
  } else {
    h = int(window_w / aspect + 0.5);
    w = window_w;
  }
  // Rounding can reach 0 on tiny windows: a 1x1 window at aspect 3 computes a height of 0, raised
  // here to 1.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  r.w = w;
  r.h = h;
  r.x = (window_w - w) / 2;
  r.y = (window_h - h) / 2;
  return r;
}

void title_viewport(int, int, int output_w, int output_h, TitleRect *out) {
  if (!out) return;
  switch (g_host_config.DisplayAspect) {
    case 0: *out = title_fit_viewport(4.0 / 3.0, output_w, output_h); break;
    case 1: *out = title_fit_viewport(16.0 / 9.0, output_w, output_h); break;
    case 2: *out = title_fit_viewport(1.6, output_w, output_h); break;
    // Any other mode number stretches over the whole output, with each side at least 1 even when
    // the output is empty.
    default:
      *out = TitleRect{0, 0, output_w < 1 ? 1 : output_w, output_h < 1 ? 1 : output_h};
      break;
  }
}

void title_apply_widescreen(u32) {
  // Does nothing while no PPU exists.
  if (!g_ppu) return;
  ppu_set_pal(g_ppu, false);
  // The last branch matters as much as the first two: it removes the extra columns once the mode
  // changes or the aspect is ignored.
  if (!g_host_config.IgnoreAspectRatio && g_host_config.DisplayAspect == 1) ppu_set_extra_extent(g_ppu, 64);
  else if (!g_host_config.IgnoreAspectRatio && g_host_config.DisplayAspect == 2) ppu_set_extra_extent(g_ppu, 48);
  else ppu_set_extra_side_columns(g_ppu, 0);
}
