// Page library: choosing and checking the game medium and its companions on the context: the
// game file (ROM, disc image or its SBI file) and its identification against the expected
// digests and known-dump rows, the discs of a multi-disc game, the BIOS image, PlayStation
// memory cards, Transfer Pak probes, and the selection cache ("rom.cfg", "disc.cfg", "bios.cfg").
#pragma once

#include <cstddef>

#include "launcher/lib_media_files.h"
#include "runtime/base/types.h"

struct LauncherContext;

// Game medium.
void launcher_select_game_file(LauncherContext *ctx, const char *path);
void media_identify_file(LauncherContext *ctx, const u8 *data, size_t size);
void launcher_media_status_label(const LauncherContext *ctx, char *buffer, size_t size);
size_t launcher_media_info_text(const LauncherContext *ctx, char *buffer, size_t size);
bool launcher_media_verified(const LauncherContext *ctx);
void media_describe_required(const LauncherContext *ctx, char *buffer, size_t size);

// Discs.
int launcher_disc_count(const LauncherContext *ctx);
int launcher_current_disc(const LauncherContext *ctx);
const char *launcher_disc_label(LauncherContext *ctx, int index);
int launcher_disc_number(const LauncherContext *ctx, int index);
int launcher_discs_present(const LauncherContext *ctx);
void launcher_select_disc(LauncherContext *ctx, int index);
void launcher_sync_disc_selection(LauncherContext *ctx);
void media_detect_disc_region(LauncherContext *ctx);
bool launcher_disc_ready(const LauncherContext *ctx);

// BIOS.
void launcher_select_bios(LauncherContext *ctx, const char *path);
void launcher_set_bios_path(LauncherContext *ctx, const char *path);
void launcher_bios_refresh(LauncherContext *ctx);
bool launcher_bios_retail(const LauncherContext *ctx);
bool launcher_bios_problem(const LauncherContext *ctx);
void launcher_request_rebuild(LauncherContext *ctx);

// Memory cards (slot 0 or 1).
void launcher_set_memory_card_path(LauncherContext *ctx, int slot, const char *path);
void launcher_memory_card_create(LauncherContext *ctx, int slot, const char *path);
void media_probe_memory_card(LauncherContext *ctx, int slot);
u16 launcher_memory_card_blocks(LauncherContext *ctx, int slot);

// Transfer Pak (player 0..3).
void media_probe_transfer_pak(LauncherContext *ctx, int player);

// Writes the cache files (unless the front end keeps the selection) and tells the front end.
// False when a cache file could not be written: status_message then names the first one (the
// game and SYSTEM pages show it) until a later save writes them all. The front end is told in
// either case, since the selection itself has changed.
bool media_save_selection(LauncherContext *ctx);
// status_message while it says that the last save failed, else null.
const char *media_selection_error(const LauncherContext *ctx);
