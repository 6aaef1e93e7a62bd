/*
 * Writes parts of a JSON crash report to an open FILE, and saves a report copy or a minidump under
 * a timestamped name in the working directory. The section writers take facts from the platform
 * layer, the host or SDL callbacks, escape the strings into stack buffers and print indented
 * members ending in a comma. The caller therefore supplies the enclosing braces and a further
 * member after them. The SDL callbacks are stored beforehand with crash_report_set_sdl_info and
 * run while the report is being written.
 */
#include "services/crash_report.h"

#include <cstring>
#include <ctime>

#include "platform/crash.h"
#include "platform/platform.h"
#include "services/host_log.h"
#include "services/text.h"

namespace {

CrashSdlInfo s_sdl;
// Prepared in advance: the crash path lists modules without allocating.
PlatModule s_modules[256];

void crash_path(const char *prefix, const char *suffix, char *out, size_t size) {
  char stamp[80];
  crash_time_stamp(stamp, sizeof stamp);
  snprintf(out, size, "./%s%s%s", prefix, stamp, suffix);
}

}  // namespace

void crash_time_stamp(char *out, size_t size) {
  // Formatted by hand: strftime may consult the time zone, which the crash path avoids.
  struct tm tm{};
  // tm counts years from 1900 and months from 0, so 125 and 0 print as 202501. If the conversion
  // fails, the fixed word is used and later files with the same prefix share one name.
  if (plat_utc_time(plat_crash_unix_time(), &tm))
    snprintf(out, size, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
  else
    snprintf(out, size, "unknown");
}

// Copies the struct but not what its pointers refer to, so the three functions must stay callable
// until a crash. Null restores the empty state.
void crash_report_set_sdl_info(const CrashSdlInfo *info) { s_sdl = info ? *info : CrashSdlInfo{}; }

void crash_write_build(FILE *out) {
  char game[128], version[128];
  text_json_escape(host_report_game(), game, sizeof game);
  text_json_escape(host_report_version(), version, sizeof version);
  fprintf(out, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %u},\n", game, version,
          unsigned(plat_image_timestamp()));
}

void crash_write_os(FILE *out) {
  PlatOsInfo os;
  plat_os_info(&os);
  char platform[32], brand[64];
  text_json_escape(os.platform, platform, sizeof platform);
  text_json_escape(os.cpu_brand, brand, sizeof brand);
  fprintf(out,
          "  \"os\": {\"platform\": \"%s\", \"version\": \"%lu.%lu.%lu\", \"arch\": %u, \"cpus\": %lu, \"cpu_brand\": "
          "\"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
          platform, os.major, os.minor, os.build, os.arch, os.cpus, brand, os.ram_total_mb, os.ram_avail_mb);
}

void crash_write_sdl(FILE *out) {
  // Packed versions come apart by division: 3002004 gives 3, then 3002 % 1000 = 2, then 4.
  // Negative values become 0 before the unsigned cast, so they print as 0.0.0.
  const unsigned c = unsigned(s_sdl.compiled_version > 0 ? s_sdl.compiled_version : 0);
  const int linked = s_sdl.linked_version ? s_sdl.linked_version() : 0;
  const unsigned v = unsigned(linked > 0 ? linked : 0);
  const char *video = s_sdl.video_driver ? s_sdl.video_driver() : nullptr;
  const char *audio = s_sdl.audio_driver ? s_sdl.audio_driver() : nullptr;
  char vd[64], ad[64];
  text_json_escape(video ? video : "(none)", vd, sizeof vd);
  text_json_escape(audio ? audio : "(none)", ad, sizeof ad);
  fprintf(out,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          c / 1000000, c / 1000 % 1000, c % 1000, v / 1000000, v / 1000 % 1000, v % 1000, vd, ad);
}

void crash_write_modules(FILE *out) {
  int n = plat_list_modules(s_modules, 256);
  if (n < 0) {
    fprintf(out, "  \"modules\": [],\n");
    return;
  }
  fprintf(out, "  \"modules\": [");
  char path[1024];
  for (int i = 0; i < n; ++i) {
    text_json_escape(s_modules[i].path, path, sizeof path);
    // The comma goes before each entry but the first, which keeps the array valid JSON.
    fprintf(out, "%s\n    {\"base\": %llu, \"size\": %lu, \"path\": \"%s\"}", i ? "," : "",
            (unsigned long long)s_modules[i].base, s_modules[i].size, path);
  }
  fprintf(out, "\n  ],\n");
}

void crash_report_write_host_sections(FILE *out) {
  crash_write_build(out);
  crash_write_os(out);
  crash_write_sdl(out);
  crash_write_modules(out);
  crash_write_breadcrumbs(out);
}

void crash_write_disabled_sections(FILE *out) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", out);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", out);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", out);
}

const char *crash_report_preserve(const char *path) {
  // Static storage lets the returned name outlive the call; the next call overwrites it.
  static char copy_path[768];
  if (!path) return nullptr;
  crash_path("crash_report_", ".json", copy_path, sizeof copy_path);
  return plat_crash_copy_file(path, copy_path) == 1 ? copy_path : nullptr;
}

const char *write_minidump(const PlatCrashInfo *info) {
  static char dump_path[768];
  crash_path("crash_minidump_", ".dmp", dump_path, sizeof dump_path);
  if (plat_write_minidump(dump_path, info) != 1) return nullptr;
  host_log("minidump written: %s", dump_path);
  return dump_path;
}
