#include <gtest/gtest.h>

#include <string>

#include "mods/zip_reader.h"
#include "support/test_files.h"
#include "tests/mods/zip_test_util.h"

namespace {

struct Read {
  bool ok;
  std::string error;
  std::vector<ZipEntry> entries;
};

Read read_dir(const Bytes &archive) {
  Read r;
  r.ok = zip_read_central_directory(archive, r.entries, &r.error);
  return r;
}

TestZipEntry file(const std::string &name, const std::string &data, uint16_t method = 0) {
  TestZipEntry e;
  e.name = name;
  e.data = bytes_of(data);
  e.method = method;
  return e;
}

// What 7-Zip and other archivers write when asked for more than Deflate: the refusal names the
// method by number and name, the entry, and what to make the archive with instead.
TEST(ZipReader, AnUnsupportedMethodIsNamedWithItsEntry) {
  const std::string instead = "; make the archive again with Deflate or with no compression (store)";
  struct Case {
    uint16_t method;
    const char *entry;
    std::string error;
  } cases[] = {
      {9, "music\\track01.pcm", "ZIP compression method 9 (Deflate64) is not supported: music/track01.pcm" + instead},
      {12, "art/tiles.bin", "ZIP compression method 12 (BZip2) is not supported: art/tiles.bin" + instead},
      {14, "manifest.toml", "ZIP compression method 14 (LZMA) is not supported: manifest.toml" + instead},
      {98, "a.txt", "ZIP compression method 98 (PPMd) is not supported: a.txt" + instead},
      {200, "b.txt", "ZIP compression method 200 (unknown) is not supported: b.txt" + instead},
      // AES is a password, not a compression: the archive is made again without one.
      {99, "art\\secret.bin",
       "ZIP compression method 99 (AES encryption) is not supported: art/secret.bin; the entry is encrypted, so make "
       "the archive again without a password"},
  };
  for (const Case &c : cases) {
    // The entry after a good one, so the line names the one that is refused.
    EXPECT_EQ(read_dir(test_zip_build({file("first.txt", "x", 8), file(c.entry, "x", c.method)})).error, c.error)
        << c.method;
  }
  // A name that runs past the archive's end is left out of the line.
  Bytes cut = test_zip_build({file("name", "x", 14)});
  cut[central_headers(cut)[0] + 28] = 0xFF;
  EXPECT_EQ(read_dir(cut).error, "ZIP compression method 14 (LZMA) is not supported" + instead);
}

TEST(ZipReader, EndRecordPlacement) {
  EXPECT_EQ(read_dir(Bytes(21, 0)).error, "not a ZIP archive");
  Read empty = read_dir(test_zip_build({}));
  EXPECT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(test_zip_build({}).size(), 22u);
  EXPECT_TRUE(empty.entries.empty());
  Read comment = read_dir(test_zip_build({file("a.txt", "x")}, std::string(65535, 'c')));
  EXPECT_TRUE(comment.ok) << comment.error;
  EXPECT_EQ(comment.entries.size(), 1u);
  Bytes far = test_zip_build({});
  far.insert(far.end(), 65536, 'c');  // the record now starts 65,558 bytes from the end
  EXPECT_EQ(read_dir(far).error, "ZIP end record is missing");
  EXPECT_EQ(read_dir(Bytes(100, 0)).error, "ZIP end record is missing");
}

TEST(ZipReader, DirectoryLimitsAndRecords) {
  std::vector<TestZipEntry> many;
  for (int i = 0; i < 4096; i++) many.push_back(file("f" + std::to_string(i), ""));
  Read ok = read_dir(test_zip_build(many));
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.entries.size(), 4096u);
  // Refusals name their cause: the entry limit, and ZIP64, which packages may not use.
  EXPECT_EQ(read_dir(test_zip_build({}, "", 4097)).error, "ZIP archive holds 4097 entries; a package may hold at most 4096");
  EXPECT_EQ(read_dir(test_zip_build({}, "", 65535)).error,
            "ZIP archive holds 65535 entries; a package may hold at most 4096");
  const char *zip64 = "ZIP64 archives are not supported; write the package as a plain ZIP archive";
  Bytes located = test_zip_build({});
  Bytes locator(20, 0);
  le_put32(locator.data(), 0x07064B50);
  located.insert(located.begin(), locator.begin(), locator.end());
  EXPECT_EQ(read_dir(located).error, zip64);
  Bytes far_directory = test_zip_build({});
  le_put32(&far_directory[16], 0xFFFFFFFF);
  EXPECT_EQ(read_dir(far_directory).error, zip64);
  TestZipEntry small64 = file("small64.bin", "");
  small64.size_override = 0xFFFFFFFF;
  EXPECT_EQ(read_dir(test_zip_build({small64})).error,
            "ZIP64 entries are not supported; write the package as a plain ZIP archive: small64.bin");

