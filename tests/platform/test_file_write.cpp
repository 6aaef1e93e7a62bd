// The writer where no file stands at a target or at a link's end, and where a link leads into a
// folder that takes no new file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  plat_list_directory(
      folder.c_str(), [](void *ctx, const char *n) { static_cast<std::vector<std::string> *>(ctx)->push_back(n); },
      &names);
  return names;
}

#ifndef _WIN32
// The type bits of what stands at `path` itself (a link is not followed); 0 when nothing does.
unsigned type_at(const std::string &path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & S_IFMT) : 0u;
}

bool make_socket(const std::string &path) {
  sockaddr_un at{};
  if (path.size() >= sizeof at.sun_path) return false;
  at.sun_family = AF_UNIX;
  memcpy(at.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool made = bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
  close(fd);
  return made;
}

// A node of the "null" device's numbers, private to the test (never the system's own): only
// root may make one, and not in every container.
bool make_device(const std::string &path) { return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }
#endif

// What is no file where the bytes would go, at the target itself or at the end of a link there:
// the write is refused with the words for what stands there (through a link, they name its end,
// and the writer says them in a line of its own), and the thing is left as it is, the link too.
// Before, the temporary was moved over it and a plain file took its place.
TEST(FileWrite, WhatIsNoFileAtTheTargetOrALinksEndIsLeftAsItIs) {
  TestDir dir;
  struct Kind {
    const char *name;
    bool (*make)(const std::string &path);  // false: this system cannot make it here
    PlatWriteError direct;                  // the reason when it stands at the target itself
    const char *words;                      // what the line calls it at a link's end
  };
  const Kind kKinds[] = {
      {"folder", [](const std::string &p) { return plat_make_directory(p.c_str()); }, kPlatWriteFolder, "a folder"},
#ifndef _WIN32
      {"fifo", test_make_fifo, kPlatWritePipe, "a named pipe"},
      {"socket", make_socket, kPlatWriteSocket, "a socket"},
      {"device", make_device, kPlatWriteIsDevice, "a device"},
#endif
  };
  for (const Kind &k : kKinds) {
    for (const bool via_link : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (via_link ? " at a link's end" : " at the target"));
      const std::string folder = dir.file((std::string(k.name) + (via_link ? "-linked" : "-direct")).c_str());
      ASSERT_TRUE(plat_make_directory(folder.c_str()));
      const std::string end = folder + "/end", link = folder + "/save.srm";
      if (!k.make(end)) {
        if (!via_link) printf("no %s can be made here: that kind is not checked\n", k.name);
        continue;
      }
      if (via_link && !test_make_link(end, link)) {
        // Wine makes none; what stands at the target itself is still checked.
        printf("no symbolic link can be made here: %s at a link's end is not checked\n", k.name);
        continue;
      }
      const std::string target = via_link ? link : end;
#ifndef _WIN32
      const unsigned before = type_at(end);
#endif
      testing::internal::CaptureStderr();
      PlatWriteError why = kPlatWriteOk;
      EXPECT_FALSE(plat_write_file(target.c_str(), "fresh", 5, &why));
      const std::string said = testing::internal::GetCapturedStderr();
      const std::string reason =
          via_link ? "is a link to " + end + ", " + k.words + ", not a file" : plat_write_error_text(k.direct);
      EXPECT_EQ(why, via_link ? kPlatWriteLinkEnd : k.direct);
#ifdef _WIN32
      // The system names the end in its own form (its separators, its folders' real names).
      const std::string shown = plat_write_error_text(why);
      if (via_link) {
        EXPECT_EQ(shown.rfind("is a link to ", 0), 0u) << shown;
        EXPECT_NE(shown.find("end, a folder, not a file"), std::string::npos) << shown;
      } else {
        EXPECT_EQ(shown, reason);
      }
      EXPECT_EQ(said, via_link ? "[files] " + target + " " + shown + "; it is left as it is\n" : "");
#else
      EXPECT_EQ(plat_write_error_text(why), reason);
      EXPECT_EQ(said, via_link ? "[files] " + target + " " + reason + "; it is left as it is\n" : "");
#endif
#ifndef _WIN32
      EXPECT_EQ(type_at(end), before) << "what stood at the end was replaced";
      if (via_link) {
        EXPECT_EQ(type_at(link), unsigned(S_IFLNK)) << "the link was replaced";
      }
#else
      EXPECT_TRUE(plat_is_directory(end.c_str()));
#endif
      for (const std::string &n : names_in(folder)) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
  }
}

#ifdef _WIN32
// A name that opens a device, never a file, is refused as one, with no temporary made.
TEST(FileWrite, ADeviceNameIsRefusedAsADevice) {
  TestDir dir;
  const std::string target = dir.file("NUL");
  testing::internal::CaptureStderr();
  PlatWriteError why = kPlatWriteOk;
  EXPECT_FALSE(plat_write_file(target.c_str(), "fresh", 5, &why));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(why, kPlatWriteIsDevice);
  EXPECT_STREQ(plat_write_error_text(why), "is a device, not a file");
  EXPECT_EQ(said, "");
  EXPECT_TRUE(names_in(dir.path).empty());
}
#endif

#ifndef _WIN32
// A link whose end lies in a folder where no temporary can be made (a folder of mode 555, as
// "nobody" when the tests run as root, who writes anywhere; a folder that is not there): the
// line names that folder, the link and the ways out, which "permission denied" alone does not.
// The file at the end keeps its bytes. In a child, which may give up root.
TEST(FileWriteDeathTest, ALinkIntoAFolderThatTakesNoFileNamesThatFolder) {
  InheritedTestDir dir("DROVANE_TEST_LINK_FOLDER_DIR");
  const std::string locked = dir.file("locked"), gone = dir.file("gone");
  struct Case {
    const char *link;
    const char *end;
    std::string words;
  } kCases[] = {
      {"denied.srm", "locked/save.srm",
       "cannot write in " + locked + " (where " + dir.file("denied.srm") +
           " leads): permission denied; make that folder writable, or replace the link with a file"},
      {"gone.srm", "gone/save.srm",
       "cannot write in " + gone + " (where " + dir.file("gone.srm") +
           " leads): a folder on its way is missing; make that folder, or replace the link with a file"},
  };
  if (!plat_is_directory(locked.c_str())) {
    ASSERT_TRUE(plat_make_directory(locked.c_str()));
    ASSERT_TRUE(test_write_file(locked + "/save.srm", "old", 3));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    for (const Case &c : kCases) {
      ASSERT_TRUE(test_make_link(dir.file(c.end), dir.file(c.link))) << c.link;
    }
  }
  EXPECT_EXIT(
      {
        test_arm_deadline(20);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
          fprintf(stderr, "cannot become nobody\n");
          exit(2);
        }
        int wrong = 0;
        for (const Case &c : kCases) {
          PlatWriteError why = kPlatWriteOk;
          const bool written = plat_write_file(dir.file(c.link).c_str(), "fresh", 5, &why);
          if (written || why != kPlatWriteLinkFolder || c.words != plat_write_error_text(why)) {
            fprintf(stderr, "%s: %s, %d: %s\n", c.link, written ? "written" : "refused", int(why),
                    plat_write_error_text(why));
            wrong++;
          }
        }
        exit(wrong);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(test_read_text(locked + "/save.srm"), "old");
  EXPECT_EQ(plat_path_exists(gone.c_str()), 0);
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"save.srm"});
  chmod(locked.c_str(), 0755);
}
#endif

}  // namespace
