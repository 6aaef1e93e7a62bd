// The launcher provider: one static table of plain functions through which launcher pages list
// installed packages and their features, install and remove packages, choose versions, switch
// features, set options and resource files, and read the resolver's diagnostics. Changes stay
// in memory (resolved again at once) until a commit writes state.toml. The records are
// fixed-width and filled with zero bytes before their texts are copied in, cut to fit.
#pragma once

#include <cstdint>

#include "mods/manifest.h"

constexpr size_t kModIdField = kModIdMaxLength + 1;
constexpr size_t kModVersionField = kModVersionMaxLength + 1;

struct ModPackageInfo {
  char id[kModIdField];
  char version[kModVersionField];
  char name[128];
  char author[96];
  char reserved0[2564];
  char description[512];
  char license[64];
  char reserved1[384];
  char status[256];
  int enabled;
  int option_count;
  int removable;
  int needs_attention;
};

struct ModVersionInfo {
  char version[kModVersionField];
  int selected;
  int removable;
};

struct ModFeatureInfo {
  char id[kModIdField];
  char package_id[kModIdField];
  char package_version[kModVersionField];
  char package_name[128];
  char name[128];
  char package_author[96];
  char reserved0[2564];
  char description[512];
  char reserved1[384];
  char group[96];
  char status[256];
  int enabled;
  int option_count;
  int needs_attention;
  int camera_controls;
  int restricted;
  int reserved2;
  int quick_toggle;
  int vsync_off;
};

struct ModOptionInfo {
  char id[kModIdField];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int type;  // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  int choice_count;
};

struct ModChoiceInfo {
  char value[128];
  char label[128];
};

struct ModDiagnosticInfo {
  int severity;  // always 2
  char code[192];
  char message[512];
  char other_package_id[kModIdField];
  char other_feature_id[kModIdField];
};

struct ModResourceInfo {
  char id[kModIdField];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int required;
  int ok;
  char format[64];
};

// 34 pointer-sized slots. Every function gets `ctx` first and ignores it; 1 done, 0 refused.
struct ModProviderOps {
  void *ctx;
  int (*package_count)(void *ctx);
  int (*package_get)(void *ctx, int index, ModPackageInfo *out);
  int (*option_get)(void *ctx, const char *package_id, int index, ModOptionInfo *out);  // always 0
  int (*choice_get)(void *ctx, const char *package_id, const char *option_id, int index,
                    ModChoiceInfo *out);  // always 0
  int (*version_count)(void *ctx, const char *package_id);
  int (*version_get)(void *ctx, const char *package_id, int index, ModVersionInfo *out);
  int (*install)(void *ctx, const char *archive_path);
  int (*remove)(void *ctx, const char *package_id, const char *version);
  int (*enable)(void *ctx, const char *package_id, int enabled);
  int (*select)(void *ctx, const char *package_id, const char *version);
  int (*set_option)(void *ctx, const char *package_id, const char *option_id, const char *value);  // always 0
  int (*commit)(void *ctx, const char *rom_path);
  const char *(*error)(void *ctx);
  int (*feature_count)(void *ctx);
  int (*feature_get)(void *ctx, int index, ModFeatureInfo *out);
  int (*feature_option_get)(void *ctx, const char *package_id, const char *feature_id, int index, ModOptionInfo *out);
  int (*feature_choice_get)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                            int index, ModChoiceInfo *out);
  int (*feature_enable)(void *ctx, const char *package_id, const char *feature_id, int enabled);
  int (*feature_set_option)(void *ctx, const char *package_id, const char *feature_id, const char *option_id,
                            const char *value);
  int (*diagnostic_count)(void *ctx, const char *package_id, const char *feature_id);
  int (*diagnostic_get)(void *ctx, const char *package_id, const char *feature_id, int index, ModDiagnosticInfo *out);
  const char *archive_extension;  // ".snesmod"
  const char *archive_filter;     // the file dialog's description of it
  void *reserved24;
  int (*feature_resource_count)(void *ctx, const char *package_id, const char *feature_id);
  int (*feature_resource_get)(void *ctx, const char *package_id, const char *feature_id, int index,
                              ModResourceInfo *out);
  int (*feature_resource_set_path)(void *ctx, const char *package_id, const char *feature_id, const char *resource_id,
                                   const char *path);
  void *reserved28[6];
};
static_assert(sizeof(ModProviderOps) == 34 * sizeof(void *), "the provider table has 34 slots");

extern const ModProviderOps g_mod_provider_ops;
