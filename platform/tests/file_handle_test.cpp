/*
 * Tests FileHandle ownership and write_all, which takes an injected write function. ScriptedWrites
 * uses that function to script interruptions, short writes and failures without a faulty disk. It
 * decides each attempt's outcome and counts the calls, and real writes go to write_some. The
 * file's final content shows whether write_all resumed at the right offset.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::TestFolder;

// Creates or empties the file with mode 0600 and close-on-exec. The handle takes the raw
// descriptor, which is -1 if the open failed.
FileHandle open_for_writing(const std::filesystem::path& path) {
  return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// What the system does on each attempt, in turn: a positive number takes that
// many bytes at most (a short write), 0 takes nothing, a negative number fails
// with that error number. Attempts beyond the plan write normally.
struct ScriptedWrites {
  std::vector<long> plan;
  std::size_t calls = 0;

  WriteAttempt operator()(const FileHandle& file, std::string_view bytes) {
    // Past the end of the plan, the cap is larger than any buffer these tests write, so the rest
    // goes in one attempt.
    const long step = calls < plan.size() ? plan[calls] : 0x7fffffff;
    ++calls;
    // A negative step reports that errno with nothing written, and the file is not touched.
    if (step < 0) return WriteAttempt{0, OsStatus(static_cast<int>(-step))};
    if (step == 0) return WriteAttempt{0, OsStatus()};
    const auto most = static_cast<std::size_t>(step);
    // A positive step passes at most that many bytes to the real write. For example, a step of 3
    // on a 20-byte remainder writes 3 bytes.
    return write_some(file, bytes.substr(0, most < bytes.size() ? most : bytes.size()));
  }
};

// Expected call counts follow the plan. With {3,3,3}, 9 bytes go in over three attempts and the
// fourth writes the other 11. In the mixed plan, 7 bytes go in over six attempts and the seventh
// writes the last 13.
TEST(WriteAll, ResumesAfterInterruptionsAndShortWrites) {
  const std::string content = "0123456789abcdefghij";
  const struct {
    const char* name;
    std::vector<long> plan;
    std::size_t calls;
  } cases[] = {
      {"one whole write", {}, 1},
      {"interrupted first", {-EINTR}, 2},
      {"short writes", {3, 3, 3}, 4},
      {"mixed", {1, -EINTR, 4, -EINTR, -EINTR, 2}, 7},
      {"one byte at a time", std::vector<long>(20, 1), 20},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    FileHandle file = open_for_writing(folder / "out");
    ASSERT_TRUE(file.is_open());
    ScriptedWrites writes{c.plan};
    // std::ref passes the scripted writer by reference, so its call count can be read here
    // afterwards.
    const core::Status status = write_all(file, content, std::ref(writes));
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    EXPECT_EQ(writes.calls, c.calls) << c.name;
    file.close();
    EXPECT_EQ(testing::read_file(folder / "out"), content) << c.name;
  }
}

// A write that takes nothing and reports no error ends write_all with its own message, not an OS
// error text.
TEST(WriteAll, StopsAtAFailureOrAWriteThatTakesNothing) {
  const struct {
    std::vector<long> plan;
    const char* error;
  } cases[] = {
      {{-ENOSPC}, "No space left on device (os error 28)"},
      {{5, -EIO}, "Input/output error (os error 5)"},
      {{0}, "failed to write whole buffer"},
  };
  for (const auto& c : cases) {
    TestFolder folder;
    FileHandle file = open_for_writing(folder / "out");
    ScriptedWrites writes{c.plan};
    const core::Status status = write_all(file, "0123456789", std::ref(writes));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST(FileHandle, ClosesOnceAndMovesOwnership) {
  TestFolder folder;
  const std::size_t before = testing::open_descriptor_count();
  {
    FileHandle first = open_for_writing(folder / "out");
    ASSERT_TRUE(first.is_open());
    FileHandle second = std::move(first);
    EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): moved-from state
    EXPECT_TRUE(second.is_open());
    FileHandle third = open_for_writing(folder / "other");
    third = std::move(second);  // closes the file `third` held
    // One extra descriptor is left open: the file first opened, now held by third.
    EXPECT_EQ(testing::open_descriptor_count(), before + 1);
  }
  // Leaving the block closes that descriptor once. first and second were moved from and close
  // nothing.
  EXPECT_EQ(testing::open_descriptor_count(), before);
}

}  // namespace
}  // namespace morvek::platform
