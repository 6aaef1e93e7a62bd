// The host's settings record and the config.ini reader: file syntax with sections and
// "!include", every key with its rules and aliases, the reloaders of the two binding maps, the
// default text written when no config.ini exists, and the switches start-up sets before reading.
// The title's display hooks read the picture settings from g_host_config at every call.
#pragma once

#include <string>

#include "runtime/base/types.h"

struct HostConfig {
  i32 window_width;   // 0 x 0 = "Auto": the size follows WindowScale
  i32 window_height;
  u8 NewRenderer;
  u8 IgnoreAspectRatio;
  u8 DisplayAspect;   // 0 4:3, 1 16:9, 2 16:10, 3 stretch
  u8 Fullscreen;      // 0 windowed, 1 desktop fullscreen, 2 with a mode change
  u8 WindowScale;     // 0 = the host's default
  u8 EnableAudio;
  u8 LinearFiltering;
  u8 OutputMethod;    // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  u16 AudioFreq;
  u8 AudioChannels;
  u16 AudioSamples;
  u8 Autosave;
  u8 NoSpriteLimits;
  u8 Widescreen;
  u8 DisplayPerfInTitle;
  u8 DisableFrameDelay;
  u8 SkipLauncher;
  u8 ExposeCoverageMod;
  i32 CoverageCapture;  // -1 not given, 0 off, 1 on
  char PlayerName[64];
  char RewindGesture[64];
  char LauncherGesture[64];
  u8 FrameBlend;
  u8 VSync;           // 0 off, 1 on, 2 adaptive
  u8 RewindEnabled;
  i32 RewindDepth;
  i32 RewindInterval;
  i32 RunAhead;
  char Renderer[32];  // empty = automatic
  i32 Volume;         // 0..100
  u8 EnableReferenceOracle;
  const char *config_text;  // the text of the last file read; kept for the process
  const char *Shader;       // preset path, or null
  u8 EnableGamepad[8];
  i32 SourceP[8];     // 0 none, 1 keyboard, 2 gamepad
  i32 GamepadDeadzone;
};

extern HostConfig g_host_config;
// A setting changed at run time; the host rewrites config.ini at exit when set.
extern u8 g_config_dirty;
extern int g_player_count;

// Section indexes of config.ini.
enum ConfigSection {
  kSectionKeyMap = 0,
  kSectionGraphics,
  kSectionSound,
  kSectionGeneral,
  kSectionFeatures,
  kSectionGamepadMap,
  kSectionNetplay,
  kSectionController,
  kSectionControllerId,
  kSectionVideo,
  kSectionRewind,
  kSectionDiagnostics,
  kSectionUnknown = -2,
  kSectionNone = -1,
};

// Applies the reset values, parses the file (null means "config.ini"), then adds the built-in
// keys of rows no file named and the built-in pad bindings.
void config_read(const char *path);
// A local override file on top of what config_read gave: only the settings it names change.
void config_read_local(const char *path);
// config_read of `path`, then config_read_local of "config.local.ini" when that file exists.
void config_load(const char *path);
// The full path of the config.ini the run reads and rewrites (given by --config, else the one in
// the working directory), as messages name it to the player: recorded by config_load, else
// formed when asked. The path as given when the system cannot form a full one.
const char *config_file_path();
// One key line of config.ini as the reader walks it: the file and line it stands on, its
// section index, and the key and value cut in place from the file's text.
struct ConfigKeyLine {
  const char *path;
  int line;
  int section;
  const char *key;
  char *value;
  const char *header;  // the "[...]" line of its section, as the reader cleaned it
};

// A walk over config.ini with the reader's syntax (a byte-order mark, sections, "#" comments,
// "!include" beside the including file): `visit` gets every key line of a section the reader
// knows, and a false answer is "Can't parse". A quiet walk prints nothing; `keep_text` keeps
// each file's text for the process (values point into it).
struct ConfigWalk {
  bool (*visit)(void *user, const ConfigKeyLine *line);
  void *user;
  bool quiet;
  bool keep_text;
};
// Walks one file at an include depth (0 for the file named by the caller); false when it
// cannot be read. Every reader of config.ini walks it through here, so all read it alike.
bool config_walk_file(const char *path, int depth, const ConfigWalk *walk);
// The host's walk of one file into its settings.
bool config_parse_file(const char *path, int depth);
bool config_handle_key(int section, const char *key, char *value);
bool config_parse_vsync(const char *value, u8 *out);
// The reader's own rules, for a reader of the same file that must agree with it: a decimal
// integer as far as it goes (for keys without a range), a DisplayAspect name (false when it
// names none), and the section index of a "[...]" line.
i32 config_parse_int(const char *text);
// A numeric key's value as the reader takes it from its text: the number when it is a whole
// number in the key's range, else what stands in for it; silent. False when the key is not a
// numeric key of that section.
bool config_number_value(int section, const char *key, const char *text, i64 *out);
// A value for a numeric key from elsewhere (the launcher's choice, a default): itself when the
// key's range holds it, else what the reader would use in its place.
i64 config_number_usable(int section, const char *key, i64 value);
bool config_parse_aspect(const char *value, u8 *out);
int config_section_of(const char *line);
void config_reload_key_map(const char *path);
void config_reload_gamepad_map(const char *path);

const char *host_default_config_text();
// Whether the file at `path` is this program's config.ini: it holds the first line of the
// program's built-in text (its mark, whatever text a title gives), or a line that only the
// program's earlier texts held. False when it cannot be read.
bool config_file_is_ours(const char *path);
// A file that stands beside the config.ini the run reads, as the generated text says of
// keybinds.ini: beside the --config file when one was named, else in the player's folder.
std::string config_file_beside(const char *name);

// The settings as config.ini holds them, as far as this run knows: what the last read took from
// the files, then what each rewrite put there. A rewrite writes only what differs from it, so a
// setting nobody changed keeps its line, or its lack of one.
const HostConfig &config_settings_on_file();
// After a rewrite has put the current settings into the file.
void config_note_settings_on_file();
// A copy of `text` kept for the process, as the texts the reader loaded are: a setting set at
// run time (the launcher's Shader) points into it, and so may every copy of the settings.
const char *config_keep_copy(const char *text);
void config_set_player_count(int count);
void config_use_alt_hotkey_layout();
void config_enable_launcher_hotkey();
void config_enable_rewind_persist();
bool config_volume_keys_migrated();
bool config_deadzone_migrated();
bool config_source_given(int player);

// Reader state the maps and the writer consult.
bool config_alt_hotkey_layout();
bool config_rewind_persisted();
void config_note_volume_keys_migrated();
bool config_row_given(int row);
u32 config_controls_given_mask();

// Back to the state at process start: zero record, empty maps, switches off. Tests only.
void config_reset_for_tests();
