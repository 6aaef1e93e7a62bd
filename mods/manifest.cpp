/*
 * Reads a mod package's manifest, a restricted TOML file, into a Manifest and refuses it with one
 * error text when anything is off. mod_manifest_parse loads the text and hands each scanned entry
 * to a Parser: a section header appends a record to the manifest, and the keys after it fill the
 * newest record of that kind. Rules that need the whole file, such as unique ids and references
 * between records, wait for validate(), which also fills in defaults. The small validators and
 * lookups at the top work without a Parser.
 */
#include "mods/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "platform/platform.h"

// Splits "address=value" pairs at commas, so "100=1,200=2" gives two pokes. Empty items are
// skipped, which lets empty text succeed with no pokes and a trailing comma pass. `out` is cleared
// first and filled along the way, so after a false return it may hold the pairs read before the
// bad one.
bool mod_parse_boot_pokes(const std::string &text, std::vector<BootPoke> &out) {
  out.clear();
  size_t start = 0;
  // After a trailing comma `start` equals the text's size, which substr still accepts and answers
  // with an empty item; one past that it would throw.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = toml_trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string::npos) return false;
      uint32_t address, value;
      if (!toml_parse_u32(item.substr(0, eq), address) || !toml_parse_u32(item.substr(eq + 1), value)) return false;
      // Addresses are limited to 24 bits and values to one byte, which makes the narrowing to
      // uint8_t below lossless.
      if (address > 0xFFFFFF || value > 255) return false;
      // Tested before the push, so eight pokes are accepted and a ninth refuses the whole text.
      if (out.size() >= 8) return false;
      out.push_back(BootPoke{address, uint8_t(value)});
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Reads a single "address=value" pair. Both outputs are written only once everything has passed,
// so a false return leaves the caller's variables as they were.
bool mod_parse_selector_wram(const std::string &text, uint32_t &address, uint8_t &value) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  uint32_t a, v;
  if (!toml_parse_u32(text.substr(0, eq), a) || !toml_parse_u32(text.substr(eq + 1), v)) return false;
  // The address must lie within 128 KiB: 0x1FFFF is the last one accepted, 0x20000 is refused.
  if (a >= 0x20000 || v > 255) return false;
  address = a;
  value = uint8_t(v);
  return true;
}

// ---- validators ----

