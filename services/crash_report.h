// The host's sections of a crash report (build, operating system, SDL, loaded modules,
// breadcrumbs, fatal message), the minidump writer, and the copy of a report under a
// timestamped crash name.
#pragma once

#include <cstddef>
#include <cstdio>

struct PlatCrashInfo;

void crash_report_write_host_sections(FILE *out);
void crash_write_disabled_sections(FILE *out);
void crash_write_build(FILE *out);
void crash_write_os(FILE *out);
void crash_write_sdl(FILE *out);
void crash_write_modules(FILE *out);

// Copies a report to "./crash_report_<UTC time>.json"; the copy's path, or null.
const char *crash_report_preserve(const char *path);
// Writes "./crash_minidump_<UTC time>.dmp"; its path, or null (always null on POSIX).
const char *write_minidump(const PlatCrashInfo *info);
// "%Y%m%d_%H%M%S" of the current UTC time, or "unknown".
void crash_time_stamp(char *out, size_t size);

// What the report says of SDL, which the host links; until the host fills it in both versions
// read 0.0.0 and both drivers "(none)". Versions are SDL's packed numbers (major * 1,000,000 +
// minor * 1,000 + micro).
struct CrashSdlInfo {
  int compiled_version;               // of the headers the host was built with
  int (*linked_version)();            // of the library running now
  const char *(*video_driver)();      // null when there is none
  const char *(*audio_driver)();
};
void crash_report_set_sdl_info(const CrashSdlInfo *info);
