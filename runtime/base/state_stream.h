// The stream every machine part saves itself to and loads itself from. A serialiser hands
// each field it owns to `io` in a fixed order; the stream's direction decides whether the
// bytes go out or come in, so one walk serves saving, loading and the dry run.
#pragma once

#include <cstdio>

#include "runtime/base/types.h"

struct StateStream {
  void (*io)(StateStream *s, void *bytes, u64 length);
  bool (*peek)(StateStream *s, u64 offset, void *out, u64 length);
  FILE *file;        // file streams
  u8 *buffer;        // memory and skip streams; may be null on a sizing memory stream
  u64 capacity;
  u64 position;
  u8 writing;
  u8 failed;
  // Skip walks: the field whose place in the image is wanted (`mark`, a serialiser's own bytes),
  // and where it was met (`marked` once it was).
  const void *mark;
  u64 mark_at;
  u8 marked;
};

// The three transfer operations and the look-ahead.
void state_stream_file(StateStream *s, void *bytes, u64 length);
void state_stream_mem(StateStream *s, void *bytes, u64 length);
void state_stream_skip(StateStream *s, void *bytes, u64 length);
bool state_stream_peek(StateStream *s, u64 offset, void *out, u64 length);

// Ready-made records for each kind of stream.
StateStream state_stream_open_file(FILE *f, bool writing);
StateStream state_stream_open_mem(void *buffer, u64 capacity, bool writing);
StateStream state_stream_open_sizing();
StateStream state_stream_open_skip(const void *image, u64 length);

// True when the walk fills the fields it hands to `io`: a load from a file or memory, not a save
// and not the dry run's skip walk. A serialiser unpacks, masks or clamps what it read only then,
// so a skip walk leaves every record exactly as it was.
inline bool state_stream_fills(const StateStream *s) { return !s->writing && s->io != state_stream_skip; }

// Flushes a writing file stream; a flush that fails marks the stream failed. Returns !failed.
bool state_stream_finish(StateStream *s);

// Transfers one field of plain data (integers, flag bytes, fixed arrays) as its raw bytes.
template <typename T>
inline void state_field(StateStream *s, T &value) {
  s->io(s, &value, sizeof value);
}
