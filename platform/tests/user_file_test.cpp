#include "platform/user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/tests/file_system_faults.h"
#include "platform/tests/test_folder.h"
#include "platform/tests/user_file_steps.h"

namespace morvek::platform {
namespace {

using testing::entries;
using testing::read_file;
using testing::TestFolder;
using testing::write_file;

using StepRecorder = testing::UserFileStepRecorder;

// Writes `bytes` and gives the file its name, as the writers of recovery
// copies and diagnostics archives do.
core::Status save(const std::filesystem::path& destination, std::string_view bytes,
                  const UserFileHooks& hooks) {
  auto file = UserFile::create(destination.parent_path(), NewFileAccess::owner_only, hooks);
  if (!file) return file.take_error();
  MORVEK_TRY(file->write_all(bytes));
  MORVEK_TRY(file->sync());
  if (const OsStatus placed = file->place(destination); !placed) {
    return core::make_error(placed.text());
  }
  return file->sync_folder();
}

TEST(UserFile, HasNoNameUntilCompleteAndFlushesItsFolderAfterwards) {
  TestFolder folder;
  StepRecorder recorder(folder.path());
  const auto destination = folder / "Plan.xlsx";
  ASSERT_TRUE(save(destination, "the whole workbook", recorder.hooks()));
  EXPECT_EQ(read_file(destination), "the whole workbook");
  EXPECT_EQ(testing::mode_of(destination), 0600u);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"write", "sync", "place", "sync_folder"}));
  // Until it is named, a kill leaves nothing in the folder.
  const std::set<std::string> none;
  EXPECT_EQ(recorder.seen, (std::vector<std::set<std::string>>{none, none, none, {"Plan.xlsx"}}));
}

TEST(UserFile, AKillAtAnyStepBeforeItsNameLeavesNothing) {
  // The process really ends at step `kill_at`, with no clean-up of any kind.
  for (int kill_at = 0; kill_at < 3; ++kill_at) {
    TestFolder folder;
    const auto destination = folder / "report.zip";
    const pid_t child = ::fork();
    if (child == 0) {
      int step = 0;
      UserFileHooks hooks;
      hooks.write = [&](const FileHandle& file, std::string_view bytes) {
        if (step++ == kill_at) {
          static_cast<void>(write_some(file, bytes.substr(0, bytes.size() / 2)));
          ::_exit(0);
        }
        return write_some(file, bytes);
      };
      hooks.sync = [&](const FileHandle& file) {
        if (step++ == kill_at) ::_exit(0);
        return sync_file(file);
      };
      auto file = UserFile::create(folder.path(), NewFileAccess::ordinary, hooks);
      if (!file || !file->write_all("first part") || !file->write_all("second part") ||
          !file->sync()) {
        ::_exit(2);
      }
      ::_exit(3);  // not killed: a step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << kill_at;
    EXPECT_TRUE(entries(folder.path()).empty()) << kill_at;
  }
}

TEST(UserFile, WhereAFileCannotGoUnnamedANamedTemporaryFileStandsIn) {
  // Told by the answer of the open: only a file system or kernel that cannot
  // make such a file gets the stand-in; any other failure is the answer.
  const struct {
    int error;
    bool stands_in;
  } cases[] = {
      {EOPNOTSUPP, true}, {EISDIR, true}, {EACCES, false}, {ENOSPC, false}, {EROFS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TestFolder folder;
    StepRecorder recorder(folder.path());
    const auto destination = folder / "Plan.xlsx";
    const core::Status saved = save(destination, "bytes", recorder.hooks(c.error));
    if (!c.stands_in) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), OsStatus(c.error).text());
      EXPECT_TRUE(entries(folder.path()).empty());
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(destination), "bytes");
    ASSERT_EQ(recorder.seen.size(), 4u);
    ASSERT_EQ(recorder.seen[0].size(), 1u);
    EXPECT_TRUE(is_temporary_file_name(*recorder.seen[0].begin()));
    EXPECT_EQ(recorder.seen[3], std::set<std::string>{"Plan.xlsx"});
  }
}

// The two ways a file starts: without a name, and as a named temporary file
// where the file system cannot keep one without.
constexpr int kStarts[] = {0, EOPNOTSUPP};

