/*
 * Runs manifest text through the parser and compares the records, or the exact error message, with
 * what is expected. Most manifest tests append sections to a valid head, and parse() writes the
 * result to a temporary file, calls mod_manifest_parse and returns the outcome by value. The
 * ManifestValues tests skip the file and call the value readers and validators directly. Messages
 * carry line numbers counted from the start of the file, so the length of the head is part of what
 * the expectations rely on. The tests share no parsed state; two of them capture stderr and have
 * to end the capture themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "mods/manifest.h"
#include "support/test_files.h"
#include "tests/mods/toml_shapes.h"
#include "tests/mods/manifest_fixtures.h"

namespace {

// 64 lowercase hex digits, the form a digest field must have. The digest test below also relies on
// index 10 being the letter 'a'.
const char *kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A valid manifest's head: package fields, one target and one feature "f".
std::string head() {
  return std::string("format_version = 1\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n") +
         "[[target]]\ngame_id = \"talvoren\"\nrom_sha256 = \"" + kSha + "\"\n" +
         "[[feature]]\nid = \"f\"\nname = \"Feature\"\n";
}

// Outcome of one parse, held by value so that it stays usable after the temporary directory object
// in parse() is gone.
struct Parsed {
  bool ok;
  // Still holds the marker "untouched" when the parser wrote no message.
  std::string error;
  Manifest m;
};

// Goes through a real file because mod_manifest_parse takes a path. The length is passed along
// with the data, so zero bytes inside the text reach the file, which the UTF-16 case needs.
Parsed parse(const std::string &text) {
  TestDir dir;
  std::string path = dir.file("manifest.toml");
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning Parsed cannot do.
  EXPECT_TRUE(test_write_file(path, text.data(), text.size()));
  Parsed p;
  // A marker instead of an empty string, so a test can tell "error not written" from "error
  // cleared".
  p.error = "untouched";
  p.ok = mod_manifest_parse(path, p.m, &p.error);
  return p;
}

// Covers the defaults and normalised values as well as the fields given, so a changed default in
// the parser shows up here.
TEST(ManifestParse, ValidManifestFillsRecords) {
  // Starts with a UTF-8 byte order mark and mixes CRLF with LF endings; both must be accepted. The
  // first keys after head() still belong to feature "f".
  std::string text = std::string("\xEF\xBB\xBF# a comment line\r\n") + head() +
                     "description = \"has # inside \\\" and more\"  # trailing comment\r\n"
                     "default_enabled = true\ngroup = \"Looks\"\n"
                     "[[plugin]]\nfeature = \"f\"\nid = \"p.one\"\n"
                     "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                     "min = 0\nmax = 10\nstep = 5\ndefault = +05\n"
                     "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"Colour\"\ntype = \"choice\"\n"
                     "default = \"red\"\n[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n"
                     "[[external_rom]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"ROM\"\nsize = 42\n"
                     "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                     "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"r\"\n"
                     "boot_entry = \"0x8000\"\nboot_pokes = \"0x10=1, ,0x7E0000=255,\"\nselector_wram = \"0x1FFFF=255\"\n";
  Parsed p = parse(text);
  // Fatal, because the lines below index into vectors that a failed parse may have left empty.
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.error, "untouched");
  EXPECT_EQ(p.m.format_version, 1);
  EXPECT_EQ(p.m.id, "demo.pack");
  ASSERT_EQ(p.m.features.size(), 1u);
  const ManifestFeature &f = p.m.features[0];
  // The '#' inside the quotes is text and the escaped quote does not end the string; the '#' after
  // the closing quote starts a comment that is dropped.
  EXPECT_EQ(f.description, "has # inside \" and more");
  EXPECT_TRUE(f.default_enabled);
  EXPECT_EQ(f.group, "Looks");
  // Plugins have no list of their own in this check: the section's id ends up in the feature it
  // names.
  EXPECT_EQ(f.plugins, std::vector<std::string>{"p.one"});
  ASSERT_EQ(p.m.options.size(), 2u);
  // The default is stored as normalised text: +05 is read as the integer 5 and kept as "5".
  EXPECT_EQ(p.m.options[0].default_value, "5");
  // An option without a group stays without one; it does not take "Looks" from its feature.
  EXPECT_EQ(p.m.options[0].group, "");
  ASSERT_EQ(p.m.options[1].choices.size(), 1u);
  // [[external_rom]] and [[resource]] share one vector in file order, so the ROM is at index 0 and
  // the folder at 1. The two kinds share one record limit as well.
  ASSERT_EQ(p.m.resources.size(), 2u);
  EXPECT_EQ(p.m.resources[0].size, 42);
  EXPECT_EQ(p.m.resources[0].file_patterns, "*");
  EXPECT_EQ(p.m.resources[0].file_description, "Owner resource");
  // The "*" pattern seen on the ROM is not given to a resource whose format is "folder".
  EXPECT_EQ(p.m.resources[1].file_patterns, "");
  ASSERT_EQ(p.m.variants.size(), 1u);
  const ManifestVariant &v = p.m.variants[0];
  // A variant that gives neither a display name nor a save namespace takes its id for both.
  EXPECT_EQ(v.display_name, "v");
  EXPECT_EQ(v.save_namespace, "v");
  EXPECT_EQ(v.boot_entry, 0x8000u);
  // Blank items are skipped: "0x10=1, ,0x7E0000=255," has four comma-separated parts, two of them
  // blank, which leaves two pokes.
  ASSERT_EQ(v.boot_pokes.size(), 2u);
  EXPECT_EQ(v.boot_pokes[1].address, 0x7E0000u);
  EXPECT_EQ(v.boot_pokes[1].value, 255);
  EXPECT_TRUE(v.has_selector_wram);
  // 0x1FFFF is the last address accepted here; the failure cases below show 0x20000 refused.
  EXPECT_EQ(v.selector_wram_address, 0x1FFFFu);
  // Compares addresses, not contents: the lookup returns a pointer into the manifest's own vector.
  // Such a pointer dangles once that vector reallocates or the manifest is destroyed.
  EXPECT_EQ(mod_manifest_find_resource(p.m, "f", "dir"), &p.m.resources[1]);
  EXPECT_EQ(mod_manifest_find_option(p.m, "f", "c"), &p.m.options[1]);
  EXPECT_EQ(mod_manifest_find_feature(p.m, "g"), nullptr);
}

// One small manifest per message, in the order a file can meet them.
TEST(ManifestParse, EachFailureHasItsMessage) {
  const std::string opt = "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\n";
  const std::string res = "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
  const std::string patch = "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"a/b.ips\"\n";
  // Where a case replaces part of the head, it finds the old text and gives its length: 9 for
  // "demo.pack", 5 for "1.0.0". substr(19) drops the first line, "format_version = 1" and its
  // newline. The two-feature variant case shows that variant ids are unique across the whole
  // manifest, unlike resource ids, which may repeat in different features.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {head() + "[feature]\n", "invalid manifest line 11"},
      {head() + "[[Feature]]\n", "unsupported manifest section [[Feature]]"},
      {head() + "[[ option.choice ]]\n", "option.choice appears before option"},
      {"format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
      {head() + "author = \"x\"\n", "invalid or unsupported manifest field 'author' on line 11"},
      {head() + "name = 'single'\n", "invalid or unsupported manifest field 'name' on line 11"},
      {head() + "default_enabled = \"true\"\n", "invalid or unsupported manifest field 'default_enabled' on line 11"},
      {"resolver = \"other\"\n", "invalid or unsupported manifest field 'resolver' on line 1"},
      {head() + "[[variant]]\nboot_entry = 0x1000000\n", "invalid or unsupported manifest field 'boot_entry' on line 12"},
      {head() + "[[variant]]\nselector_wram = \"0x20000=1\"\n",
       "invalid or unsupported manifest field 'selector_wram' on line 12"},
      {head() + res + "size = 0\n", "invalid or unsupported manifest field 'size' on line 15"},
      {head() + "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n", "plugin has an invalid feature or id"},
      {head() + "[[plugin]]\nfeature = \"f\"\nid = \"Bad\"\n[[target]]\n", "plugin has an invalid feature or id"},
      {"# only comments\n\n   \n", "manifest is missing required package fields"},
      {head().substr(19), "manifest is missing required package fields"},
      // An id the rule refuses is named with the rule.
      {std::string(head()).replace(head().find("demo.pack"), 9, "Probe.Pack"),
       std::string("manifest id 'Probe.Pack' is not a valid package id: ") + kModIdRule},
      {std::string(head()).replace(head().find("demo.pack"), 9, "probe pack"),
       std::string("manifest id 'probe pack' is not a valid package id: ") + kModIdRule},
      {std::string(head()).replace(head().find("demo.pack"), 9, "probe."),
       std::string("manifest id 'probe.' is not a valid package id: ") + kModIdRule},
      {std::string(head()).replace(head().find("demo.pack"), 9, std::string(97, 'p')),
       "manifest id '" + std::string(97, 'p') + "' is not a valid package id: " + kModIdRule},
      {std::string(head()).replace(head().find("1.0.0"), 5, std::string(65, '1')),
       "manifest version is longer than 64 characters"},
      {head() + "[[target]]\ngame_id = \"x\"\nrom_sha256 = \"ABC\"\n", "manifest has an invalid target"},
      {head() + "[[feature]]\nid = \"f\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
      {head() + opt + "feature = \"g\"\n", "manifest has an invalid option"},
      {head() + opt + opt, "manifest has an invalid option"},
      {head() + opt + "default = \"TRUE\"\n", "Speed must be true or false"},
      {head() + opt + "type = \"integer\"\n", "Speed is outside its allowed range"},
      {head() + opt + "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n",
       "Speed has an unknown choice"},
      {head() + opt + "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\n",
       "choice option has no valid choices"},
      {head() + res + "shared_key = \"Bad\"\n", "manifest has an invalid shared resource key or sha256"},
      {head() + res + res, "manifest has an invalid resource"},
      {head() + res + "normalized_sha1 = \"abc\"\n", "manifest has an invalid resource sha1"},
      {head() + res + "sha256 = \"abc\"\n", "manifest has an invalid resource sha256"},
      {head() + patch + "file = \"../x\"\n", "manifest has an invalid patch"},
      {head() + patch + "file = \"\\\\x\"\n", "manifest has an invalid patch"},
      {head() + patch + "file = \"c:x\"\n", "manifest has an invalid patch"},
      {head() + patch + "target_sha256 = \"x\"\n", "manifest has an invalid patch target_sha256"},
      {head() + "[[variant]]\nfeature = \"f\"\nid = \"v\"\n", "manifest has an invalid or duplicate variant"},
      {head() + "[[feature]]\nid = \"g\"\nname = \"G\"\n[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\n"
                "[[variant]]\nfeature = \"g\"\nid = \"v\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {head() + "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"nope\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {head() + "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\npatch = \"nope\"\n",
       "variant 'v' names a patch that is not declared by its feature"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    // Exact comparison, so rewording a parser message or moving a check ahead of another one fails
    // here.
    EXPECT_EQ(p.error, c.message) << c.text;
  }
  Manifest m;
  std::string error;
  // Calls the parser directly, since parse() creates the file it reads. This message gives the
  // full path.
  EXPECT_FALSE(mod_manifest_parse("/nonexistent/dir/manifest.toml", m, &error));
  EXPECT_EQ(error, "cannot open manifest: /nonexistent/dir/manifest.toml");
}

// The forms of TOML: a manifest reads those state.toml reads too (quoted keys and headers,
// multi-line basic strings, whose lines are no keys), and refuses at its line each one it does
// not take, its name shown printable.
TEST(ManifestParse, TomlFormsAreReadOrRefusedAtTheirLine) {
  // The first three entries are looked up by index after the loop, so new cases belong after them.
  // The nesting cases are built from kTomlMaxNesting, but their messages spell out 32; changing
  // the constant means changing that text too.
  struct Case {
    const char *what;
    std::string extra;  // after the head's ten lines
    std::string error;  // empty when it parses
  } cases[] = {
      {"a description over lines", "description = \"\"\"\nTwo lines,\nid = \"not a key\"\n\"\"\"\n", ""},
      {"quoted keys", "\"group\" = \"Look\"\n'presentation_only' = true\n", ""},
      {"a quoted header", "[[\"feature\"]]\nid = \"g\"\nname = \"G\"\n", ""},
      {"a dotted key", "values.tint = \"red\"\n", "invalid or unsupported manifest field 'values.tint' on line 11"},
      {"an inline table", "values = { tint = \"red\" }\n", "invalid or unsupported manifest field 'values' on line 11"},
      {"a multi-line literal string", "name = '''\nG'''\n", "invalid or unsupported manifest field 'name' on line 11"},
      {"a value with more after it", "name = \"in\"side\"\n", "invalid or unsupported manifest field 'name' on line 11"},
      {"a string that never closes", "description = \"\"\"\n[[feature]]\nid = \"g\"\n",
       "invalid manifest line 11: what opens there never closes"},
      {"an array that breaks off on a later line", "tags = [\n\"a\",\n\"b\n[[feature]]\n",
       "invalid manifest line 11: what opens there breaks off at line 13 without closing, so it takes lines 11 to 13"},
      {"nesting deeper than the reader takes", "values = " + toml_shape_deep_table(size_t(kTomlMaxNesting) + 1) + "\n",
       "invalid manifest line 11: it nests inline tables or arrays more than 32 deep, deeper than this program reads"},
      {"arrays nested as deep", "list = " + std::string(kTomlMaxNesting + 1, '[') + std::string(kTomlMaxNesting + 1, ']') + "\n",
       "invalid manifest line 11: it nests inline tables or arrays more than 32 deep, deeper than this program reads"},
      {"a form feed after =", "name =\f\"G\"\n",
       "invalid manifest line 11: it holds a form feed (byte 0x0C), which TOML does not allow in a line"},
      {"a vertical tab in a comment", "# a note\v\n",
       "invalid manifest line 11: it holds a vertical tab (byte 0x0B), which TOML does not allow in a line"},
      {"a byte order mark before a header", "\xEF\xBB\xBF[[feature]]\nid = \"g\"\nname = \"G\"\n",
       "invalid manifest line 11: it starts with a byte order mark (U+FEFF, which editors do not show), which TOML takes "
       "only at the start of the file"},
      {"a quoted name with a dot", "[[\"option.choice\"]]\n", "unsupported manifest section [[\"option.choice\"]]"},
      {"a key with a control character", "\"na\\u0001me\" = \"x\"\n",
       "invalid or unsupported manifest field '\"na\\u0001me\"' on line 11"},
      {"binary bytes", "\xFF\xFE = 1\n", "invalid manifest line 11"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = parse(head() + c.extra);
    // An empty expected error means the text must parse, so one comparison covers both outcomes.
    EXPECT_EQ(p.ok, c.error.empty()) << p.error;
    if (!c.error.empty()) { EXPECT_EQ(p.error, c.error); }
  }
  // Stored as UTF-16 without its mark: said so, not as a line.
  std::string utf16;
  // Follows each ASCII character with a zero byte, which is little-endian UTF-16. The zero is
  // added as a char; the literal "\0" would be taken as an empty C string and add nothing.
  for (char c : head()) utf16 += std::string(1, c) + '\0';
  Parsed wide = parse(utf16);
  // Names the file without its directory and gives no line number, since the fault is in the
  // encoding of the whole file.
  EXPECT_EQ(wide.error,
            "manifest.toml looks like UTF-16 stored without its byte order mark, which this program does not read: save "
            "it as UTF-8");
  Parsed multi = parse(head() + cases[0].extra);
  // The newline right after the opening quotes is dropped, as TOML asks, and later ones are kept.
  // The line that looks like a key stays in the text and does not change the feature's id.
  EXPECT_EQ(multi.m.features[0].description, "Two lines,\nid = \"not a key\"\n");
  EXPECT_EQ(multi.m.features.size(), 1u);
  Parsed quoted = parse(head() + cases[1].extra);
  EXPECT_EQ(quoted.m.features[0].group, "Look");
  EXPECT_TRUE(quoted.m.features[0].presentation_only);
  // The quoted header counts as [[feature]], giving "g" next to the head's "f".
  EXPECT_EQ(parse(head() + cases[2].extra).m.features.size(), 2u);
}

TEST(ManifestParse, AcceptedEdgeCases) {
  // Entries 0 and 3 are parsed again by index below, so their positions matter.
  const std::string extra[] = {
      // An empty plugin section does nothing; the same plugin twice is kept twice.
      "[[plugin]]\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\n",
      // The same resource id in two features.
      "[[feature]]\nid = \"g\"\nname = \"G\"\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
      "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n",
      // A choice option whose choice is "false" accepts the missing default.
      "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"\n"
      "[[option.choice]]\nvalue = \"false\"\nlabel = \"No\"\n",
      // A key given twice keeps the later value.
      "name = \"First\"\nname = \"Second\"\n",
  };
  for (const std::string &e : extra) {
    Parsed p = parse(head() + e);
    EXPECT_TRUE(p.ok) << e << " -> " << p.error;
  }
  Parsed p = parse(head() + extra[0]);
  EXPECT_EQ(p.m.features[0].plugins, (std::vector<std::string>{"p", "p"}));
  // The head has already named the feature "Feature", so this is the third value for the key, and
  // the last one wins.
  EXPECT_EQ(parse(head() + extra[3]).m.features[0].name, "Second");
  // A choice section names no option; it attaches to the option most recently opened. Here "x"
  // must go to "b" and leave "a" empty.
  Parsed two = parse(head() + "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"A\"\n[[option]]\nfeature = \"f\"\n"
                              "id = \"b\"\nlabel = \"B\"\ntype = \"choice\"\ndefault = \"x\"\n[[option.choice]]\n"
                              "value = \"x\"\nlabel = \"X\"\n");
  ASSERT_TRUE(two.ok) << two.error;
  EXPECT_TRUE(two.m.options[0].choices.empty());
  EXPECT_EQ(two.m.options[1].choices.size(), 1u);
}

TEST(ManifestParse, PatchWarnsButParses) {
  testing::internal::CaptureStderr();
  Parsed p = parse(head() + "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"dir/hack.ips\"\n");
  // Taken before the expectations so that the capture has ended whatever they find; GoogleTest
  // allows one stderr capture at a time.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(p.ok) << p.error;
  // Searches for the start of the line instead of comparing it all, so the rest of the warning may
  // change freely.
  EXPECT_NE(err.find("drovane: package 'demo.pack': [[patch]] patched-ROM recompilation is deprecated"),
            std::string::npos);
}

// Each kind of record is bounded: a manifest at the bound is read, one section more is refused
// with the kind named, and a manifest holding every kind at its bound is valid.
TEST(ManifestParse, RecordsOfEachKindAreBounded) {
  // Generated variants name source_rom "r0" and patch "p0", which are the ids these two calls
  // produce for index 0.
  const std::string need_for_variants = mod_fixture_sections("resource", 1) + mod_fixture_sections("patch", 1);
  // The limit counts sections of the tested kind, including those in the head. For external_rom it
  // is one lower, because the resource in "before" uses up a place in the shared limit: 1 + 1023 =
  // 1024.
  struct Case {
    const char *kind;
    size_t in_head;      // sections of the kind the head already holds
    std::string before;  // what the sections need
    size_t limit;
    const char *message;
  } cases[] = {
      {"target", 1, "", kModManifestMaxRecords, "manifest has more than 1024 [[target]] sections"},
      {"feature", 1, "", kModManifestMaxRecords, "manifest has more than 1024 [[feature]] sections"},
      {"option", 0, "", kModManifestMaxRecords, "manifest has more than 1024 [[option]] sections"},
      {"option.choice", 0, "", kModManifestMaxChoices, "manifest has more than 4096 [[option.choice]] sections"},
      {"plugin", 0, "", kModManifestMaxRecords, "manifest has more than 1024 [[plugin]] sections"},
      {"resource", 0, "", kModManifestMaxRecords,
       "manifest has more than 1024 [[resource]] and [[external_rom]] sections"},
      {"external_rom", 0, mod_fixture_sections("resource", 1), kModManifestMaxRecords - 1,
       "manifest has more than 1024 [[resource]] and [[external_rom]] sections"},
      {"variant", 0, need_for_variants, kModManifestMaxRecords, "manifest has more than 1024 [[variant]] sections"},
      {"patch", 0, "", kModManifestMaxRecords, "manifest has more than 1024 [[patch]] sections"},
  };
  testing::internal::CaptureStderr();  // the patch cases' deprecation lines
  for (const Case &c : cases) {
    // Fills the kind exactly to its bound. For "target" that is 1024 - 1 = 1023 generated sections
    // plus the one in the head.
    Parsed at = parse(mod_fixture_head() + c.before + mod_fixture_sections(c.kind, c.limit - c.in_head));
    EXPECT_TRUE(at.ok) << c.kind << ": " << at.error;
    // One section more, so "target" reaches 1025. The sections are valid in themselves, leaving
    // the count as the reason for refusal.
    Parsed past = parse(mod_fixture_head() + c.before + mod_fixture_sections(c.kind, c.limit - c.in_head + 1));
    EXPECT_FALSE(past.ok) << c.kind;
    EXPECT_EQ(past.error, c.message) << c.kind;
  }
  Parsed largest = parse(mod_fixture_largest_manifest());
  // Ends the capture before the fatal check below, which would otherwise return from the test with
  // stderr still redirected. The captured text is discarded.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(largest.ok) << largest.error;
  EXPECT_EQ(largest.m.variants.size(), kModManifestMaxRecords);
  EXPECT_EQ(largest.m.features.size(), kModManifestMaxRecords);
  // Generated plugins all name "f", the head's feature, so the first feature holds the full
  // number.
  EXPECT_EQ(largest.m.features[0].plugins.size(), kModManifestMaxRecords);
  // The builder adds the choice option after the plain ones, so it is the last option and owns the
  // choices.
  EXPECT_EQ(largest.m.options.back().choices.size(), kModManifestMaxChoices);
}

// Exercises the readers without a manifest around them. They can be more lenient than the parser:
// toml_parse_string takes "in"side", while the same value in a manifest is refused at its line.
TEST(ManifestValues, Readers) {
  struct StringCase {
    const char *in;
    bool ok;
    const char *out;
  } strings[] = {
      {" \"a\\\"b\\\\c\\n\\r\\t\" ", true, "a\"b\\c\n\r\t"}, {"\"in\"side\"", true, "in\"side"},
      {"\"\"", true, ""}, {"\"", false, ""}, {"'x'", false, ""}, {"\"a\\x\"", false, ""}, {"\"a\\\"", false, ""},
      // TOML's other escapes: backspace, form feed and code points, as UTF-8.
      {"\"\\b\\f\"", true, "\b\f"}, {"\"\\u00e9\\U0001F600\"", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\"\\u00e\"", false, ""}, {"\"\\uD800\"", false, ""}, {"\"\\U00110000\"", false, ""},
  };
  // The output is compared on success alone; its contents after a refusal are left open.
  for (const StringCase &c : strings) {
    std::string out;
    EXPECT_EQ(toml_parse_string(c.in, out), c.ok) << c.in;
    if (c.ok) { EXPECT_EQ(out, c.out) << c.in; }
  }
  // Taken as written, when the caller asks: a text with a backslash that starts no escape keeps
  // every backslash, "\\n" included; one whose escapes are all TOML's is read with them.
  struct AsWrittenCase {
    const char *in;
    const char *out;
    bool as_written;
  } written[] = {
      {"\"C:\\Users\\new\"", "C:\\Users\\new", true},
      {"\"C:\\games\\\"", "C:\\games\\", true},
      {"\"C:\\\\new\"", "C:\\new", false},
      {"\"a\\tb\"", "a\tb", false},
  };
  for (const AsWrittenCase &c : written) {
    std::string out;
    // Starts as the opposite of the expected value, so the check fails if the reader leaves the
    // flag unset.
    bool as_written = !c.as_written;
    EXPECT_TRUE(toml_parse_string(c.in, out, &as_written)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(as_written, c.as_written) << c.in;
  }
  bool b;
  EXPECT_TRUE(toml_parse_bool(" true ", b) && b);
  EXPECT_FALSE(toml_parse_bool("True", b));
  EXPECT_FALSE(toml_parse_bool("\"false\"", b));
  // Decimal only: leading zeros do not mean octal (+007 is 7), and hex or digit separators are
  // refused. One past INT64_MAX is an error, not a wrapped value.
  struct IntCase {
    const char *in;
    bool ok;
    int64_t out;
  } ints[] = {{"-9223372036854775808", true, INT64_MIN}, {"9223372036854775807", true, INT64_MAX},
              {"9223372036854775808", false, 0},         {"+007", true, 7},
              {"1_000", false, 0},                       {"", false, 0},
              {"-", false, 0},                           {"0x10", false, 0}};
  for (const IntCase &c : ints) {
    int64_t v = 0;
    EXPECT_EQ(toml_parse_int(c.in, v), c.ok) << c.in;
    if (c.ok) { EXPECT_EQ(v, c.out) << c.in; }
  }
  // Unlike the signed reader, this one takes hex and C-style octal: +010 is 8, and 09 fails
  // because 9 is no octal digit. A value in double quotes is read too, with spaces inside them
  // ignored. The full 32 bits are accepted, so the tighter limit on boot_entry is not this
  // reader's.
  struct U32Case {
    const char *in;
    bool ok;
    uint32_t out;
  } u32s[] = {{"0xFFFFFFFF", true, 0xFFFFFFFF}, {"0x100000000", false, 0}, {"+010", true, 8}, {"0", true, 0},
              {"09", false, 0},               {"-1", false, 0},          {"\" 0X1f \"", true, 31},
              {"'1'", false, 0},              {"0x", false, 0},          {"4294967296", false, 0}};
  for (const U32Case &c : u32s) {
    uint32_t v = 0;
    EXPECT_EQ(toml_parse_u32(c.in, v), c.ok) << c.in;
    if (c.ok) { EXPECT_EQ(v, c.out) << c.in; }
  }
  std::vector<BootPoke> pokes;
  EXPECT_TRUE(mod_parse_boot_pokes("", pokes));
  EXPECT_TRUE(pokes.empty());
  // Eight pokes is the most a list may hold; the next call adds a ninth and is refused.
  EXPECT_TRUE(mod_parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8", pokes));
  EXPECT_EQ(pokes.size(), 8u);
  EXPECT_FALSE(mod_parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9", pokes));
  // One bad item refuses the list: an address past 24 bits, a value too large for a byte, or an
  // item without '='.
  EXPECT_FALSE(mod_parse_boot_pokes("0x1000000=1", pokes));
  EXPECT_FALSE(mod_parse_boot_pokes("1=256", pokes));
  EXPECT_FALSE(mod_parse_boot_pokes("1=1,2", pokes));
  uint32_t a;
  uint8_t v;
  // The outputs start uninitialised, so just the return value is checked after these refusals.
  EXPECT_FALSE(mod_parse_selector_wram("0x10=256", a, v));
  EXPECT_FALSE(mod_parse_selector_wram("0x10", a, v));
  // The escaped quote does not close the string, so the first '#' is text and the second starts
  // the comment. The space before the comment stays, leaving any trimming to the caller.
  EXPECT_EQ(toml_strip_comment("a = \"x\\\"#y\" # z"), "a = \"x\\\"#y\" ");
  EXPECT_EQ(toml_strip_comment("no comment"), "no comment");
}

TEST(ManifestValues, IdentifiersAndDigests) {
  EXPECT_TRUE(mod_id_valid("a"));
  EXPECT_TRUE(mod_id_valid("demo.pack_2-x"));
  // 96 characters is the longest id accepted, with 97 refused on the next line.
  EXPECT_TRUE(mod_id_valid(std::string(96, 'a')));
  EXPECT_FALSE(mod_id_valid(std::string(97, 'a')));
  // Covers an empty id, a dot at either end, uppercase, a space, a slash and a non-ASCII letter.
  for (const char *bad : {"", ".a", "a.", "A", "a b", "a/b", "\xC3\xA9"}) EXPECT_FALSE(mod_id_valid(bad)) << bad;
  EXPECT_TRUE(mod_is_sha256_hex(kSha));
  EXPECT_FALSE(mod_is_sha256_hex(std::string(kSha).substr(1)));
  std::string upper(kSha);
  // Position 10 holds 'a', so the digest keeps its numeric value and length; letter case alone
  // makes it invalid.
  upper[10] = 'A';
  EXPECT_FALSE(mod_is_sha256_hex(upper));
}

TEST(ManifestValues, OptionValues) {
  // With these limits the accepted values are 0, 5 and 10. 3 lies between the limits but off the
  // step, and it gets the same "outside its allowed range" message as a value beyond them.
  ManifestOption integer;
  integer.label = "N";
  integer.type = kOptionInteger;
  integer.min = 0;
  integer.max = 10;
  integer.step = 5;
  struct Case {
    const char *value;
    bool ok;
  } cases[] = {{"0", true}, {" 5 ", true}, {"10", true}, {"3", false}, {"12", false}, {"5x", false}, {"-5", false}};
  for (const Case &c : cases) EXPECT_EQ(mod_option_value_valid(integer, c.value, nullptr), c.ok) << c.value;
  std::string message;
  EXPECT_FALSE(mod_option_value_valid(integer, "3", &message));
  EXPECT_EQ(message, "N is outside its allowed range");
  // A step of zero makes the option refuse even its own minimum, so the step must be checked
  // before it is used as a divisor.
  integer.step = 0;
  EXPECT_FALSE(mod_option_value_valid(integer, "0", nullptr));
  // The distance from min to the value is 2^64 - 1, which int64_t cannot hold. A step check that
  // subtracts in signed arithmetic would overflow here.
  integer.min = INT64_MIN;
  integer.max = INT64_MAX;
  integer.step = 1;
  EXPECT_TRUE(mod_option_value_valid(integer, "9223372036854775807", nullptr));
  // No type is set: a new ManifestOption is a boolean, which matches the manifest cases that leave
  // out "type".
  ManifestOption boolean;
  boolean.label = "B";
  EXPECT_TRUE(mod_option_value_valid(boolean, "false", nullptr));
  EXPECT_FALSE(mod_option_value_valid(boolean, "TRUE", &message));
  // The string still held the integer option's message, so equality also shows that the text is
  // replaced and not appended to.
  EXPECT_EQ(message, "B must be true or false");
}

}  // namespace
