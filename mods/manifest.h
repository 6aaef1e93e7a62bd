// The records of one installed package version, and mod_manifest_parse, which reads its
// manifest.toml (TOML, as mods/toml.h reads it) and validates it as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/toml.h"

using OptionType = int32_t;
constexpr OptionType kOptionBoolean = 0;
constexpr OptionType kOptionChoice = 1;
constexpr OptionType kOptionInteger = 2;

struct ManifestTarget {
  std::string game_id;
  std::string rom_sha256;
};

struct ManifestFeature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
};

struct ManifestChoice {
  std::string value;
  std::string label;
};

struct ManifestOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  OptionType type = kOptionBoolean;
  std::string default_value = "false";  // the manifest's `default`
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<ManifestChoice> choices;
};

struct ManifestResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address = 0;
  uint8_t value = 0;
};

struct ManifestVariant {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool has_selector_wram = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct ManifestPatch {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

struct Manifest {
  bool engine_owned = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::string package_dir;
  std::vector<ManifestTarget> targets;
  std::vector<ManifestFeature> features;
  std::vector<ManifestOption> options;
  std::vector<ManifestResource> resources;
  std::vector<ManifestVariant> variants;
  std::vector<ManifestPatch> patches;
};

// Reads and validates a manifest file into `out` (which holds its defaults). False with one
// message in `error` (when given) on the first problem.
bool mod_manifest_parse(const std::string &path, Manifest &out, std::string *error);

const ManifestFeature *mod_manifest_find_feature(const Manifest &m, const std::string &feature_id);
const ManifestOption *mod_manifest_find_option(const Manifest &m, const std::string &feature_id,
                                               const std::string &option_id);
const ManifestResource *mod_manifest_find_resource(const Manifest &m, const std::string &feature_id,
                                                   const std::string &resource_id);

// The longest identifier and version text a manifest may give; the launcher's records hold
// them whole.
constexpr size_t kModIdMaxLength = 96;
constexpr size_t kModVersionMaxLength = 64;
// The most sections of one kind a manifest may hold ([[resource]] and [[external_rom]] count
// together), and the most [[option.choice]] sections over all its options: a package stays
// small enough to check, list and resolve at once.
constexpr size_t kModManifestMaxRecords = 1024;
constexpr size_t kModManifestMaxChoices = 4096;

bool mod_id_valid(const std::string &text);
// The rule of mod_id_valid, as a refusal names it.
constexpr const char *kModIdRule =
    "an id is 1 to 96 characters of a-z, 0-9, '.', '_' and '-' that neither starts nor ends with '.'";
bool mod_is_sha256_hex(const std::string &text);
// Whether `value` suits the option; when not, `message` (when given) starts with its label.
bool mod_option_value_valid(const ManifestOption &option, const std::string &value, std::string *message);
bool manifest_resource_is_directory(const ManifestResource &r);

bool mod_parse_boot_pokes(const std::string &text, std::vector<BootPoke> &out);
bool mod_parse_selector_wram(const std::string &text, uint32_t &address, uint8_t &value);