  Bytes a = test_zip_build({file("a", "x")});
  Bytes bad_offset = a;
  bad_offset[bad_offset.size() - 6] = 0xFF;  // directory offset far past the end
  EXPECT_EQ(read_dir(bad_offset).error, "ZIP central directory is invalid");
  EXPECT_EQ(read_dir(test_zip_build({file("a", "x")}, "", 2)).error, "ZIP entry record is invalid");

  // An encrypted entry is named, with what makes the archive usable; one whose name runs past the
  // archive's end is refused all the same.
  TestZipEntry encrypted = file("art\\e.bin", "x", 8);
  encrypted.flags = 1;
  EXPECT_EQ(read_dir(test_zip_build({file("manifest.toml", "m"), encrypted})).error,
            "encrypted ZIP entries are not supported: art/e.bin; make the archive again without a password");
  Bytes encrypted_cut = test_zip_build({encrypted});
  encrypted_cut[central_headers(encrypted_cut)[0] + 28] = 0xFF;
  EXPECT_EQ(read_dir(encrypted_cut).error,
            "encrypted ZIP entries are not supported; make the archive again without a password");

  Bytes truncated = test_zip_build({file("name", "x")});
  // Grow the name length of the only header past the archive's end.
  size_t central = truncated.size() - 22 - (46 + 4 + 3);
  truncated[central + 28] = 0xFF;
  EXPECT_EQ(read_dir(truncated).error, "ZIP entry name is truncated");

  TestZipEntry big = file("big", "");
  big.size_override = 0x08000000;
  TestZipEntry big2 = big;
  big2.name = "big2";
  TestZipEntry one = file("one", "");
  one.size_override = 1;
  EXPECT_TRUE(read_dir(test_zip_build({big, big2})).ok);
  EXPECT_EQ(read_dir(test_zip_build({big, big2, one})).error, "expanded archive exceeds the size limit");

  Read slashes = read_dir(test_zip_build({file("dir\\sub\\f.txt", "x"), file("d/", "")}));
  ASSERT_TRUE(slashes.ok);
  EXPECT_EQ(slashes.entries[0].name, "dir/sub/f.txt");
  EXPECT_FALSE(slashes.entries[0].is_directory);
  EXPECT_TRUE(slashes.entries[1].is_directory);
}

TEST(ZipReader, PathTable) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a", true},          {"a/./b", true},      {"a//b", true},         {"a/b/../c", true},
      {"x.snesmod", true},  {"console.txt", true}, {"com10", true},       {".hidden", true},
      {"", false},          {"../x", false},      {"a/../../x", false},   {"a/..", false},
      {"./", false},        {"/abs", false},      {"\\abs", false},       {"C:x", false},
      {"z:/x", false},      {"a/", false},        {"a\\..\\..\\x", false}, {std::string(513, 'a'), false},
      {"CON", false},       {"dir/nul.txt", false}, {"Aux", false},       {"com1", false},
      {"LPT9.log", false},  {"file:stream", false}, {"trailing.", false},  {"trailing ", false},
      {"a\x01" "b", false}, {"what?", false},     {"a|b", false},         {"COM\xC2\xB9", false},
  };
  for (const Case &c : cases) EXPECT_EQ(zip_path_is_safe(c.name), c.safe) << c.name;
  EXPECT_TRUE(zip_path_is_safe(std::string(512, 'a')));

  Read doubled = read_dir(test_zip_build({file("a//", "")}));
  EXPECT_EQ(doubled.error, "unsafe ZIP path: a//");
  EXPECT_EQ(read_dir(test_zip_build({file("..\\evil", "x")})).error, "unsafe ZIP path: ../evil");
  EXPECT_TRUE(read_dir(test_zip_build({file("a/", "")})).ok);
}

