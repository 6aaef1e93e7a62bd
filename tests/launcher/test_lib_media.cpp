// The page library's media choice: identification of synthetic ROMs, archives and unreadable
// files, discs, BIOS checks, memory cards, the selection cache files and the MSU-1 patched copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/lib_context.h"
#include "launcher/lib_ips.h"
#include "launcher/lib_media.h"
#include "platform/platform.h"
#include "services/cli.h"
#include "runtime/base/digest.h"
#include "support/test_files.h"

namespace {

// The program stands in `dir` for a test: the folder the selection cache names beside it.
void program_in(const std::string &dir) {
  // The string is static because only its character pointer is handed on, and that pointer must
  // stay valid after this function returns. A later call replaces the text, so one program folder
  // is in force at a time. Tests that use it pass nullptr at their end to take the setting back.
  static std::string exe;
  exe = dir + "/x";
  cli_set_exe_path_for_tests(exe.c_str());
}


using Bytes = std::vector<u8>;

// Every byte is cleared, padding included, so that a test can take a snapshot of the whole context
// and compare it with memcmp. A cleared context also means no console, no discs, no callbacks and
// no expected digests; each test sets only what it needs.
std::unique_ptr<LauncherContext> fresh() {
  auto ctx = std::make_unique<LauncherContext>();
  memset(ctx.get(), 0, sizeof *ctx);
  return ctx;
}

std::string sha256_hex(const Bytes &b) {
  // 32 digest bytes give 64 hex digits, and the closing zero makes 65.
  u8 d[32];
  sha256_buffer(b.data(), b.size(), d);
  char hex[65];
  digest_to_hex(d, 32, hex);
  return hex;
}

// Eight upper-case digits with leading zeros, the form in which the context keeps its CRC32 and
// the messages print it.
std::string crc_hex(const Bytes &b) {
  char t[9];
  snprintf(t, sizeof t, "%08X", crc32_buffer(b.data(), b.size()));
  return t;
}

Bytes rom_bytes(size_t n, u8 seed) {
  Bytes b(n);
  // The value wraps at 256, so seed 1 gives 1, 8, 15 and so on. Two seeds that differ by less than
  // 256 give images that differ in every byte, and the same call always gives the same image.
  for (size_t i = 0; i < n; i++) b[i] = u8(i * 7 + seed);
  return b;
}

// The form the library stores BIOS paths in (the system's full path).
std::string full(const std::string &path) {
  char out[1024];
  return plat_full_path(path.c_str(), out, sizeof out) ? std::string(out) : path;
}

// As an ASSERT in a void helper, a failed write ends only this function; the calling test
// continues and is reported as failed.
void write(const std::string &path, const Bytes &b) { ASSERT_TRUE(test_write_file(path, b.data(), b.size())); }

TEST(LibMedia, HeadersAreSkippedBeforeHashing) {
  // `skip` is the number of leading bytes that must stay out of the digests. A file of 1048576 +
  // 512 bytes loses 512. The 16-byte NES file is all header, so skipping it would leave nothing to
  // hash and it is taken whole, while the 40-byte one loses 16 and leaves 24.
  const struct {
    const char *name;
    Bytes file;
    size_t skip;
  } cases[] = {
      {"copier header", rom_bytes(1048576 + 512, 1), 512},
      {"16-byte NES file is hashed whole", Bytes{'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"40-byte NES file", [] {
         Bytes b = rom_bytes(40, 3);
         memcpy(b.data(), "NES\x1A", 4);
         return b;
       }(),
       16},
      {"plain image", rom_bytes(4096, 5), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = fresh();
    media_identify_file(ctx.get(), c.file.data(), c.file.size());
    // The expected digests are computed from the remaining bytes alone, so a header skipped by the
    // wrong length, or not at all, changes all three.
    const Bytes body(c.file.begin() + long(c.skip), c.file.end());
    EXPECT_EQ(ctx->sha256_hex, sha256_hex(body));
    EXPECT_EQ(ctx->crc32_hex, crc_hex(body));
    u8 d1[20];
    sha1_buffer(body.data(), body.size(), d1);
    char h1[41];
    digest_to_hex(d1, 20, h1);
    EXPECT_STREQ(ctx->sha1_hex, h1);
  }
}

// Every status and message from one ROM under different expectations and known-dump rows.
TEST(LibMedia, StatusesAndMessages) {
  const Bytes rom = rom_bytes(8192, 9);
  // Same size as `rom` but other content, so its digest serves as a well-formed expectation that
  // the ROM cannot meet.
  const Bytes other = rom_bytes(8192, 10);
  u8 good256[32], other256[32];
  sha256_buffer(rom.data(), rom.size(), good256);
  sha256_buffer(other.data(), other.size(), other256);
  const std::string good_hex = sha256_hex(rom), other_hex = sha256_hex(other);
  const std::string good_crc = crc_hex(rom);
  const u32 good_crc_value = crc32_buffer(rom.data(), rom.size());

  // In these rows the second field is a SHA-256, the fourth a CRC32, the fifth is 1 for a
  // supported dump and the last is a note for the message. The rows keep only pointers, so the
  // digest strings above must outlive them.
  const LauncherRomRow supported_this = {"Talvoren (ES)", good_hex.c_str(), nullptr, nullptr, 1, nullptr};
  const LauncherRomRow supported_other = {"Talvoren (ES)", other_hex.c_str(), nullptr, nullptr, 1, nullptr};
  // A row without a name is called "the supported ROM" in the message.
  const LauncherRomRow supported_crc = {nullptr, nullptr, nullptr, "0BADF00D", 1, nullptr};
  const LauncherRomRow unsupported_this = {"Talvoren (US)", nullptr, nullptr, good_crc.c_str(), 0, "Use the ES one."};
  const LauncherRomRow unsupported_other = {"Other (JP)", other_hex.c_str(), nullptr, nullptr, 0, nullptr};

  // `sha256` and `crc` set what the front end expects, `rows` the dumps it knows. Among the
  // statuses, 1 is verified, 2 means nothing to verify against, 3 a known dump that is the wrong
  // one, and 4 an unknown file.
  struct Case {
    const char *name;
    const u8 *sha256;
    int crc;  // 0 none, 1 matching, 2 not matching
    std::vector<LauncherRomRow> rows;
    const char *hint;
    int status;
    std::string message;
    std::string identified;
  };
  // The supported rows are joined with "or" in table order, each with the digest it has. The
  // expected digest that also failed is not listed when such rows exist.
  const std::string required_rows = "Talvoren (ES) (SHA-256 " + other_hex + ") or the supported ROM (CRC32 0BADF00D)";
  const std::string nomatch = "This file matches no known dump: it may be another revision or region, a hack, a "
                              "translation or a bad dump. Talvoren needs ";
  // A failed expectation is not final: a supported row that matches still verifies the file. An
  // unsupported match gives the file a name but never verifies it, and the search goes on past it.
  // The text about the ROM the game was built from appears only when no supported row can be
  // named.
  const Case cases[] = {
      {"expected SHA-256 matches, no CRC expected", good256, 0, {}, nullptr, 1, "", ""},
      {"both kinds expected and matching", good256, 1, {}, nullptr, 1, "", ""},
      {"expectation fails, a supported row matches", other256, 0, {supported_this}, nullptr, 1, "", "Talvoren (ES)"},
      {"expectation fails, no row matches", other256, 0, {supported_other, supported_crc}, nullptr, 4,
       nomatch + required_rows + ".", ""},
      {"built-from text with the expected SHA-256", other256, 0, {}, "See the manual.", 4,
       nomatch + "the ROM it was built from (SHA-256 " + other_hex + "). See the manual.", ""},
      {"built-from text with the expected CRC", nullptr, 2, {}, nullptr, 4,
       nomatch + "the ROM it was built from (CRC32 " + [&] {
         char t[9];
         snprintf(t, sizeof t, "%08X", good_crc_value ^ 1);
         return std::string(t);
       }() + ").",
       ""},
      {"nothing to compare with", nullptr, 0, {}, nullptr, 2, "", ""},
      {"only unsupported rows, none matching", nullptr, 0, {unsupported_other}, nullptr, 2, "", ""},
      // No expectation and no supported row: nothing says what the game needs, so the file is
      // not verifiable even though it is a known dump of something else.
      {"only unsupported rows, one matching", nullptr, 0, {unsupported_this}, nullptr, 2, "", "Talvoren (US)"},
      {"wrong dump with a note and a hint", nullptr, 2, {unsupported_this, supported_other}, "Hint.", 3,
       "This is Talvoren (US). Talvoren needs Talvoren (ES) (SHA-256 " + other_hex + "). Use the ES one. Hint.",
       "Talvoren (US)"},
      {"a later supported row wins over an unsupported one", nullptr, 2,
       {unsupported_this, {"Talvoren (ES) rev 1", nullptr, nullptr, good_crc.c_str(), 1, nullptr}}, nullptr, 1, "",
       "Talvoren (ES) rev 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = fresh();
    ctx->title = "Talvoren";
    ctx->expected_sha256 = c.sha256;
    ctx->expected_sha256_count = c.sha256 ? 1 : 0;
    ctx->has_expected_crc32 = c.crc != 0;
    // Flipping the lowest bit gives a value that surely differs from the real CRC. It is also
    // stored when no CRC is expected, so has_expected_crc32 alone must decide whether it counts.
    ctx->expected_crc32 = c.crc == 1 ? good_crc_value : good_crc_value ^ 1;
    // The context borrows the row array from the case table and does not own it; `cases` outlives
    // every context made in this loop.
    ctx->rom_rows = c.rows.data();
    ctx->rom_row_count = int(c.rows.size());
    ctx->media_hint = c.hint;
    media_identify_file(ctx.get(), rom.data(), rom.size());
    EXPECT_EQ(ctx->media_status, c.status);
    EXPECT_EQ(ctx->media_message, c.message);
    EXPECT_EQ(ctx->identified_as, c.identified);
  }

  // A front end that names the unknown dump.
  auto ctx = fresh();
  // The expected CRC stays 0 from the cleared context, and with the flag set that 0 is a real
  // expectation: the message prints it as 00000000. With no title set, the message says "This
  // game".
  ctx->has_expected_crc32 = 1;
  // The sentence this callback writes takes the place of the general list of reasons (revision,
  // hack, bad dump), while the part about the needed ROM still follows.
  ctx->identify_dump = [](void *, const u8 *, size_t size, char *out, size_t n) {
    snprintf(out, n, "It looks like a %zu-byte prototype.", size);
    return 1;
  };
  media_identify_file(ctx.get(), rom.data(), rom.size());
  EXPECT_EQ(ctx->media_status, kMediaUnrecognised);
  EXPECT_STREQ(ctx->media_message,
               "This file matches no known dump. It looks like a 8192-byte prototype. This game needs the ROM it "
               "was built from (CRC32 00000000).");
  // A SHA-1 expectation compares without regard to case.
  std::string upper = ctx->sha1_hex;
  for (char &ch : upper) ch = char(toupper(ch));
  // The context takes an array of pointers, so both this array and `upper` must live until the
  // identification is done.
  const char *sha1s[1] = {upper.c_str()};
  auto ctx1 = fresh();
  ctx1->expected_sha1 = sha1s;
  ctx1->expected_sha1_count = 1;
  media_identify_file(ctx1.get(), rom.data(), rom.size());
  EXPECT_EQ(ctx1->media_status, kMediaVerified);
  EXPECT_TRUE(ctx1->sha1_match);
}

TEST(LibMedia, ChoosingFilesArchivesEmptyAndMissing) {
  TestDir dir;
  // These arrays hold a signature and a few bytes more, not a real archive. Recognition therefore
  // rests on the first bytes, and nothing is unpacked.
  Bytes zip = {0x50, 0x4B, 3, 4, 0, 0, 0, 0};
  Bytes seven = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0, 0};
  Bytes gz = {0x1F, 0x8B, 8, 0};
  const struct {
    const char *file;
    Bytes bytes;
    int status;
    const char *message;
    const char *label;
  } cases[] = {
      {"a.zip", zip, 5, "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Archive, not a ROM"},
      {"a.7z", seven, 5, "This is a 7-Zip archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Archive, not a ROM"},
      {"a.rar", rar, 5, "This is a RAR archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Archive, not a ROM"},
      {"a.gz", gz, 5, "This is a gzip archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Archive, not a ROM"},
      {"empty.sfc", {}, 6, "This file is empty.", "ROM unreadable"},
      {"game.sfc", rom_bytes(2 * 1048576, 1), 2, "", "ROM not verified"},
  };
  // Each file is selected through a new context, so no status or message can carry over from the
  // case before.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    write(dir.file(c.file), c.bytes);
    auto ctx = fresh();
    launcher_select_game_file(ctx.get(), dir.file(c.file).c_str());
    // An archive or an empty file still counts as selected. The status and message tell the player
    // what is wrong, and the choice itself is kept.
    EXPECT_TRUE(ctx->game_selected);
    EXPECT_STREQ(ctx->game_file_name, c.file);
    EXPECT_EQ(ctx->media_status, c.status);
    EXPECT_STREQ(ctx->media_message, c.message);
    char label[64];
    launcher_media_status_label(ctx.get(), label, sizeof label);
    EXPECT_STREQ(label, c.label);
  }
  auto ctx = fresh();
  launcher_select_game_file(ctx.get(), dir.file("game.sfc").c_str());
  // 2 x 1048576 bytes are 2.00 MB, and eight times that number in bits gives 16 Mbit.
  EXPECT_STREQ(ctx->size_text, "2.00 MB (16 Mbit)");
  char info[2048];
  const size_t n = launcher_media_info_text(ctx.get(), info, sizeof info);
  // The returned length does not count the closing zero.
  EXPECT_EQ(n, strlen(info));
  // No title is set in this context, so the text begins directly with the colon.
  EXPECT_EQ(std::string(info), ": ROM not verified\nFile: " + dir.file("game.sfc") + "\nSHA-256: " +
                                   ctx->sha256_hex + "\nSHA-1: " + ctx->sha1_hex + "\nCRC32: " + ctx->crc32_hex + "\n");

  // Moved away: unreadable, and the noun the front end gives.
  ctx->media_noun = "cartridge";
  // The context still holds the results for game.sfc, so this also shows that the old size text is
  // replaced when the new file cannot be opened.
  launcher_select_game_file(ctx.get(), dir.file("gone.sfc").c_str());
  EXPECT_EQ(ctx->media_status, kMediaUnreadable);
  EXPECT_STREQ(ctx->media_message, "This file could not be opened. It may have been moved or deleted.");
  EXPECT_STREQ(ctx->size_text, "--");
  char label[64];
  launcher_media_status_label(ctx.get(), label, sizeof label);
  EXPECT_STREQ(label, "cartridge unreadable");
  // A null path is the way to clear the selection. The label then says that nothing is loaded,
  // which differs from a file that is unreadable.
  launcher_select_game_file(ctx.get(), nullptr);
  EXPECT_FALSE(ctx->game_selected);
  EXPECT_STREQ(ctx->game_file_name, "(none)");
  launcher_media_status_label(ctx.get(), label, sizeof label);
  EXPECT_STREQ(label, "No cartridge loaded");

  // A locked game ignores another path; an SBI without a disc only says what to do.
  launcher_select_game_file(ctx.get(), dir.file("game.sfc").c_str());
  // The lock must be set after game.sfc is chosen, because it blocks a change of path. It is
  // lifted again below so that the selection can be cleared.
  ctx->game_locked = 1;
  launcher_select_game_file(ctx.get(), dir.file("a.zip").c_str());
  EXPECT_STREQ(ctx->game_file_name, "game.sfc");
  ctx->game_locked = 0;
  launcher_select_game_file(ctx.get(), nullptr);
  // A copy of every byte of the context, taken with nothing selected. The next call may change the
  // status message and no other field.
  const std::string before(reinterpret_cast<const char *>(ctx.get()), sizeof *ctx);
  launcher_select_game_file(ctx.get(), dir.file("DISC.SBI").c_str());
  EXPECT_STREQ(ctx->status_message, "Select a supported disc first, then select its matching SBI file.");
  // The message was expected to change, so it is wiped before the comparison. The whole array is
  // cleared and not just its first character, because memcmp also looks at the bytes behind the
  // end of the text.
  memset(ctx->status_message, 0, sizeof ctx->status_message);
  EXPECT_EQ(memcmp(before.data(), ctx.get(), sizeof *ctx), 0);
}

TEST(LibMedia, SbiFileResolvesToItsDisc) {
  TestDir dir;
  write(dir.file("disc1.cue"), Bytes(10, 1));
  // The callback below is a plain function pointer and its lambda can capture nothing, so the path
  // it returns has to live in a static.
  static std::string resolved;
  resolved = dir.file("disc1.cue");
  static const LauncherConsole psx = {"psx", 16, nullptr, 0, 0, nullptr, 1, nullptr, nullptr, 0, nullptr};
  auto ctx = fresh();
  ctx->console = &psx;
  // The resolver gets the SBI path and writes the matching disc's path to `out` and a line for the
  // player to `msg`. Returning 1 makes the library select that disc in place of the SBI file.
  ctx->resolve_sbi = [](const char *, const char *sbi, char *out, size_t n, char *msg, size_t mn) {
    snprintf(msg, mn, "matched %s", strrchr(sbi, '/') + 1);
    snprintf(out, n, "%s", resolved.c_str());
    return 1;
  };
  // Some disc has to be chosen first, since an SBI file without one is refused. This name was
  // never written to the folder, and the choice is still enough for the next step.
  launcher_select_game_file(ctx.get(), dir.file("other.bin").c_str());
  launcher_select_game_file(ctx.get(), dir.file("disc1.sbi").c_str());
  EXPECT_STREQ(ctx->game_path, resolved.c_str());
  EXPECT_EQ(ctx->media_status, kMediaNone);  // discs are never read for hashing
  // No detect_disc_region callback is set, so this serial and region are fixed texts and were not
  // read from the ten-byte file.
  EXPECT_STREQ(ctx->disc_serial, "SCUS-94163");
  EXPECT_STREQ(ctx->disc_region, "NTSC-U");
  EXPECT_TRUE(launcher_disc_ready(ctx.get()));
  // A running rebuild makes the disc not ready although nothing about the disc itself has changed.
  ctx->rebuild_busy = 1;
  EXPECT_FALSE(launcher_disc_ready(ctx.get()));
}

TEST(LibMedia, MultiDiscTableAndDiscCheck) {
  TestDir dir;
  write(dir.file("d1.cue"), Bytes(4, 1));
  write(dir.file("d2.cue"), Bytes(4, 2));
  const std::string d1 = dir.file("d1.cue"), d2 = dir.file("d2.cue");
  // The rows test the fallbacks. A number of 0 becomes the row's position plus one, so the second
  // row is disc 2, and a missing label becomes "Disc" with that number. The third path does not
  // exist, so only two discs count as present.
  const LauncherDiscRow rows[3] = {{1, nullptr, d1.c_str()}, {0, "Second", d2.c_str()}, {0, nullptr, "/no/d3.cue"}};
  static const LauncherConsole psx = {"psx", 16, nullptr, 0, 0, nullptr, 1, nullptr, nullptr, 0, nullptr};
  auto ctx = fresh();
  ctx->console = &psx;
  ctx->discs = rows;
  ctx->disc_count = 3;
  // An index past the end is brought back to the last row: 7 with three discs reads as 2.
  ctx->current_disc = 7;
  EXPECT_EQ(launcher_disc_count(ctx.get()), 3);
  EXPECT_EQ(launcher_current_disc(ctx.get()), 2);
  EXPECT_STREQ(launcher_disc_label(ctx.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_disc_label(ctx.get(), 1), "Second");
  EXPECT_STREQ(launcher_disc_label(ctx.get(), 2), "Disc 3");
  // An index outside the table gives an empty label, not a null pointer.
  EXPECT_STREQ(launcher_disc_label(ctx.get(), 3), "");
  EXPECT_EQ(launcher_disc_number(ctx.get(), 1), 2);
  EXPECT_EQ(launcher_discs_present(ctx.get()), 2);

  // Choosing the second disc's file (other case) makes it current.
  ctx->detect_disc_region = [](const char *, LauncherDiscCheck *out) {
    // The checker fills one record, and the selection copies it to the context. header_ok is 5 on
    // purpose: the context stores it as a plain 1. `attention` is what makes the check block the
    // start.
    snprintf(out->serial, sizeof out->serial, "SLES-01234");
    snprintf(out->region, sizeof out->region, "PAL");
    out->header_ok = 5;
    out->status = 2;
    out->track_count = 3;
    out->tracks_ok = 2;
    out->sbi_state = 1;
    out->attention = 1;
    return 1;
  };
  // The row is found by file name without regard to case, so the selection moves to index 1 even
  // where the file system itself tells D2.CUE from d2.cue.
  launcher_select_game_file(ctx.get(), (dir.path + "/D2.CUE").c_str());
  EXPECT_EQ(ctx->current_disc, 1);
  // The settings count discs from 1 while current_disc counts from 0.
  EXPECT_EQ(ctx->settings.disc_number, 2);
  EXPECT_STREQ(ctx->disc_serial, "SLES-01234");
  EXPECT_STREQ(ctx->disc_region, "PAL");
  EXPECT_EQ(ctx->disc_header_ok, 1);
  EXPECT_EQ(ctx->disc_status, 2);
  EXPECT_EQ(ctx->disc_sbi_state, 1);
  EXPECT_TRUE(ctx->disc_check_blocking);
  EXPECT_FALSE(launcher_disc_ready(ctx.get()));

  // A file of no disc becomes the current disc's chosen path; selecting a disc reads the table.
  ctx->detect_disc_region = nullptr;
  write(dir.file("swap.cue"), Bytes(4, 3));
  // The file name is in no row, so the disc number stays and the path is kept as the choice for
  // that disc.
  launcher_select_game_file(ctx.get(), dir.file("swap.cue").c_str());
  EXPECT_EQ(ctx->current_disc, 1);
  EXPECT_EQ(std::string(ctx->disc_paths[1]), dir.file("swap.cue"));
  // With no checker the earlier blocking result must go, or the new file would stay blocked by a
  // check of another disc.
  EXPECT_FALSE(ctx->disc_check_blocking);
  // Going back to the first disc takes the path from the table, because no other file was chosen
  // for it.
  launcher_select_disc(ctx.get(), 0);
  EXPECT_EQ(ctx->current_disc, 0);
  EXPECT_EQ(std::string(ctx->game_path), d1);
  EXPECT_EQ(ctx->settings.disc_number, 1);

  // A disc row whose path is longer than the game field: refused with a line, never cut to a
  // path that names another file; the selection stays on the disc it was on.
  const std::string deep = test_deep_folder(dir.path, sizeof ctx->game_path + 40);
  const std::string long_disc = deep + "/d3.cue";
  write(long_disc, Bytes(4, 3));
  const LauncherDiscRow long_rows[3] = {{1, nullptr, d1.c_str()}, {0, "Second", d2.c_str()}, {0, nullptr, long_disc.c_str()}};
  ctx->discs = long_rows;
  launcher_select_disc(ctx.get(), 2);
  // All three must agree after the refusal: the game path, the current disc and the disc the
  // player sees. Moving current_disc before the length is checked would leave them apart.
  EXPECT_EQ(std::string(ctx->game_path), d1);
  EXPECT_STREQ(ctx->status_message, "This file's path is too long to select.");
  EXPECT_EQ(ctx->current_disc, 0);

  auto none = fresh();
  // With no discs at all the index is -1, so code that uses current_disc as an array index has to
  // test for that first.
  launcher_sync_disc_selection(none.get());
  EXPECT_EQ(none->current_disc, -1);
  EXPECT_EQ(launcher_current_disc(none.get()), -1);
  EXPECT_TRUE(launcher_disc_ready(none.get()));  // not a disc console
}

// A scripted BIOS checker: `answer` is what the callback returns and `rec` what it reports, while
// `calls` and `last_game` record how the library used it.
struct BiosFake {
  int answer;
  LauncherBiosCheck rec;
  int calls;
  std::string last_game;
};
BiosFake g_bios;

// The state arrives through the user pointer, so the context must have verify_bios_user set to
// g_bios. `game` goes into a std::string, so the library has to pass a valid string even when no
// game is chosen.
int fake_verify_ex(void *user, const char *, const char *game, LauncherBiosCheck *out) {
  auto *f = static_cast<BiosFake *>(user);
  f->calls++;
  f->last_game = game;
  *out = f->rec;
  return f->answer;
}

TEST(LibMedia, BiosSelectionAndState) {
  TestDir dir;
  // The cache file bios.cfg is written to the working folder as well as beside the program. Both
  // are set to the test's own folder, so nothing is written anywhere else.
  CwdScope cwd(dir.path);
  program_in(dir.path);
  write(dir.file("scph.bin"), Bytes(16, 0));
  const std::string bios = full(dir.file("scph.bin"));
  struct Case {
    const char *name;
    int answer;
    LauncherBiosCheck rec;
    bool taken;
    const char *message;
    bool rejected;
  };
  // In each record the first number says whether the BIOS is usable, the text is the checker's own
  // message, the fourth field asks for a rebuild and the last marks the open BIOS. An empty text
  // makes the library supply its own sentence.
  const Case cases[] = {
      {"usable", 1, {1, 0, "Retail BIOS.", 0, 0}, true, "Retail BIOS.", false},
      {"not usable", 1, {0, 0, "", 0, 0}, false, "That file is not a usable BIOS.", true},
      {"needs a rebuild", 1, {1, 0, "", 1, 0}, false,
       "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).", false},
      {"checker fails", 0, {}, false, "BIOS verification failed.", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = fresh();
    ctx->has_bios = 1;
    // A new record for each case also sets the call count back to 0.
    g_bios = {c.answer, c.rec, 0, ""};
    ctx->verify_bios_ex = fake_verify_ex;
    ctx->verify_bios_user = &g_bios;
    launcher_select_bios(ctx.get(), bios.c_str());
    // Only an accepted BIOS reaches the settings. In the other cases the path stays empty, as it
    // was in the new context.
    EXPECT_EQ(std::string(ctx->settings.bios_path), c.taken ? bios : "");
    EXPECT_STREQ(ctx->bios_message, c.message);
    // Rejected is narrower than not accepted: it is set when the checker worked and found the file
    // unusable. A needed rebuild or a checker that failed does not set it.
    EXPECT_EQ(ctx->bios_rejected != 0, c.rejected);
    EXPECT_EQ(ctx->bios_ok != 0, c.taken);
    if (c.taken) {
      EXPECT_EQ(test_read_text(dir.file("bios.cfg")), bios + "\n");
      // The same path in other letters is no change: the checker is not asked again.
      const int calls = g_bios.calls;
      std::string upper = bios;
      for (char &ch : upper) ch = char(toupper(ch));
      launcher_select_bios(ctx.get(), upper.c_str());
      EXPECT_EQ(g_bios.calls, calls);
    }
  }

  // Without a checker: the file must open; no path means OpenBIOS.
  auto ctx = fresh();
  ctx->has_bios = 1;
  // The file does not exist, and with no checker this is the only thing that can be found out
  // about it.
  launcher_set_bios_path(ctx.get(), dir.file("missing.bin").c_str());
  EXPECT_STREQ(ctx->bios_message, "BIOS file not found.");
  EXPECT_TRUE(launcher_bios_problem(ctx.get()));
  launcher_set_bios_path(ctx.get(), "");
  EXPECT_STREQ(ctx->bios_message, "Using OpenBIOS.");
  EXPECT_TRUE(ctx->bios_ok);
  // The empty path removes the cache file too; the cases above had written one.
  EXPECT_FALSE(plat_file_exists(dir.file("bios.cfg").c_str()));
  // A checker that reports the open BIOS; a game that needs a particular one says nothing.
  g_bios = {1, {0, 0, "", 0, 1}, 0, ""};
  // The record says not usable and open BIOS at once, and the open BIOS mark wins.
  ctx->verify_bios_ex = fake_verify_ex;
  ctx->verify_bios_user = &g_bios;
  launcher_bios_refresh(ctx.get());
  EXPECT_TRUE(ctx->bios_is_openbios);
  EXPECT_FALSE(launcher_bios_retail(ctx.get()));
  EXPECT_STREQ(ctx->bios_message, "Using OpenBIOS.");
  // When the game names a BIOS it needs, "Using OpenBIOS." is left out and the message stays
  // empty.
  ctx->required_bios_name = "SCPH1001.BIN";
  launcher_bios_refresh(ctx.get());
  EXPECT_STREQ(ctx->bios_message, "");
  // Choosing a game re-checks a BIOS that depends on it.
  write(dir.file("g.sfc"), rom_bytes(1024, 1));
  launcher_select_game_file(ctx.get(), dir.file("g.sfc").c_str());
  // The checker is asked again with the new game path, although the BIOS itself did not change.
  EXPECT_EQ(g_bios.last_game, dir.file("g.sfc"));
  // Without has_bios every BIOS is fine; rebuild requests need an action and no running rebuild.
  auto plain = fresh();
  launcher_bios_refresh(plain.get());
  EXPECT_TRUE(plain->bios_ok);
  launcher_request_rebuild(plain.get());
  EXPECT_FALSE(plain->rebuild_requested);
  // Any pointer that is not null serves as the action here, since the request only sets a flag and
  // does not run it.
  plain->rebuild_action = plain.get();
  plain->rebuild_busy = 1;
  launcher_request_rebuild(plain.get());
  EXPECT_FALSE(plain->rebuild_requested);
  plain->rebuild_busy = 0;
  launcher_request_rebuild(plain.get());
  EXPECT_TRUE(plain->rebuild_requested);
  cli_set_exe_path_for_tests(nullptr);
}

// Builds the expected card byte by byte, apart from the formatter it is compared with. A card is
// 1024 frames of 128 bytes, 131072 in all. The first 64 frames (8192 bytes) are described here,
// and everything behind them is 0xFF.
Bytes golden_card() {
  Bytes c(131072, 0);
  std::fill(c.begin() + 8192, c.end(), 0xFF);
  // The last byte of a frame is the XOR of the 127 before it. In frame 0 only the two letters are
  // not zero, so their XOR is the checksum.
  c[0] = 'M', c[1] = 'C', c[127] = 'M' ^ 'C';
  for (int f = 1; f <= 15; f++) {
    // The two 0xFF bytes cancel each other in the XOR, which leaves 0xA0 as the checksum.
    c[f * 128] = 0xA0, c[f * 128 + 8] = c[f * 128 + 9] = 0xFF, c[f * 128 + 127] = 0xA0;
  }
  // Six bytes of 0xFF are an even number and cancel out, so the checksum of these frames is 0.
  for (int f = 16; f <= 35; f++) {
    for (int i = 0; i < 4; i++) c[f * 128 + i] = 0xFF;
    c[f * 128 + 8] = c[f * 128 + 9] = 0xFF;
    c[f * 128 + 127] = 0x00;
  }
  // Frame 63, at byte 8064, repeats frame 0 with its checksum. The copy has to come after frame 0
  // is complete.
  std::copy(c.begin(), c.begin() + 128, c.begin() + 63 * 128);
  return c;
}

TEST(LibMedia, BlankMemoryCardsAndProbes) {
  // The buffer starts at 0x55, a value no finished card contains, so any byte the formatter leaves
  // unwritten shows up in the comparison.
  Bytes card(131072, 0x55);
  media_format_psx_memory_card(card.data());
  EXPECT_EQ(card, golden_card());
  for (int f = 0; f < 1024; f++) {
    u8 x = 0;
    // The checksum rule is worked out again from the frame's own bytes, so an error shared by the
    // formatter and the expected image would still be found. Frames from 64 on are plain fill and
    // are not tested for it.
    for (int i = 0; i < 127; i++) x ^= card[f * 128 + i];
    if (f < 64) {
      EXPECT_EQ(card[f * 128 + 127], x) << "frame " << f;
    }
  }

  TestDir dir;
  auto ctx = fresh();
  const std::string path = dir.file("card1.mcd");
  // Creating a card does three things: it writes the file, puts the path in the settings of that
  // slot and marks the card as new. A new card reports no used blocks, which is why 0 is expected
  // below and not the sample.
  launcher_memory_card_create(ctx.get(), 0, path.c_str());
  EXPECT_EQ(test_read_file(path), golden_card());
  EXPECT_EQ(std::string(ctx->settings.memory_card_path[0]), path);
  EXPECT_TRUE(ctx->memory_card_new[0]);
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));
  EXPECT_EQ(launcher_memory_card_blocks(ctx.get(), 0), 0);  // new card

  // An existing file is never written over, and the settings keep their path.
  const std::string keep = dir.file("keep.mcd");
  write(keep, Bytes(5, 7));
  launcher_memory_card_create(ctx.get(), 1, keep.c_str());
  EXPECT_EQ(test_read_file(keep), Bytes(5, 7));
  // The refused path must not reach the settings either; otherwise the slot would point to a file
  // that is not a card.
  EXPECT_STREQ(ctx->settings.memory_card_path[1], "");
  EXPECT_EQ(media_create_psx_memory_card(""), -1);
  // Without a prober the pages show a sample; a console check may vouch for the stored mask.
  EXPECT_EQ(launcher_memory_card_blocks(ctx.get(), 1), 9);
  ctx->memory_card_new[0] = 0;
  EXPECT_EQ(launcher_memory_card_blocks(ctx.get(), 0), 37);
  // The console's check answers yes for slot 1 only. The mask stored for that slot, 3 below, is
  // then returned in place of the sample.
  static const LauncherConsole console = {
      "psx", 16, nullptr, 0, 0, [](LauncherContext *, int slot) -> u8 { return slot == 1; }, 1, nullptr,
      nullptr, 0, nullptr};
  ctx->console = &console;
  ctx->memory_card_blocks[1] = 3;
  EXPECT_EQ(launcher_memory_card_blocks(ctx.get(), 1), 3);

  ctx->probe_memory_card = [](const char *, LauncherMemoryCardInfo *info) {
    info->formatted = 1;
    // The first and last of the 15 blocks set bits 0 and 14, which gives 0x4001.
    info->block_used[0] = info->block_used[14] = 1;
    return 1;
  };
  // Setting the path runs the prober at once, so the present and formatted flags are current when
  // the call returns.
  launcher_set_memory_card_path(ctx.get(), 1, keep.c_str());
  EXPECT_TRUE(ctx->memory_card_present[1]);
  EXPECT_TRUE(ctx->memory_card_formatted[1]);
  EXPECT_EQ(launcher_memory_card_blocks(ctx.get(), 1), 0x4001);
  // The slot number must be checked before it is used as an index. The call has to return without
  // writing anything.
  launcher_set_memory_card_path(ctx.get(), 5, keep.c_str());  // no such slot

  // Transfer Pak probes copy the record for the player.
  ctx->probe_transfer_pak = [](const char *, const char *save, LauncherTpakInfo *out) {
    // The title records whether a save path was passed. None is set for this player, so the
    // callback must get a null pointer, not an empty string.
    snprintf(out->title, sizeof out->title, "%s", save ? "with save" : "no save");
    return 1;
  };
  snprintf(ctx->settings.tpak_cart_path[2], 512, "%s", "gb.gb");
  media_probe_transfer_pak(ctx.get(), 2);
  EXPECT_TRUE(ctx->tpak_present[2]);
  EXPECT_STREQ(ctx->tpak_info[2].title, "no save");
  // An empty cartridge path means no cartridge. The record is cleared along with the flag, so the
  // title of the earlier cartridge does not stay on the page.
  ctx->settings.tpak_cart_path[2][0] = 0;
  media_probe_transfer_pak(ctx.get(), 2);
  EXPECT_FALSE(ctx->tpak_present[2]);
  EXPECT_STREQ(ctx->tpak_info[2].title, "");
}

// Collects what the selection callbacks report. `count` starts at -1 because 0 is a real answer,
// and the test can then tell "no discs" from "never called".
struct Notice {
  std::string game, bios;
  int count = -1;
  std::vector<std::string> discs;
};
Notice g_notice;

TEST(LibMedia, SelectionCacheFilesInThreeFolders) {
  // The selection is written to three folders: the working folder, the one the program stands in
  // and the one that holds launch_path. Using three separate folders shows that each gets its own
  // files.
  TestDir work, exe, launch;
  CwdScope cwd(work.path);
  program_in(exe.path);
  write(work.file("g.sfc"), rom_bytes(1024, 2));
  const std::string game = work.file("g.sfc");
  auto ctx = fresh();
  // Only the folder part of this path is used; the program file it names is never created.
  snprintf(ctx->launch_path, sizeof ctx->launch_path, "%s/drovane.exe", launch.path.c_str());
  ctx->selection_user = &g_notice;
  ctx->selection_changed = [](void *u, const char *g, const char *b, int n) {
    auto *s = static_cast<Notice *>(u);
    s->game = g, s->bios = b, s->count = n;
  };
  launcher_select_game_file(ctx.get(), game.c_str());
  ctx->has_bios = 1;
  // The BIOS file does not exist, yet its path is saved. The cache records the choice and does not
  // vouch for the file.
  launcher_set_bios_path(ctx.get(), work.file("bios.bin").c_str());  // saves the selection
  for (const TestDir *d : {&work, &exe, &launch}) {
    SCOPED_TRACE(d->path);
    EXPECT_EQ(test_read_text(d->file("rom.cfg")), game + "\n");
    // With no disc table, disc.cfg holds the game path, the same line as rom.cfg.
    EXPECT_EQ(test_read_text(d->file("disc.cfg")), game + "\n");
    EXPECT_EQ(test_read_text(d->file("bios.cfg")), full(work.file("bios.bin")) + "\n");
    EXPECT_FALSE(plat_file_exists(d->file("rom.cfg.tmp").c_str()));
  }
  EXPECT_EQ(g_notice.game, game);
  EXPECT_EQ(g_notice.count, 0);

  // Two discs are joined; three that would need 4160 bytes or more leave the game path alone.
  const std::string d1 = work.file("d1.cue"), d2 = work.file("d2.cue");
  // Only the first disc exists. One present disc is enough for the whole list to be written,
  // absent discs included; the case further down where none exists falls back to the game path.
  write(d1, Bytes(1, 1));
  // The name has 1 + 2100 + 4 = 2105 characters, so two such paths alone need more than 4210 bytes
  // and pass the limit.
  const std::string long_name = "/" + std::string(2100, 'x') + ".cue";
  const LauncherDiscRow two[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
  ctx->discs = two;
  ctx->disc_count = 2;
  // The path array is copied here, during the call, because nothing shows that it lasts longer
  // than that.
  ctx->discs_changed = [](void *u, const char *const *paths, int n, const char *b) {
    auto *s = static_cast<Notice *>(u);
    s->discs.assign(paths, paths + n);
    s->bios = b;
  };
  media_save_selection(ctx.get());
  EXPECT_EQ(test_read_text(work.file("disc.cfg")), d1 + "\n" + d2 + "\n");
  EXPECT_EQ(g_notice.discs, (std::vector<std::string>{d1, d2}));
  const std::string l1 = work.path + long_name, l2 = work.path + "/y" + long_name;
  const LauncherDiscRow three[3] = {{1, nullptr, d1.c_str()}, {2, nullptr, l1.c_str()}, {3, nullptr, l2.c_str()}};
  ctx->discs = three;
  ctx->disc_count = 3;
  media_save_selection(ctx.get());
  // A list that does not fit is left out as a whole. Cutting it would leave a path that names
  // another file.
  EXPECT_EQ(test_read_text(work.file("disc.cfg")), game + "\n");
  // No disc file present: the game path too.
  const LauncherDiscRow absent[2] = {{1, nullptr, "/no/a.cue"}, {2, nullptr, "/no/b.cue"}};
  ctx->discs = absent;
  ctx->disc_count = 2;
  // The file already holds the game path from the save before. It is emptied first, so that
  // finding the path again proves it was rewritten.
  write(work.file("disc.cfg"), {});
  media_save_selection(ctx.get());
  EXPECT_EQ(test_read_text(work.file("disc.cfg")), game + "\n");

  // No game and no BIOS remove the files; a front end that keeps the selection gets none.
  ctx->discs = nullptr;
  ctx->disc_count = 0;
  launcher_select_game_file(ctx.get(), nullptr);
  launcher_set_bios_path(ctx.get(), "");
  for (const TestDir *d : {&work, &exe, &launch}) {
    EXPECT_FALSE(plat_file_exists(d->file("rom.cfg").c_str()));
    EXPECT_FALSE(plat_file_exists(d->file("bios.cfg").c_str()));
  }
  // The front end takes over the saving: no files are written, but selection_changed must still be
  // called with the new game.
  ctx->persists_selection = 1;
  launcher_select_game_file(ctx.get(), game.c_str());
  media_save_selection(ctx.get());
  EXPECT_FALSE(plat_file_exists(work.file("rom.cfg").c_str()));
  EXPECT_EQ(g_notice.game, game);

  // A cache path that would reach 1100 characters is skipped.
  const std::string deep = std::string(1090, 'd');
  // The result is not looked at here; the calls only have to return without using a path that does
  // not fit.
  media_write_cache_file(deep.c_str(), "rom.cfg", "x");
  media_write_cache_file("", "", "x");
  cli_set_exe_path_for_tests(nullptr);
}

// A cache file that cannot be written (its folder is a file) is named in status_message; the
// other files are still written and the front end is still told. The next save that writes
// them all takes the message away, and leaves every other status alone.
TEST(LibMedia, ACacheFileThatCannotBeWrittenIsReported) {
  TestDir work, exe, launch;
  CwdScope cwd(work.path);
  program_in(exe.path);
  write(work.file("g.sfc"), rom_bytes(1024, 2));
  const std::string game = work.file("g.sfc"), blocker = launch.file("blocker");
  // An ordinary file stands where the launch folder should be, so every write below it fails on
  // any system.
  write(blocker, Bytes(4, 'x'));
  auto ctx = fresh();
  snprintf(ctx->launch_path, sizeof ctx->launch_path, "%s/drovane.exe", blocker.c_str());
  ctx->selection_user = &g_notice;
  ctx->selection_changed = [](void *u, const char *g, const char *, int) { static_cast<Notice *>(u)->game = g; };
  launcher_select_game_file(ctx.get(), game.c_str());
  // Selecting the game has already saved once and called the callback. Clearing the name shows
  // that the explicit save below reports it again despite the failure.
  g_notice.game.clear();
  EXPECT_FALSE(media_save_selection(ctx.get()));
  // disc.cfg cannot be written there either, but the message names only the first file that
  // failed.
  const std::string unsaved = "The selection could not be saved: " + blocker + "/rom.cfg could not be written.";
  EXPECT_EQ(ctx->status_message, unsaved);
  // The error is the status text itself when that text is about saving. For any other status, or
  // none, the function returns null.
  EXPECT_EQ(media_selection_error(ctx.get()), std::string(ctx->status_message));
  EXPECT_EQ(test_read_text(work.file("rom.cfg")), game + "\n");
  EXPECT_EQ(test_read_text(exe.file("rom.cfg")), game + "\n");
  EXPECT_EQ(g_notice.game, game);

  // A file that cannot be removed is a failure too; one that is not there is removed already.
  ASSERT_TRUE(plat_remove_file(blocker.c_str()));
  ASSERT_TRUE(plat_make_directory(blocker.c_str()));
  ASSERT_TRUE(plat_make_directory(work.file("bios.cfg").c_str()));
  EXPECT_FALSE(media_save_selection(ctx.get()));
  EXPECT_STREQ(ctx->status_message, "The selection could not be saved: bios.cfg could not be written.");
  // An empty value means that the file is to be removed, so a file that was never there counts as
  // success.
  EXPECT_TRUE(media_write_cache_file(work.path.c_str(), "absent.cfg", ""));

  // All written: the message goes; a status of another kind stays.
  ASSERT_TRUE(plat_remove_tree(work.file("bios.cfg").c_str()));
  EXPECT_TRUE(media_save_selection(ctx.get()));
  EXPECT_STREQ(ctx->status_message, "");
  EXPECT_EQ(media_selection_error(ctx.get()), nullptr);
  snprintf(ctx->status_message, sizeof ctx->status_message, "Select a supported disc first.");
  // A save that succeeds clears only its own kind of message. This one was written by another
  // step, and the player still needs it.
  EXPECT_TRUE(media_save_selection(ctx.get()));
  EXPECT_STREQ(ctx->status_message, "Select a supported disc first.");
  EXPECT_EQ(media_selection_error(ctx.get()), nullptr);

  // Skipped paths are failures: an empty name, or a path that would reach 1100 characters.
  EXPECT_FALSE(media_write_cache_file(std::string(1090, 'd').c_str(), "rom.cfg", "x"));
  EXPECT_FALSE(media_write_cache_file("", "", "x"));
  cli_set_exe_path_for_tests(nullptr);

  // Written by the host's own writer: a line feed on every system, and a value that would read
  // back as another path (a line break inside it) is refused with a line naming the file. Only
  // disc.cfg holds a list, one path a line.
  const struct {
    const char *name, *value;
    bool written;
  } kValues[] = {
      {"rom.cfg", "juego con espacios.sfc", true},
      {"rom.cfg", "a\nb.sfc", false},
      {"bios.cfg", "scph1001.bin\r", false},
      {"disc.cfg", "disc1.cue\ndisc2.cue", true},
      {"disc.cfg", "disc1.cue\r\ndisc2.cue", false},
  };
  for (const auto &k : kValues) {
    SCOPED_TRACE(k.value);
    const std::string file = work.file(k.name);
    // Rows share file names. Without the removal, the rom.cfg written by the first row would still
    // be there when the second row checks that nothing was written.
    plat_remove_file(file.c_str());
    // The capture must start before the call and be read after it in every round, because only one
    // capture can be open at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(media_write_cache_file(work.path.c_str(), k.name, k.value), k.written);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::vector<u8> bytes = test_read_file(file);
    if (k.written) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(k.value) + "\n");
    } else {
      EXPECT_FALSE(plat_file_exists(file.c_str()));
      EXPECT_NE(said.find("launcher: " + file + ": the value holds a line break; not written"), std::string::npos)
          << said;
    }
  }
}

