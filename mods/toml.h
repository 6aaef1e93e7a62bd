// The TOML both mod files are written in (manifest.toml, state.toml): the file's text read whole
// in its encoding, the scanner that turns it into headers and keys as TOML reads them, with where
// each stands so an edit can replace one value and keep every other byte, and the value readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum PlatReadError : int;

// The most a manifest.toml and a state.toml may hold, and the longest line of either (a path of
// the longest length the system takes, every byte escaped, fits one).
constexpr size_t kModManifestMaxBytes = 4u << 20;
constexpr size_t kModStateMaxBytes = 16u << 20;
constexpr size_t kModTextMaxLineBytes = 128u << 10;
// The deepest that inline tables and arrays nest in a value the scanner reads (a table in an array
// in a table is three). No file of the program's or a player's needs more; a deeper value is a form
// the scanner does not take, so that neither its time nor its stack grows with the depth.
constexpr int kTomlMaxNesting = 32;

// ---- values ----

// toml_trim removes blanks (space, tab, line feed, vertical tab, form feed, carriage return)
// from both ends; the view form points into the text it is given.
std::string toml_trim(const std::string &text);
std::string_view toml_trim_view(std::string_view text);
// A basic string, on one line ("...") or on several ("""..."""), with TOML's escapes (\" \\ \b \t
// \n \f \r \uXXXX \UXXXXXXXX, and in a multi-line one a backslash that ends a line). A backslash
// that starts no escape refuses the string, unless `as_written` is given: then the text between
// the quotes is taken as it stands, every backslash kept (a Windows path written "C:\Users\me"),
// and *as_written says so. The text is trimmed first.
bool toml_parse_string(const std::string &text, std::string &out, bool *as_written = nullptr);
// Any of TOML's four strings: a basic one as toml_parse_string reads it, or a literal one ('...'
// or '''...''', taken as written).
bool toml_parse_text(const std::string &text, std::string &out, bool *as_written = nullptr);
bool toml_parse_bool(const std::string &text, bool &out);
bool toml_parse_int(const std::string &text, int64_t &out);
bool toml_parse_u32(const std::string &text, uint32_t &out);
// The line up to the first "#" outside a string (double-quoted, with escapes, or single-quoted,
// taken as written), a view into the line.
std::string_view toml_strip_comment(std::string_view line);
// A basic string holding `text`: backslash, quote, line feed, carriage return and tab escaped as
// \\, \", \n, \r and \t, every other control character as \u00XX; toml_parse_string reads it back.
std::string toml_quote_string(const std::string &text);
// A key as TOML writes it: bare when it can be, else as a basic string.
std::string toml_key(const std::string &key);
// A dotted name (a header's, a key's) as TOML writes it: its parts by toml_key, joined by ".".
std::string toml_name(const std::vector<std::string> &parts);
// Text of the file for a line of the log or a message: trimmed, cut at `most` bytes (on a character
// boundary, "..." after), and every byte that is not printable text escaped (\t \n \r, other
// control characters as \u00XX, a byte that is no part of UTF-8 as \xXX), so a damaged file's
// bytes never reach a log or a screen raw.
std::string toml_shown(std::string_view text, size_t most = 80);

// ---- the file's text ----

// Where the line that holds `from` ends: its "\r" or "\n", or npos when it ends the text.
size_t toml_line_break(std::string_view text, size_t from);

// How a text file is stored: UTF-8 with or without its byte order mark, or UTF-16 of either byte
// order with its mark (Windows' Notepad "Unicode"), which is read as UTF-8 and written back as it
// came.
enum TomlEncoding { kTomlUtf8, kTomlUtf8Bom, kTomlUtf16Le, kTomlUtf16Be };
const char *toml_encoding_name(TomlEncoding encoding);
// Reads a text file of at most `limit` bytes whole, as UTF-8 without its byte order mark, and
// says how it was stored. False when it cannot be opened or read, is larger (`why`
// kPlatReadTooLarge), or is UTF-16 that does not decode (an odd length, a lone surrogate; `why`
// kPlatReadFailed, *broken set when given).
bool mod_read_text(const std::string &path, uint64_t limit, std::string &text, PlatReadError *why,
                   TomlEncoding *encoding = nullptr, bool *broken = nullptr);