// Each entry's bytes belong to it alone, and one path is named once, letter case aside: data
// two entries share would be decoded for each, and a second name for a path would leave
// whichever came last (on Windows, whichever spelling came last).
TEST(ZipReader, EntriesOwnTheirBytesAndTheirNames) {
  const Bytes two = test_zip_build({file("a.bin", "first"), file("b.bin", "second")});
  const std::vector<size_t> headers = central_headers(two);
  ASSERT_EQ(headers.size(), 2u);
  Bytes shared = two;
  le_put32(&shared[headers[1] + 42], 0);  // b.bin's local header is a.bin's
  Bytes into_next = two;
  le_put32(&into_next[headers[0] + 20], 5 + 10);  // a.bin's data runs on into b.bin's header
  le_put32(&into_next[headers[0] + 24], 5 + 10);
  Bytes long_data = two;
  le_put32(&long_data[headers[1] + 20], 6 + 20);  // b.bin's data runs on into the directory
  le_put32(&long_data[headers[1] + 24], 6 + 20);
  struct Case {
    const char *what;
    Bytes archive;
    std::string error;
  } cases[] = {
      {"one local header", shared, "ZIP entry overlaps another entry: b.bin"},
      {"data into the directory", long_data, "ZIP entry overlaps the central directory: b.bin"},
      {"data into the next entry", into_next, "ZIP entry overlaps another entry: b.bin"},
      {"the same name", test_zip_build({file("a.txt", "1"), file("a.txt", "2")}), "ZIP entry name is used twice: a.txt"},
      {"letter case", test_zip_build({file("manifest.toml", "1"), file("MANIFEST.TOML", "2")}),
       "ZIP entry name is used twice: MANIFEST.TOML"},
      {"a folder and a file", test_zip_build({file("d/", ""), file("D", "2")}), "ZIP entry name is used twice: D"},
      {"two spellings", test_zip_build({file("a/b", "1"), file("a/./x/../B", "2")}),
       "ZIP entry name is used twice: a/./x/../B"},
      {"backslashes", test_zip_build({file("a/b", "1"), file("A\\b", "2")}), "ZIP entry name is used twice: A/b"},
  };
  for (const Case &c : cases) EXPECT_EQ(read_dir(c.archive).error, c.error) << c.what;
  // What stays apart is accepted: names that differ, a file beside its folder's entry.
  EXPECT_TRUE(read_dir(test_zip_build({file("a/", ""), file("a/b", "1"), file("a/c", "2"), file("ab", "3")})).ok);
}

struct Extracted {
  bool ok;
  std::string error;
};

Extracted extract(const Bytes &archive, const std::string &target) {
  Extracted x;
  std::vector<ZipEntry> entries;
  x.ok = zip_read_central_directory(archive, entries, &x.error) &&
         zip_extract_to_directory(archive, entries, target, &x.error);
  return x;
}

TEST(ZipReader, ExtractsStoredDeflatedAndDescriptorEntries) {
  TestDir dir;
  TestZipEntry described = file("sub\\deep\\d.bin", std::string(1000, 'd'), 8);
  described.descriptor = true;
  Bytes archive = test_zip_build({file("root.txt", "stored"), file("empty", ""), file("folder/", ""),
                                  file("z.txt", "deflated text", 8), described});
  const std::string target = dir.path + "/stage/inner";
  Extracted x = extract(archive, target);
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_EQ(test_read_text(target + "/root.txt"), "stored");
  EXPECT_EQ(plat_regular_file_size((target + "/empty").c_str()), 0);
  EXPECT_TRUE(plat_is_directory((target + "/folder").c_str()));
  EXPECT_EQ(test_read_text(target + "/z.txt"), "deflated text");
  EXPECT_EQ(test_read_text(target + "/sub/deep/d.bin"), std::string(1000, 'd'));
}

