/*
 * Tests the path-level file helpers against real temporary folders. The helpers cover private
 * folder creation, bounded reads through open_regular_file with read_to_end or read_at_most,
 * folder flushing, and renames that do or do not replace. Errors come back as OsStatus codes or as
 * Status and expected values. Their error() is the system's message with its number, or a fixed
 * message such as the size limit. sync_directory takes FolderFlushHooks, so the open and the flush
 * can be replaced and made to return a chosen errno.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::entries;
using testing::mode_of;
using testing::read_file;
using testing::TestFolder;
using testing::write_file;

TEST(CreatePrivateDirectories, MakesEveryMissingFolderOwnerOnly) {
  // The cases cover one level, several levels, a trailing slash, and dot and parent steps. In the
  // last case, the kernel resolves y/.. only if y exists, so x, y and z must all be made before
  // target can be a folder.
  const char* const cases[] = {"a", "a/b/c", "a/b/c/", "x/./y/../z"};
  for (const char* relative : cases) {
    // Each case gets a fresh folder, so folders from earlier cases do not enter the mode check.
    TestFolder folder;
    const auto target = folder / relative;
    const core::Status status = create_private_directories(target);
    ASSERT_TRUE(status) << relative << ": " << status.error();
    EXPECT_TRUE(std::filesystem::is_directory(target)) << relative;
    // Every folder made under the test folder is 0700.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
      EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
    }
    // Asking again for what exists is success.
    EXPECT_TRUE(create_private_directories(target)) << relative;
  }
}

// The shared parent already exists and keeps its 0755. Only the folder made beneath it is set to
// 0700.
TEST(CreatePrivateDirectories, LeavesExistingFoldersAsTheyAre) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "shared");
  ASSERT_EQ(::chmod((folder / "shared").c_str(), 0755), 0);
  ASSERT_TRUE(create_private_directories(folder / "shared" / "mine"));
  EXPECT_EQ(mode_of(folder / "shared"), 0755u);
  EXPECT_EQ(mode_of(folder / "shared" / "mine"), 0700u);
}

TEST(CreatePrivateDirectories, FollowsALinkToAFolder) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  // A link to an existing folder counts as that folder, so this call succeeds without making
  // anything. The next call makes sub inside real.
  ASSERT_TRUE(create_private_directories(folder / "link"));
  ASSERT_TRUE(create_private_directories(folder / "link" / "sub"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "real" / "sub"));
}

TEST(CreatePrivateDirectories, ReportsTheSystemsTextWhenAFileIsInTheWay) {
  const struct {
    const char* relative;
    const char* error;
  } cases[] = {
      {"file", "File exists (os error 17)"},
      {"file/sub", "Not a directory (os error 20)"},
      {"file/sub/deeper", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    write_file(folder / "file", "data");
    // A file as the last name fails with EEXIST. A file anywhere above the last name fails with
    // ENOTDIR, whether one or two levels down.
    const core::Status status = create_private_directories(folder / c.relative);
    ASSERT_FALSE(status) << c.relative;
    EXPECT_EQ(status.error(), c.error) << c.relative;
    // The file in the way is never replaced or truncated.
    EXPECT_EQ(read_file(folder / "file"), "data");
  }
}

TEST(CreatePrivateDirectory, MakesOneOwnerOnlyFolderAndRefusesAnyExistingName) {
  TestFolder folder;
  ASSERT_TRUE(create_private_directory(folder / "one"));
  EXPECT_EQ(mode_of(folder / "one"), 0700u);

  write_file(folder / "file", "x");
  std::filesystem::create_directory_symlink(folder / "one", folder / "link");
  // Whatever is there already, a folder too, is "already exists": the name
  // is not free.
  for (const char* taken : {"one", "file", "link"}) {
    // Unlike create_private_directories, this call reports EEXIST even for an existing folder, and
    // for a link to one.
    const OsStatus again = create_private_directory(folder / taken);
    EXPECT_EQ(again.code(), EEXIST) << taken;
  }
  // Only the last folder is made.
  EXPECT_EQ(create_private_directory(folder / "missing" / "child").code(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(ReadWholeFile, ReadsEveryByteUpToTheLimit) {
  // The content includes a NUL and line-end bytes, so the read must count bytes rather than stop
  // at any of them.
  const std::string binary("a\0b\r\n\xff", 6);
  const struct {
    std::string content;
    std::uint64_t max_bytes;
  } cases[] = {
      {"", 0},
      {"", 10},
      {binary, 6},
      {binary, 1000},
      {std::string(200000, 'x'), 200000},  // more than one read's worth
  };
  // A limit equal to the size is accepted, for example 6 bytes under a limit of 6, and an empty
  // file passes even a limit of 0.
  for (const auto& c : cases) {
    TestFolder folder;
    write_file(folder / "f", c.content);
    auto read = read_whole_file(folder / "f", c.max_bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.content);
  }
}

TEST(ReadWholeFile, RefusesWhatIsLargerThanTheLimit) {
  TestFolder folder;
  // The file holds 8 bytes, so a limit of 7 is exceeded by one byte. A limit of 0 refuses any file
  // that is not empty, and the message names the limit, not the size.
  write_file(folder / "f", "12345678");
  const struct {
    std::uint64_t max_bytes;
    const char* error;
  } cases[] = {
      {7, "file is larger than the limit of 7 bytes"},
      {0, "file is larger than the limit of 0 bytes"},
  };
  for (const auto& c : cases) {
    auto read = read_whole_file(folder / "f", c.max_bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(ReadToEnd, BoundsAFileThatGrowsAfterItWasOpened) {
  TestFolder folder;
  write_file(folder / "f", "1234");
  auto opened = open_regular_file(folder / "f");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 4u);
  write_file(folder / "f", "123456789");  // same file, rewritten longer

  // The handle was opened at 4 bytes. The rewrite went to the same file, so the read sees all 9
  // bytes, and the limit passed here decides, not the size recorded at open.
  auto within = read_to_end(*opened, 9);
  ASSERT_TRUE(within) << within.error();
  EXPECT_EQ(*within, "123456789");

  auto reopened = open_regular_file(folder / "f");
  ASSERT_TRUE(reopened);
  write_file(folder / "f", std::string(100, 'z'));
  // The file now holds 100 bytes, more than the 50-byte limit, so the read fails instead of
  // returning a prefix.
  auto beyond = read_to_end(*reopened, 50);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "file is larger than the limit of 50 bytes");
}

// Unlike read_to_end, read_at_most succeeds and returns only the first max_bytes. For example, 9
// bytes under a bound of 6 give 123456.
TEST(ReadAtMost, StopsAtTheBoundWhateverTheFileHasGrownTo) {
  TestFolder folder;
  struct Case {
    std::string grown_to;
    std::uint64_t max_bytes;
    std::string read;
  } cases[] = {
      {"123456789", 20, "123456789"},
      {"123456789", 9, "123456789"},
      {"123456789", 6, "123456"},
      {std::string(200000, 'z'), 70000, std::string(70000, 'z')},
  };
  for (const Case& c : cases) {
    // The file goes back to 4 bytes each round, so open_regular_file records 4 as its size before
    // the file grows.
    write_file(folder / "f", "1234");
    auto opened = open_regular_file(folder / "f");
    ASSERT_TRUE(opened);
    write_file(folder / "f", c.grown_to);  // same file, rewritten longer
    auto read = read_at_most(*opened, c.max_bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.read) << c.max_bytes;
    // Nothing past the bound was taken from the file.
    EXPECT_EQ(::lseek(opened->file.native(), 0, SEEK_CUR), static_cast<off_t>(c.read.size()));
  }
}

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "folder");
  // Opening a FIFO that has no writer would wait forever without O_NONBLOCK.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  for (const char* name : {"folder", "fifo"}) {
    auto read = read_whole_file(folder / name, 100);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "not a regular file") << name;
  }
  // /dev/null is a device, and it gets the same message as the folder and the pipe.
  auto device = read_whole_file("/dev/null", 100);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "not a regular file");
}

TEST(ReadWholeFile, ReportsTheOpensTextAndTellsAMissingFileApart) {
  TestFolder folder;
  auto missing = read_whole_file(folder / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // read_file_if_exists turns ENOENT into success with an empty optional. A file that is there
  // comes back as the value.
  auto absent = read_file_if_exists(folder / "missing", 100);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value());

  write_file(folder / "f", "content");
  auto present = read_file_if_exists(folder / "f", 100);
  ASSERT_TRUE(present);
  EXPECT_EQ(present->value(), "content");

  // Only a missing file is "no content": other failures stay failures.
  write_file(folder / "file", "x");
  // A path under a file fails with ENOTDIR, and this stays an error.
  auto under_file = read_file_if_exists(folder / "file" / "child", 100);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
  // The size limit still applies: 7 bytes of content exceed a limit of 3.
  auto too_large = read_file_if_exists(folder / "f", 3);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "file is larger than the limit of 3 bytes");
}

TEST(ReadWholeFile, LeavesNoDescriptorOpen) {
  TestFolder folder;
  write_file(folder / "f", "content");
  std::filesystem::create_directory(folder / "folder");
  // Descriptors are counted around a success, a refusal for size and a refusal for type, so every
  // path must close what it opened.
  const std::size_t before = testing::open_descriptor_count();
  EXPECT_TRUE(read_whole_file(folder / "f", 100));
  EXPECT_FALSE(read_whole_file(folder / "f", 1));
  EXPECT_FALSE(read_whole_file(folder / "folder", 100));
  EXPECT_EQ(testing::open_descriptor_count(), before);
}

TEST(SyncDirectory, FlushesAFolderAndReportsTheSystemsText) {
  TestFolder folder;
  // An existing, readable folder flushes without error.
  EXPECT_TRUE(sync_directory(folder.path()));
  write_file(folder / "f", "x");
  const struct {
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {folder / "missing", "No such file or directory (os error 2)"},
      {folder / "f", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    const core::Status status = sync_directory(c.path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
  }
}

// The flush hook returns each errno in turn. EINVAL, EOPNOTSUPP and ENOSYS mean the file system
// cannot flush folders and count as success. Every other errno keeps the system's text as the
// error.
TEST(SyncDirectory, OnlyAFileSystemWithoutFolderFlushesCountsAsFlushed) {
  const struct {
    int error;
    bool unsupported;
  } cases[] = {
      {EINVAL, true},  {EOPNOTSUPP, true}, {ENOSYS, true}, {EIO, false},
      {ENOSPC, false}, {EDQUOT, false},    {EROFS, false}, {EBADF, false},
  };
  TestFolder folder;
  for (const auto& c : cases) {
    int flushes = 0;
    FolderFlushHooks hooks;
    // The hook captures c and flushes by reference, and it is used only within this iteration's
    // call.
    hooks.sync = [&](const FileHandle& opened) {
      ++flushes;
      EXPECT_TRUE(opened.is_open());
      return OsStatus(c.error);
    };
    const core::Status status = sync_directory(folder.path(), hooks);
    // The flush is tried once, and no error leads to a retry.
    EXPECT_EQ(flushes, 1) << c.error;
    EXPECT_EQ(status.ok(), c.unsupported) << c.error;
    if (!c.unsupported) {
      EXPECT_EQ(status.error(), OsStatus(c.error).text());
    }
  }
}

TEST(SyncDirectory, AFolderThatMayNotBeOpenedForReadingCountsAsFlushed) {
  // A drop folder (written into, never read) cannot be opened for its flush:
  // it cannot be flushed, which is not a failed flush. Every other failure
  // of the open is one.
  const struct {
    int error;
    bool flushed;
  } cases[] = {
      {EACCES, true}, {ENOENT, false}, {ENOTDIR, false}, {EIO, false}, {EMFILE, false},
  };
  TestFolder folder;
  for (const auto& c : cases) {
    FolderFlushHooks hooks;
    // The open hook checks that it is given the folder's own path, then fails with the case's
    // errno without opening anything.
    hooks.open = [&](const std::filesystem::path& opened) {
      EXPECT_EQ(opened, folder.path());
      return OpenAttempt{FileHandle(), OsStatus(c.error)};
    };
    // The flush must not run after a failed open, whatever the error was.
    hooks.sync = [](const FileHandle&) {
      ADD_FAILURE() << "nothing was opened to flush";
      return OsStatus();
    };
    const core::Status status = sync_directory(folder.path(), hooks);
    // Only EACCES counts as flushed. ENOENT, ENOTDIR, EIO and EMFILE return the system's text.
    EXPECT_EQ(status.ok(), c.flushed) << c.error;
    if (!c.flushed) {
      EXPECT_EQ(status.error(), OsStatus(c.error).text());
    }
  }
}

TEST(ReplaceFile, MovesOverAnExistingFile) {
  TestFolder folder;
  write_file(folder / "from", "new");
  write_file(folder / "to", "old");
  // replace_file overwrites the destination and leaves no source behind, so a second call finds no
  // source and fails with ENOENT.
  ASSERT_TRUE(replace_file(folder / "from", folder / "to").ok());
  EXPECT_EQ(read_file(folder / "to"), "new");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"to"});
  EXPECT_EQ(replace_file(folder / "from", folder / "to").code(), ENOENT);
}

using NoReplaceMove = OsStatus (*)(const std::filesystem::path&, const std::filesystem::path&);

// move_without_replace and link_then_unlink both run through one function pointer and the same
// checks, so they must agree on outcomes and error codes.
TEST(MoveWithoutReplace, BothWaysMoveOnlyToAFreeName) {
  const struct {
    const char* name;
    NoReplaceMove move;
  } ways[] = {{"one step", move_without_replace}, {"link then unlink", link_then_unlink}};
  for (const auto& way : ways) {
    TestFolder folder;
    write_file(folder / "from", "new");
    // The first move goes to a free name, and it leaves to holding the content with from gone.
    ASSERT_TRUE(way.move(folder / "from", folder / "to").ok()) << way.name;
    EXPECT_EQ(read_file(folder / "to"), "new") << way.name;
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"to"}) << way.name;

    // An existing destination is never touched and reads as "exists".
    write_file(folder / "from", "newer");
    const OsStatus refused = way.move(folder / "from", folder / "to");
    EXPECT_EQ(refused.code(), EEXIST) << way.name;
    EXPECT_EQ(refused.text(), "File exists (os error 17)") << way.name;
    EXPECT_EQ(read_file(folder / "to"), "new") << way.name;
    EXPECT_EQ(read_file(folder / "from"), "newer") << way.name;

    // A missing source fails with ENOENT and leaves from and to as they were.
    EXPECT_EQ(way.move(folder / "missing", folder / "else").code(), ENOENT) << way.name;
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"from", "to"})) << way.name;
  }
}

}  // namespace
}  // namespace morvek::platform
