// The Windows link reader's own pieces: the target named by a link's reparse data, read from a
// table of the layouts the system gives (wine makes no such links), and the path it leads to.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/reparse_win32.h"

namespace {

// Reparse data as the system lays it out: the tag, the data's length, a reserved word, the two
// names' offsets and lengths in bytes, a symbolic link's flags, then the substitute and print names.
std::vector<unsigned char> reparse(uint32_t tag, const std::u16string &substitute, const std::u16string &print,
                                   uint32_t flags) {
  std::vector<unsigned char> b;
  auto u16 = [&](unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const bool link = tag == 0xA000000C;
  const unsigned names = unsigned(2 * (substitute.size() + print.size()));
  u32(tag);
  u16((link ? 12 : 8) + names);
  u16(0);
  u16(0), u16(unsigned(2 * substitute.size())), u16(unsigned(2 * substitute.size())), u16(unsigned(2 * print.size()));
  if (link) u32(flags);
  for (char16_t c : substitute) u16(c);
  for (char16_t c : print) u16(c);
  return b;
}

TEST(WindowsLinks, TheTargetOfALinksReparseData) {
  const struct {
    const char *name;
    std::vector<unsigned char> data;
    size_t cut;  // bytes left off the end
    size_t capacity;
    const wchar_t *target;  // null: no target
    bool relative;
  } cases[] = {
      {"an absolute link", reparse(0xA000000C, u"\\??\\C:\\synced\\save.srm", u"C:\\synced\\save.srm", 0), 0, 260,
       L"C:\\synced\\save.srm", false},
      {"a relative link", reparse(0xA000000C, u"..\\synced\\save.srm", u"..\\synced\\save.srm", 1), 0, 260,
       L"..\\synced\\save.srm", true},
      {"no print name", reparse(0xA000000C, u"\\??\\C:\\synced\\save.srm", u"", 0), 0, 260,
       L"\\\\?\\C:\\synced\\save.srm", false},
      {"a junction", reparse(0xA0000003, u"\\??\\D:\\games", u"D:\\games", 0), 0, 260, L"D:\\games", false},
      {"another kind of reparse point", reparse(0x80000017, u"x", u"x", 0), 0, 260, nullptr, false},
      {"cut short", reparse(0xA000000C, u"\\??\\C:\\a", u"C:\\a", 0), 2, 260, nullptr, false},
      {"a target too long for the buffer", reparse(0xA000000C, u"\\??\\C:\\a", u"C:\\abc", 0), 0, 6, nullptr, false},
      {"no names", reparse(0xA000000C, u"", u"", 0), 0, 260, nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wchar_t> out(c.capacity, L'#');
    bool relative = !c.relative;
    const bool ok = win_reparse_link_target(c.data.data(), c.data.size() - c.cut, out.data(), out.size(), &relative);
    EXPECT_EQ(ok, c.target != nullptr);
    if (!c.target || !ok) continue;
    EXPECT_EQ(std::wstring(out.data()), c.target);
    EXPECT_EQ(relative, c.relative);
  }
}

TEST(WindowsLinks, ARelativeTargetIsReadFromTheLinksFolder) {
  const struct {
    const wchar_t *link, *target;
    bool relative;
    const wchar_t *path;
  } cases[] = {
      {L"saves\\save.srm", L"..\\synced\\save.srm", true, L"saves\\..\\synced\\save.srm"},
      {L"C:/games/saves/save.srm", L"real.srm", true, L"C:/games/saves/real.srm"},
      {L"save.srm", L"real.srm", true, L"real.srm"},
      {L"saves\\save.srm", L"D:\\synced\\save.srm", false, L"D:\\synced\\save.srm"},
  };
  for (const auto &c : cases) {
    wchar_t out[260];
    ASSERT_TRUE(win_link_target_path(c.link, c.target, c.relative, out, 260)) << c.path;
    EXPECT_EQ(std::wstring(out), c.path);
  }
  wchar_t small[8];
  EXPECT_FALSE(win_link_target_path(L"saves\\save.srm", L"real.srm", true, small, 8));
}

}  // namespace
#endif