TEST(ZipReader, ExtractionFailures) {
  TestDir dir;
  TestZipEntry flipped = file("f.txt", "payload");
  flipped.crc_override = int64_t(crc32_buffer("payload", 7) ^ 1);
  EXPECT_EQ(extract(test_zip_build({flipped}), dir.path + "/a").error, "ZIP entry checksum failed: f.txt");

  Bytes changed = test_zip_build({file("f.txt", "payload")});
  changed[30 + 5 + 4] ^= 0x20;  // the first data byte
  EXPECT_EQ(extract(changed, dir.path + "/b").error, "ZIP entry checksum failed: f.txt");

  TestZipEntry inconsistent = file("s", "abc");
  inconsistent.size_override = 4;
  EXPECT_EQ(extract(test_zip_build({inconsistent}), dir.path + "/c").error, "stored ZIP entry has inconsistent size");

  TestZipEntry short_inflate = file("d.bin", "abcdef", 8);
  short_inflate.size_override = 7;
  EXPECT_EQ(extract(test_zip_build({short_inflate}), dir.path + "/d").error, "cannot inflate ZIP entry: d.bin");

  Bytes local = test_zip_build({file("f", "x")});
  local[0] = 0;
  EXPECT_EQ(extract(local, dir.path + "/e").error, "ZIP local entry is invalid");

  TestZipEntry huge = file("h", "x");
  huge.compressed = Bytes(1, 'x');
  Bytes payload = test_zip_build({huge});
  // Declare a compressed size that runs past the archive in the central directory.
  size_t central = payload.size() - 22 - (46 + 1 + 3);
  payload[central + 20] = 0xFF;
  payload[central + 21] = 0xFF;
  payload[central + 24] = 0xFF;
  payload[central + 25] = 0xFF;
  EXPECT_EQ(extract(payload, dir.path + "/f").error, "ZIP entry payload is invalid");

  // A name longer than one file name may be: the refusal gives the system's reason.
  const std::string long_name(300, 'n');
  const std::string refused = extract(test_zip_build({file(long_name, "x")}), dir.path + "/h").error;
  const std::string prefix = "cannot extract archive entry: " + long_name + ": ";
  EXPECT_EQ(refused.rfind(prefix, 0), 0u) << refused;
  EXPECT_GT(refused.size(), prefix.size() + 3) << refused;

  ASSERT_TRUE(test_write_file(dir.file("blocker"), "x", 1));
  EXPECT_EQ(extract(test_zip_build({file("a", "x")}), dir.path + "/blocker/sub").error.rfind("cannot create staging directory: ", 0),
            0u);
  EXPECT_EQ(extract(test_zip_build({file("a", "x"), file("a/b", "y")}), dir.path + "/g").error.rfind(
                "cannot create archive parent directory: ", 0),
            0u);
}

TEST(ZipReader, LimitedFileRead) {
  TestDir dir;
  Bytes out;
  std::string error;
  EXPECT_FALSE(mod_read_file_limited(dir.file("missing"), out, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("missing"));
  ASSERT_TRUE(test_write_file(dir.file("e"), "", 0));
  EXPECT_TRUE(mod_read_file_limited(dir.file("e"), out, &error));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(test_write_file(dir.file("t"), "abc", 3));
  EXPECT_TRUE(mod_read_file_limited(dir.file("t"), out, &error));
  EXPECT_EQ(out, bytes_of("abc"));
  // A sparse file one byte over the limit.
  FILE *f = plat_open_write(dir.file("big").c_str(), kPlatWriteTruncate);
  ASSERT_TRUE(f);
  ASSERT_TRUE(plat_seek_file(f, kZipMaxArchiveBytes));
  fputc(0, f);
  fclose(f);
  EXPECT_FALSE(mod_read_file_limited(dir.file("big"), out, &error));
  EXPECT_EQ(error, "archive is too large");
}

}  // namespace

namespace {

// Archives written by Python's zipfile (one of them with data descriptors after the entries).
TEST(ZipReader, ExtractsArchivesWrittenByPythonsZipfile) {
#ifndef DROVANE_ZIP_CORPUS
  GTEST_SKIP() << "python3 was not found at configure time";
#else
  TestDir dir;
  for (const char *name : {"archive_plain", "archive_descriptor"}) {
    Bytes seed = test_read_file(std::string(DROVANE_ZIP_CORPUS) + "/" + name);
    ASSERT_FALSE(seed.empty()) << name;
    Bytes archive(seed.begin() + 1, seed.end());
    Extracted x = extract(archive, dir.path + "/" + name);
    EXPECT_TRUE(x.ok) << name << ": " << x.error;
  }
  EXPECT_EQ(test_read_text(dir.path + "/archive_plain/manifest.toml"), "format_version = 1\n");
  EXPECT_EQ(plat_regular_file_size((dir.path + "/archive_plain/stored.bin").c_str()), 300);
  EXPECT_EQ(plat_regular_file_size((dir.path + "/archive_descriptor/x.txt").c_str()), 800);
#endif
}

}  // namespace
