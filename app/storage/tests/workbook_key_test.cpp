/*
 * Tests how workbook keys are built from paths and taken apart for display. The display cases feed
 * key strings straight to workbook_display_from_key and touch no files. The key and resolve tests
 * build real files, links and a FIFO in a fresh TestFolder and compare against the folder's
 * canonical path, because a key holds the fully resolved path. The resolve test swaps the file by
 * rename after resolving, to show that reads go to the file the key was taken from.
 */
#include "app/storage/workbook_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

using platform::testing::read_rest;
using platform::testing::TestFolder;
using platform::testing::write_file;

namespace fs = std::filesystem;

// The name is the last real component, or the whole text after the prefix when there is none. For
// "file:v1:\\?\C:\", the prefix "\\?\C:" takes 6 bytes and leaves "\", which has no name, so the
// name is all of "\\?\C:\". The path drops "\\?\", giving "C:\".
TEST(WorkbookDisplayFromKey, SplitsTheNameOffAndDropsTheExtendedLengthPrefix) {
  struct Case {
    std::string key;
    std::string name;
    // Empty only when the key lacks the exact "file:v1:" prefix.
    std::optional<std::string> path;
  } cases[] = {
      // Keys written here: absolute POSIX paths.
      {"file:v1:/home/ann/Reports/Budget.xlsx", "Budget.xlsx", "/home/ann/Reports/Budget.xlsx"},
      {"file:v1:/home/ann/a\\b.xlsx", "a\\b.xlsx", "/home/ann/a\\b.xlsx"},
      {"file:v1:/home/ann/C:x.xlsx", "C:x.xlsx", "/home/ann/C:x.xlsx"},
      {"file:v1:/", "/", "/"},
      {"file:v1:/data/..", "/data/..", "/data/.."},
      {"file:v1:/data/./", "data", "/data/./"},
      {"file:v1:", "", ""},
      // Keys written on Windows.
      {"file:v1:\\\\?\\C:\\Reports\\Budget.xlsx", "Budget.xlsx", "C:\\Reports\\Budget.xlsx"},
      {"file:v1:\\\\?\\C:\\a\\b.xlsm", "b.xlsm", "C:\\a\\b.xlsm"},
      {"file:v1:\\\\?\\C:\\", "\\\\?\\C:\\", "C:\\"},
      {"file:v1:\\\\?\\UNC\\server\\share\\Budget.xlsx", "Budget.xlsx",
       "\\\\server\\share\\Budget.xlsx"},
      {"file:v1:\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share", "\\\\server\\share"},
      {"file:v1:\\\\server\\share\\dir\\x.xlsx", "x.xlsx", "\\\\server\\share\\dir\\x.xlsx"},
      {"file:v1:D:\\x\\y.xlsx", "y.xlsx", "D:\\x\\y.xlsx"},
      {"file:v1:D:/x/y.xlsx", "y.xlsx", "D:/x/y.xlsx"},
      {"file:v1:D:\\x\\..", "D:\\x\\..", "D:\\x\\.."},
      {"file:v1:D:", "D:", "D:"},
      // The prefix tests are exact and case-sensitive.
      {"file:v1:\\\\?\\unc\\server\\share\\a.xlsx", "a.xlsx", "unc\\server\\share\\a.xlsx"},
      {"file:v1:\\\\.\\pipe\\name", "name", "\\\\.\\pipe\\name"},
      // Older keys: the whole key is the name, and there is no path.
      {"C:\\Books\\Plan.xlsx", "C:\\Books\\Plan.xlsx", std::nullopt},
      {"FILE:V1:/a.xlsx", "FILE:V1:/a.xlsx", std::nullopt},
      {"file:v1", "file:v1", std::nullopt},
      {"", "", std::nullopt},
      {"file:v2:/a.xlsx", "file:v2:/a.xlsx", std::nullopt},
  };
  // The key is streamed into each failure so a broken case names itself.
  for (const Case& c : cases) {
    const WorkbookDisplay display = workbook_display_from_key(c.key);
    EXPECT_EQ(display.name, c.name) << c.key;
    EXPECT_EQ(display.path, c.path) << c.key;
  }
}

