// A program the process tests start: it writes every argument after the first to the file the
// first one names, each followed by a NUL byte, so a test reads back exactly what the new
// process received. The file appears whole (written aside, then renamed) or not at all.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <cwchar>

namespace {

// UTF-16 to UTF-8 by hand, so the helper needs nothing of the system's headers.
std::string utf8(const wchar_t *w) {
  std::string out;
  for (; *w; ++w) {
    unsigned c = unsigned(*w);
    if (c >= 0xD800 && c <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unsigned(w[1]) - 0xDC00);
      ++w;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return 2;
  std::wstring tmp = std::wstring(argv[1]) + L".part";
  FILE *f = _wfopen(tmp.c_str(), L"wb");
  if (!f) return 1;
  for (int i = 2; i < argc; ++i) {
    std::string a = utf8(argv[i]);
    fwrite(a.data(), 1, a.size(), f);
    fputc(0, f);
  }
  if (fclose(f) != 0) return 1;
  return _wrename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}

#else

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string tmp = std::string(argv[1]) + ".part";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) return 1;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    fwrite(a.data(), 1, a.size(), f);
    fputc(0, f);
  }
  if (fclose(f) != 0) return 1;
  return rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}

#endif
