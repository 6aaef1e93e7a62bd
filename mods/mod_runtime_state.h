// The mod runtime's one process-wide record: the target identity, the catalog of installed
// package versions, the player's selections, the latest and the committed resolution, and the
// last error text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mods/manifest.h"

struct ModFeatureSelection {
  bool enabled = false;
  bool is_explicit = false;  // the player, a rival plugin claim or state.toml set `enabled`
  std::map<std::string, std::string> values;          // option id -> value text
  std::map<std::string, std::string> resource_paths;  // resource id -> path
};

struct ModPackageSelection {
  std::string version;
  bool version_chosen = false;  // the player, an install or state.toml set `version`
  std::map<std::string, ModFeatureSelection> features;
};

struct ModDiagnostic {
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;  // the rival of a doubly claimed plugin, else empty
  std::string other_feature_id;
  std::string code;  // "target:<game>", "resource:<id>", "plugin:<id>" or "package:<version>"
  std::string message;
};

using ModPluginActivate = void (*)();

struct ModPluginBinding {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  ModPluginActivate activate = nullptr;
};

struct ModResolution {
  bool ok = true;
  std::vector<ModDiagnostic> diagnostics;
  std::vector<ModPluginBinding> bindings;  // plugin id order
};

// What the last read of state.toml has to say about one of its lines (a line it cannot take, a
// key given twice, a version that is not installed), for the log and the launcher's list.
struct ModStateNotice {
  std::string package_id;  // the block's package, when one was named before the line
  size_t line = 0;
  std::string text;
};
// The most notices one read keeps; the rest are counted.
constexpr size_t kModStateNoticeMax = 32;

struct ModRuntimeState {
  std::string mods_dir;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, std::map<std::string, Manifest>> catalog;  // id -> version -> manifest
  // Package versions on disk that cannot be used (folder name -> version folder name -> why;
  // an empty version names the package folder as a whole). They stay out of the catalog.
  std::map<std::string, std::map<std::string, std::string>> broken;
  // A listing entry for each broken package that has no usable version, so the launcher can
  // show it and offer its removal.
  std::map<std::string, Manifest> broken_placeholders;
  // Version folders without their manifest.toml (package id -> version folder names): the
  // player's own (a manifest misspelt, a package unpacked one folder too deep, a copy not yet
  // done). Not installed; a start names them and leaves them, an install of that version sets
  // one aside, and the player's removal removes one.
  std::map<std::string, std::vector<std::string>> incomplete;
  std::map<std::string, ModPackageSelection> selections;
  std::map<std::string, std::string> shared_resource_paths;  // shared key -> path
  // What state.toml held when this process last read or wrote it: a commit lays over the file as
  // it is then only what changed here since, so another program's changes stay.
  std::map<std::string, ModPackageSelection> saved_selections;
  std::map<std::string, std::string> saved_shared_resource_paths;
  std::vector<ModStateNotice> state_notices;
  size_t state_notices_dropped = 0;
  // state.toml's text as this process last read or wrote it (when it was there; as UTF-8 without
  // a byte order mark, with how it is stored): the file is the player's, so a write changes only
  // the lines of the selections that changed, and a write that would change nothing is not made.
  bool state_file_read = false;
  TomlEncoding state_file_encoding = kTomlUtf8;
  std::string state_file_text;
  // Paths state.toml gives in a form that cannot name a file, each with why (the status a
  // resource shows in their place), keyed as mod_state_path_refusal finds them.
  std::map<std::string, std::string> state_path_refusals;
  // What the player should see to in the mods folder, found by the last initialize (a folder of
  // theirs that is no package, a package that cannot be used, lines of state.toml not taken, a
  // folder an install cut short had set aside): one whole sentence each, already in the log.
  std::vector<std::string> attention;
  size_t attention_more = 0;  // things to see to beyond those lines (one line counts many)
  ModResolution resolution;
  ModResolution active_resolution;
  std::string last_error;
  bool available = false;
};
