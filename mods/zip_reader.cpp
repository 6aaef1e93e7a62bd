#include "mods/zip_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "mods/mod_fs.h"
#include "mods/zip_inflate.h"
#include "platform/platform.h"
#include "runtime/base/digest.h"
#include "runtime/base/le_bytes.h"
#include "services/text.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndBytes = 22;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;

bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// The name archivers give a ZIP compression method, for the line that refuses it.
const char *method_name(uint16_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77 z";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return nullptr;
  }
}

// Which method an entry uses and what the archiver should be told instead; the entry is named
// when its name lies inside the archive.
std::string unsupported_method(uint16_t method, const std::string &entry) {
  const char *name = method_name(method);
  std::string text = "ZIP compression method " + std::to_string(method) + " (" + (name ? name : "unknown") +
                     ") is not supported";
  if (!entry.empty()) text += ": " + entry;
  // AES stands in the method field, but it is a password: another compression would not help.
  if (method == 99) return text + "; the entry is encrypted, so make the archive again without a password";
  return text + "; make the archive again with Deflate or with no compression (store)";
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Element names Windows maps to devices, with or without an extension ("NUL", "con.txt").
bool is_device_name(const std::string &element) {
  std::string base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string up;
  for (char c : base) up += ascii_upper(c);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$") return true;
  if (up.size() >= 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
    std::string tail = up.substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // Superscript one, two and three, which Windows also takes as port numbers.
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

// Characters and element forms that a Windows file system cannot hold as plain names.
bool element_is_portable(const std::string &element) {
  if (element == "." || element == "..") return true;
  for (char c : element) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return false;
  }
  if (element.back() == '.' || element.back() == ' ') return false;
  return !is_device_name(element);
}

}  // namespace

bool zip_name_is_one_element(const std::string &name) {
  if (name.empty() || name.size() > kZipMaxNameBytes || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos && element_is_portable(name);
}

namespace {

// The entry-name rule of zip_path_is_safe; when the name is safe, `key` (when given) receives the
// path it stands for as every platform's file system compares it: the elements left once "."
// and ".." are taken out, joined by "/", in ASCII lower case (Windows and macOS ignore case).
bool zip_name_normalized(const std::string &name, std::string *key) {
  if (name.empty() || name.size() > kZipMaxNameBytes) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) && name[1] == ':')
    return false;
  std::vector<std::string> kept;
  size_t start = 0;
  bool ends_with_separator = false;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    std::string element = name.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (sep == std::string::npos) {
      ends_with_separator = element.empty();
    }
    if (!element.empty()) {
      if (!element_is_portable(element)) return false;
      if (element == "..") {
        if (kept.empty()) return false;
        kept.pop_back();
      } else if (element != ".") {
        kept.push_back(element);
      }
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (kept.empty() || ends_with_separator) return false;
  if (key) {
    key->clear();
    for (const std::string &element : kept) {
      if (!key->empty()) *key += '/';
      *key += text_ascii_lower(element);
    }
  }
  return true;
}

// The bytes an entry takes in the archive, from its local header to the end of its data.
struct ZipSpan {
  uint64_t start, end;
  size_t entry;  // index into the entries; kNoEntry for the central directory and end record
};
constexpr size_t kNoEntry = SIZE_MAX;

}  // namespace

bool zip_path_is_safe(const std::string &name) { return zip_name_normalized(name, nullptr); }

bool mod_read_file_limited(const std::string &path, std::vector<uint8_t> &out, std::string *error) {
  out.clear();
  PlatReadError why = kPlatReadOk;
  if (plat_read_file_to(path.c_str(), kZipMaxArchiveBytes, &out, &why)) return true;
  switch (why) {
    case kPlatReadMissing: return fail(error, "cannot open " + path);
    case kPlatReadTooLarge: return fail(error, "archive is too large");
    case kPlatReadFailed: return fail(error, "cannot read " + path);
    default: return fail(error, "cannot open " + path + ": " + plat_read_error_text(why));
  }
}

bool zip_read_central_directory(const std::vector<uint8_t> &archive, std::vector<ZipEntry> &entries,
                                std::string *error) {
  entries.clear();
  const uint64_t size = archive.size();
  const uint8_t *a = archive.data();
  if (size < kEndBytes) return fail(error, "not a ZIP archive");
  // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
  const uint64_t lowest = size > 65557 ? size - 65557 : 0;
  uint64_t end = size - kEndBytes;
  bool found = false;
  for (;; end--) {
    if (le_get32(a + end) == kEndSignature) {
      found = true;
      break;
    }
    if (end == lowest) break;
  }
  if (!found) return fail(error, "ZIP end record is missing");
  const uint32_t count = le_get16(a + end + 10);
  const uint64_t dir_size = le_get32(a + end + 12);
  const uint64_t dir_offset = le_get32(a + end + 16);
  // A ZIP64 archive leaves its locator just before the end record, or 0xFFFFFFFF in it.
  constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
  if ((end >= 20 && le_get32(a + end - 20) == kZip64LocatorSignature) || dir_size == 0xFFFFFFFF ||
      dir_offset == 0xFFFFFFFF)
    return fail(error, "ZIP64 archives are not supported; write the package as a plain ZIP archive");
  if (count > kZipMaxEntries)
    return fail(error, "ZIP archive holds " + std::to_string(count) + " entries; a package may hold at most " +
                           std::to_string(kZipMaxEntries));
  if (dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");
  uint64_t pos = dir_offset;
  uint64_t expanded = 0;
  std::set<std::string> keys;
  std::vector<ZipSpan> spans;
  for (uint32_t i = 0; i < count; i++) {
    if (size - pos < kCentralBytes || le_get32(a + pos) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    const uint8_t *h = a + pos;
    ZipEntry e;
    e.method = le_get16(h + 10);
    const uint64_t name_len = le_get16(h + 28), extra_len = le_get16(h + 30), comment_len = le_get16(h + 32);
    // The entry's name for a refusal made before the name is checked, when it lies inside the
    // archive.
    auto named = [&] {
      std::string name;
      if (pos + kCentralBytes + name_len <= size)
        name.assign(reinterpret_cast<const char *>(h + kCentralBytes), size_t(name_len));
      std::replace(name.begin(), name.end(), '\\', '/');
      return name;
    };
    if (le_get16(h + 8) & 1) {
      const std::string name = named();
      return fail(error, "encrypted ZIP entries are not supported" + (name.empty() ? std::string() : ": " + name) +
                             "; make the archive again without a password");
    }
    if (e.method != 0 && e.method != 8) return fail(error, unsupported_method(e.method, named()));
    e.crc32 = le_get32(h + 16);
    e.compressed_size = le_get32(h + 20);
    e.uncompressed_size = le_get32(h + 24);
    e.local_header_offset = le_get32(h + 42);
    if (pos + kCentralBytes + name_len + extra_len + comment_len > size) return fail(error, "ZIP entry name is truncated");
    e.name.assign(reinterpret_cast<const char *>(h + kCentralBytes), size_t(name_len));
    if (e.compressed_size == 0xFFFFFFFF || e.uncompressed_size == 0xFFFFFFFF || e.local_header_offset == 0xFFFFFFFF)
      return fail(error, "ZIP64 entries are not supported; write the package as a plain ZIP archive: " + e.name);
    for (char &c : e.name)
      if (c == '\\') c = '/';
    e.is_directory = !e.name.empty() && e.name.back() == '/';
    const std::string tested = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::string key;
    if (!zip_name_normalized(tested, &key)) return fail(error, "unsafe ZIP path: " + e.name);
    // Two entries for one path would leave whichever came last, and on a file system that
    // ignores case two spellings are one path too.
    if (!keys.insert(key).second) return fail(error, "ZIP entry name is used twice: " + e.name);
    expanded += e.uncompressed_size;
    if (expanded > kZipMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
    if (!e.is_directory) {
      const uint64_t local = e.local_header_offset;
      if (local + kLocalBytes > size || le_get32(a + local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
      const uint64_t data_end =
          local + kLocalBytes + le_get16(a + local + 26) + le_get16(a + local + 28) + e.compressed_size;
      if (data_end > size) return fail(error, "ZIP entry payload is invalid");
      spans.push_back(ZipSpan{local, data_end, entries.size()});
    }
    entries.push_back(std::move(e));
    pos += kCentralBytes + name_len + extra_len + comment_len;
  }
  // Every entry's bytes are its own: entries that share data would be decoded once for each of
  // them, and data inside the directory is no entry's.
  spans.push_back(ZipSpan{dir_offset, pos, kNoEntry});
  spans.push_back(ZipSpan{end, end + kEndBytes, kNoEntry});
  std::stable_sort(spans.begin(), spans.end(), [](const ZipSpan &x, const ZipSpan &y) { return x.start < y.start; });
  for (size_t k = 1; k < spans.size(); k++) {
    const ZipSpan &before = spans[k - 1], &span = spans[k];
    if (span.start >= before.end || span.start == span.end) continue;
    const size_t named = span.entry != kNoEntry ? span.entry : before.entry;
    if (named == kNoEntry) continue;  // the directory's records running into its end record
    const bool with_directory = span.entry == kNoEntry || before.entry == kNoEntry;
    const char *what = with_directory ? "ZIP entry overlaps the central directory: " : "ZIP entry overlaps another entry: ";
    return fail(error, what + entries[named].name);
  }
  return true;
}

bool zip_extract_to_directory(const std::vector<uint8_t> &archive, const std::vector<ZipEntry> &entries,
                              const std::string &target, std::string *error) {
  if (!plat_make_directories(target.c_str()))
    return fail(error, "cannot create staging directory: " + mod_system_message());
  const uint64_t size = archive.size();
  const uint8_t *a = archive.data();
  std::vector<uint8_t> inflated;
  ZipInflateBudget budget = zip_inflate_budget(size);
  for (const ZipEntry &e : entries) {
    const std::string out_path = mod_path_join(target, e.name);
    if (e.is_directory) {
      if (!plat_make_directories(out_path.c_str()))
        return fail(error, "cannot create archive directory: " + mod_system_message());
      continue;
    }
    const uint64_t local = e.local_header_offset;
    if (local + kLocalBytes > size || le_get32(a + local) != kLocalSignature) return fail(error, "ZIP local entry is invalid");
    const uint64_t data_start = local + kLocalBytes + le_get16(a + local + 26) + le_get16(a + local + 28);
    if (data_start + e.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t *data;
    size_t length;
    if (e.method == 8) {
      if (!zip_inflate(a + data_start, e.compressed_size, e.uncompressed_size, inflated, &budget)) {
        if (budget.spent)
          return fail(error, "cannot inflate ZIP entry: " + e.name +
                                 ": its DEFLATE blocks set up more code tables than an archive of " +
                                 std::to_string(size) + " bytes needs");
        return fail(error, "cannot inflate ZIP entry: " + e.name);
      }
      data = inflated.data();
      length = inflated.size();
    } else {
      if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
      data = a + data_start;
      length = e.uncompressed_size;
    }
    if (crc32_buffer(data, length) != e.crc32) return fail(error, "ZIP entry checksum failed: " + e.name);
    const size_t slash = out_path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !plat_make_directories(out_path.substr(0, slash).c_str()))
      return fail(error, "cannot create archive parent directory: " + mod_system_message());
    // Each file is made new in the private staging folder and never replaces one: a name there
    // already is another entry's that this file system takes as the same (Windows takes "Ä" and
    // "ä" as one name).
    if (plat_path_exists(out_path.c_str()) == 1) return fail(error, "ZIP entry name is used twice: " + e.name);
    PlatWriteError why;
    FILE *f = plat_open_write(out_path.c_str(), kPlatWriteFresh, &why);
    if (!f) return fail(error, "cannot extract archive entry: " + e.name + ": " + plat_write_error_text(why));
    const bool written = length == 0 || fwrite(data, 1, length, f) == length;
    if (const PlatWriteError end = plat_close_write(f); !written || end != kPlatWriteOk)
      return fail(error, "cannot extract archive entry: " + e.name + ": " +
                             plat_write_error_text(end == kPlatWriteOk ? kPlatWriteDevice : end));
  }
  return true;
}