// `text` (UTF-8) as the bytes of a file stored as `encoding`; false when UTF-16 cannot hold it
// (bytes that are not UTF-8).
bool toml_encode_text(std::string_view text, TomlEncoding encoding, std::string &bytes);
// Calls `visit(line, number)` for each line of `text`, a view into the text, numbered from 1.
// A line ends at a line feed, a carriage return and line feed, or a carriage return alone, as
// the editors of every platform write them. A false answer ends the walk, and the walk's answer
// is false then.
template <typename Visit>
bool mod_text_lines(std::string_view text, Visit &&visit) {
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = toml_line_break(text, start);
    if (!visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), ++number))
      return false;
    if (end == std::string_view::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}
// The number of the first line longer than `limit` bytes, 0 when none is.
size_t toml_first_long_line(std::string_view text, size_t limit);
// Whether the text looks like UTF-16 stored without its byte order mark (a NUL beside most of
// its first characters), which is read as bytes and so as nothing TOML takes.
bool toml_looks_utf16(std::string_view text);

// ---- the scanner ----

// One piece of the file as TOML reads it: a header, a key with its value, or what could not be
// read. A value stands whole however many lines it takes (a multi-line string, an array); a key
// and a header name are read with their quotes and dots ("enabled", 'id', values.tint,
// [feature . values]); an inline table gives an entry for itself and one for each key in it, its
// key's name before theirs (values = { tint = "red" } is values, then values.tint).
// Every byte of the text is scanned once: a value that fails (an array that never closes, a
// string that does not end on its line) is one entry for all the lines it took, and the scan
// goes on after them.
enum TomlEntryKind { kTomlArrayHeader, kTomlTableHeader, kTomlKey, kTomlInvalid };
struct TomlEntry {
  TomlEntryKind kind = kTomlInvalid;
  std::vector<std::string> path;  // a header's name, a key's parts
  std::string_view text;          // the line it starts on, trimmed: for a line that names it
  std::string_view value;         // a key's value as written (its quotes and lines with it)
  size_t value_at = 0;            // where the value starts in the text (after "=" when empty)
  size_t key_at = 0;              // where the key starts: with the value, the part of a line it is
  // The value is one TOML value with nothing after it but blanks and a comment. When not, `value`
  // is all that stands after "=" up to the comment, for the caller to read or name.
  bool whole = false;
  bool table = false;             // the value is an inline table
  int inline_depth = 0;           // 1 for a key in an inline table, 2 in one inside that, ...
  size_t table_close = 0;         // for an inline table or a key in one: where its "}" stands
  size_t line = 0;                // the line it starts on, from 1
  size_t line_at = 0;             // where that line starts
  size_t last_line = 0;           // the last line it stands on
  size_t end = 0;                 // just past the last line it stands on, that line's end included
  bool open_end = false;          // that last line ends the text without a line end
  // For kTomlInvalid, why (any of these, or none for a line TOML cannot read):
  bool header = false;         // the line starts as a header does
  bool swallows = false;       // a value that opens and fails on a later line: it takes the lines
                               // up to that one (last_line), which are not read
  bool swallows_rest = false;  // a string or an array that never closes: what follows it is in
                               // it, and is not read (swallows too)
  bool too_deep = false;       // the value nests deeper than kTomlMaxNesting
  bool bom = false;            // the line starts with a byte order mark (U+FEFF), pasted there
  bool comment = false;        // the line is a comment (and chooses nothing)
  size_t bad_byte = std::string_view::npos;  // where a byte stands that TOML takes in no line
};
// Why an invalid entry is not read, as a clause for a line about it ("it holds a form feed ...",
// "it nests inline tables or arrays more than 32 deep"); empty for a line TOML cannot read.
std::string toml_trouble(std::string_view text, const TomlEntry &entry);
// Calls visit for each entry in the order of the text (blank and comment lines give none); a
// false answer ends the scan, and the scan's answer is false then.
using TomlVisit = bool (*)(void *ctx, const TomlEntry &entry);
bool toml_scan(std::string_view text, TomlVisit visit, void *ctx);
template <typename Visit>
bool toml_scan(std::string_view text, Visit &&visit) {
  using V = std::remove_reference_t<Visit>;
  return toml_scan(
      text, [](void *ctx, const TomlEntry &e) -> bool { return (*static_cast<V *>(ctx))(e); },
      const_cast<void *>(static_cast<const void *>(&visit)));
}
