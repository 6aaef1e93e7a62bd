// Byte-string helpers under every text format of the host (config.ini, keybinds.ini, shader
// presets): a growable buffer, the whole-file reader, and line, token and word readers that cut
// a caller-owned mutable text in place with NUL bytes and return pointers into it.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

enum PlatReadError : int;

struct TextBuffer {
  u8 *data;  // heap block owned by the buffer; null while empty
  u64 length;
  u64 capacity;
};

// Grows the buffer when needed and copies the bytes to its end; returns the copy's position.
u8 *text_buffer_append(TextBuffer *buf, const void *bytes, size_t count);
// Frees the block held in the slot and nulls the slot.
void text_free_ptr(void *slot);

// Reads the whole file (no newline translation) into a new heap block with a NUL after the last
// byte; the caller frees it. Null when the file does not exist (silently), or after one stderr
// line when what is there is not a readable regular file below 2 GiB or its read comes up short;
// `why` (optional) then says why.
char *text_read_whole_file(const char *path, u64 *out_length = nullptr, PlatReadError *why = nullptr);

// 3 when the text starts with a UTF-8 byte-order mark (as some editors save), else 0.
size_t text_bom_length(const char *text);

// A cursor is a pointer to a text pointer; readers advance it and null it at the end of the text.
// The next line with any "#" comment, trailing blanks and CRs and leading blanks removed.
char *text_next_line(char **cursor);
// The next token up to `separator` (leading blanks skipped, trailing ones kept).
char *text_split_at(char **cursor, char separator);
// The next blank-separated word or double-quoted string; never null.
char *text_next_word(char **cursor);
// Splits "key = value" in place: returns the value, or null (line untouched) without "=".
char *text_split_key_value(char *line);

// With `out`: 1 and the flag set for a boolean word, 0 (flag untouched) otherwise.
// Without `out`: 1 for a true word, 0 for a false or invalid one.
int text_parse_bool(const char *text, u8 *out = nullptr);
int text_equals_nocase(const char *a, const char *b);
const char *text_skip_prefix(const char *text, const char *prefix);
const char *text_skip_prefix_nocase(const char *text, const char *prefix);

// New heap string: the directory part of `path` (through its last '/' or '\') and `name`.
char *text_path_join_dir(const char *path, const char *name);
// Stores a heap copy of `text` in the slot, freeing what the slot held.
void text_replace_string(char **slot, const char *text);
