// What the Win32 crash services share with their file part (crash_files_win32.cpp).
#pragma once

// Makes the report stream ahead of a crash (once); false when no temporary file can be made.
bool plat_crash_stream_prepare();
// UTF-8 into a caller's fixed buffer of `capacity` characters, without the heap; false when it
// does not fit or is not UTF-8.
bool plat_crash_widen(const char *text, wchar_t *out, int capacity);
// The NT path ("\??\C:\dir\name") the crash path opens for a UTF-8 path, absolute or relative
// to the working directory; null when it has none (too long, relative to another drive's
// folder, not UTF-8). A static text, valid until the next call.
const wchar_t *plat_crash_nt_path(const char *utf8);
