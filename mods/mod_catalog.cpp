#include "mods/mod_catalog.h"

const Manifest *mod_selected_manifest(const ModRuntimeState &state, const std::string &package_id) {
  auto package = state.catalog.find(package_id);
  if (package == state.catalog.end() || package->second.empty()) return nullptr;
  auto selection = state.selections.find(package_id);
  if (selection != state.selections.end() && !selection->second.version.empty()) {
    auto version = package->second.find(selection->second.version);
    if (version != package->second.end()) return &version->second;
  }
  return &package->second.rbegin()->second;
}
