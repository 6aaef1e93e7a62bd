/*
 * Keeps the launcher's game, disc, BIOS, memory card and Transfer Pak choices in step with what
 * the pages show about them. Its state lives in one LauncherContext: choosing a game copies the
 * path, hashes the file unless the console uses discs, then syncs the disc table, checks the
 * region and may refresh the BIOS verdict. The status codes and messages left there feed the
 * labels and the verified and ready tests. Optional callbacks let the front end do the real
 * checks, with a fallback where one is absent. Choosing a game does not itself store the
 * selection; media_save_selection does, and a BIOS change calls it.
 */
#include "launcher/lib_media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/lib_context.h"
#include "launcher/lib_helpers.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "services/cli.h"
#include "services/text.h"

namespace {

// One PlayStation serial, used when the front end cannot read the disc's own.
const char kFallbackDiscSerial[] = "SCUS-94163";

// Takes the array by reference, so the size comes from its type and a bare pointer does not
// compile. Null is stored as empty text.
template <size_t N>
void set_text(char (&field)[N], const char *value) {
  text_copy(field, N, value ? value : "");
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (lower(*a) != lower(*b)) return false;
  // One of the strings has ended here; they are equal when both have.
  return *a == *b;
}

bool has_text(const char *s) { return s && *s; }

// Media kind 1 stands for discs; a context without a console counts as not using them.
bool disc_media(const LauncherContext *ctx) { return ctx->console && ctx->console->media_kind == 1; }

const char *noun(const LauncherContext *ctx) { return has_text(ctx->media_noun) ? ctx->media_noun : "ROM"; }

const char *title_or_default(const LauncherContext *ctx) { return has_text(ctx->title) ? ctx->title : "This game"; }

// Zero for a null context or an absent table, which lets callers pass their index check to it
// without testing ctx first. The cap keeps indexes within arrays of kLauncherMaxDiscs entries,
// such as the one in media_save_selection.
int disc_table_count(const LauncherContext *ctx) {
  if (!ctx || !ctx->discs || ctx->disc_count <= 0) return 0;
  return ctx->disc_count < kLauncherMaxDiscs ? ctx->disc_count : kLauncherMaxDiscs;
}

// The disc's path: the one chosen for it, else the row's.
const char *disc_path(const LauncherContext *ctx, int i) {
  if (ctx->disc_paths[i][0]) return ctx->disc_paths[i];
  return ctx->discs[i].path ? ctx->discs[i].path : "";
}

// Rows without a number of their own count by position: index 0 becomes disc 1.
int row_number(const LauncherContext *ctx, int i) { return ctx->discs[i].number < 1 ? i + 1 : ctx->discs[i].number; }

bool ends_with_sbi(const char *path) {
  const size_t n = strlen(path);
  // The length test comes first because path[n - 4] would lie before a shorter string.
  return n > 3 && path[n - 4] == '.' && equal_nocase(path + n - 3, "sbi");
}

// Which kind of archive the bytes start with, or null.
const char *archive_kind(const u8 *d, size_t n) {
  if (n >= 4 && d[0] == 0x50 && d[1] == 0x4B &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const u8 k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const u8 kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && memcmp(d, k7z, 6) == 0) return "7-Zip";
  if (n >= 6 && memcmp(d, kRar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// Says whether the front end gave a digest to compare with; an empty list does not count as one.
bool any_expectation(const LauncherContext *ctx) {
  return ctx->has_expected_crc32 || (ctx->expected_sha256 && ctx->expected_sha256_count) ||
         (ctx->expected_sha1 && ctx->expected_sha1_count);
}

// Calls the front end's BIOS check; -1 when there is none, else 0 or 1 with the record filled.
int check_bios(LauncherContext *ctx, const char *bios, LauncherBiosCheck *rec) {
  // Cleared first, so the caller reads zeros for whatever the check leaves unset, and a wholly
  // zero record when there is no check. The extended check is preferred; it also receives the game
  // path, so its answer may depend on the game.
  memset(rec, 0, sizeof *rec);
  if (ctx->verify_bios_ex) return ctx->verify_bios_ex(ctx->verify_bios_user, bios, ctx->game_path, rec) ? 1 : 0;
  if (ctx->verify_bios) return ctx->verify_bios(bios, rec) ? 1 : 0;
  return -1;
}

// Writes the absolute path when it can be found and has at most 259 characters, else the path as
// given; null gives empty text. The static buffer is shared between calls, so two threads must not
// run this at once.
void full_form(const char *path, char *out, size_t size) {
  static char full[kPlatPathMax];
  if (path && *path && plat_full_path(path, full, sizeof full) && strlen(full) >= 1 && strlen(full) <= 259)
    snprintf(out, size, "%s", full);
  else
    snprintf(out, size, "%s", path ? path : "");
}

void select_game(LauncherContext *ctx, const char *path, int depth);

}  // namespace

// ---- Game medium ----

void launcher_select_game_file(LauncherContext *ctx, const char *path) {
  if (!ctx) return;
  select_game(ctx, path, 0);
}

namespace {

void select_game(LauncherContext *ctx, const char *path, int depth) {
  // While the game is locked, selecting the same path again still goes through, which refreshes
  // its checks.
  if (ctx->game_locked && (!path || strcmp(path, ctx->game_path) != 0)) return;
  ctx->status_message[0] = 0;
  if (!path) path = "";
  // An SBI file does not become the game itself. The front end is given the current game and the
  // SBI file and returns the path to select instead. That happens at depth 0 only, so a resolved
  // path that is again an SBI file ends here instead of recursing on.
  if (ends_with_sbi(path)) {
    if (ctx->game_selected && ctx->resolve_sbi && depth == 0) {
      static char resolved[kPlatPathMax];
      resolved[0] = 0;
      if (ctx->resolve_sbi(ctx->game_path, path, resolved, sizeof resolved, ctx->status_message,
                           sizeof ctx->status_message)) {
        // The front end filled this buffer, so the terminator is put in before the text is used.
        resolved[sizeof resolved - 1] = 0;
        select_game(ctx, resolved, depth + 1);
      }
    } else if (!ctx->game_selected || !ctx->resolve_sbi) {
      set_text(ctx->status_message, "Select a supported disc first, then select its matching SBI file.");
    }
    return;
  }
  // A path the field cannot hold whole is refused, with a line naming it: a cut one names
  // another file. The selection stays as it was.
  if (strlen(path) >= sizeof ctx->game_path) {
    // Called for the line it prints: the length test above has already settled that nothing will
    // be stored.
    launcher_store_path(ctx->game_path, sizeof ctx->game_path, path, "game");
    set_text(ctx->status_message, "This file's path is too long to select.");
    return;
  }
  // Copy first: the path may point into the fields cleared below.
  char chosen[sizeof ctx->game_path];
  set_text(chosen, path);
  // An empty path is the way to deselect: it passes through the same steps and leaves the game
  // fields cleared.
  ctx->game_selected = chosen[0] != 0;
  set_text(ctx->game_path, chosen);
  const char *name = chosen;
  for (const char *q = chosen; *q; q++)
    if (is_sep(*q)) name = q + 1;
  set_text(ctx->game_file_name, ctx->game_selected ? name : "(none)");
  // Earlier results go before the new file is opened, so a file that fails to open cannot show the
  // digests or match flags of the previous one.
  ctx->sha1_hex[0] = ctx->size_text[0] = 0;
  ctx->crc32_match = ctx->sha256_match = ctx->sha1_match = 0;
  ctx->media_status = kMediaNone;
  ctx->sha256_hex[0] = ctx->crc32_hex[0] = ctx->identified_as[0] = ctx->media_message[0] = 0;

  bool opened = false, empty = false;
  if (ctx->game_selected) {
    int64_t size = -1;
    FILE *f = plat_open_read(ctx->game_path, nullptr, &size);
    if (f) {
      fclose(f);
      opened = true;
      empty = size == 0;
      if (size > 0) {
        // 4194304 bytes show as "4.00 MB (32 Mbit)"; the Mbit figure is a whole number, rounded
        // down.
        snprintf(ctx->size_text, sizeof ctx->size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                 long(size * 8 / 1048576));
        // Disc images are not loaded and hashed here; media_detect_disc_region judges them further
        // down.
        if (!disc_media(ctx)) {
          u8 *data = nullptr;
          size_t length = 0;
          if (media_read_whole_file(ctx->game_path, kMediaGameMaxBytes, &data, &length)) {
            media_identify_file(ctx, data, length);
            free(data);
          } else {
            ctx->media_status = kMediaUnreadable;
            set_text(ctx->media_message, "This file could not be read.");
          }
        }
      }
    }
    // media_identify_file sets a status on each of its paths, so kMediaNone here means that the
    // file did not open or had no bytes to read.
    if (!disc_media(ctx) && ctx->media_status == kMediaNone) {
      ctx->media_status = kMediaUnreadable;
      set_text(ctx->media_message, opened && empty ? "This file is empty."
                                                   : "This file could not be opened. It may have been moved or deleted.");
    }
  }
  if (!ctx->size_text[0]) set_text(ctx->size_text, "--");
  // The order counts: the region check gets the whole context, so the current disc has to match
  // the new game by then.
  launcher_sync_disc_selection(ctx);
  media_detect_disc_region(ctx);
  // Depends on the CRC32 match found above, so the offer covers the expected ROM only and stays
  // closed once a patched copy has been written.
  ctx->msu1_patch_offered = ctx->has_msu1 && has_text(ctx->msu1_patch_path) && ctx->game_selected &&
                            ctx->crc32_match && !ctx->msu1_patch_done;
  // The extended check looks at the game path as well, so a new game can change its verdict. The
  // plain verify_bios sees the BIOS path alone and need not run again.
  if (ctx->has_bios && ctx->verify_bios_ex) launcher_bios_refresh(ctx);
}

}  // namespace

// Hashes the file, compares it with the expected digests and the table of known dumps, then sets
// one media status and, where the player has to act, a message. An early return means the status
// is final. It does not clear media_message, which select_game does beforehand.
void media_identify_file(LauncherContext *ctx, const u8 *data, size_t size) {
  if (!ctx || (!data && size)) return;
  size_t skip = 0;
  // Leaves a leading header out of the digests so they match dumps stored without one. A file of
  // 524800 bytes is 512 over a multiple of 1024, so 524288 bytes are hashed; an NES file loses its
  // 16-byte header.
  if (size % 1024 == 512) skip = 512;
  else if (size > 16 && memcmp(data, "NES\x1A", 4) == 0) skip = 16;
  const u8 *body = data ? data + skip : data;
  const size_t body_size = size - skip;

  const u32 crc = media_crc32_buffer(body, body_size);
  u8 sha256[32], sha1[20];
  media_sha256_buffer(body, body_size, sha256);
  media_sha1_buffer(body, body_size, sha1);
  digest_to_hex(sha256, 32, ctx->sha256_hex);
  snprintf(ctx->crc32_hex, sizeof ctx->crc32_hex, "%08X", crc);
  media_sha1_hex(sha1, ctx->sha1_hex);

  ctx->crc32_match = ctx->has_expected_crc32 && crc == ctx->expected_crc32;
  ctx->sha256_match = 0;
  // The expected SHA-256 values are raw digests packed 32 bytes apart, while the SHA-1 ones below
  // are hex strings compared without regard to case. One hit in a list is enough.
  for (u64 i = 0; ctx->expected_sha256 && i < ctx->expected_sha256_count; i++)
    if (memcmp(ctx->expected_sha256 + 32 * i, sha256, 32) == 0) ctx->sha256_match = 1;
  ctx->sha1_match = 0;
  for (u64 i = 0; ctx->expected_sha1 && i < ctx->expected_sha1_count; i++)
    if (ctx->expected_sha1[i] && equal_nocase(ctx->expected_sha1[i], ctx->sha1_hex)) ctx->sha1_match = 1;

  const LauncherRomRow *row = nullptr;
  bool any_supported = false;
  for (int i = 0; ctx->rom_rows && i < ctx->rom_row_count; i++) {
    const LauncherRomRow *r = &ctx->rom_rows[i];
    if (r->supported) any_supported = true;
    if (!media_known_dump_matches(r, ctx->sha256_hex, ctx->sha1_hex, ctx->crc32_hex)) continue;
    // The first match stays unless it is unsupported and a later supported row matches too, so the
    // table's order cannot hide a supported dump.
    if (!row || (!row->supported && r->supported)) row = r;
  }
  ctx->identified_as[0] = 0;
  if (row) set_text(ctx->identified_as, row->name);

  const bool expected = any_expectation(ctx);
  if (expected) {
    // Each kind of digest the front end supplied has to match: a right CRC32 with a wrong SHA-256
    // does not verify.
    bool all = true;
    if (ctx->has_expected_crc32 && !ctx->crc32_match) all = false;
    if (ctx->expected_sha256 && ctx->expected_sha256_count && !ctx->sha256_match) all = false;
    if (ctx->expected_sha1 && ctx->expected_sha1_count && !ctx->sha1_match) all = false;
    if (all) {
      ctx->media_status = kMediaVerified;
      return;
    }
  }
  if (!row) {
    // Looks at the raw data, not the body, because an archive's signature stands at the very start
    // of the file. A file the table knows skips this test.
    if (const char *kind = archive_kind(data, size)) {
      ctx->media_status = kMediaArchive;
      snprintf(ctx->media_message, sizeof ctx->media_message,
               "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind,
               noun(ctx), noun(ctx));
      return;
    }
  }
  // A supported row is enough by itself, even if the expected digests above did not all match.
  if (row && row->supported) {
    ctx->media_status = kMediaVerified;
    return;
  }
  // With no expected digest and no supported row there is nothing to hold the file against, so it
  // is neither called wrong nor verified.
  if (!expected && !any_supported) {
    ctx->media_status = kMediaNotVerifiable;
    return;
  }
  char required[640];
  media_describe_required(ctx, required, sizeof required);
  const char *title = title_or_default(ctx);
  char *msg = ctx->media_message;
  const size_t cap = sizeof ctx->media_message;
  msg[0] = 0;
  if (row) {
    ctx->media_status = kMediaWrongDump;
    strappendf(msg, cap, "This is %s. %s needs %s.", has_text(row->name) ? row->name : "a different ROM", title,
               required);
    if (has_text(row->note)) strappendf(msg, cap, " %s", row->note);
  } else {
    ctx->media_status = kMediaUnrecognised;
    char what[256] = {};
    // The comma expression ends the front end's text with a zero before its first character is
    // tested. A false return or an empty text falls through to the general explanation.
    if (ctx->identify_dump && ctx->identify_dump(ctx->identify_user, body, body_size, what, sizeof what) &&
        (what[sizeof what - 1] = 0, what[0]))
      strappendf(msg, cap, "This file matches no known dump. %s %s needs %s.", what, title, required);
    else
      strappendf(msg, cap,
                 "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
                 "bad dump. %s needs %s.",
                 title, required);
  }
  if (has_text(ctx->media_hint)) strappendf(msg, cap, " %s", ctx->media_hint);
}

// Lists the supported rows joined by " or ", each with its strongest digest: SHA-256, else SHA-1,
// else CRC32. The buffer stays empty when nothing is known, and launcher_media_info_text then
// leaves out its "Required" line.
void media_describe_required(const LauncherContext *ctx, char *buffer, size_t size) {
  if (!buffer || !size) return;
  buffer[0] = 0;
  if (!ctx) return;
  int entries = 0;
  for (int i = 0; ctx->rom_rows && i < ctx->rom_row_count; i++) {
    const LauncherRomRow *r = &ctx->rom_rows[i];
    if (!r->supported) continue;
    if (entries++) strappendf(buffer, size, " or ");
    strappendf(buffer, size, "%s", has_text(r->name) ? r->name : "the supported ROM");
    if (has_text(r->sha256)) strappendf(buffer, size, " (SHA-256 %s)", r->sha256);
    else if (has_text(r->sha1)) strappendf(buffer, size, " (SHA-1 %s)", r->sha1);
    else if (has_text(r->crc32)) strappendf(buffer, size, " (CRC32 %s)", r->crc32);
  }
  // The expected digests serve when the table has no supported row. Of a list, the first entry
  // alone is shown.
  if (entries) return;
  if (ctx->expected_sha256 && ctx->expected_sha256_count) {
    char hex[65];
    digest_to_hex(ctx->expected_sha256, 32, hex);
    strappendf(buffer, size, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (ctx->expected_sha1 && ctx->expected_sha1_count && ctx->expected_sha1[0]) {
    strappendf(buffer, size, "the ROM it was built from (SHA-1 %s)", ctx->expected_sha1[0]);
  } else if (ctx->has_expected_crc32) {
    strappendf(buffer, size, "the ROM it was built from (CRC32 %08X)", ctx->expected_crc32);
  }
}

void launcher_media_status_label(const LauncherContext *ctx, char *buffer, size_t size) {
  if (!buffer || !size) return;
  if (!ctx) {
    snprintf(buffer, size, "No ROM loaded");
    return;
  }
  const char *n = noun(ctx);
  switch (ctx->media_status) {
    case kMediaVerified: snprintf(buffer, size, "%s verified", n); break;
    case kMediaNotVerifiable: snprintf(buffer, size, "%s not verified", n); break;
    case kMediaWrongDump: snprintf(buffer, size, "Wrong %s", n); break;
    case kMediaUnrecognised: snprintf(buffer, size, "%s not recognized", n); break;
    case kMediaArchive: snprintf(buffer, size, "Archive, not a %s", n); break;
    case kMediaUnreadable: snprintf(buffer, size, "%s unreadable", n); break;
    // Both formats take exactly one string, the noun, so either can be chosen here.
    default: snprintf(buffer, size, ctx->game_selected ? "%s not recognized" : "No %s loaded", n); break;
  }
}

size_t launcher_media_info_text(const LauncherContext *ctx, char *buffer, size_t size) {
  if (!buffer || !size) return 0;
  buffer[0] = 0;
  if (!ctx) return 0;
  char status[64];
  launcher_media_status_label(ctx, status, sizeof status);
  size_t n = strappendf(buffer, size, "%s: %s\n", ctx->title ? ctx->title : "", status);
  n = strappendf(buffer, size, "File: %s\n", ctx->game_selected ? ctx->game_path : "(none)");
  // One test covers three lines: media_identify_file fills the three digests together and
  // select_game clears them together.
  if (ctx->sha256_hex[0]) {
    strappendf(buffer, size, "SHA-256: %s\n", ctx->sha256_hex);
    strappendf(buffer, size, "SHA-1: %s\n", ctx->sha1_hex);
    n = strappendf(buffer, size, "CRC32: %s\n", ctx->crc32_hex);
  }
  if (ctx->identified_as[0]) n = strappendf(buffer, size, "Identified as: %s\n", ctx->identified_as);
  char required[640];
  media_describe_required(ctx, required, sizeof required);
  if (required[0]) n = strappendf(buffer, size, "Required: %s\n", required);
  if (ctx->media_message[0]) n = strappendf(buffer, size, "%s\n", ctx->media_message);
  return n;
}

// select_game does not identify disc images, so for disc consoles the matching question is
// launcher_disc_ready.
bool launcher_media_verified(const LauncherContext *ctx) {
  return ctx && ctx->game_selected && ctx->media_status == kMediaVerified;
}

// ---- Discs ----

int launcher_disc_count(const LauncherContext *ctx) { return disc_table_count(ctx); }

// Clamps a stale index instead of failing: with three discs, -1 gives 0 and 5 gives 2. Without a
// table the result is -1.
int launcher_current_disc(const LauncherContext *ctx) {
  const int n = disc_table_count(ctx);
  if (!n) return -1;
  return ctx->current_disc < 0 ? 0 : ctx->current_disc >= n ? n - 1 : ctx->current_disc;
}

const char *launcher_disc_label(LauncherContext *ctx, int index) {
  if (index < 0 || index >= disc_table_count(ctx)) return "";
  if (has_text(ctx->discs[index].label)) return ctx->discs[index].label;
  // The made-up label is kept in the context, so the returned pointer outlives the call; this is
  // why ctx is not const.
  snprintf(ctx->disc_labels[index], sizeof ctx->disc_labels[index], "Disc %d", row_number(ctx, index));
  return ctx->disc_labels[index];
}

// Zero means no such disc; row numbers start at 1.
int launcher_disc_number(const LauncherContext *ctx, int index) {
  if (index < 0 || index >= disc_table_count(ctx)) return 0;
  return row_number(ctx, index);
}

// Counts the discs whose file opens right now. Each call goes to the disk once per row, so it is
// no test to repeat for each frame.
int launcher_discs_present(const LauncherContext *ctx) {
  int present = 0;
  for (int i = 0; i < disc_table_count(ctx); i++) {
    FILE *f = plat_open_read(disc_path(ctx, i));
    if (f) {
      present++;
      fclose(f);
    }
  }
  return present;
}

void launcher_select_disc(LauncherContext *ctx, int index) {
  if (index < 0 || index >= disc_table_count(ctx) || index == ctx->current_disc) return;
  const int before = ctx->current_disc;
  // Set before the selection because a row without a path gives launcher_sync_disc_selection
  // nothing to match, and the index set here is then the one that stays.
  ctx->current_disc = index;
  // A copy whole: the selection rewrites the table the path stands in, and refuses with a line
  // a path the game field cannot hold; the disc chosen before then stays the current one.
  const std::string path = disc_path(ctx, index);
  launcher_select_game_file(ctx, path.c_str());
  // The same length test that makes select_game refuse the path, so the index goes back exactly
  // when the game was refused for its length.
  if (path.size() >= sizeof ctx->game_path) ctx->current_disc = before;
}

// Finds the row whose file name matches the chosen game and makes it current. A file that matches
// none is taken as the current disc's own path, which disc_path then prefers over the row's. An
// empty game path leaves the table alone.
void launcher_sync_disc_selection(LauncherContext *ctx) {
  if (!ctx) return;
  const int n = disc_table_count(ctx);
  if (!n) {
    ctx->current_disc = -1;
    return;
  }
  if (ctx->current_disc < 0 || ctx->current_disc >= n) ctx->current_disc = 0;
  if (ctx->game_path[0]) {
    int found = -1;
    for (int i = 0; i < n && found < 0; i++)
      if (media_same_file_name(disc_path(ctx, i), ctx->game_path)) found = i;
    if (found >= 0) ctx->current_disc = found;
    else set_text(ctx->disc_paths[ctx->current_disc], ctx->game_path);
  }
  // The settings hold the disc's number, not its index: index 1 without a number of its own is
  // stored as 2.
  ctx->settings.disc_number = row_number(ctx, ctx->current_disc);
}

// Asks up to three sources in turn: the front end's detection, the console's own check, then a
// fallback. The first that answers ends the search. All disc fields are cleared beforehand, so
// nothing from the previous disc remains when a source fills just some of them.
void media_detect_disc_region(LauncherContext *ctx) {
  if (!ctx || !disc_media(ctx)) return;
  ctx->disc_serial[0] = ctx->disc_region[0] = 0;
  ctx->disc_header_ok = 0;
  ctx->disc_status = 0;
  ctx->disc_track_count = ctx->disc_tracks_ok = 0;
  ctx->disc_track_text[0] = ctx->disc_track_message[0] = 0;
  ctx->disc_sbi_state = 0;
  ctx->disc_check_blocking = 0;
  if (ctx->detect_disc_region && ctx->game_selected) {
    LauncherDiscCheck rec;
    memset(&rec, 0, sizeof rec);
    if (ctx->detect_disc_region(ctx->game_path, &rec)) {
      // Attention from the front end blocks the start through launcher_disc_ready, whatever
      // disc_status says.
      if (rec.attention) ctx->disc_check_blocking = 1;
      rec.serial[sizeof rec.serial - 1] = rec.region[sizeof rec.region - 1] = 0;
      rec.track_text[sizeof rec.track_text - 1] = rec.track_message[sizeof rec.track_message - 1] = 0;
      set_text(ctx->disc_serial, rec.serial);
      set_text(ctx->disc_region, rec.region);
      ctx->disc_header_ok = rec.header_ok ? 1 : 0;
      ctx->disc_status = rec.status;
      ctx->disc_track_count = rec.track_count;
      ctx->disc_tracks_ok = rec.tracks_ok;
      set_text(ctx->disc_track_text, rec.track_text);
      set_text(ctx->disc_track_message, rec.track_message);
      ctx->disc_sbi_state = rec.sbi_state;
      return;
    }
  }
  if (ctx->console->region_check &&
      ctx->console->region_check(ctx, ctx->disc_serial, ctx->disc_region, &ctx->disc_header_ok, &ctx->disc_status))
    return;
  // Cleared a second time because the console's check was handed these fields and may have written
  // to them before it returned false.
  if (!ctx->game_selected) {
    ctx->disc_serial[0] = ctx->disc_region[0] = 0;
    ctx->disc_header_ok = 0;
    ctx->disc_status = 0;
    return;
  }
  // A selected game that neither check answered for gets the fallback serial, the context's region
  // or "NTSC-U", and status 1, the value launcher_disc_ready looks for.
  set_text(ctx->disc_serial, kFallbackDiscSerial);
  set_text(ctx->disc_region, has_text(ctx->region) ? ctx->region : "NTSC-U");
  ctx->disc_header_ok = 1;
  ctx->disc_status = 1;
}

// A blocking check or a running rebuild holds back all consoles. Past that, one without discs is
// ready even with no game selected, so a caller who needs a game has to test for it as well.
bool launcher_disc_ready(const LauncherContext *ctx) {
  if (!ctx || ctx->disc_check_blocking || ctx->rebuild_busy) return false;
  if (!disc_media(ctx)) return true;
  return ctx->game_selected && ctx->disc_status == 1;
}

// ---- BIOS ----

void launcher_select_bios(LauncherContext *ctx, const char *path) {
  if (!ctx) return;
  static char candidate[kPlatPathMax];  // whole: one the field cannot hold is refused when set
  full_form(path, candidate, sizeof candidate);
  const char *current = ctx->settings.bios_path;
  // Neither going from no BIOS to no BIOS nor choosing the current one again needs a check or a
  // save.
  if (!current[0] && !candidate[0]) return;
  if (current[0] && candidate[0] && equal_nocase(current, candidate)) return;
  LauncherBiosCheck rec;
  const int r = check_bios(ctx, candidate, &rec);
  if (r < 0) {
    launcher_set_bios_path(ctx, candidate);
    return;
  }
  if (r == 0) {
    // A failed check may leave the record half filled, so it is started afresh. Setting
    // needs_rebuild for a non-empty path leads to the last branch below, which shows the message
    // without storing the path or marking it rejected.
    memset(&rec, 0, sizeof rec);
    rec.needs_rebuild = candidate[0] != 0;
    set_text(rec.message, "BIOS verification failed.");
  }
  rec.message[sizeof rec.message - 1] = 0;
  // Clearing the path is accepted whatever the check said about it.
  if (!candidate[0]) {
    launcher_set_bios_path(ctx, "");
  } else if (rec.usable && !rec.needs_rebuild) {
    launcher_set_bios_path(ctx, candidate);
  } else if (!rec.needs_rebuild) {
    set_text(ctx->bios_message, rec.message[0] ? rec.message : "That file is not a usable BIOS.");
    ctx->bios_rejected = 1;
  } else {
    set_text(ctx->bios_message,
             rec.message[0] ? rec.message
                            : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                              "(or Use OpenBIOS).");
  }
}

// Stores the path without judging it first; launcher_select_bios does that. A path too long for
// the field ends here, before the refresh and the save, so the old BIOS and its verdict stay
// together.
void launcher_set_bios_path(LauncherContext *ctx, const char *path) {
  if (!ctx) return;
  char full[kPlatPathMax];
  full_form(path, full, sizeof full);
  if (!launcher_store_path(ctx->settings.bios_path, sizeof ctx->settings.bios_path, full, "BIOS")) return;
  launcher_bios_refresh(ctx);
  media_save_selection(ctx);
}

// Recomputes the BIOS flags and message from the stored path. They are cleared first, so an early
// return after a failed check leaves bios_ok at 0.
void launcher_bios_refresh(LauncherContext *ctx) {
  if (!ctx) return;
  ctx->bios_ok = ctx->bios_is_openbios = ctx->bios_rejected = 0;
  ctx->bios_message[0] = 0;
  // A console that needs no BIOS counts as fine, so callers can test bios_ok without asking about
  // the console.
  if (!ctx->has_bios) {
    ctx->bios_ok = 1;
    return;
  }
  const char *bios = ctx->settings.bios_path;
  LauncherBiosCheck rec;
  const int r = check_bios(ctx, bios, &rec);
  rec.message[sizeof rec.message - 1] = 0;
  if (r == 0) {
    set_text(ctx->bios_message, "BIOS verification failed.");
    return;
  }
  // Without a checker, being able to open the file is the whole test, and an empty path stands for
  // OpenBIOS.
  if (r < 0) {
    if (bios[0]) {
      FILE *f = plat_open_read(bios);
      if (f) {
        fclose(f);
        ctx->bios_ok = 1;
      } else {
        set_text(ctx->bios_message, "BIOS file not found.");
      }
    } else {
      ctx->bios_ok = 1;
      set_text(ctx->bios_message, "Using OpenBIOS.");
    }
    return;
  }
  ctx->bios_is_openbios = rec.open_bios ? 1 : 0;
  // OpenBIOS is accepted even when the check did not also set usable.
  ctx->bios_ok = rec.open_bios || rec.usable;
  if (rec.message[0]) set_text(ctx->bios_message, rec.message);
  else if (!bios[0] && ctx->bios_ok && !has_text(ctx->required_bios_name))
    set_text(ctx->bios_message, "Using OpenBIOS.");
}

// A failed check counts as retail too, since the refresh clears bios_is_openbios first;
// launcher_bios_problem relies on that to report it.
bool launcher_bios_retail(const LauncherContext *ctx) { return ctx && ctx->has_bios && !ctx->bios_is_openbios; }

bool launcher_bios_problem(const LauncherContext *ctx) { return launcher_bios_retail(ctx) && !ctx->bios_ok; }

void launcher_request_rebuild(LauncherContext *ctx) {
  // Raises a flag and starts nothing itself. A request made while a rebuild runs is dropped, not
  // queued.
  if (ctx && ctx->rebuild_action && !ctx->rebuild_busy) ctx->rebuild_requested = 1;
}

// ---- Memory cards ----

void launcher_set_memory_card_path(LauncherContext *ctx, int slot, const char *path) {
  if (!ctx || slot < 0 || slot > 1) return;
  if (!launcher_store_path(ctx->settings.memory_card_path[slot], sizeof ctx->settings.memory_card_path[slot], path,
                           "memory card"))
    return;
  ctx->memory_card_new[slot] = 0;
  // Comes after the store because the probe reads the path from the settings.
  media_probe_memory_card(ctx, slot);
}

void launcher_memory_card_create(LauncherContext *ctx, int slot, const char *path) {
  if (!ctx || slot < 0 || slot > 1) return;
  // Tested before the card is created, so no file is left on disk that the settings field could
  // not name.
  if (path && strlen(path) >= sizeof ctx->settings.memory_card_path[slot]) {
    launcher_store_path(ctx->settings.memory_card_path[slot], sizeof ctx->settings.memory_card_path[slot], path,
                        "memory card");
    return;
  }
  if (media_create_psx_memory_card(path) != 0) return;
  set_text(ctx->settings.memory_card_path[slot], path);
  media_probe_memory_card(ctx, slot);
  // Marks the card as freshly made, so launcher_memory_card_blocks reports it empty when no probe
  // has found it.
  ctx->memory_card_new[slot] = 1;
}

void media_probe_memory_card(LauncherContext *ctx, int slot) {
  if (!ctx || slot < 0 || slot > 1) return;
  // The old block mask stays behind when a probe fails; readers go by memory_card_present, which
  // is cleared here.
  ctx->memory_card_present[slot] = ctx->memory_card_formatted[slot] = 0;
  const char *card = ctx->settings.memory_card_path[slot];
  if (!ctx->probe_memory_card || !card[0]) return;
  LauncherMemoryCardInfo info;
  memset(&info, 0, sizeof info);
  if (!ctx->probe_memory_card(card, &info)) return;
  u16 mask = 0;
  // One bit for each of the card's 15 blocks, the first in bit 0: blocks 0 and 3 in use give 1 + 8
  // = 9.
  for (int n = 0; n < 15; n++)
    if (info.block_used[n]) mask |= u16(1u << n);
  ctx->memory_card_blocks[slot] = mask;
  ctx->memory_card_present[slot] = 1;
  ctx->memory_card_formatted[slot] = info.formatted ? 1 : 0;
}

// Returns the used blocks as a bit mask from the best source there is: a successful probe, else
// zero for a new card or one the prober could not read, else the console's check, else a sample.
u16 launcher_memory_card_blocks(LauncherContext *ctx, int slot) {
  if (!ctx || slot < 0 || slot > 1) return 0;
  if (ctx->memory_card_present[slot]) return ctx->memory_card_blocks[slot];
  if (ctx->memory_card_new[slot] || ctx->probe_memory_card) return 0;
  // A console check that returns true must have set memory_card_blocks itself, since that field is
  // what is returned.
  if (ctx->console && ctx->console->card_slot_check && ctx->console->card_slot_check(ctx, slot))
    return ctx->memory_card_blocks[slot];
  // 37 is 1 + 4 + 32, so blocks 0, 2 and 5 show as used; 9 shows blocks 0 and 3.
  return slot == 0 ? 37 : 9;  // a sample card for pages drawn without a prober
}

// ---- Transfer Pak ----

void media_probe_transfer_pak(LauncherContext *ctx, int player) {
  if (!ctx || player < 0 || player >= kLauncherPaks) return;
  memset(&ctx->tpak_info[player], 0, sizeof ctx->tpak_info[player]);
  ctx->tpak_present[player] = 0;
  const char *cart = ctx->settings.tpak_cart_path[player];
  const char *save = ctx->settings.tpak_save_path[player];
  if (!ctx->probe_transfer_pak || !cart[0]) return;
  // The probe fills a local record that is copied on success, so a failed one leaves the zeros set
  // above and not half a result.
  LauncherTpakInfo info;
  memset(&info, 0, sizeof info);
  if (!ctx->probe_transfer_pak(cart, save[0] ? save : nullptr, &info)) return;
  ctx->tpak_info[player] = info;
  ctx->tpak_present[player] = 1;
}

// ---- The selection cache ----

namespace {
// The start of the status line a failed cache write leaves; the next save that works clears it.
constexpr char kSelectionNotSaved[] = "The selection could not be saved: ";

// The message text itself is the state: its opening words tell a failed save from other messages.
// The - 1 leaves the constant's terminating zero out of the comparison.
bool selection_unsaved(const LauncherContext *ctx) {
  return strncmp(ctx->status_message, kSelectionNotSaved, sizeof kSelectionNotSaved - 1) == 0;
}
}  // namespace

// The pointer leads into the context's message field, so the text changes with the next message,
// and selecting another game clears it.
const char *media_selection_error(const LauncherContext *ctx) {
  return ctx && selection_unsaved(ctx) ? ctx->status_message : nullptr;
}

// Stores the selection in small cache files, unless the front end keeps it itself, and then tells
// the front end. The callbacks run even after a failed write; the result speaks for the files
// alone.
bool media_save_selection(LauncherContext *ctx) {
  if (!ctx) return false;
  const char *game = ctx->game_selected ? ctx->game_path : "";
  const char *bios = ctx->has_bios && ctx->settings.bios_path[0] ? ctx->settings.bios_path : "";
  const int discs = disc_table_count(ctx);
  std::string disc_value = game;
  bool saved = true;
  // A set of discs is stored as one path per line, provided at least one of them opens. If the
  // list does not fit, disc.cfg gets the game path alone.
  if (discs >= 2 && launcher_discs_present(ctx) > 0) {
    std::string joined;
    bool fits = true;
    for (int i = 0; i < discs && fits; i++) {
      const char *p = disc_path(ctx, i);
      // A path holding a line break would read back as two: the list is not written then.
      if (joined.size() + strlen(p) + 2 >= 4160 || strpbrk(p, "\r\n")) fits = false;
      else joined.append(i ? "\n" : "").append(p);
    }
    if (fits) disc_value = joined;
  }
  if (!ctx->persists_selection) {
    std::string dirs[3];
    int count = 1;  // the working directory
    // The program's folder however deep: a cache path too long for it is refused by the writer
    // with a line that names it.
    static char program[kPlatPathMax];
    if (exe_dir(program, sizeof program)) {
      dirs[count] = program;
      // Drops one trailing separator but leaves a lone "/" as it is, since removing that would no
      // longer name the root.
      if (dirs[count].size() > 1 && (dirs[count].back() == '/' || dirs[count].back() == '\\')) dirs[count].pop_back();
      count++;
    }
    const char *lp = ctx->launch_path;
    const char *cut = nullptr;
    for (const char *q = lp; *q; q++)
      if (is_sep(*q)) cut = q;
    // Adds the folder of the launch path when it has one shorter than 1024 characters. With it the
    // count reaches three at most, the size of dirs.
    if (cut && size_t(cut - lp) < 1024) dirs[count++].assign(lp, size_t(cut - lp));
    // Every file is tried, each one stands alone; the first that failed is named.
    const char *const names[3] = {"rom.cfg", "disc.cfg", "bios.cfg"};
    const char *const values[3] = {game, disc_value.c_str(), bios};
    std::string failed;
    for (int d = 0; d < count; d++)
      for (int f = 0; f < 3; f++)
        if (!media_write_cache_file(dirs[d].c_str(), names[f], values[f]) && failed.empty())
          failed = media_cache_file_path(dirs[d].c_str(), names[f]);
    if (!failed.empty()) {
      saved = false;
      snprintf(ctx->status_message, sizeof ctx->status_message, "%s%s could not be written.", kSelectionNotSaved,
               failed.c_str());
    } else if (selection_unsaved(ctx)) {
      ctx->status_message[0] = 0;
    }
  }
  // Front ends that take the whole disc table get the paths in index order. The pointers lead into
  // the context and its rows, not to copies.
  if (discs >= 2 && ctx->discs_changed) {
    const char *paths[kLauncherMaxDiscs];
    for (int i = 0; i < discs; i++) paths[i] = disc_path(ctx, i);
    ctx->discs_changed(ctx->selection_user, paths, discs, bios);
  } else if (ctx->selection_changed) {
    ctx->selection_changed(ctx->selection_user, game, bios, discs);
  }
  return saved;
}
