// Kept entries whose content is still arriving: a reader reads what has
// arrived and waits for the rest, goes on from the package with the same
// bytes when the check lets the entry go, and is woken with a failure when
// the check fails.

#include "excel-parser/kept_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/zip_test_support.h"

namespace morvek::excel {
namespace {

using testing::drain;
using testing::Drained;
using testing::StringSource;

// A piece of `size` bytes, each the letter `letter`.
KeptPiece piece_of(char letter, size_t size = kKeptPieceBytes) {
  return KeptPiece(std::string(size, letter));
}

// Bytes from memory that end with a failure instead of the end of input.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string data) : data_(std::move(data)) {}
  core::Result<size_t> read(std::span<char> out) override {
    if (auto got = data_.read(out); !got || *got > 0) return got;
    return core::make_error("CRC-32 mismatch");
  }

 private:
  StringSource data_;
};

InflateEntry inflating(std::string content, bool fails_at_end = false) {
  return [content, fails_at_end]() -> core::Result<std::unique_ptr<ByteSource>> {
    if (fails_at_end) return std::unique_ptr<ByteSource>(std::make_unique<FailingSource>(content));
    return std::unique_ptr<ByteSource>(std::make_unique<StringSource>(content));
  };
}

TEST(KeptPiece, KeepsEveryByteAppendedWhereverItHoldsThem) {
  // Appended in reads of these sizes: the piece starts on the heap and moves
  // to pages of its own past 64 KiB.
  for (const size_t read : {size_t{1000}, size_t{65'536}, size_t{100'000}}) {
    KeptPiece piece;
    std::string expected;
    for (uint32_t k = 0; piece.size() < kKeptPieceBytes; ++k) {
      const std::string bytes = testing::noise(read, k + 1);
      const size_t taken = piece.append(bytes);
      expected += bytes.substr(0, taken);
      ASSERT_EQ(piece.bytes(), expected) << read;
    }
    EXPECT_EQ(piece.append("more"), 0u);  // full
    piece.finish();
    EXPECT_EQ(piece.bytes(), expected) << read;
  }
  KeptPiece small;
  small.append("small");
  small.finish();
  EXPECT_EQ(small.bytes(), "small");
}

TEST(KeptEntries, AReaderReadsPiecesAsTheyArriveAndWaitsForTheRest) {
  auto kept = std::make_shared<KeptEntries>();
  kept->begin_arrivals();
  auto entry = kept->begin(0);
  ASSERT_NE(entry, nullptr);
  kept->add(entry, piece_of('a'));

  Drained read;
  std::thread reader([&] {
    auto source = kept->open(0, true, inflating(""));
    ASSERT_TRUE(source && *source);
    read = drain(**source, 100'000);
  });
  kept->add(entry, piece_of('b'));
  kept->complete(entry, piece_of('c', 10));
  reader.join();
  kept->end_arrivals(false);

  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.bytes, std::string(kKeptPieceBytes, 'a') + std::string(kKeptPieceBytes, 'b') +
                            std::string(10, 'c'));
  EXPECT_FALSE(kept->reading_to_redo());
  EXPECT_EQ(kept->bytes(), 0u);  // the last reading took the entry
}

TEST(KeptEntries, ADroppedEntryGoesOnFromThePackageWithTheSameBytes) {
  const std::string whole = std::string(kKeptPieceBytes, 'a') + std::string(5000, 'b');
  struct Case {
    const char* what;
    InflateEntry inflate;
    std::optional<std::string> error;
    bool redo;
  };
  const Case cases[] = {
      {"the package inflates alike", inflating(whole), std::nullopt, false},
      {"the entry fails its CRC at the end", inflating(whole, true), "CRC-32 mismatch", true},
      {"the package inflates to fewer bytes than were read", inflating(std::string(1000, 'a')),
       "the entry inflates to fewer bytes than were kept", true},
  };
  for (const Case& c : cases) {
    auto kept = std::make_shared<KeptEntries>();
    kept->begin_arrivals();
    auto entry = kept->begin(7);
    kept->add(entry, piece_of('a'));
    auto source = kept->open(7, true, c.inflate);
    ASSERT_TRUE(source && *source) << c.what;
    // The piece that has arrived, and no wait for more.
    std::string buffer(3 * kKeptPieceBytes, '\0');
    auto first = (*source)->read(std::span<char>(buffer));
    ASSERT_TRUE(first) << c.what;
    EXPECT_EQ(*first, kKeptPieceBytes) << c.what;

    kept->drop(entry);
    kept->end_arrivals(false);
    const Drained rest = drain(**source, 3000);
    EXPECT_EQ(rest.error, c.error) << c.what;
    if (!c.error) {
      EXPECT_EQ(std::string(kKeptPieceBytes, 'a') + rest.bytes, whole) << c.what;
    }
    EXPECT_EQ(kept->reading_to_redo(), c.redo) << c.what;
  }
}

TEST(KeptEntries, AFailedCheckWakesTheReaderWaitingAndRefusesEveryOpen) {
  auto kept = std::make_shared<KeptEntries>();
  kept->begin_arrivals();
  auto entry = kept->begin(0);
  kept->add(entry, piece_of('a'));
  kept->keep(1, {"complete"});

  auto source = kept->open(0, false, inflating(""));
  ASSERT_TRUE(source && *source);
  Drained read;
  std::thread reader([&] { read = drain(**source, kKeptPieceBytes); });
  kept->end_arrivals(true);
  reader.join();

  EXPECT_EQ(read.bytes.size() % kKeptPieceBytes, 0u);
  EXPECT_EQ(read.error, "the package check failed");
  for (const size_t index : {size_t{0}, size_t{1}, size_t{2}}) {
    auto again = kept->open(index, false, inflating(""));
    ASSERT_FALSE(again) << index;
    EXPECT_EQ(again.error(), "the package check failed");
  }
}

TEST(KeptEntries, AnEntryReadForTheLastTimeBeforeItArrivesIsNotKept) {
  auto kept = std::make_shared<KeptEntries>();
  kept->begin_arrivals();
  auto last = kept->open(3, true, inflating(""));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, nullptr);  // not kept: inflated from the package
  EXPECT_EQ(kept->begin(3), nullptr);

  auto earlier = kept->open(4, false, inflating(""));
  ASSERT_TRUE(earlier);
  EXPECT_EQ(*earlier, nullptr);
  EXPECT_NE(kept->begin(4), nullptr);  // read again later: kept
}

TEST(KeptEntries, ALastReadingSharesTheEntryWithAStreamStillOpen) {
  auto kept = std::make_shared<KeptEntries>();
  kept->keep(0, {std::string(kKeptPieceBytes, 'x'), "yz"});
  auto earlier = kept->open(0, false, inflating(""));
  auto last = kept->open(0, true, inflating(""));
  ASSERT_TRUE(earlier && *earlier && last && *last);
  const Drained from_last = drain(**last, 4096);
  const Drained from_earlier = drain(**earlier, 4096);
  EXPECT_EQ(from_last.bytes, std::string(kKeptPieceBytes, 'x') + "yz");
  EXPECT_EQ(from_earlier.bytes, from_last.bytes);
  auto after = kept->open(0, false, inflating(""));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, nullptr);
}

}  // namespace
}  // namespace morvek::excel
