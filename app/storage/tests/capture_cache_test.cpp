/*
 * Tests a cache of capture outcomes keyed by a file hash and an extension. The cache holds a
 * succeeded and a failed deque of CaptureCacheEntry, each capped at 32 entries and kept oldest at
 * the front. The helpers build 64-digit keys and distinct values. The tests then call the remember
 * and lookup functions and read the deques directly. They check that the front is evicted, that
 * entries move to the back, that the key is exact text, and that the two queues never share
 * entries.
 */
#include "app/storage/capture_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace morvek::app {
namespace {

std::string file_hash(int n) {
  char digits[65];
  // "%064d" pads n with zeros to 64 digits, so 7 becomes 63 zeros followed by a 7; the 65th byte
  // holds the terminator that snprintf writes.
  std::snprintf(digits, sizeof digits, "%064d", n);
  return digits;
}

// The value remembered for capture n (a payload hash or a failure text).
std::string payload(int n) { return file_hash(n + 1000); }

// Gives the queue's hashes from front to back, which the tests read as oldest to newest.
std::vector<std::string> hashes_of(const std::deque<CaptureCacheEntry>& queue) {
  std::vector<std::string> out;
  for (const CaptureCacheEntry& entry : queue) out.push_back(entry.file_hash);
  return out;
}

TEST(CaptureCache, The33rdDistinctSuccessDropsTheOldestAndAHitMovesAnEntryToTheNewestEnd) {
  CaptureCache cache;
  // Thirty-two distinct keys fill the succeeded queue exactly to its cap.
  for (int n = 1; n <= 32; ++n) remember_capture_success(cache, file_hash(n), "xlsx", payload(n));
  ASSERT_EQ(cache.succeeded.size(), 32u);

  // One key past the cap: the front entry, capture 1, is dropped and the size stays 32.
  remember_capture_success(cache, file_hash(33), "xlsx", payload(33));
  EXPECT_EQ(cache.succeeded.size(), 32u);
  EXPECT_EQ(lookup_capture_success(cache, file_hash(1), "xlsx"), std::nullopt);

  // Entry 2 is now the oldest; a hit makes it the newest...
  EXPECT_EQ(lookup_capture_success(cache, file_hash(2), "xlsx"), payload(2));
  // A success hit moves entry 2 to the back, so capture 3 becomes the front.
  EXPECT_EQ(cache.succeeded.back().file_hash, file_hash(2));
  EXPECT_EQ(cache.succeeded.front().file_hash, file_hash(3));
  // ...so 31 further distinct captures leave it, and the 32nd drops it.
  for (int n = 34; n < 34 + 31; ++n) remember_capture_success(cache, file_hash(n), "xlsx", "p");
  EXPECT_EQ(cache.succeeded.front().file_hash, file_hash(2));
  // The next new key evicts 2, which moves 34 up to the front.
  remember_capture_success(cache, file_hash(99), "xlsx", "p");
  EXPECT_EQ(cache.succeeded.front().file_hash, file_hash(34));
  EXPECT_EQ(cache.succeeded.size(), 32u);
}

TEST(CaptureCache, RememberingAKeyAgainLeavesOneEntryAtTheNewestEndWithTheNewValue) {
  using Remember = void (*)(CaptureCache&, std::string, std::string, std::string);
  struct Case {
    const char* queue;
    Remember remember;
    // A pointer to the deque member lets one loop check either queue against its matching remember
    // function.
    std::deque<CaptureCacheEntry> CaptureCache::*entries;
  };
  const Case cases[] = {
      {"succeeded", remember_capture_success, &CaptureCache::succeeded},
      {"failed", remember_capture_failure, &CaptureCache::failed},
  };
  for (const Case& c : cases) {
    CaptureCache cache;
    c.remember(cache, file_hash(1), "xlsx", "first");
    c.remember(cache, file_hash(2), "xlsx", "other");
    c.remember(cache, file_hash(3), "xlsx", "third");
    // Remembering key 1 again moves it behind 2 and 3 and replaces its value, rather than adding a
    // second entry.
    c.remember(cache, file_hash(1), "xlsx", "again");
    EXPECT_EQ(hashes_of(cache.*c.entries),
              (std::vector<std::string>{file_hash(2), file_hash(3), file_hash(1)}))
        << c.queue;
    EXPECT_EQ((cache.*c.entries).back().value, "again") << c.queue;
  }
}

TEST(CaptureCache, TheSameBytesUnderTheOtherExtensionAreAnotherEntry) {
  CaptureCache cache;
  remember_capture_success(cache, file_hash(7), "xlsx", "payload-x");
  remember_capture_success(cache, file_hash(7), "xlsm", "payload-m");
  // This goes into the failed queue, so the succeeded size below stays 2.
  remember_capture_failure(cache, file_hash(7), "xlsm", "too large");
  EXPECT_EQ(cache.succeeded.size(), 2u);
  EXPECT_EQ(lookup_capture_success(cache, file_hash(7), "xlsx"), "payload-x");
  EXPECT_EQ(lookup_capture_success(cache, file_hash(7), "xlsm"), "payload-m");
  EXPECT_EQ(lookup_capture_failure(cache, file_hash(7), "xlsm"), "too large");
  // A failure was recorded only under xlsm, so the same bytes under xlsx have no failure.
  EXPECT_EQ(lookup_capture_failure(cache, file_hash(7), "xlsx"), std::nullopt);
  // Keys are exact texts: no case folding of the extension or the hash.
  EXPECT_EQ(lookup_capture_success(cache, file_hash(7), "XLSX"), std::nullopt);
}

TEST(CaptureCache, AFailureLookUpLeavesTheQueueInItsOrderAndTheQueuesAreIndependent) {
  CaptureCache cache;
  // Forty failures into a 32-entry queue drop captures 1 to 8, which leaves 9 at the front.
  for (int n = 1; n <= 40; ++n) remember_capture_failure(cache, file_hash(n), "xlsx", payload(n));
  ASSERT_EQ(cache.failed.size(), 32u);
  EXPECT_EQ(cache.failed.front().file_hash, file_hash(9));
  // This copy shows that a failure hit, unlike a success hit, leaves the order of the queue as it
  // was.
  const auto before = cache.failed;
  EXPECT_EQ(lookup_capture_failure(cache, file_hash(9), "xlsx"), payload(9));
  EXPECT_EQ(cache.failed, before);
  EXPECT_TRUE(cache.succeeded.empty());
  EXPECT_EQ(lookup_capture_success(cache, file_hash(9), "xlsx"), std::nullopt);
}

}  // namespace
}  // namespace morvek::app
