/*
 * Tests write_storage_file and flush_storage_file through StorageFileHooks, which let each test
 * record or replace the file flush, move, folder flush, write and sleep. A write goes through a
 * temporary file in the target's folder: it is written, flushed, moved onto the target, and then
 * the folder is flushed. A move failing with EBUSY or ETXTBSY is retried after growing pauses.
 * When the folder flush after the move fails, the write is undone with the content asked of
 * PreviousContent, or by removing a target that was new. new_content_stayed() reports whether that
 * undoing failed. After every call the folder holds only the target, or nothing.
 */
#include "platform/storage_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/tests/file_system_faults.h"
#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using std::chrono::milliseconds;
using testing::entries;
using testing::read_file;
using testing::TestFolder;
using testing::write_file;

// Hooks that record every step and let the move fail `failures` times with
// `error` before it goes through for real. Sleeps are recorded, never slept.
struct Recorder {
  // Fails no moves, so every hook passes through to the real call.
  Recorder() = default;
  Recorder(int failing_moves, int move_error) : failures(failing_moves), error(move_error) {}

  // How many replace calls fail with error before the real move runs.
  int failures = 0;
  int error = 0;
  // Counts every replace call, failed ones included.
  int replace_calls = 0;
  std::vector<milliseconds> sleeps;
  // Hook names in call order; a folder flush also carries the folder's file name.
  std::vector<std::string> steps;

  // The lambdas capture this, so the Recorder must outlive the hooks and stay where it is.
  StorageFileHooks hooks() {
    StorageFileHooks h;
    h.sync = [this](const FileHandle& file) {
      steps.push_back("sync");
      return sync_file(file);
    };
    h.replace = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
      steps.push_back("replace");
      // The count is taken before it is raised: with failures 2, calls 0 and 1 fail and call 2
      // makes the real move.
      if (replace_calls++ < failures) return OsStatus(error);
      return replace_file(from, to);
    };
    h.sync_folder = [this](const std::filesystem::path& folder) {
      steps.push_back("sync_folder " + folder.filename().string());
      return sync_directory(folder);
    };
    // Recorded only, so six retries do not cost the test 315 ms.
    h.sleep = [this](milliseconds pause) { sleeps.push_back(pause); };
    return h;
  }
};

// The pauses before retries 1, 2, ...: 5 ms doubling, 315 ms in all. Written
// out, so a changed table in the code shows here.
std::vector<milliseconds> first_delays(int count) {
  const std::vector<milliseconds> pauses{milliseconds(5),  milliseconds(10), milliseconds(20),
                                         milliseconds(40), milliseconds(80), milliseconds(160)};
  // count must be between 0 and 6, since the table has six entries.
  return std::vector<milliseconds>(pauses.begin(), pauses.begin() + count);
}

TEST(WriteStorageFile, CreatesAMissingTargetPrivately) {
  TestFolder folder;
  Recorder recorder;
  const auto target = folder / "graphs.json";
  // no_previous_file() gives no content to undo with.
  ASSERT_TRUE(write_storage_file(target, "{\"format\":1}", no_previous_file(), recorder.hooks()));
  EXPECT_EQ(read_file(target), "{\"format\":1}");
  // The new file is private, mode 0600, and the temporary file is gone, leaving only the target's
  // name.
  EXPECT_EQ(testing::mode_of(target), 0600u);
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
  // The file is flushed before it takes the name, the folder after.
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{"sync", "replace",
                                      "sync_folder " + folder.path().filename().string()}));
  // No move failed, so there is no pause.
  EXPECT_TRUE(recorder.sleeps.empty());
}

TEST(WriteStorageFile, ReplacesAnExistingTargetInOneStep) {
  TestFolder folder;
  const auto target = folder / "settings.json";
  write_file(target, "the old content, longer than the new one");
  // A reader that opened the old file keeps reading the old file whole: the
  // new content arrives under the name as a different file, never written
  // into the old one.
  FileHandle reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(write_storage_file(target, "new", no_previous_file()));
  EXPECT_EQ(read_file(target), "new");
  // The old file is untouched and reads whole, though the new content is shorter.
  EXPECT_EQ(testing::read_rest(reader.native()), "the old content, longer than the new one");
  EXPECT_EQ(testing::mode_of(target), 0600u);
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"settings.json"});

  // Empty content gives an empty file, not a failure.
  ASSERT_TRUE(write_storage_file(target, "", no_previous_file()));
  EXPECT_EQ(read_file(target), "");
}

