// The mod runtime's one process-wide record: the target identity, the catalog of installed
// package versions, the player's selections and the last error text.
#pragma once

#include <map>
#include <string>

#include "mods/manifest.h"

struct ModFeatureSelection {
  bool enabled = false;
  bool is_explicit = false;  // the player or state.toml set `enabled`
  std::map<std::string, std::string> values;          // option id -> value text
  std::map<std::string, std::string> resource_paths;  // resource id -> path
};

struct ModPackageSelection {
  std::string version;
  std::map<std::string, ModFeatureSelection> features;
};

struct ModRuntimeState {
  std::string mods_dir;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, std::map<std::string, Manifest>> catalog;  // id -> version -> manifest
  std::map<std::string, ModPackageSelection> selections;
  std::map<std::string, std::string> shared_resource_paths;  // shared key -> path
  std::string last_error;
  bool available = false;
};
