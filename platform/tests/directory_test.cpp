/*
 * Checks the Directory wrapper against a real temporary folder. open_directory or
 * open_child_directory returns a DirectoryOpen, and its error is checked before its directory is
 * used. The helper below calls next() until no entry comes back. entry_size, remove_file and
 * remove_empty_directory each take a name relative to the opened folder, and failures are compared
 * by errno code.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::read_file;
using testing::TestFolder;
using testing::write_file;

// Drains the directory into a name-to-type map. Each next() must report no error, and an entry
// that is absent marks the end, so the loop only leaves through that return. Sorting by name lets
// the result compare equal whatever order the system lists in.
std::map<std::string, FileType> list(Directory& directory) {
  std::map<std::string, FileType> found;
  while (true) {
    DirectoryRead read = directory.next();
    EXPECT_TRUE(read.error.ok()) << read.error.text();
    if (!read.entry.has_value()) return found;
    EXPECT_TRUE(read.entry->error.ok());
    found[read.entry->name] = read.entry->type;
  }
}

// The named pipe stands for a type that is neither a file, a folder nor a link, and it must come
// back as other.
TEST(Directory, ListsEveryEntryWithItsOwnTypeAndNotTheDots) {
  TestFolder folder;
  write_file(folder / "file", "abc");
  std::filesystem::create_directory(folder / "folder");
  // The link must be reported as symbolic_link, not as the folder it points to, so each entry's
  // type is its own.
  std::filesystem::create_directory_symlink(folder / "folder", folder / "link");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  write_file(folder / "\xff\xfe", "not text");

  DirectoryOpen opened = open_directory(folder.path());
  ASSERT_TRUE(opened.error.ok());
  // The expected map holds no . or .. keys, so a dot entry in the listing would make the maps
  // unequal.
  EXPECT_EQ(list(opened.directory), (std::map<std::string, FileType>{
                                        {"file", FileType::regular},
                                        {"folder", FileType::directory},
                                        {"link", FileType::symbolic_link},
                                        {"fifo", FileType::other},
                                        {"\xff\xfe", FileType::regular},
                                    }));
  // Sizes are looked up by name inside the opened folder: file holds the 3 bytes of abc. An absent
  // name gives nullopt rather than an error code.
  EXPECT_EQ(opened.directory.entry_size("file"), 3u);
  EXPECT_EQ(opened.directory.entry_size("missing"), std::nullopt);
}

TEST(Directory, OpensAChildFolderButNeverThroughALink) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "folder");
  write_file(folder / "folder" / "inside", "x");
  std::filesystem::create_directory_symlink(folder / "folder", folder / "link");
  write_file(folder / "file", "x");

  DirectoryOpen parent = open_directory(folder.path());
  ASSERT_TRUE(parent.error.ok());
  DirectoryOpen child = open_child_directory(parent.directory, "folder");
  ASSERT_TRUE(child.error.ok());
  EXPECT_EQ(list(child.directory),
            (std::map<std::string, FileType>{{"inside", FileType::regular}}));
  // The link is the last name, so it must not be followed. Systems refuse this with ENOTDIR or
  // ELOOP, so either code is accepted.
  const int through_link = open_child_directory(parent.directory, "link").error.code();
  EXPECT_TRUE(through_link == ENOTDIR || through_link == ELOOP) << through_link;
  EXPECT_EQ(open_child_directory(parent.directory, "file").error.code(), ENOTDIR);
  EXPECT_EQ(open_child_directory(parent.directory, "missing").error.code(), ENOENT);
}

TEST(Directory, OpensAFolderNamedThroughALinkAndReportsMissingOnes) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "folder");
  std::filesystem::create_directory_symlink(folder / "folder", folder / "link");
  // Unlike open_child_directory, open_directory follows a link when the link is the path it is
  // given.
  EXPECT_TRUE(open_directory(folder / "link").error.ok());
  EXPECT_EQ(open_directory(folder / "missing").error.code(), ENOENT);
  write_file(folder / "file", "x");
  EXPECT_EQ(open_directory(folder / "file").error.code(), ENOTDIR);
}

TEST(Directory, RemovesFilesAndLinksThemselvesAndOnlyEmptyFolders) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "outside");
  write_file(folder / "outside" / "target", "kept");
  std::filesystem::create_directory(folder / "walk");
  write_file(folder / "walk" / "file", "x");
  std::filesystem::create_symlink(folder / "outside" / "target", folder / "walk" / "link");
  std::filesystem::create_directory(folder / "walk" / "empty");
  std::filesystem::create_directory(folder / "walk" / "full");
  write_file(folder / "walk" / "full" / "x", "x");

  DirectoryOpen walk = open_directory(folder / "walk");
  ASSERT_TRUE(walk.error.ok());
  EXPECT_TRUE(walk.directory.remove_file("file").ok());
  // Only the link is removed; the file it points to outside walk must still read kept further
  // down.
  EXPECT_TRUE(walk.directory.remove_file("link").ok());
  EXPECT_EQ(walk.directory.remove_file("file").code(), ENOENT);
  // remove_file refuses a folder with EISDIR, so folders go through remove_empty_directory, which
  // refuses one that still has content with ENOTEMPTY.
  EXPECT_EQ(walk.directory.remove_file("empty").code(), EISDIR);
  EXPECT_TRUE(walk.directory.remove_empty_directory("empty").ok());
  EXPECT_EQ(walk.directory.remove_empty_directory("full").code(), ENOTEMPTY);
  EXPECT_EQ(read_file(folder / "outside" / "target"), "kept");
  // After these removals, full is the only entry left in walk.
  EXPECT_EQ(testing::entries(folder / "walk"), std::set<std::string>{"full"});
}

}  // namespace
}  // namespace morvek::platform