TEST(LibMedia, FileHelpers) {
  TestDir dir;
  const std::string a = dir.file("a.srm"), b = dir.file("b.srm");
  write(a, rom_bytes(20000, 4));
  EXPECT_TRUE(media_copy_file(a.c_str(), b.c_str()));
  EXPECT_EQ(test_read_file(b), rom_bytes(20000, 4));
  EXPECT_FALSE(plat_file_exists((b + ".tmp").c_str()));
  // Never onto itself, however it is spelled; a missing source leaves the target alone.
  EXPECT_FALSE(media_copy_file(a.c_str(), (dir.path + "/./a.srm").c_str()));
  EXPECT_EQ(test_read_file(a), rom_bytes(20000, 4));
  EXPECT_FALSE(media_copy_file(dir.file("none").c_str(), b.c_str()));
  EXPECT_EQ(test_read_file(b), rom_bytes(20000, 4));
  EXPECT_FALSE(media_copy_file(a.c_str(), dir.file("no/such/dir").c_str()));

  u8 *data = nullptr;
  size_t size = 0;
  // On success the buffer belongs to the caller, who frees it, even when the size is 0 as with the
  // empty file below.
  ASSERT_TRUE(media_read_whole_file(a.c_str(), kMediaFileMaxBytes, &data, &size));
  EXPECT_EQ(size, 20000u);
  free(data);
  write(dir.file("empty"), {});
  // A limit of 0 still accepts an empty file: the limit is the largest size allowed, not a size
  // that must stay below it.
  ASSERT_TRUE(media_read_whole_file(dir.file("empty").c_str(), 0, &data, &size));
  EXPECT_EQ(size, 0u);
  free(data);
  EXPECT_FALSE(media_read_whole_file(dir.file("none").c_str(), kMediaFileMaxBytes, &data, &size));
  // A folder is refused like a file that does not exist.
  EXPECT_FALSE(media_read_whole_file(dir.path.c_str(), kMediaFileMaxBytes, &data, &size));
  // The caller's limit holds: one byte more is not read at all.
  EXPECT_FALSE(media_read_whole_file(a.c_str(), 19999, &data, &size));

  // Only the part behind the last separator is compared, with either kind of slash and without
  // regard to case.
  EXPECT_TRUE(media_same_file_name("C:\\Games\\Disc1.CUE", "/home/p/disc1.cue"));
  // An identical path matches even though nothing follows its slash, but two empty strings do not.
  EXPECT_TRUE(media_same_file_name("dir/", "dir/"));
  EXPECT_FALSE(media_same_file_name("a/", "b/"));  // empty names never match
  EXPECT_FALSE(media_same_file_name("", ""));
  EXPECT_FALSE(media_same_file_name(nullptr, "a"));

  const LauncherRomRow both = {"x", "ABCD", nullptr, "1234ABCD", 1, nullptr};
  EXPECT_TRUE(media_known_dump_matches(&both, "abcd", "zz", "1234abcd"));
  // Every digest the row has must agree. The SHA-256 matches here, but the CRC32 does not, so the
  // row fails; a digest the row lacks, like the second one, is not compared.
  EXPECT_FALSE(media_known_dump_matches(&both, "abcd", "zz", "00000000"));
  // An empty string counts as no digest, just like null. A row with nothing to compare never
  // matches, or it would claim every file.
  const LauncherRomRow none = {"x", nullptr, "", nullptr, 1, nullptr};
  EXPECT_FALSE(media_known_dump_matches(&none, "abcd", "zz", "1234abcd"));

}