TEST(WorkbookKeyFromPath, GivesOneKeyForEveryWayOfWritingAPath) {
  TestFolder folder;
  // Canonical because the folder's own path may pass through a link, while the key holds the final
  // path.
  const fs::path real = fs::canonical(folder.path());
  fs::create_directories(folder / "Reports" / "2025");
  write_file(folder / "Reports" / "Budget.xlsx", "x");
  fs::create_symlink(folder / "Reports" / "Budget.xlsx", folder / "shortcut.xlsx");
  fs::create_directory_symlink(folder / "Reports", folder / "linked");
  const std::string expected = "file:v1:" + (real / "Reports" / "Budget.xlsx").string();

  const fs::path previous = fs::current_path();
  // The relative entries resolve against Reports/2025. For
  // "./../../linked/../Reports/Budget.xlsx", "../.." reaches the folder, "linked" leads to
  // Reports, and ".." returns to the folder. The working directory is process-wide, so it is put
  // back below.
  fs::current_path(folder / "Reports" / "2025");
  const fs::path paths[] = {
      folder / "Reports" / "Budget.xlsx",
      folder / "Reports" / "2025" / ".." / "Budget.xlsx",
      folder / "." / "Reports" / "." / "Budget.xlsx",
      folder / "shortcut.xlsx",
      folder / "linked" / "Budget.xlsx",
      "../Budget.xlsx",
      "./../../linked/../Reports/Budget.xlsx",
  };
  for (const fs::path& path : paths) {
    auto key = workbook_key_from_path(path);
    ASSERT_TRUE(key) << path << ": " << key.error();
    EXPECT_EQ(key->key, expected) << path;
    EXPECT_EQ(key->canonical_path, real / "Reports" / "Budget.xlsx") << path;
  }
  fs::current_path(previous);

  // Letter case is not folded: another case is another file (or none).
  auto other_case = workbook_key_from_path(folder / "reports" / "budget.xlsx");
  // Keys compare byte for byte, so a lowercase spelling resolves to no file here and yields no
  // key.
  EXPECT_FALSE(other_case);
}

TEST(WorkbookKeyFromPath, RefusesWhatIsNotAReadableNameOfAFile) {
  TestFolder folder;
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "dir", folder / "dir-link");
  fs::create_symlink(folder / "gone.xlsx", folder / "dangling.xlsx");
  // A FIFO named .xlsx fails the regular-file check, so an extension alone never makes a workbook.
  ASSERT_EQ(::mkfifo((folder / "pipe.xlsx").c_str(), 0600), 0);
  const std::string missing = (folder / "missing.xlsx").string();
  // The dangling link's message names the link as passed, though what is missing is its target.
  const std::string dangling = (folder / "dangling.xlsx").string();
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {missing, "Cannot resolve workbook " + missing + ": No such file or directory (os error 2)"},
      {dangling,
       "Cannot resolve workbook " + dangling + ": No such file or directory (os error 2)"},
      {"relative/missing.xlsx",
       "Cannot resolve workbook relative/missing.xlsx: No such file or directory (os error 2)"},
      {folder / "dir", "Workbook path must refer to a file"},
      {folder / "dir-link", "Workbook path must refer to a file"},
      {folder / "dir" / "..", "Workbook path must refer to a file"},
      {".", "Workbook path must refer to a file"},
      {folder / "pipe.xlsx", "Workbook path must refer to a file"},
      {"/dev/null", "Workbook path must refer to a file"},
  };
  for (const Case& c : cases) {
    auto key = workbook_key_from_path(c.path);
    ASSERT_FALSE(key) << c.path;
    EXPECT_EQ(key.error(), c.message) << c.path;
  }
}

TEST(WorkbookKeyFromPath, RefusesAResolvedPathThatIsNotUtf8) {
  TestFolder folder;
  // Byte 0xFF never occurs in UTF-8, so the resolved path fails is_valid_utf8 after resolution
  // succeeds.
  const std::string name = "Budget \xff.xlsx";
  write_file(folder / name, "x");
  auto key = workbook_key_from_path(folder / name);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Workbook path is not valid Unicode");
  // Reached through a UTF-8 link, the final name still is not UTF-8.
  fs::create_symlink(folder / name, folder / "link.xlsx");
  // The check is on the final path, so a link with a valid UTF-8 name does not get around it.
  key = workbook_key_from_path(folder / "link.xlsx");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Workbook path is not valid Unicode");
  // A UTF-8 name that is not ASCII is fine.
  write_file(folder / "R\xc3\xa9sum\xc3\xa9.xlsx", "x");
  EXPECT_TRUE(workbook_key_from_path(folder / "R\xc3\xa9sum\xc3\xa9.xlsx"));
}

TEST(ResolveWorkbook, ReadsTheFileItsKeyWasTakenFrom) {
  TestFolder folder;
  write_file(folder / "Budget.xlsx", "captured bytes");
  auto resolved = resolve_workbook(folder / "Budget.xlsx");
  ASSERT_TRUE(resolved) << resolved.error();
  // Someone saves by writing a new file and renaming it over the old one.
  write_file(folder / "new.xlsx", "newer bytes");
  // The rename points the name at a new file, while the ResolvedWorkbook still holds the old one.
  fs::rename(folder / "new.xlsx", folder / "Budget.xlsx");

  auto file = resolved->open_for_reading();
  ASSERT_TRUE(file) << file.error();
  // The bytes written before the rename come back, because the read goes through the held file,
  // not the name.
  EXPECT_EQ(read_rest(file->file.native()), "captured bytes");
  // The key still names the path, since it was built before the swap and is never refreshed.
  EXPECT_EQ(resolved->key().key,
            "file:v1:" + (fs::canonical(folder.path()) / "Budget.xlsx").string());
}

}  // namespace
}  // namespace morvek::app
