/*
 * Tests resolve_final_path and open_resolved_for_reading on real files in a TestFolder. Resolution
 * must turn dots, repeated slashes and chains of symlinks into the canonical target and report
 * whether that target is a regular file. A failure must carry the system's error text and leave no
 * descriptor open. Opening takes the resolved result, not a path, and reads the file that
 * resolution found even if its name has since moved.
 */
#include "platform/final_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::open_descriptor_count;
using testing::read_rest;
using testing::TestFolder;
using testing::write_file;

namespace fs = std::filesystem;

TEST(ResolveFinalPath, NamesWhatThePathLeadsTo) {
  TestFolder folder;
  // Expected paths are built from the canonical form of the folder, because resolve_final_path
  // returns a fully resolved path even if the folder's own path passes through a symlink.
  const fs::path real = fs::canonical(folder.path());
  fs::create_directories(folder / "a" / "b");
  write_file(folder / "a" / "book.xlsx", "x");
  fs::create_symlink(folder / "a" / "book.xlsx", folder / "link.xlsx");
  // The target is relative, so it is read against the link's own folder: this link leads to
  // link.xlsx and from there to a/book.xlsx, two hops.
  fs::create_symlink("link.xlsx", folder / "link-to-link.xlsx");
  fs::create_directory_symlink(folder / "a", folder / "dir-link");

  // Each case holds the path given, the canonical path expected and whether the target is a
  // regular file; the two directory cases expect false.
  struct Case {
    fs::path path;
    fs::path expected;
    bool regular;
  } cases[] = {
      {folder / "a" / "book.xlsx", real / "a" / "book.xlsx", true},
      {folder / "a" / "." / "b" / ".." / "book.xlsx", real / "a" / "book.xlsx", true},
      {folder.path().string() + "//a///book.xlsx", real / "a" / "book.xlsx", true},
      {folder / "link.xlsx", real / "a" / "book.xlsx", true},
      {folder / "link-to-link.xlsx", real / "a" / "book.xlsx", true},
      {folder / "dir-link" / "book.xlsx", real / "a" / "book.xlsx", true},
      {folder / "a" / "b", real / "a" / "b", false},
      {folder / "dir-link", real / "a", false},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_final_path(c.path);
    // ASSERT stops a failed case before resolved is dereferenced on the next lines.
    ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
    EXPECT_EQ(resolved->final_path, c.expected) << c.path;
    EXPECT_EQ(resolved->is_regular_file, c.regular) << c.path;
  }
}

TEST(ResolveFinalPath, GivesTheSystemsTextWhenThePathLeadsNowhere) {
  TestFolder folder;
  write_file(folder / "file", "x");
  // "gone" is never created, so this link dangles; loop-a and loop-b point at each other, so
  // following either never ends.
  fs::create_symlink(folder / "gone", folder / "dangling");
  fs::create_symlink(folder / "loop-a", folder / "loop-b");
  fs::create_symlink(folder / "loop-b", folder / "loop-a");
  // The count is taken before the failing calls and compared at the end, so every error path must
  // close whatever it opened.
  const size_t descriptors = open_descriptor_count();
  struct Case {
    fs::path path;
    const char* message;
  } cases[] = {
      {folder / "missing.xlsx", "No such file or directory (os error 2)"},
      {folder / "dangling", "No such file or directory (os error 2)"},
      {folder / "loop-a", "Too many levels of symbolic links (os error 40)"},
      {folder / "file" / "below", "Not a directory (os error 20)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_final_path(c.path);
    ASSERT_FALSE(resolved) << c.path;
    EXPECT_EQ(resolved.error(), c.message) << c.path;
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(ResolveFinalPath, ResolvesARelativePathFromTheWorkingFolder) {
  TestFolder folder;
  fs::create_directory(folder / "sub");
  write_file(folder / "book.xlsx", "x");
  const fs::path previous = fs::current_path();
  // From sub, "../book.xlsx" names the file in the folder itself; the old working folder is
  // restored before the assertion, so a failure does not move later tests.
  fs::current_path(folder / "sub");
  auto resolved = resolve_final_path("../book.xlsx");
  fs::current_path(previous);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->final_path, fs::canonical(folder / "book.xlsx"));
}

TEST(OpenResolvedForReading, ReadsTheFileThatWasResolvedEvenAfterItsNameMoved) {
  TestFolder folder;
  write_file(folder / "book.xlsx", "first");
  auto resolved = resolve_final_path(folder / "book.xlsx");
  ASSERT_TRUE(resolved) << resolved.error();
  // The name now leads to another file; the held one is what is read.
  fs::rename(folder / "book.xlsx", folder / "moved.xlsx");
  // This new file at the old name is 14 bytes long; if opening followed the name again, the size
  // would be 14 and the text "second, longer" instead of 5 and "first".
  write_file(folder / "book.xlsx", "second, longer");

  auto opened = open_resolved_for_reading(*resolved);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size, 5u);
  EXPECT_EQ(read_rest(opened->file.native()), "first");
  const int flags = ::fcntl(opened->file.native(), F_GETFD);
  // The descriptor must carry FD_CLOEXEC, so it is not inherited across exec.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(OpenResolvedForReading, RefusesWhatIsNotARegularFile) {
  TestFolder folder;
  fs::create_directory(folder / "dir");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  for (const char* name : {"dir", "pipe"}) {
    // Resolving a FIFO opens nothing for I/O, so it never waits for a writer.
    auto resolved = resolve_final_path(folder / name);
    ASSERT_TRUE(resolved) << name << ": " << resolved.error();
    EXPECT_FALSE(resolved->is_regular_file) << name;
    auto opened = open_resolved_for_reading(*resolved);
    ASSERT_FALSE(opened) << name;
    // A directory and a FIFO both resolve without error, but opening refuses them with the same
    // text.
    EXPECT_EQ(opened.error(), "not a regular file") << name;
  }
}

}  // namespace
}  // namespace morvek::platform