TEST(WriteStorageFile, RetriesTransientMoveFailuresWithGrowingPauses) {
  for (int error : {EBUSY, ETXTBSY}) {
    for (int failures = 1; failures <= 6; ++failures) {
      TestFolder folder;
      const auto target = folder / "graphs.json";
      write_file(target, "old");
      // For example, with failures 3 the pauses are 5, 10 and 20 ms and the fourth replace call
      // succeeds.
      Recorder recorder{failures, error};
      const StorageWriteStatus status =
          write_storage_file(target, "new", no_previous_file(), recorder.hooks());
      ASSERT_TRUE(status) << failures << ": " << status.error();
      // One call per failure plus the one that goes through.
      EXPECT_EQ(recorder.replace_calls, failures + 1);
      EXPECT_EQ(recorder.sleeps, first_delays(failures));
      EXPECT_EQ(read_file(target), "new");
      EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
    }
  }
}

TEST(WriteStorageFile, GivesUpAfterTheSeventhTransientFailure) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {EBUSY, "Device or resource busy (os error 16)"},
      {ETXTBSY, "Text file busy (os error 26)"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    const auto target = folder / "graphs.json";
    write_file(target, "old");
    // More failures than tries, so every try fails.
    Recorder recorder{1000, c.error};
    const StorageWriteStatus status =
        write_storage_file(target, "new", no_previous_file(), recorder.hooks());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Failed to replace " + target.string() +
                                  ": failed to persist temporary file: " + c.text);
    // The first try and six retries, with a pause before each retry.
    EXPECT_EQ(recorder.replace_calls, 7);
    EXPECT_EQ(recorder.sleeps, first_delays(6));
    milliseconds total{0};
    for (milliseconds pause : recorder.sleeps) total += pause;
    // 5 + 10 + 20 + 40 + 80 + 160 = 315 ms, the longest a write waits on a busy target.
    EXPECT_EQ(total, milliseconds(315));
    // The failed move leaves the old content, and the temporary file is removed.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
  }
}

TEST(WriteStorageFile, OtherMoveFailuresEndAtOnceWithoutPause) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {EACCES, "Permission denied (os error 13)"},
      {EPERM, "Operation not permitted (os error 1)"},
      {ENOENT, "No such file or directory (os error 2)"},
      {EXDEV, "Invalid cross-device link (os error 18)"},
      {EROFS, "Read-only file system (os error 30)"},
      {EAGAIN, "Resource temporarily unavailable (os error 11)"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    const auto target = folder / "graphs.json";
    write_file(target, "old");
    Recorder recorder{1000, c.error};
    const StorageWriteStatus status =
        write_storage_file(target, "new", no_previous_file(), recorder.hooks());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Failed to replace " + target.string() +
                                  ": failed to persist temporary file: " + c.text);
    // A single try with no pause: every error other than the two transient ones ends the write at
    // once.
    EXPECT_EQ(recorder.replace_calls, 1);
    EXPECT_TRUE(recorder.sleeps.empty());
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
  }
}

TEST(WriteStorageFile, AFolderInTheTargetsPlaceFailsTheRealMove) {
  TestFolder folder;
  const auto target = folder / "graphs.json";
  std::filesystem::create_directory(target);
  write_file(target / "inside", "kept");
  Recorder recorder;
  StorageFileHooks hooks = recorder.hooks();
  // Without the hook, write_storage_file moves the file itself.
  hooks.replace = nullptr;  // the real move
  const StorageWriteStatus status = write_storage_file(target, "new", no_previous_file(), hooks);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to replace " + target.string() +
                                ": failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_TRUE(recorder.sleeps.empty());
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
}

