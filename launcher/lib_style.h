// Page library: the page style every page draw receives (colours by role, the gaps and the corner
// rounding) and the library-wide pointer through which the widget helpers read the same record.
#pragma once

struct LauncherColor {
  float r, g, b, a;
};

struct LauncherStyle {
  LauncherColor card;           // card fill
  LauncherColor control;        // control fill
  LauncherColor control_hover;  // control hover fill
  LauncherColor border;         // outline colour
  LauncherColor accent;
  LauncherColor accent_text;  // text on accent
  LauncherColor heading;      // heading text
  LauncherColor text;
  LauncherColor muted;  // label colour
  LauncherColor ok;     // success colour
  LauncherColor fail;   // warning colour
  float section_gap;
  float item_gap;
  float group_gap;
  float small_gap;
  float rounding;
};
static_assert(sizeof(LauncherStyle) == 11 * 16 + 5 * 4, "the style is passed to front ends built apart");

// Set by the front end before it draws pages; the widget helpers read colours and gaps through it.
// Null: the helpers use launcher_default_style().
extern const LauncherStyle *g_launcher_style;
// A dark style with the library's usual gaps (section 18, item 10, group 16, small 6, rounding 6).
const LauncherStyle *launcher_default_style();
// The style in force: g_launcher_style, else the default.
const LauncherStyle *launcher_style();
