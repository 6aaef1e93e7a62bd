// What the Win32 crash services share with their file part (crash_files_win32.cpp).
#pragma once

// Makes the report stream ahead of a crash (once); false when no temporary file can be made.
bool plat_crash_stream_prepare();
// UTF-8 into a caller's fixed buffer of `capacity` characters, without the heap; false when it
// does not fit or is not UTF-8.
bool plat_crash_widen(const char *text, wchar_t *out, int capacity);
