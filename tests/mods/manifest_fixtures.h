// Manifest texts built from parts: a valid head (package fields, one target, one feature "f"),
// any number of valid sections of one kind, and the largest manifest the record bounds allow.
// Shared by the manifest tests and the mod benchmarks; plain text, no test framework.
#pragma once

#include <cstddef>
#include <string>

#include "mods/manifest.h"

inline const char *mod_fixture_sha() { return "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"; }

inline std::string mod_fixture_head() {
  return std::string("format_version = 1\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n") +
         "[[target]]\ngame_id = \"talvoren\"\nrom_sha256 = \"" + mod_fixture_sha() + "\"\n" +
         "[[feature]]\nid = \"f\"\nname = \"Feature\"\n";
}

// `count` valid sections of one kind, each with its own id, for the feature "f" of the head.
// "option.choice" gives one choice option (id "choice") holding `count` choices.
inline std::string mod_fixture_sections(const std::string &kind, size_t count) {
  std::string out;
  if (kind == "option.choice")
    out = "[[option]]\nfeature = \"f\"\nid = \"choice\"\nlabel = \"Choice\"\ntype = \"choice\"\ndefault = \"c0\"\n";
  for (size_t i = 0; i < count; i++) {
    const std::string n = std::to_string(i);
    out += "[[" + kind + "]]\n";
    if (kind == "target") {
      out += "game_id = \"game" + n + "\"\nrom_sha256 = \"" + mod_fixture_sha() + "\"\n";
    } else if (kind == "feature") {
      out += "id = \"f" + n + "\"\nname = \"Feature " + n + "\"\n";
    } else if (kind == "option") {
      out += "feature = \"f\"\nid = \"o" + n + "\"\nlabel = \"Option " + n + "\"\n";
    } else if (kind == "option.choice") {
      out += "value = \"c" + n + "\"\nlabel = \"Choice " + n + "\"\n";
    } else if (kind == "plugin") {
      out += "feature = \"f\"\nid = \"p" + n + "\"\n";
    } else if (kind == "resource" || kind == "external_rom") {
      out += "feature = \"f\"\nid = \"" + kind.substr(0, 1) + n + "\"\nlabel = \"Resource " + n + "\"\n";
    } else if (kind == "variant") {
      out += "feature = \"f\"\nid = \"v" + n + "\"\nmodule = \"m\"\nsource_rom = \"r0\"\npatch = \"p0\"\n";
    } else if (kind == "patch") {
      out += "feature = \"f\"\nid = \"p" + n + "\"\nfile = \"patches/p" + n + ".ips\"\n";
    }
  }
  return out;
}

// Every kind of record at its bound (the head's target and feature included); variants name a
// resource and a patch of their feature.
inline std::string mod_fixture_largest_manifest() {
  const size_t most = kModManifestMaxRecords;
  return mod_fixture_head() + mod_fixture_sections("target", most - 1) + mod_fixture_sections("feature", most - 1) +
         mod_fixture_sections("plugin", most) + mod_fixture_sections("option", most - 1) +
         mod_fixture_sections("option.choice", kModManifestMaxChoices) + mod_fixture_sections("resource", most / 2) +
         mod_fixture_sections("external_rom", most / 2) + mod_fixture_sections("patch", most) +
         mod_fixture_sections("variant", most);
}
