// The records of one installed package version, the line-based TOML subset its manifest.toml is
// written in, the shared value readers (also used by state.toml), and mod_manifest_parse, which
// reads a manifest and validates it as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum PlatReadError : int;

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

// The most a manifest.toml and a state.toml may hold, and the longest line of either (a path of
// the longest length the system takes, every byte escaped, fits one).
constexpr size_t kModManifestMaxBytes = 4u << 20;
constexpr size_t kModStateMaxBytes = 16u << 20;
constexpr size_t kModTextMaxLineBytes = 128u << 10;

bool mod_id_valid(const std::string &text);
// The rule of mod_id_valid, as a refusal names it.
constexpr const char *kModIdRule =
    "an id is 1 to 96 characters of a-z, 0-9, '.', '_' and '-' that neither starts nor ends with '.'";
bool mod_is_sha256_hex(const std::string &text);
// Whether `value` suits the option; when not, `message` (when given) starts with its label.
bool mod_option_value_valid(const ManifestOption &option, const std::string &value, std::string *message);
bool manifest_resource_is_directory(const ManifestResource &r);

// The value readers of the TOML subset. The first four trim their input first.
std::string toml_trim(const std::string &text);
// A double-quoted string with TOML's escapes (\" \\ \b \t \n \f \r \uXXXX \UXXXXXXXX). A
// backslash that starts no escape refuses the string, unless `as_written` is given: then the
// text between the quotes is taken as it stands, every backslash kept (a Windows path written
// "C:\Users\me"), and *as_written says so.
bool toml_parse_string(const std::string &text, std::string &out, bool *as_written = nullptr);
bool toml_parse_bool(const std::string &text, bool &out);
bool toml_parse_int(const std::string &text, int64_t &out);
bool toml_parse_u32(const std::string &text, uint32_t &out);
bool mod_parse_boot_pokes(const std::string &text, std::vector<BootPoke> &out);
bool mod_parse_selector_wram(const std::string &text, uint32_t &address, uint8_t &value);
// toml_trim as a view into the text it is given.
std::string_view toml_trim_view(std::string_view text);
// The line up to the first "#" outside a string (double-quoted, with escapes, or single-quoted,
// taken as written), a view into the line.
std::string_view toml_strip_comment(std::string_view line);

// One line of the TOML subset as every reader of it (manifests, state.toml) sees it, after its
// comment is cut off: blank, a header ("[[name]]" or "[name]", the name trimmed, so
// "[[ feature ]]" is "feature"), a key line (key and value trimmed, views into the line, so an
// edit can replace the value and keep what stands around it), or none of these.
enum TomlLineKind { kTomlBlank, kTomlArrayHeader, kTomlTableHeader, kTomlKey, kTomlInvalid };
struct TomlLine {
  TomlLineKind kind = kTomlBlank;
  std::string_view name;
  std::string_view key;
  std::string_view value;
  size_t value_at = 0;  // where the value starts in the line (after "=" when it is empty)
};
TomlLine toml_read_line(std::string_view line);

// Reads a text file of at most `limit` bytes whole (a leading UTF-8 byte order mark dropped, and
// *bom set when given). False when it cannot be opened or read or is larger (`why`
// kPlatReadTooLarge).
bool mod_read_text(const std::string &path, uint64_t limit, std::string &text, PlatReadError *why,
                   bool *bom = nullptr);
// Calls `visit(line, number)` for each line of `text`, a view into the text, numbered from 1.
// A line ends at a line feed, a carriage return and line feed, or a carriage return alone, as
// the editors of every platform write them. A false answer ends the walk, and the walk's answer
// is false then.
template <typename Visit>
bool mod_text_lines(std::string_view text, Visit &&visit) {
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find_first_of("\r\n", start);
    if (!visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), ++number))
      return false;
    if (end == std::string_view::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}
