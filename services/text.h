// Small text helpers the services share: bounded copies and appends that never split a UTF-8
// character, and the JSON string escaping every report uses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Length in bytes of the well-formed UTF-8 character at `s` (1 to 4), or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
int text_utf8_length(const char *s);
// The longest prefix of `s` of at most `max_bytes` bytes that ends between two characters
// (a byte that is not part of a well-formed character counts as one).
size_t text_utf8_fit(const char *s, size_t max_bytes);
// For text already cut at `length` bytes (a full snprintf buffer): the length without a
// character the cut split (a lead byte at the end whose continuation bytes were cut off).
size_t text_utf8_cut(const char *s, size_t length);
// Copies `src` into `out` (size bytes with the NUL), cut at a character boundary when long.
void text_copy(char *out, size_t size, const char *src);
// Copies `src` whole into `out` when it fits with its NUL; otherwise `out` becomes empty and the
// answer is false. For texts a cut would turn into another one (a path names another file).
bool text_copy_whole(char *out, size_t size, const char *src);
// `text` with A-Z made a-z and every other byte as it is (names and keys compared without
// regard to letter case, whatever the locale).
std::string text_ascii_lower(std::string_view text);
// Appends printf output within the buffer; returns the resulting length (unchanged when full).
size_t strappendf(char *s, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// printf output appended whole to a string, however long it is (a value or a path is never cut).
void text_append_format(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void text_append_vformat(std::string *out, const char *format, va_list args);
// printf into a caller's message buffer (cut at a character boundary when long); nothing when
// the buffer is null or has no room.
void text_format_message(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Escapes for a JSON string into a fixed buffer: backslash and double quote get a backslash,
// newline, carriage return and tab become \n, \r and \t, other control characters and every
// byte that is not part of well-formed UTF-8 become \u00XX; stops before a character that might
// not fit. Allocates nothing (the crash path uses it).
void text_json_escape(const char *text, char *out, size_t size);

// The most characters a line of a message box holds: the systems' box fonts show that many well
// inside a 1024-pixel screen.
constexpr size_t kTextBoxColumns = 72;
// A message box's text broken into lines of at most `columns` characters (code points): at
// spaces; a word longer than a line (a path) after a folder separator in its second half where
// there is one, else where the line is full. The text's own line breaks and blank lines stay;
// nothing is dropped but the spaces a break stands in for.
std::string text_box_lines(const char *text, size_t columns = kTextBoxColumns);
// The text for a message box on this system: as it is where the box breaks lines itself (only
// the text's own breaks, between paragraphs, stay), else broken into lines by text_box_lines.
std::string text_box_text(const char *text);
// The same for a box that breaks its lines itself or one that does not.
std::string text_box_text_for(const char *text, bool box_breaks_lines);
