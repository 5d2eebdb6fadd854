/*
 * Exercises the low-level read helpers on real files in a temporary folder.
 * open_for_reading_no_follow returns a NoFollowOpen whose handle is then passed to file_info or
 * read_some. path_info, names_directory, create_new_file, create_private_file_if_missing and
 * canonical_path take paths directly. Results are OsStatus codes or expected-style values whose
 * error() is the system's message followed by its error number.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::read_file;
using testing::TestFolder;
using testing::write_file;

TEST(OpenForReadingNoFollow, OpensWhatIsThereWithoutFollowingOrWaiting) {
  TestFolder folder;
  write_file(folder / "file", "12345");
  std::filesystem::create_directory(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "file", folder / "link");
  std::filesystem::create_symlink(folder / "gone", folder / "dangling");

  // Each case gives what opening the name should report: whether it was refused as a link, the
  // errno, and, for a file that opens, its type and its size.
  const struct {
    const char* name;
    bool symbolic_link;
    int error;
    FileType type;
    std::uint64_t size;
  } cases[] = {
      {"file", false, 0, FileType::regular, 5},
      {"folder", false, 0, FileType::directory, 0},
      // A FIFO with no writer would block a plain open for ever.
      {"fifo", false, 0, FileType::other, 0},
      {"link", true, 0, FileType::other, 0},
      {"dangling", true, 0, FileType::other, 0},
      {"missing", false, ENOENT, FileType::other, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoFollowOpen opened = open_for_reading_no_follow(folder / c.name);
    EXPECT_EQ(opened.symbolic_link, c.symbolic_link);
    EXPECT_EQ(opened.error.code(), c.error);
    // A handle should be open only when the last name was not a link and the open succeeded.
    // Links, dangling or not, give a closed handle.
    EXPECT_EQ(opened.file.is_open(), !c.symbolic_link && c.error == 0);
    // Nothing was opened, so there is no descriptor to inspect.
    if (!opened.file.is_open()) continue;
    // The descriptor must carry close-on-exec, so it is not inherited by programs started from
    // this process.
    EXPECT_NE(::fcntl(opened.file.native(), F_GETFD) & FD_CLOEXEC, 0);
    const auto info = file_info(opened.file);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->type, c.type);
    // Sizes of folders and pipes vary by file system, so only the regular file's size is compared,
    // 5 bytes here.
    if (c.type == FileType::regular) {
      EXPECT_EQ(info->size, c.size);
    }
  }
}

TEST(OpenForReadingNoFollow, FollowsLinksHigherUpThePath) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "real");
  write_file(folder / "real" / "file", "x");
  std::filesystem::create_directory_symlink(folder / "real", folder / "linked");
  // Only the final name is opened without following. linked is a link higher up the path, so it is
  // followed and the open succeeds.
  NoFollowOpen opened = open_for_reading_no_follow(folder / "linked" / "file");
  EXPECT_TRUE(opened.file.is_open());
}

TEST(ReadSome, ReadsUpToTheBufferAndThenTheEnd) {
  TestFolder folder;
  write_file(folder / "file", "abcdef");
  NoFollowOpen opened = open_for_reading_no_follow(folder / "file");
  ASSERT_TRUE(opened.file.is_open());
  std::array<char, 4> buffer{};
  // With 6 bytes and a 4-byte buffer, the first read fills the buffer and the second takes the
  // remaining 2. The third returns 0 with no error, which is how the end of the file shows.
  ReadAttempt read = read_some(opened.file, buffer);
  EXPECT_EQ(read.read, 4u);
  EXPECT_EQ(std::string_view(buffer.data(), 4), "abcd");
  read = read_some(opened.file, buffer);
  EXPECT_EQ(read.read, 2u);
  read = read_some(opened.file, buffer);
  EXPECT_EQ(read.read, 0u);
  EXPECT_TRUE(read.error.ok());
}

TEST(PathInfo, FollowsLinksAndNamesDirectoryAgrees) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  write_file(folder / "file", "abc");
  // path_info follows the link and reports the folder behind it.
  EXPECT_EQ(path_info(folder / "link")->type, FileType::directory);
  EXPECT_EQ(path_info(folder / "file")->size, 3u);
  // The failure text is the system's message followed by the error number, here ENOENT.
  EXPECT_EQ(path_info(folder / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_directory(folder / "link"));
  EXPECT_FALSE(names_directory(folder / "file"));
  // names_directory answers false for a name that does not exist, instead of reporting an error.
  EXPECT_FALSE(names_directory(folder / "missing"));
}

TEST(CreateNewFile, MakesAPrivateFileAndNeverOpensAnExistingOne) {
  TestFolder folder;
  auto created = create_new_file(folder / "new");
  ASSERT_TRUE(created) << created.error();
  // The new file must have mode 0600, readable and writable by its owner only.
  EXPECT_EQ(testing::mode_of(folder / "new"), 0600u);
  write_file(folder / "taken", "keep");
  std::filesystem::create_symlink(folder / "elsewhere", folder / "link");
  // Both an existing file and a link to a target that does not exist must fail with EEXIST. The
  // link is not followed to create its target.
  for (const char* name : {"taken", "link"}) {
    const auto again = create_new_file(folder / name);
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error(), "File exists (os error 17)") << name;
  }
  EXPECT_EQ(read_file(folder / "taken"), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

TEST(CreatePrivateFileIfMissing, MakesAnEmptyPrivateFileAndLeavesAnExistingOne) {
  TestFolder folder;
  ASSERT_TRUE(create_private_file_if_missing(folder / "new"));
  EXPECT_EQ(testing::mode_of(folder / "new"), 0600u);
  EXPECT_EQ(read_file(folder / "new"), "");
  write_file(folder / "existing", "content");
  // An existing file is accepted as it is: it is neither truncated nor rewritten.
  ASSERT_TRUE(create_private_file_if_missing(folder / "existing"));
  EXPECT_EQ(read_file(folder / "existing"), "content");
  // A dangling link is never followed to make a file elsewhere.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "link");
  // Here the call must fail rather than succeed through the link.
  EXPECT_FALSE(create_private_file_if_missing(folder / "link"));
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

TEST(CanonicalPath, ResolvesLinksAndDotsOfAnExistingPath) {
  TestFolder folder;
  std::filesystem::create_directories(folder / "real" / "sub");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  // The path runs through the link, a dot and a parent step, and all of them must resolve to the
  // real folder's canonical path.
  const auto resolved = canonical_path(folder / "link" / "." / "sub" / "..");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, std::filesystem::canonical(folder / "real"));
  // A path that does not exist cannot be resolved, and the call reports ENOENT as text.
  EXPECT_EQ(canonical_path(folder / "missing").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace morvek::platform
