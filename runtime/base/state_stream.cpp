/*
 * Moves serialised fields to and from files and memory through one io function per stream kind.
 * The open functions pick that function, and state_field calls it for each field. Failure is
 * sticky: once failed is set, later transfers do nothing, so a walk can run to its end and be
 * checked once through state_stream_finish.
 */
#include "runtime/base/state_stream.h"

#include <cstring>

void state_stream_file(StateStream *s, void *bytes, u64 length) {
  if (s->failed) return;
  if (length == 0) return;
  size_t done = s->writing ? fwrite(bytes, 1, size_t(length), s->file) : fread(bytes, 1, size_t(length), s->file);
  if (done != length) s->failed = 1;
}

void state_stream_mem(StateStream *s, void *bytes, u64 length) {
  if (s->failed) return;
  // Checked by subtraction so the sum below cannot wrap.
  if (s->position > UINT64_MAX - length) {
    s->failed = 1;
    return;
  }
  u64 end = s->position + length;
  if (s->buffer) {
    if (end > s->capacity) {
      s->failed = 1;
      return;
    }
    if (length) {
      if (s->writing)
        memcpy(s->buffer + s->position, bytes, size_t(length));
      else
        memcpy(bytes, s->buffer + s->position, size_t(length));
    }
  } else if (!s->writing) {
    s->failed = 1;  // nothing to read from
    return;
  }
  // A sizing stream has no buffer and skips the capacity check, so position ends as the byte count
  // of the walk.
  s->position = end;
}

void state_stream_skip(StateStream *s, void *bytes, u64 length) {
  if (s->failed) return;
  // Records only the first meeting with the marked field, before position moves past it.
  if (s->mark && bytes == s->mark && !s->marked) {
    s->mark_at = s->position;
    s->marked = 1;
  }
  if (s->position <= s->capacity && s->capacity - s->position >= length)
    s->position += length;
  else
    s->failed = 1;
}

bool state_stream_peek(StateStream *s, u64 offset, void *out, u64 length) {
  if (s->writing || s->failed || !s->buffer || s->position > s->capacity) return false;
  u64 left = s->capacity - s->position;
  // offset is tested first, so left - offset cannot wrap. With 10 bytes left and offset 4, a
  // length of 6 passes and 7 fails.
  if (offset > left || length > left - offset) return false;
  if (length) memcpy(out, s->buffer + s->position + offset, size_t(length));
  return true;
}

StateStream state_stream_open_file(FILE *f, bool writing) {
  StateStream s{};
  // peek stays null for files, and their transfers do not advance position.
  s.io = state_stream_file;
  s.file = f;
  s.writing = writing;
  s.failed = f ? 0 : 1;
  return s;
}

StateStream state_stream_open_mem(void *buffer, u64 capacity, bool writing) {
  StateStream s{};
  s.io = state_stream_mem;
  s.peek = state_stream_peek;
  s.buffer = static_cast<u8 *>(buffer);
  s.capacity = capacity;
  s.writing = writing;
  return s;
}

StateStream state_stream_open_sizing() { return state_stream_open_mem(nullptr, 0, true); }

StateStream state_stream_open_skip(const void *image, u64 length) {
  StateStream s{};
  s.io = state_stream_skip;
  s.peek = state_stream_peek;
  // The skip reader never writes through the buffer; it is only peeked.
  s.buffer = static_cast<u8 *>(const_cast<void *>(image));
  s.capacity = length;
  return s;
}

bool state_stream_finish(StateStream *s) {
  // Buffered writes may fail only at the flush.
  if (s->file && s->writing && !s->failed && fflush(s->file) != 0) s->failed = 1;
  return !s->failed;
}