bool mod_id_valid(const std::string &text) {
  if (text.empty() || text.size() > kModIdMaxLength) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Uppercase digits are refused, so a given hash has just one accepted spelling.
bool lower_hex_of_length(const std::string &text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool mod_is_sha256_hex(const std::string &text) { return lower_hex_of_length(text, 64); }

// Checks a value, kept as text whatever the option's type, against that option. On refusal the
// message is the option's label plus the problem; `message` may be null and is left untouched on
// success.
bool mod_option_value_valid(const ManifestOption &option, const std::string &value, std::string *message) {
  std::string problem;
  if (option.type == kOptionBoolean) {
    if (value == "true" || value == "false") return true;
    problem = " must be true or false";
  } else if (option.type == kOptionChoice) {
    // The match is exact and case-sensitive. An option with no choices accepts nothing, so its
    // default is refused here too.
    for (const ManifestChoice &c : option.choices)
      if (c.value == value) return true;
    problem = " has an unknown choice";
  } else {
    int64_t v;
    // The step is tested for being positive before it is used as a divisor below. Values count
    // from min, not from zero: with min 10, max 50 and step 15, 25 is 15 away and passes, while 30
    // is 20 away, leaves 5 and is refused.
    if (toml_parse_int(value, v) && v >= option.min && v <= option.max && option.step > 0) {
      // The distance from min in unsigned arithmetic, which cannot overflow for v >= min.
      uint64_t distance = uint64_t(v) - uint64_t(option.min);
      if (distance % uint64_t(option.step) == 0) return true;
    }
    problem = " is outside its allowed range";
  }
  if (message) *message = option.label + problem;
  return false;
}

bool manifest_resource_is_directory(const ManifestResource &r) {
  return r.format == "directory" || r.format == "folder";
}

// Null when no feature has the id. The pointer leads into `m`, so it must not be used after `m` is
// gone or its features change.
const ManifestFeature *mod_manifest_find_feature(const Manifest &m, const std::string &feature_id) {
  for (const ManifestFeature &f : m.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

// Option ids are unique only within their feature, so both ids are needed to name one. Null when
// the pair is not there.
const ManifestOption *mod_manifest_find_option(const Manifest &m, const std::string &feature_id,
                                               const std::string &option_id) {
  for (const ManifestOption &o : m.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const ManifestResource *mod_manifest_find_resource(const Manifest &m, const std::string &feature_id,
                                                   const std::string &resource_id) {
  for (const ManifestResource &r : m.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

// ---- the parser ----

namespace {

// The kind of section the scan is in, which decides the record that the next key is written to.
// Top covers the keys before the first header.
enum class Section { Top, Target, Feature, Option, Choice, Plugin, Resource, Variant, Patch };

// A [[plugin]] section while it is being read. Plugins have no list of their own in the manifest:
// the id ends up in its feature, and the two keys may come in either order, so both are held here
// until the section ends.
struct PendingPlugin {
  bool open = false;
  std::string feature;
  std::string id;
};

// State for reading one manifest into the caller's object. The id sets and section counters start
// empty and are never reset, so each file needs a new Parser.
struct Parser {
  Manifest &m;
  Section section = Section::Top;
  PendingPlugin plugin;
  std::string error;

  // Records the error and returns false, so that a check can refuse with a single return
  // statement.
  bool fail(const std::string &text) {
    error = text;
    return false;
  }

  // Ends the open [[plugin]] section, if there is one, by adding its id to the feature it names.
  // It runs at each header and once more at the end of the file. The feature must therefore stand
  // earlier in the file than the plugin, with its own id already read.
  bool attach_plugin() {
    if (!plugin.open) return true;
    PendingPlugin p = plugin;
    // Closed before the checks, so a later call finds nothing open and cannot add the same plugin
    // twice.
    plugin = PendingPlugin{};
    // A section that sets neither key, or sets both to empty text, is dropped without an error.
    if (p.feature.empty() && p.id.empty()) return true;
    for (ManifestFeature &f : m.features) {
      if (f.id == p.feature) {
        // Leaving the loop here leads to the same refusal as an unknown feature.
        if (!mod_id_valid(p.id)) break;
        f.plugins.push_back(p.id);
        return true;
      }
    }
    return fail("plugin has an invalid feature or id");
  }

  // Choices are spread over their options and plugins over their features, so no single list gives
  // their number. These count them across the whole manifest.
  size_t choice_count = 0;
  size_t plugin_count = 0;

  // Room for one more section of a kind; the refusal names the kind.
  bool room(size_t count, size_t limit, const char *kind) {
    if (count < limit) return true;
    return fail("manifest has more than " + std::to_string(limit) + " " + kind + " sections");
  }

  // Starts a section: finishes a pending plugin, checks the limit for the kind, appends an empty
  // record and makes it current. The append has to come with the change of `section`, because
  // key() takes back() of the matching list without testing for empty.
  bool header(const std::vector<std::string> &path) {
    if (!attach_plugin()) return false;
    // [["option.choice"]] is one name with a dot in it, not the choices of an option.
    const std::string name = toml_name(path);
    const size_t most = kModManifestMaxRecords;
    if (name == "target") {
      if (!room(m.targets.size(), most, "[[target]]")) return false;
      m.targets.emplace_back();
      section = Section::Target;
    } else if (name == "feature") {
      if (!room(m.features.size(), most, "[[feature]]")) return false;
      m.features.emplace_back();
      section = Section::Feature;
    } else if (name == "option") {
      if (!room(m.options.size(), most, "[[option]]")) return false;
      m.options.emplace_back();
      section = Section::Option;
    } else if (name == "option.choice") {
      if (m.options.empty()) return fail("option.choice appears before option");
      // The count before this section is what gets compared, so exactly kModManifestMaxChoices
      // sections fit. The limit is shared by all options together.
      if (!room(choice_count++, kModManifestMaxChoices, "[[option.choice]]")) return false;
      m.options.back().choices.emplace_back();
      section = Section::Choice;
    } else if (name == "plugin") {
      if (!room(plugin_count++, most, "[[plugin]]")) return false;
      plugin = PendingPlugin{true, {}, {}};
      section = Section::Plugin;
    } else if (name == "resource" || name == "external_rom") {
      // Both section names fill the same list, so they share one limit and one set of ids.
      if (!room(m.resources.size(), most, "[[resource]] and [[external_rom]]")) return false;
      m.resources.emplace_back();
      section = Section::Resource;
    } else if (name == "variant") {
      if (!room(m.variants.size(), most, "[[variant]]")) return false;
      m.variants.emplace_back();
      section = Section::Variant;
    } else if (name == "patch") {
      if (!room(m.patches.size(), most, "[[patch]]")) return false;
      m.patches.emplace_back();
      section = Section::Patch;
    } else {
      return fail("unsupported manifest section [[" + toml_shown(name) + "]]");
    }
    return true;
  }

  // Reads a string value into `field`; false when the value is not a string.
  static bool str(const std::string &value, std::string &field) { return toml_parse_string(value, field); }

  // Keys before the first section. False, for an unknown key or an unacceptable value, becomes the
  // error with the line number in entry().
  bool key_top(const std::string &key, const std::string &value) {
    if (key == "format_version") {
      int64_t v;
      if (!toml_parse_int(value, v) || v != 1) return false;
      m.format_version = 1;
      return true;
    }
    if (key == "id") return str(value, m.id);
    if (key == "version") return str(value, m.version);
    if (key == "name") return str(value, m.name);
    if (key == "author") return str(value, m.author);
    if (key == "description") return str(value, m.description);
    if (key == "license") return str(value, m.license);
    std::string s;
    // Only the text "declarative" is accepted, and nothing is stored for it.
    if (key == "resolver") return str(value, s) && s == "declarative";
    // Any string is accepted and then discarded.
    if (key == "save_compatibility") return str(value, s);
    return false;
  }

  bool key_feature(ManifestFeature &f, const std::string &key, const std::string &value) {
    if (key == "id") return str(value, f.id);
    if (key == "name") return str(value, f.name);
    if (key == "description") return str(value, f.description);
    if (key == "group") return str(value, f.group);
    if (key == "default_enabled") return toml_parse_bool(value, f.default_enabled);
    if (key == "presentation_only") return toml_parse_bool(value, f.presentation_only);
    return false;
  }

  bool key_option(ManifestOption &o, const std::string &key, const std::string &value) {
    if (key == "feature") return str(value, o.feature);
    if (key == "id") return str(value, o.id);
    if (key == "label") return str(value, o.label);
    if (key == "description") return str(value, o.description);
    if (key == "group") return str(value, o.group);
    if (key == "type") {
      std::string t;
      if (!str(value, t)) return false;
      if (t == "boolean") o.type = kOptionBoolean;
      else if (t == "choice") o.type = kOptionChoice;
      else if (t == "integer") o.type = kOptionInteger;
      else return false;
      return true;
    }
    // The type may not have been read yet, so a string, boolean or integer is taken and kept as
    // text: true becomes "true" and 5 becomes "5". validate_options() checks it against the type
    // once the whole file is known.
    if (key == "default") {
      std::string s;
      bool b;
      int64_t i;
      if (toml_parse_string(value, s)) o.default_value = s;
      else if (toml_parse_bool(value, b)) o.default_value = b ? "true" : "false";
      else if (toml_parse_int(value, i)) o.default_value = std::to_string(i);
      else return false;
      return true;
    }
    if (key == "min") return toml_parse_int(value, o.min);
    if (key == "max") return toml_parse_int(value, o.max);
    if (key == "step") return toml_parse_int(value, o.step);
    return false;
  }

  // Text keys are looked up in a table of member pointers, so a new text field needs only a row
  // there. The size and the required flag need their own parsing and follow the loop.
  bool key_resource(ManifestResource &r, const std::string &key, const std::string &value) {
    struct Field {
      const char *key;
      std::string ManifestResource::*field;
    };
    static const Field kText[] = {
        {"feature", &ManifestResource::feature},
        {"id", &ManifestResource::id},
        {"label", &ManifestResource::label},
        {"description", &ManifestResource::description},
        {"format", &ManifestResource::format},
        {"identity", &ManifestResource::identity},
        {"normalized_sha1", &ManifestResource::normalized_sha1},
        {"sha256", &ManifestResource::sha256},
        {"normalized_sha256", &ManifestResource::normalized_sha256},
        {"shared_key", &ManifestResource::shared_key},
        {"file_patterns", &ManifestResource::file_patterns},
        {"file_description", &ManifestResource::file_description},
    };
    for (const Field &f : kText)
      if (key == f.key) return str(value, r.*f.field);
    if (key == "size") {
      int64_t v;
      // Zero is refused along with negative sizes.
      if (!toml_parse_int(value, v) || v <= 0) return false;
      r.size = v;
      return true;
    }
    if (key == "required") return toml_parse_bool(value, r.required);
    return false;
  }

  bool key_variant(ManifestVariant &v, const std::string &key, const std::string &value) {
    struct Field {
      const char *key;
      std::string ManifestVariant::*field;
    };
    static const Field kText[] = {
        {"feature", &ManifestVariant::feature},
        {"id", &ManifestVariant::id},
        {"display_name", &ManifestVariant::display_name},
        {"module", &ManifestVariant::module},
        {"save_namespace", &ManifestVariant::save_namespace},
        {"selector_group", &ManifestVariant::selector_group},
        {"source_rom", &ManifestVariant::source_rom},
        {"patch", &ManifestVariant::patch},
    };
    for (const Field &f : kText)
      if (key == f.key) return str(value, v.*f.field);
    if (key == "selector_order") return toml_parse_int(value, v.selector_order);
    std::string s;
    if (key == "selector_wram") {
      // The flag is set only after the pair has parsed. It is needed because address 0 with value
      // 0 is a valid selector and could not be told from an unset one.
      if (!str(value, s) || !mod_parse_selector_wram(s, v.selector_wram_address, v.selector_wram_value)) return false;
      v.has_selector_wram = true;
      return true;
    }
    if (key == "boot_pokes") return str(value, s) && mod_parse_boot_pokes(s, v.boot_pokes);
    if (key == "boot_entry") {
      uint32_t e;
      // Same 24-bit range as the poke addresses, but written as a bare number rather than inside a
      // string.
      if (!toml_parse_u32(value, e) || e >= 0x1000000) return false;
      v.boot_entry = e;
      return true;
    }
    return false;
  }

  bool key_patch(ManifestPatch &p, const std::string &key, const std::string &value) {
    if (key == "feature") return str(value, p.feature);
    if (key == "id") return str(value, p.id);
    if (key == "file") return str(value, p.file);
    if (key == "target_sha256") return str(value, p.target_sha256);
    return false;
  }

  // Sends a key to the newest record of the current section. A choice key goes to the last choice
  // of the last option, so choices must directly belong to the option above them.
  bool key(const std::string &k, const std::string &value) {
    switch (section) {
      case Section::Top: return key_top(k, value);
      case Section::Target:
        if (k == "game_id") return str(value, m.targets.back().game_id);
        if (k == "rom_sha256") return str(value, m.targets.back().rom_sha256);
        return false;
      case Section::Feature: return key_feature(m.features.back(), k, value);
      case Section::Option: return key_option(m.options.back(), k, value);
      case Section::Choice: {
        ManifestChoice &c = m.options.back().choices.back();
        if (k == "value") return str(value, c.value);
        if (k == "label") return str(value, c.label);
        return false;
      }
      case Section::Plugin:
        if (k == "feature") return str(value, plugin.feature);
        if (k == "id") return str(value, plugin.id);
        return false;
      case Section::Resource: return key_resource(m.resources.back(), k, value);
      case Section::Variant: return key_variant(m.variants.back(), k, value);
      case Section::Patch: return key_patch(m.patches.back(), k, value);
    }
    return false;
  }

  // Receives each entry of the scan: headers open sections, plain keys fill them, and the rest is
  // refused with its line number.
  bool entry(std::string_view text, const TomlEntry &e) {
    const std::string number = std::to_string(e.line);
    if (e.kind == kTomlArrayHeader) return header(e.path);
    // Single-bracket tables do not exist in a manifest, nor does a line TOML cannot read (whose
    // trouble, when it has a name, is said).
    if (e.kind != kTomlKey) {
      const std::string why = toml_trouble(text, e);
      return fail("invalid manifest line " + number + (why.empty() ? "" : ": " + why));
    }
    // Nor do dotted keys, inline tables or a value with more after it.
    if (e.path.size() != 1 || e.table || !e.whole || !key(e.path[0], std::string(e.value)))
      return fail("invalid or unsupported manifest field '" + toml_shown(toml_name(e.path)) + "' on line " + number);
    return true;
  }

  // Ids seen so far, so that every uniqueness test and every lookup by id is one search.
  using IdPair = std::pair<std::string, std::string>;  // (feature, id)
  std::set<std::string> feature_ids;
  std::set<IdPair> resource_ids;
  std::set<IdPair> patch_ids;

  bool has_feature(const std::string &id) const { return feature_ids.count(id) != 0; }

  // Collects the feature ids that has_feature() searches, so it must run before the other
  // validators. insert() reports false in `second` for an id already present, which catches
  // duplicates in the same step.
  bool validate_features() {
    for (const ManifestFeature &f : m.features)
      if (!mod_id_valid(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
        return fail("manifest has an invalid or duplicate feature");
    return true;
  }

  bool validate_options() {
    std::set<IdPair> seen;
    for (const ManifestOption &o : m.options) {
      // The pair goes in last, after the cheaper tests, and two features may each have an option
      // with the same id.
      bool ok = has_feature(o.feature) && mod_id_valid(o.id) && !o.label.empty() &&
                seen.insert(IdPair{o.feature, o.id}).second;
      if (!ok) return fail("manifest has an invalid option");
      std::string message;
      // The default must itself be an allowed value, so an integer option also needs a positive
      // step and a default that lies on it.
      if (!mod_option_value_valid(o, o.default_value, &message)) return fail(message);
      if (o.type == kOptionChoice) {
        bool choices_ok = !o.choices.empty();
        for (const ManifestChoice &c : o.choices)
          if (c.value.empty() || c.label.empty()) choices_ok = false;
        if (!choices_ok) return fail("choice option has no valid choices");
      }
    }
    return true;
  }

  // Checks each resource, records its (feature, id) pair for the variants' source_rom, and fills
  // in missing file-picker texts, which is why the records are not const here. The hashes are
  // optional but must be well formed when given.
  bool validate_resources() {
    for (ManifestResource &r : m.resources) {
      if ((!r.shared_key.empty() && !mod_id_valid(r.shared_key)) ||
          (!r.normalized_sha256.empty() && !mod_is_sha256_hex(r.normalized_sha256)))
        return fail("manifest has an invalid shared resource key or sha256");
      if (!has_feature(r.feature) || !mod_id_valid(r.id) || r.label.empty() ||
          !resource_ids.insert(IdPair{r.feature, r.id}).second)
        return fail("manifest has an invalid resource");
      // A SHA-1 is 20 bytes, hence 40 hex digits.
      if (!r.normalized_sha1.empty() && !lower_hex_of_length(r.normalized_sha1, 40))
        return fail("manifest has an invalid resource sha1");
      if (!r.sha256.empty() && !mod_is_sha256_hex(r.sha256)) return fail("manifest has an invalid resource sha256");
      // Must stay ahead of the general defaults below: those fill only empty fields, so if they
      // ran first an n64 resource would get "*" instead of its ROM patterns.
      if (r.format == "n64") {
        if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
        if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
      }
      // Folders get no file pattern or description, since no single file is chosen for them.
      if (!manifest_resource_is_directory(r)) {
        if (r.file_patterns.empty()) r.file_patterns = "*";
        if (r.file_description.empty()) r.file_description = "Owner resource";
      }
    }
    return true;
  }

  bool validate_patches() {
    for (const ManifestPatch &p : m.patches) {
      // The file must be a relative path: a leading slash or backslash, a colon as in "C:", and
      // ".." are refused. The search for ".." covers the whole text, so a name like "a..b" is
      // refused as well. The empty test guards the reads of file[0].
      bool file_ok = !p.file.empty() && p.file.find("..") == std::string::npos && p.file[0] != '/' &&
                     p.file[0] != '\\' && p.file.find(':') == std::string::npos;
      if (!file_ok || !has_feature(p.feature) || !mod_id_valid(p.id) ||
          !patch_ids.insert(IdPair{p.feature, p.id}).second)
        return fail("manifest has an invalid patch");
      if (!p.target_sha256.empty() && !mod_is_sha256_hex(p.target_sha256))
        return fail("manifest has an invalid patch target_sha256");
    }
    return true;
  }

  // Runs after the resources and patches, whose collected id pairs it searches.
  bool validate_variants() {
    // A variant id used twice makes every one of its variants a duplicate, the first included.
    std::map<std::string, size_t> uses;
    for (const ManifestVariant &v : m.variants) uses[v.id]++;
    for (ManifestVariant &v : m.variants) {
      // Uniqueness covers the whole manifest here: the same variant id under two different
      // features is refused, unlike option, resource and patch ids.
      if (!has_feature(v.feature) || !mod_id_valid(v.id) || v.module.empty() || uses[v.id] != 1)
        return fail("manifest has an invalid or duplicate variant");
      if (v.display_name.empty()) v.display_name = v.id;
      if (v.save_namespace.empty()) v.save_namespace = v.id;
      // The lookup uses the variant's own feature, so a resource of that name under another
      // feature does not count.
      if (!v.source_rom.empty() && !resource_ids.count(IdPair{v.feature, v.source_rom}))
        return fail("variant '" + toml_shown(v.id) + "' names a source_rom that is not an external_rom of its feature");
      if (!v.patch.empty() && !patch_ids.count(IdPair{v.feature, v.patch}))
        return fail("variant '" + toml_shown(v.id) + "' names a patch that is not declared by its feature");
    }
    return true;
  }

  // Checks the finished manifest and stops at the first problem, whose text is the one reported.
  // Required fields come first, then the records.
  bool validate() {
    if (m.format_version != 1 || m.id.empty() || m.version.empty() || m.name.empty() || m.targets.empty() ||
        m.features.empty())
      return fail("manifest is missing required package fields");
    if (!mod_id_valid(m.id))
      return fail("manifest id '" + toml_shown(m.id, 120) + "' is not a valid package id: " + kModIdRule);
    if (m.version.size() > kModVersionMaxLength)
      return fail("manifest version is longer than " + std::to_string(kModVersionMaxLength) + " characters");
    for (const ManifestTarget &t : m.targets)
      if (t.game_id.empty() || !mod_is_sha256_hex(t.rom_sha256)) return fail("manifest has an invalid target");
    // The order matters: features supply the ids that the others look up, and variants need the
    // resource and patch ids.
    if (!validate_features() || !validate_options() || !validate_resources() || !validate_patches() ||
        !validate_variants())
      return false;
    // Only a warning on stderr, printed after every check has passed; the manifest is still
    // accepted.
    if (!m.patches.empty())
      fprintf(stderr,
              "drovane: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
              "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
              m.id.c_str());
    return true;
  }
};

}  // namespace

// Reads, checks and parses the file at `path`. `out` is filled in place and not cleared first, so
// pass a fresh Manifest and ignore its contents after a false return. `error` may be null and is
// written only on failure. Each stage runs only while `ok` holds, so the first error is the one
// returned.
bool mod_manifest_parse(const std::string &path, Manifest &out, std::string *error) {
  std::string text;
  Parser p{out};
  PlatReadError why = kPlatReadOk;
  bool ok = mod_read_text(path, kModManifestMaxBytes, text, &why);
  if (!ok && why == kPlatReadTooLarge) {
    p.error = "manifest.toml is larger than " + std::to_string(kModManifestMaxBytes) + " bytes: " + path;
  } else if (!ok && why != kPlatReadMissing && why != kPlatReadOk) {
    p.error = "cannot open manifest: " + path + ": " + plat_read_error_text(why);
  } else if (!ok) {
    p.error = "cannot open manifest: " + path;
  }
  if (ok) {
    // Zero means that no line is too long; any other result is the number of the offending line.
    if (const size_t number = toml_first_long_line(text, kModTextMaxLineBytes)) {
      p.error = "manifest.toml line " + std::to_string(number) + " is longer than " +
                std::to_string(kModTextMaxLineBytes) + " bytes";
      ok = false;
    }
  }
  if (ok && toml_looks_utf16(text)) {
    p.error = "manifest.toml looks like UTF-16 stored without its byte order mark, which this program does not read: "
              "save it as UTF-8";
    ok = false;
  }
  if (ok) ok = toml_scan(text, [&p, &text](const TomlEntry &e) { return p.entry(text, e); });
  // No header follows the last section, so a plugin at the end of the file is attached here;
  // without this it would be lost.
  if (ok) ok = p.attach_plugin();
  if (ok) ok = p.validate();
  if (!ok && error) *error = p.error;
  return ok;
}