TEST(UserFile, NeverReplacesAndAFailureLeavesNothing) {
  for (const int unnamed_error : kStarts) {
    SCOPED_TRACE(unnamed_error == 0 ? "unnamed" : "named");
    TestFolder folder;
    write_file(folder / "Taken.xlsx", "mine");
    StepRecorder recorder(folder.path());

    // A taken name is refused and left as it was.
    const core::Status taken = save(folder / "Taken.xlsx", "new", recorder.hooks(unnamed_error));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), OsStatus(EEXIST).text());
    EXPECT_EQ(read_file(folder / "Taken.xlsx"), "mine");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"Taken.xlsx"});

    // A name the disk may not keep is taken back: nobody was told it is saved.
    UserFileHooks failing_flush = recorder.hooks(unnamed_error);
    failing_flush.sync_folder = [](const std::filesystem::path&) {
      return core::Status(core::make_error(OsStatus(EIO).text()));
    };
    const core::Status unflushed = save(folder / "New.xlsx", "new", failing_flush);
    ASSERT_FALSE(unflushed);
    EXPECT_EQ(unflushed.error(), "Input/output error (os error 5)");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"Taken.xlsx"});
  }
}

TEST(UserFile, AFolderThatCannotBeOpenedToBeFlushedKeepsTheFile) {
  for (const int unnamed_error : kStarts) {
    SCOPED_TRACE(unnamed_error == 0 ? "unnamed" : "named");
    TestFolder folder;
    StepRecorder recorder(folder.path());
    UserFileHooks hooks = recorder.hooks(unnamed_error);
    hooks.sync_folder = testing::sync_drop_folder;
    const core::Status saved = save(folder / "Plan.xlsx", "bytes", hooks);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(folder / "Plan.xlsx"), "bytes");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"Plan.xlsx"});
  }
}

TEST(UserFile, AfterAFailedFlushOnlyItsOwnNameIsRemoved) {
  for (const int unnamed_error : kStarts) {
    SCOPED_TRACE(unnamed_error == 0 ? "unnamed" : "named");
    TestFolder folder;
    const auto destination = folder / "Plan.xlsx";
    StepRecorder recorder(folder.path());
    UserFileHooks hooks = recorder.hooks(unnamed_error);
    // Between the naming and the failed flush, another file takes the name.
    hooks.sync_folder = [&](const std::filesystem::path&) {
      write_file(folder / "other", "someone else's");
      std::filesystem::rename(folder / "other", destination);
      return core::Status(core::make_error(OsStatus(EIO).text()));
    };
    const core::Status saved = save(destination, "ours", hooks);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Input/output error (os error 5)");
    EXPECT_EQ(read_file(destination), "someone else's");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"Plan.xlsx"});
  }
}

TEST(UserFile, ANameThatCannotBeRemovedAfterAFailedFlushIsPartOfTheAnswer) {
  for (const int unnamed_error : kStarts) {
    SCOPED_TRACE(unnamed_error == 0 ? "unnamed" : "named");
    TestFolder folder;
    const auto inner = folder / "inner";
    std::filesystem::create_directory(inner);
    const auto destination = inner / "Plan.xlsx";
    StepRecorder recorder(inner);
    UserFileHooks hooks = recorder.hooks(unnamed_error);
    // The folder turns immutable once the file has its name: nothing in it
    // can be removed any more, not even by root.
    std::optional<testing::Immutable> frozen;
    hooks.sync_folder = [&](const std::filesystem::path&) {
      frozen.emplace(inner);
      return core::Status(core::make_error(OsStatus(EIO).text()));
    };
    const core::Status saved = save(destination, "ours", hooks);
    ASSERT_TRUE(frozen.has_value());
    if (!frozen->ok()) {
      GTEST_SKIP() << "the immutable attribute is not available here (os error " << frozen->error()
                   << ")";
    }
    frozen->release();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Input/output error (os error 5); the file left at \"" +
                                 destination.string() +
                                 "\" could not be removed: Operation not permitted (os error 1)");
    EXPECT_EQ(read_file(destination), "ours");
  }
}

TEST(UserFile, AFolderThatDoesNotExistFailsTheCreation) {
  TestFolder folder;
  for (const int unnamed_error : kStarts) {
    StepRecorder recorder(folder.path());
    auto file = UserFile::create(folder / "missing", NewFileAccess::ordinary,
                                 recorder.hooks(unnamed_error));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace morvek::platform
