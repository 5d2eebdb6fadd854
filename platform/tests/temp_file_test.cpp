/*
 * Tests the rule for temporary file names and the creation of temporary files in a folder. The
 * name tests check that the rule accepts exactly what temporary_file_name draws. The creation
 * tests inject their own name generator to force name collisions and failures, and then check the
 * file system with the TestFolder helpers. Each test gets a fresh folder that is removed when the
 * test ends.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::entries;
using testing::mode_of;
using testing::TestFolder;

// A name passes only as ".tmp" followed by exactly six ASCII alphanumeric bytes. The two-byte
// letter case has the right byte count but still fails, so the check is per byte and not a length
// check alone.
TEST(TemporaryFileName, RecognisesExactlyTheNamesTheRuleMakes) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".tmpA8xQ2z", true},
      {".tmp000000", true},
      {".tmpZZZZZZ", true},
      {".tmpA8xQ2", false},    // 5 characters
      {".tmpA8xQ2zz", false},  // 7 characters
      {".tmp", false},
      {"", false},
      {"tmpA8xQ2z0", false},  // no leading dot
      {".TMPA8xQ2z", false},  // the prefix is lower case
      {".tmpA8xQ2-", false},  // not alphanumeric
      {".tmpA8xQ2_", false},
      {".tmpA8 Q2z", false},
      {".tmp\xc3\xa9xQ2z", false},  // non-ASCII letter, 6 bytes
      {"graphs.json", false},
      {"settings.json", false},
      {".app.lock", false},
  };
  for (const auto& c : cases) {
    // Streaming the name means a failing case reports which input broke.
    EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
  }
}

TEST(TemporaryFileName, DrawsFreshNamesByTheRule) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = temporary_file_name();
    EXPECT_TRUE(is_temporary_file_name(name)) << name;
    names.insert(name);
  }
  // 62^6 possible names: 50 draws that were not all distinct would mean the
  // random source is not being used.
  EXPECT_EQ(names.size(), 50u);
}

TEST(CreateTemporaryFile, CreatesAPrivateWriteOnlyFileThatIsDeletedUnlessMoved) {
  TestFolder folder;
  std::filesystem::path created_path;
  {
    // The inner scope ends the TemporaryFile, so its destructor has run before the folder is
    // checked to be empty.
    auto created = create_temporary_file(folder.path());
    ASSERT_TRUE(created) << created.error();
    created_path = created->path();
    EXPECT_EQ(created_path.parent_path(), folder.path());
    EXPECT_TRUE(is_temporary_file_name(created_path.filename().string()));
    EXPECT_EQ(mode_of(created_path), 0600u);
    const int fd = created->file().native();
    // O_ACCMODE keeps only the access-mode bits, so other status flags on the descriptor cannot
    // disturb the comparison.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    // A set FD_CLOEXEC bit means a child that calls exec does not inherit the descriptor.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(created->write_all("abc"));
  }
  EXPECT_TRUE(entries(folder.path()).empty()) << "not deleted on destruction";

  // A file marked as moved belongs to its new name: the temporary name is left
  // alone even if something else now uses it.
  {
    auto created = create_temporary_file(folder.path());
    ASSERT_TRUE(created);
    created->mark_moved();
  }
  // Because of mark_moved, the destructor leaves the file in place, so exactly one entry remains.
  EXPECT_EQ(entries(folder.path()).size(), 1u);
}

TEST(CreateTemporaryFile, DrawsAnotherNameWhenOneIsTaken) {
  TestFolder folder;
  testing::write_file(folder / ".tmpTAKEN0", "someone else's");
  int draws = 0;
  // The generator gives the existing name on the first draw and a free one on the second. Exactly
  // two draws, together with the untouched content of the taken file, show that a collision makes
  // it draw again instead of opening over the existing file.
  auto created = create_temporary_file(folder.path(), [&] {
    return ++draws == 1 ? std::string(".tmpTAKEN0") : std::string(".tmpFRESH1");
  });
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(created->path(), folder / ".tmpFRESH1");
  EXPECT_EQ(testing::read_file(folder / ".tmpTAKEN0"), "someone else's");
}

TEST(CreateTemporaryFile, GivesUpAfterTheBoundedNumberOfTakenNames) {
  TestFolder folder;
  testing::write_file(folder / ".tmpTAKEN0", "x");
  int draws = 0;
  // Every draw collides. Creation gives up after kTemporaryFileAttempts draws and reports the last
  // EEXIST text.
  auto created = create_temporary_file(folder.path(), [&] {
    ++draws;
    return std::string(".tmpTAKEN0");
  });
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "File exists (os error 17)");
  EXPECT_EQ(draws, kTemporaryFileAttempts);
}

TEST(CreateTemporaryFile, OtherFailuresEndAtOnce) {
  TestFolder folder;
  int draws = 0;
  // A missing folder fails with ENOENT, which is not a name collision, so only one name is drawn.
  auto created = create_temporary_file(folder / "missing", [&] {
    ++draws;
    return temporary_file_name();
  });
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(draws, 1);
}

TEST(TemporaryFile, WriteFailureNamesTheFile) {
  TestFolder folder;
  auto created = create_temporary_file(folder.path());
  ASSERT_TRUE(created);
  // The write function always reports zero bytes with EIO. The failure text for a named temporary
  // file ends with its path.
  const auto status = created->write_all("data", [](const FileHandle&, std::string_view) {
    return WriteAttempt{0, OsStatus(EIO)};
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Input/output error (os error 5) at path \"" + created->path().string() + "\"");
}

}  // namespace
}  // namespace morvek::platform
