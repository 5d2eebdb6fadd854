/*
 * Tests free_space_from_counts, which turns block counts and sizes into free bytes, case by case.
 * It then tests query_free_space on an ordinary folder, a missing one, procfs and a small mounted
 * file system. Throughout, "unknown" (nullopt) is kept apart from zero bytes free.
 */
#include "platform/free_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/tests/file_system_faults.h"
#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::SmallFileSystem;
using testing::TestFolder;
using testing::write_file;

// The value that a product past 64 bits saturates to.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(FreeSpaceFromCounts, MultipliesAvailableBlocksByTheirSizeIn64Bits) {
  struct Case {
    const char* what;
    std::uint64_t total, available, fragment, block;
    std::optional<std::uint64_t> expected;
  };
  // The unit is the fragment size when it is nonzero, else the block size: 3 × 1024 gives 3072,
  // and 65536 is ignored. A total of zero blocks, or no size at all, gives nullopt.
  const Case cases[] = {
      {"plain", 1000, 250, 4096, 4096, uint64_t{250} * 4096},
      {"fragment size wins over block size", 1000, 3, 1024, 65536, 3072},
      {"no fragment size: the block size", 1000, 3, 0, 512, 1536},
      {"nothing available is known and zero", 1000, 0, 4096, 4096, 0},
      // 2^33 blocks of 4 KiB: 32 TiB, past 32 bits in both factors' product.
      {"beyond 32 bits", uint64_t{1} << 34, uint64_t{1} << 33, 4096, 4096, uint64_t{1} << 45},
      {"product beyond 64 bits saturates", kMax, kMax / 2, 4096, 4096, kMax},
      {"exactly the largest product", 1, kMax, 1, 1, kMax},
      {"a file system of no blocks is not counted", 0, 0, 4096, 4096, std::nullopt},
      {"no blocks but some available is still not counted", 0, 10, 4096, 4096, std::nullopt},
      {"no block size at all", 1000, 10, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_space_from_counts(c.total, c.available, c.fragment, c.block), c.expected)
        << c.what;
  }
}

TEST(QueryFreeSpace, AnOrdinaryFolderHasKnownSpace) {
  TestFolder folder;
  EXPECT_TRUE(query_free_space(folder.path()).has_value());
}

TEST(QueryFreeSpace, AMissingFolderIsUnknown) {
  TestFolder folder;
  EXPECT_EQ(query_free_space(folder / "missing"), std::nullopt);
}

TEST(QueryFreeSpace, AVirtualFileSystemWithoutBlocksIsUnknownNotFull) {
  // procfs reports a size of zero blocks.
  if (!std::filesystem::is_directory("/proc/self")) GTEST_SKIP() << "no procfs here";
  // nullopt, not 0, so a virtual file system is never taken to be full.
  EXPECT_EQ(query_free_space("/proc"), std::nullopt);
}

TEST(QueryFreeSpace, ASmallFileSystemReportsItsOwnSize) {
  TestFolder folder;
  SmallFileSystem small(folder / "small", "8m");
  SKIP_UNLESS_MOUNTED(small);
  const auto empty = query_free_space(folder / "small");
  ASSERT_TRUE(empty.has_value());
  // No more than the 8 MiB the file system was made with, and more than 7 MiB, leaving room for
  // its own overhead.
  EXPECT_LE(*empty, uint64_t{8} << 20);
  EXPECT_GT(*empty, uint64_t{7} << 20);

  write_file(folder / "small" / "filler", std::string(3u << 20, 'x'));
  const auto fuller = query_free_space(folder / "small");
  ASSERT_TRUE(fuller.has_value());
  // After a 3 MiB file is written, the free space must have fallen by at least 3 MiB.
  EXPECT_LE(*fuller, *empty - (uint64_t{3} << 20));
}

}  // namespace
}  // namespace morvek::platform
