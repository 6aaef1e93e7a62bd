// Page library: the page table (which pages exist, their screen group, layout kind, visibility
// test and draw callback), the pak-kind table, the small pages drawn here (saves, Transfer Pak,
// online identity) with the pak slot card and the Game Boy cartridge slot, the card wrappers
// around the bigger pages, the English/Italian text catalogue and the ordering of cover pictures.
#pragma once

#include <string>

#include "launcher/launcher.h"  // LauncherTexture
#include "launcher/lib_style.h"
#include "runtime/base/types.h"

struct LauncherContext;

typedef bool (*LauncherPageVisibleFn)(const LauncherContext *ctx);
typedef void (*LauncherPageDrawFn)(LauncherContext *ctx, const LauncherStyle *style);

struct LauncherPage {
  const char *id;
  i32 group;  // 0 game screen, 1 settings screen, 2 controller configuration
  i32 kind;   // 0, 1 or 2: a hint for the front end's layout
  LauncherPageVisibleFn visible;  // null: always shown
  LauncherPageDrawFn draw;
};
// Twelve rows, then one all-zero row.
extern const LauncherPage g_launcher_pages[];
constexpr int kLauncherPageCount = 12;

typedef void (*LauncherPakDrawFn)(LauncherContext *ctx, const LauncherStyle *style, int port);
struct LauncherPakKind {
  i64 kind;
  const char *label;
  LauncherPakDrawFn draw;  // may be null
};
extern const LauncherPakKind g_launcher_pak_kinds[];
constexpr int kLauncherPakKindCount = 2;
// The row of a port's pak kind (kinds above the table read as row 0).
const LauncherPakKind *launcher_pak_kind_row(const LauncherContext *ctx, int port);

// The English/Italian catalogue.
struct LauncherTextPair {
  const char *en;
  const char *it;
};
constexpr int kLauncherTextPairCount = 187;
extern const LauncherTextPair g_launcher_text_pairs[kLauncherTextPairCount];

// Pictures the Game Boy cartridge slot draws; the front end loads them (id 0: empty box).
extern LauncherTexture g_launcher_gb_cart_picture;
extern LauncherTexture g_launcher_gb_cart_icons[5];

// ---- Visibility tests ----
bool launcher_page_save_visible(const LauncherContext *ctx);
bool launcher_page_tpak_visible(const LauncherContext *ctx);
bool launcher_page_input_visible(const LauncherContext *ctx);
bool launcher_page_system_visible(const LauncherContext *ctx);
bool launcher_page_solar_visible(const LauncherContext *ctx);
bool launcher_page_identity_visible(const LauncherContext *ctx);

// ---- Draw callbacks of the table ----
void launcher_page_game_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_controller_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_identity_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_save_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_tpak_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_video_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_audio_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_input_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_system_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_solar_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_hotkeys_draw(LauncherContext *ctx, const LauncherStyle *style);
void launcher_page_controller_config_draw(LauncherContext *ctx, const LauncherStyle *style);

// The video card sizes to its content (the display page shows an optional row).
bool launcher_video_card_fits_content(const LauncherContext *ctx);
// The audio card sizes to its content.
bool launcher_audio_card_fits_content(const LauncherContext *ctx);

// ---- Layout of the save and Transfer Pak grids ----
struct LauncherGrid {
  int cells;
  int columns;
  float cell_width;
};
// The save page's memory-card grid for an available width and item gap.
LauncherGrid launcher_save_grid(const LauncherContext *ctx, float width, float gap);
// The Transfer Pak page's grid for `count` slots.
LauncherGrid launcher_tpak_grid(int count, float width, float gap);

// ---- Cards ----
// A bordered card `id` in the style's colours (fit: its height follows the content; else it
// fills the space given, without scrolling). Pair every begin with launcher_card_end.
bool launcher_card_begin(const char *id, const LauncherStyle *style, float width, bool fit);
void launcher_card_end();
// An unbordered, transparent region whose height follows its content (close with EndChild).
void launcher_region_begin(const char *id, float width);

// ---- Pak slot and Game Boy cartridge slot ----
void launcher_pak_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int port, float width);
void launcher_gb_cart_slot_draw(LauncherContext *ctx, const LauncherStyle *style, int port);
// The slot's two text lines: name and the line under it.
void launcher_gb_cart_name(const LauncherContext *ctx, int port, char *out, size_t size);
void launcher_gb_cart_detail(const LauncherContext *ctx, int port, char *out, size_t size);

// ---- Cover ordering ----
// a before b, both UTF-8 paths (launcher_list_cover_files converts each once before sorting): by
// cover class (0 front, 1 back, 2 disc, 3 other, from the lower-case file name), then by the
// bytes of the whole path. Never throws.
bool launcher_cover_less(const std::string &a, const std::string &b);