TEST(WriteStorageFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TestFolder folder;
  const auto target = folder / "graphs.json";
  write_file(target, "old");
  Recorder recorder;
  StorageFileHooks hooks = recorder.hooks();
  int writes = 0;
  // The first write is short, the second finds the disk full.
  hooks.write = [&](const FileHandle& file, std::string_view bytes) {
    // The first call writes only two bytes, so the writer must call again for the rest. That
    // second call finds the disk full.
    if (++writes == 1) return write_some(file, bytes.substr(0, 2));
    return WriteAttempt{0, OsStatus(ENOSPC)};
  };
  const StorageWriteStatus status =
      write_storage_file(target, "new content", no_previous_file(), hooks);
  ASSERT_FALSE(status);

  const std::string prefix =
      "Failed to write storage file: No space left on device (os error 28) at path \"";
  ASSERT_TRUE(status.error().starts_with(prefix)) << status.error();
  ASSERT_TRUE(status.error().ends_with("\"")) << status.error();
  // Takes the path from between the prefix and the closing quote.
  const std::filesystem::path named =
      status.error().substr(prefix.size(), status.error().size() - prefix.size() - 1);
  EXPECT_EQ(named.parent_path(), folder.path());
  // The error names the temporary file, which lay beside the target and has a temporary name,
  // though it is gone by now.
  EXPECT_TRUE(is_temporary_file_name(named.filename().string())) << named;

  // A failed write stops before any flush, move or folder flush.
  EXPECT_TRUE(recorder.steps.empty()) << "went on after the failed write";
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
}

TEST(WriteStorageFile, AFailedFlushLeavesTheTargetAndNoTemporaryFile) {
  TestFolder folder;
  const auto target = folder / "graphs.json";
  write_file(target, "old");
  Recorder recorder;
  StorageFileHooks hooks = recorder.hooks();
  hooks.sync = [](const FileHandle&) { return OsStatus(EIO); };
  const StorageWriteStatus status = write_storage_file(target, "new", no_previous_file(), hooks);
  ASSERT_FALSE(status);
  // A failed flush of the temporary file fails the write before any move, so the target keeps its
  // old content.
  EXPECT_EQ(status.error(), "Failed to write storage file: Input/output error (os error 5)");
  EXPECT_EQ(recorder.replace_calls, 0);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
}