TEST(LibMedia, Msu1PatchedCopyIsWrittenBesideTheRomAndChosen) {
  TestDir dir;
  const Bytes rom = rom_bytes(4096, 6);
  write(dir.file("game.sfc"), rom);
  // One record behind the header: three offset bytes for position 2, two size bytes for length 1,
  // then the byte 0xEE and the end marker.
  Bytes patch = {'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 1, 0xEE, 'E', 'O', 'F'};
  write(dir.file("msu.ips"), patch);
  // The record claims nine bytes but only one follows, so the patch is refused.
  write(dir.file("bad.ips"), Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 9, 1});
  const std::string patch_path = dir.file("msu.ips"), bad_path = dir.file("bad.ips");
  auto ctx = fresh();
  ctx->has_msu1 = 1;
  ctx->has_expected_crc32 = 1;
  // The ROM's own CRC is the expected one, so the file is verified when it is chosen, and the
  // offer to patch it is then open.
  ctx->expected_crc32 = crc32_buffer(rom.data(), rom.size());
  ctx->msu1_patch_path = bad_path.c_str();
  launcher_select_game_file(ctx.get(), dir.file("game.sfc").c_str());
  ASSERT_TRUE(ctx->msu1_patch_offered);

  testing::internal::CaptureStderr();
  launcher_write_msu1_patched_rom(ctx.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + bad_path + ")\n");
  // A failed patch changes nothing: the original ROM stays chosen and no file is written. The
  // offer stays open too, which is why the second call below works without choosing the ROM again.
  EXPECT_EQ(std::string(ctx->game_path), dir.file("game.sfc"));
  EXPECT_FALSE(plat_file_exists(dir.file("game.msu1.sfc").c_str()));

  ctx->msu1_patch_path = patch_path.c_str();
  testing::internal::CaptureStderr();
  launcher_write_msu1_patched_rom(ctx.get());
  // The mark goes in before the extension, so the copy keeps its file type.
  const std::string out = dir.file("game.msu1.sfc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: wrote MSU-1 patched ROM: " + out + "\n");
  Bytes want = rom;
  want[2] = 0xEE;
  EXPECT_EQ(test_read_file(out), want);
  EXPECT_EQ(test_read_file(dir.file("game.sfc")), rom);  // the chosen ROM is untouched
  // The copy is now the selected game, so later steps use it and not the ROM the player picked.
  EXPECT_EQ(std::string(ctx->game_path), out);
  EXPECT_TRUE(ctx->msu1_patch_done);
  EXPECT_FALSE(ctx->msu1_patch_offered);  // answered: not offered again for the copy

  // A name without an extension gets ".msu1" alone; nothing happens without an open offer.
  write(dir.file("plain"), rom);
  // The mark from the first copy is taken back so that choosing another ROM can open a new offer.
  ctx->msu1_patch_done = 0;
  launcher_select_game_file(ctx.get(), dir.file("plain").c_str());
  ASSERT_TRUE(ctx->msu1_patch_offered);
  testing::internal::CaptureStderr();
  launcher_write_msu1_patched_rom(ctx.get());
  // The message is dropped, but it has to be fetched all the same to end the capture.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(plat_file_exists(dir.file("plain.msu1").c_str()));
  // The first call closed the offer. A second one must therefore leave every byte of the context
  // as it was, the game path included, and so not patch the copy again.
  const std::string before(reinterpret_cast<const char *>(ctx.get()), sizeof *ctx);
  launcher_write_msu1_patched_rom(ctx.get());
  EXPECT_EQ(memcmp(before.data(), ctx.get(), sizeof *ctx), 0);
}

}  // namespace
