// Reads the target of a symbolic link or a junction out of its reparse data (the layout the
// system documents for REPARSE_DATA_BUFFER), and joins a relative target to the link's folder.
#include "platform/win32/reparse_win32.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr uint32_t kTagSymlink = 0xA000000C;
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kSymlinkRelative = 1;

uint16_t u16_at(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32_at(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool win_reparse_link_target(const void *data, size_t length, wchar_t *out, size_t capacity, bool *relative) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (!p || !out || capacity == 0 || length < 16) return false;
  *out = 0;
  const uint32_t tag = u32_at(p);
  const size_t data_length = u16_at(p + 4);
  if (tag != kTagSymlink && tag != kTagMountPoint) return false;
  // Tag, data length and a reserved word, then four name offsets and lengths (in bytes), a
  // symbolic link's flags, and the names.
  const size_t names_at = tag == kTagSymlink ? 20 : 16;
  if (8 + data_length > length || names_at > 8 + data_length) return false;
  const size_t sub_off = u16_at(p + 8), sub_len = u16_at(p + 10), print_off = u16_at(p + 12), print_len = u16_at(p + 14);
  const bool rel = tag == kTagSymlink && (u32_at(p + 16) & kSymlinkRelative) != 0;
  const size_t names_end = 8 + data_length;
  auto fits = [&](size_t off, size_t len) { return len % 2 == 0 && names_at + off + len <= names_end; };
  const bool use_print = print_len > 0 && fits(print_off, print_len);
  if (!use_print && (sub_len == 0 || !fits(sub_off, sub_len))) return false;
  const unsigned char *name = p + names_at + (use_print ? print_off : sub_off);
  size_t chars = (use_print ? print_len : sub_len) / 2;
  size_t from = 0;
  wchar_t prefix[5] = L"";
  // "\??\C:\x" is the system's own namespace; the file calls take it as "\\?\C:\x".
  if (!use_print && chars >= 4 && u16_at(name) == '\\' && u16_at(name + 2) == '?' && u16_at(name + 4) == '?' &&
      u16_at(name + 6) == '\\') {
    wcscpy(prefix, L"\\\\?\\");
    from = 4;
  }
  const size_t prefix_chars = wcslen(prefix);
  if (prefix_chars + chars - from + 1 > capacity) return false;
  wcscpy(out, prefix);
  for (size_t i = from; i < chars; i++) out[prefix_chars + i - from] = wchar_t(u16_at(name + 2 * i));
  out[prefix_chars + chars - from] = 0;
  if (relative) *relative = rel;
  return out[0] != 0;
}

bool win_link_target_path(const wchar_t *link_path, const wchar_t *target, bool relative, wchar_t *out,
                          size_t capacity) {
  if (!link_path || !target || !out || capacity == 0) return false;
  size_t folder = 0;
  if (relative)
    for (size_t i = 0; link_path[i]; i++)
      if (link_path[i] == L'\\' || link_path[i] == L'/') folder = i + 1;
  const size_t n = wcslen(target);
  if (folder + n + 1 > capacity) return false;
  wmemcpy(out, link_path, folder);
  wmemcpy(out + folder, target, n + 1);
  return true;
}