TEST(WriteStorageFile, AMissingFolderFailsTheTemporaryFile) {
  TestFolder folder;
  const StorageWriteStatus status =
      write_storage_file(folder / "missing" / "graphs.json", "new", no_previous_file());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Failed to create temporary storage file: No such file or directory (os error 2)");
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(WriteStorageFile, APathWithoutFolderOrFileNameIsRefused) {
  TestFolder folder;
  const std::filesystem::path targets[] = {
      "graphs.json", "", folder.path() / "", folder / ".", folder / "..", "/",
  };
  for (const auto& target : targets) {
    Recorder recorder;
    const StorageWriteStatus status =
        write_storage_file(target, "new", no_previous_file(), recorder.hooks());
    ASSERT_FALSE(status) << target;
    EXPECT_EQ(status.error(), "Storage file has no parent directory") << target;
    EXPECT_TRUE(recorder.steps.empty()) << target;
  }
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(WriteStorageFile, AFailedFolderFlushAfterTheMovePutsThePreviousContentBack) {
  // Once the move is done the target holds the new content, but a power loss
  // could still undo it: the write is failed, so it must leave no trace.
  struct Case {
    const char* name;
    // nullopt stands for a target that did not exist.
    FileContent before;      // the target's content before the write
    bool flush_fails_again;  // the flush after putting it back fails too
  };
  const Case cases[] = {
      {"earlier file", FileContent("old"), false},
      {"earlier file, every flush failing", FileContent("old"), true},
      {"no earlier file", std::nullopt, false},
      {"no earlier file, every flush failing", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const auto target = folder / "graphs.json";
    if (c.before) write_file(target, *c.before);
    std::vector<std::string> steps;
    StorageFileHooks hooks;
    // Only the move and the folder flush are hooked; the file flush and the removal of a new
    // target run for real.
    hooks.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      steps.push_back("replace");
      return replace_file(from, to);
    };
    hooks.sync_folder = [&](const std::filesystem::path&) -> core::Status {
      steps.push_back("sync_folder");
      // The first folder flush, the one after the move, always fails, because steps then holds
      // "replace" and "sync_folder". Later flushes fail only when flush_fails_again is set.
      if (steps.size() > 2 && !c.flush_fails_again) return core::ok_status();
      return core::make_error("Input/output error (os error 5)");
    };
    const StorageWriteStatus written =
        write_storage_file(target, "new", previous_content(c.before), hooks);
    ASSERT_FALSE(written);
    // The previous content is back under the name, which is what a restart
    // finds, even when its own flush failed.
    EXPECT_EQ(written.error(), "Failed to write storage file: Input/output error (os error 5)");
    // The undoing worked, so the caller is told the new content did not stay.
    EXPECT_FALSE(written.new_content_stayed());
    // With an earlier file, the old content is put back by a second move and the folder is flushed
    // again. With none, the new file is removed without a hook, so only the folder flush follows.
    const std::vector<std::string> put_back =
        c.before ? std::vector<std::string>{"replace", "sync_folder", "replace", "sync_folder"}
                 : std::vector<std::string>{"replace", "sync_folder", "sync_folder"};
    EXPECT_EQ(steps, put_back);
    if (c.before) {
      EXPECT_EQ(read_file(target), *c.before);
      // In each case the put-back leaves nothing beside the target.
      EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
    } else {
      EXPECT_TRUE(entries(folder.path()).empty());
    }
  }
}

// When the previous content cannot be put back, the new one stays, and the
// answer says so: the failure, then why the undoing failed too.
TEST(WriteStorageFile, AnUndoThatFailsLeavesTheNewContentAndSaysWhy) {
  const std::string io_error = "Input/output error (os error 5)";
  struct Case {
    const char* name;
    bool put_back_flush_fails;  // the flush of the put-back's temporary file
    bool put_back_move_fails;   // the move of the put-back onto the target
    // Asked for the content to put back; a default one holds no callable.
    PreviousContent previous;
    std::string cause;  // what the answer ends with; "{target}" stands for the target
  };
  const Case cases[] = {
      {"the put-back's flush fails", true, false, previous_content("old"),
       "Failed to write storage file: " + io_error},
      {"the put-back's move fails", false, true, previous_content("old"),
       "Failed to replace {target}: failed to persist temporary file: " + io_error},
      {"the previous content cannot be had", false, false,
       [] { return core::Result<FileContent>(core::make_error("Failed to serialize graphs: x")); },
       "Failed to serialize graphs: x"},
      {"the previous content cannot be made: no memory", false, false,
       []() -> core::Result<FileContent> { throw std::bad_alloc(); }, "out of memory"},
      {"the previous content cannot be made: another exception", false, false,
       []() -> core::Result<FileContent> { throw std::length_error("too long"); }, "too long"},
      {"no previous content given", false, false, PreviousContent(),
       "the previous content is not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const auto target = folder / "graphs.json";
    write_file(target, "old");
    int file_flushes = 0;
    int moves = 0;
    int folder_flushes = 0;
    StorageFileHooks hooks;
    hooks.sync = [&](const FileHandle& file) {
      // The first file flush is the new content's, and later ones are the put-back's.
      if (++file_flushes > 1 && c.put_back_flush_fails) return OsStatus(EIO);
      return sync_file(file);
    };
    hooks.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      // Likewise, only the second move, the put-back onto the target, is made to fail.
      if (++moves > 1 && c.put_back_move_fails) return OsStatus(EIO);
      return replace_file(from, to);
    };
    hooks.sync_folder = [&](const std::filesystem::path&) -> core::Status {
      ++folder_flushes;
      // Every folder flush fails, so the write is always undone.
      return core::make_error(io_error);
    };
    const StorageWriteStatus written = write_storage_file(target, "new", c.previous, hooks);
    ASSERT_FALSE(written);
    std::string cause = c.cause;
    // "{target}" is 8 characters, the length replaced.
    if (const auto at = cause.find("{target}"); at != std::string::npos) {
      cause.replace(at, 8, target.string());
    }
    // The answer joins the write's failure to the cause of the failed undoing. A thrown bad_alloc
    // becomes "out of memory", and another exception gives its own text.
    EXPECT_EQ(written.error(), "Failed to write storage file: " + io_error +
                                   "; the previous content could not be put back: " + cause);
    EXPECT_TRUE(written.new_content_stayed());
    EXPECT_EQ(read_file(target), "new");
    // No folder flush after an undoing that did not happen.
    EXPECT_EQ(folder_flushes, 1);
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
  }
}

// A target that was not there before the write is removed to undo it; when
// even that fails, the new file stays and the answer says why.
TEST(WriteStorageFile, ANewFileThatCannotBeRemovedAgainStays) {
  TestFolder folder;
  const auto target = folder / "graphs.json";
  std::optional<testing::Immutable> frozen;
  StorageFileHooks hooks;
  hooks.sync_folder = [&](const std::filesystem::path& at) -> core::Status {
    // Nothing may be removed from the folder any more.
    frozen.emplace(at);
    return core::make_error("Input/output error (os error 5)");
  };
  const StorageWriteStatus written = write_storage_file(target, "new", no_previous_file(), hooks);
  // Checks that the hook ran before the test may be skipped.
  ASSERT_TRUE(frozen.has_value());
  SKIP_UNLESS_IMMUTABLE(*frozen);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "Failed to write storage file: Input/output error (os error 5); the previous content "
            "could not be put back: Failed to remove " +
                target.string() + ": Operation not permitted (os error 1)");
  EXPECT_TRUE(written.new_content_stayed());
  // Released before reading and before the TestFolder is removed, which could not take entries out
  // of an immutable folder.
  frozen->release();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
}

// A failed allocation in the folder flush after the move (its error text,
// say) is that flush's failure: the write is undone as for any other, and
// when the undoing fails too the answer still says the new bytes stayed, so
// the caller takes what the file holds.
TEST(WriteStorageFile, AFolderFlushThatRunsOutOfMemoryFailsTheWriteAndIsUndoneAsAnyOther) {
  const std::string io_error = "Input/output error (os error 5)";
  struct Case {
    const char* name;
    FileContent before;
    bool every_folder_flush_throws;  // the put-back's own flush too
    bool put_back_move_fails;
    std::string expected;  // "{target}" stands for the target
  };
  const Case cases[] = {
      {"put back", FileContent("old"), false, false, "Failed to write storage file: out of memory"},
      {"put back, its flush running out of memory too", FileContent("old"), true, false,
       "Failed to write storage file: out of memory"},
      {"no earlier file: removed", std::nullopt, true, false,
       "Failed to write storage file: out of memory"},
      {"the put-back's move fails", FileContent("old"), false, true,
       "Failed to write storage file: out of memory; the previous content could not be put back: "
       "Failed to replace {target}: failed to persist temporary file: " +
           io_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const auto target = folder / "graphs.json";
    if (c.before) write_file(target, *c.before);
    int moves = 0;
    int folder_flushes = 0;
    StorageFileHooks hooks;
    hooks.replace = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (++moves > 1 && c.put_back_move_fails) return OsStatus(EIO);
      return replace_file(from, to);
    };
    hooks.sync_folder = [&](const std::filesystem::path& at) -> core::Status {
      // The first folder flush always throws; later ones throw only when every_folder_flush_throws
      // is set.
      if (++folder_flushes == 1 || c.every_folder_flush_throws) throw std::bad_alloc();
      return sync_directory(at);
    };
    // Declared first so it can be assigned inside ASSERT_NO_THROW: the exception must be turned
    // into an error.
    StorageWriteStatus written;
    ASSERT_NO_THROW(written = write_storage_file(target, "new", previous_content(c.before), hooks));
    ASSERT_FALSE(written);
    std::string expected = c.expected;
    if (const auto at = expected.find("{target}"); at != std::string::npos) {
      expected.replace(at, 8, target.string());
    }
    // However the later flushes go, the answer is "out of memory" unless the put-back's move
    // fails.
    EXPECT_EQ(written.error(), expected);
    // Only a failed put-back leaves the new bytes in place.
    EXPECT_EQ(written.new_content_stayed(), c.put_back_move_fails);
    if (c.put_back_move_fails) {
      EXPECT_EQ(read_file(target), "new");
    } else if (c.before) {
      EXPECT_EQ(read_file(target), *c.before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Nothing of the call is left beside the target.
    EXPECT_EQ(entries(folder.path()).size(), std::filesystem::exists(target) ? 1u : 0u);
  }
}

// Making what a file holds last: the file, then its folder, each through its
// hook; a missing file leaves only the folder to flush.
TEST(FlushStorageFile, FlushesTheFileThenItsFolder) {
  const std::string io_error = "Input/output error (os error 5)";
  struct Case {
    const char* name;
    bool file_exists;
    bool file_flush_fails;
    bool folder_flush_fails;
    std::vector<std::string> steps;
    std::string error;  // empty: success; "{target}", "{folder}" stand for the paths
  };
  const Case cases[] = {
      {"a file", true, false, false, {"sync", "sync_folder"}, ""},
      {"no file", false, false, false, {"sync_folder"}, ""},
      {"the file's flush fails",
       true,
       true,
       false,
       {"sync"},
       "Failed to flush {target}: " + io_error},
      {"the folder's flush fails",
       true,
       false,
       true,
       {"sync", "sync_folder"},
       "Failed to flush {folder}: " + io_error},
      {"no file, the folder's flush fails",
       false,
       false,
       true,
       {"sync_folder"},
       "Failed to flush {folder}: " + io_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const auto target = folder / "graphs.json";
    if (c.file_exists) write_file(target, "held");
    std::vector<std::string> steps;
    StorageFileHooks hooks;
    hooks.sync = [&](const FileHandle& file) {
      steps.push_back("sync");
      return c.file_flush_fails ? OsStatus(EIO) : sync_file(file);
    };
    hooks.sync_folder = [&](const std::filesystem::path& at) -> core::Status {
      steps.push_back("sync_folder");
      // The folder flushed is the target's own folder.
      EXPECT_EQ(at, folder.path());
      if (c.folder_flush_fails) return core::make_error(io_error);
      return sync_directory(at);
    };
    const core::Status flushed = flush_storage_file(target, hooks);
    EXPECT_EQ(steps, c.steps);
    std::string error = c.error;
    // Fills both placeholders with the real paths before comparing.
    for (const auto& [name, path] :
         {std::pair<std::string, std::filesystem::path>{"{target}", target},
          {"{folder}", folder.path()}}) {
      if (const auto at = error.find(name); at != std::string::npos) {
        error.replace(at, name.size(), path.string());
      }
    }
    // Success is compared as an empty string.
    EXPECT_EQ(flushed ? std::string() : flushed.error(), error);
    // A flush never creates or removes the file.
    EXPECT_EQ(std::filesystem::exists(target), c.file_exists);
  }
  // Something other than a file at the name is no history to flush.
  TestFolder folder;
  std::filesystem::create_directory(folder / "graphs.json");
  // A folder at the name is refused with "not a regular file", not flushed.
  const core::Status flushed = flush_storage_file(folder / "graphs.json");
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(),
            "Failed to flush " + (folder / "graphs.json").string() + ": not a regular file");
}

TEST(WriteStorageFile, ThePreviousContentIsAskedForOnlyToUndoAWrite) {
  TestFolder folder;
  const auto target = folder / "graphs.json";
  int asked = 0;
  const PreviousContent previous = [&]() -> core::Result<FileContent> {
    ++asked;
    return FileContent("old");
  };
  ASSERT_TRUE(write_storage_file(target, "new", previous));
  // A write that succeeds never asks for the previous content.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(read_file(target), "new");

  // A previous content that cannot be had leaves the new one; the answer is
  // the failure all the same, and says so.
  StorageFileHooks hooks;
  hooks.sync_folder = [](const std::filesystem::path&) {
    return core::Status(core::make_error("Input/output error (os error 5)"));
  };
  const PreviousContent unavailable = [&]() -> core::Result<FileContent> {
    ++asked;
    return core::make_error("out of memory");
  };
  // The folder flush fails, so the undoing asks for the previous content, which cannot be had.
  const StorageWriteStatus written = write_storage_file(target, "newer", unavailable, hooks);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "Failed to write storage file: Input/output error (os error 5); the previous content "
            "could not be put back: out of memory");
  EXPECT_TRUE(written.new_content_stayed());
  // Asked once, only for the failed write.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"graphs.json"});
}

TEST(WriteStorageFile, ConcurrentWritersOfDifferentTargetsDoNotMeet) {
  TestFolder folder;
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // One slot per thread, so the threads never write the same string; the slots are read only after
  // every join.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto target = folder / ("file" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        const std::string content = std::to_string(t) + ":" + std::to_string(round);
        // Each thread writes its own target, but all of them share one folder, so their temporary
        // files share it too.
        if (auto status = write_storage_file(target, content, no_previous_file()); !status) {
          failures[static_cast<std::size_t>(t)] = status.error();
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<std::size_t>(t)], "");
    EXPECT_EQ(read_file(folder / ("file" + std::to_string(t))),
              std::to_string(t) + ":" + std::to_string(kRounds - 1));
  }
  // Exactly one entry per thread shows that no temporary file was left or lost.
  EXPECT_EQ(entries(folder.path()).size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace morvek::platform
