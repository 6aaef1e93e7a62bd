// The page style of the launcher page library: the colours and gaps every page draw function
// receives, and the library-wide pointer the front end sets for the helpers that take no style.
#pragma once

struct LauncherRgba {
  float r, g, b, a;
};

struct LauncherStyle {
  LauncherRgba card_fill;
  LauncherRgba control_fill;
  LauncherRgba control_hover_fill;
  LauncherRgba border;       // outlines
  LauncherRgba accent;
  LauncherRgba accent_text;  // text on the accent colour
  LauncherRgba heading_text;
  LauncherRgba text;
  LauncherRgba muted_text;   // setting labels
  LauncherRgba success;      // check marks
  LauncherRgba warning;      // crosses
  float section_gap;
  float item_gap;
  float group_gap;
  float small_gap;
  float rounding;
};

// Set by the front end; null: the built-in dark style below.
extern const LauncherStyle *g_launcher_style;
extern const LauncherStyle kLauncherDefaultStyle;
// The style to use: the given one, else g_launcher_style, else the default.
const LauncherStyle *launcher_style_or_default(const LauncherStyle *style);
