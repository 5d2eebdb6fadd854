// Objects hashed and compressed before the put: the incremental hash, the
// streamed frame and the put of a prepared object, which must store what
// put_object stores under the same name.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {
namespace {

using testing::decoded_frame;
using testing::incompressible;
using testing::RawDatabase;
using testing::read_file;
using testing::StoreFixture;
using testing::temporary_files_in;

// Builds exactly `count` bytes by repeating short records keyed 0 to 88. The repetition lets the
// compressor shrink them far below their size.
std::string repetitive(std::size_t count) {
  std::string bytes;
  // The loop appends whole records until the length reaches at least `count`, so it can overshoot
  // by part of a record, which the resize trims. For a count of 0 the loop never runs and the
  // result is empty.
  for (int i = 0; bytes.size() < count; ++i) bytes += "{\"" + std::to_string(i % 89) + "\":1},";
  bytes.resize(count);
  return bytes;
}

// Contents around the frame header's content-size codes (below 256, two
// bytes up to 65791, four bytes above), and sizes that span many blocks.
std::vector<std::string> contents() {
  // Each content-size code is tried on both sides of its boundary: 255 and 256, then 65791 and
  // 65792. Zero and one byte come first. The last entry puts 1 MiB of incompressible bytes before
  // 1 MiB of repetitive ones, so one frame holds both kinds of block.
  return {"",
          "x",
          repetitive(255),
          repetitive(256),
          repetitive(65791),
          repetitive(65792),
          repetitive(3u << 20),
          incompressible(1u << 20) + repetitive(1u << 20)};
}

// Splits the bytes into consecutive views of `piece` bytes, with a shorter last one. For example,
// 2500 bytes by 1000 give 1000, 1000 and 500. Empty input gives no pieces, so callers make no add
// or update call. `piece` must be above zero for `at` to advance. The views point into `bytes`,
// which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view bytes, std::size_t piece) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    pieces.push_back(bytes.substr(at, piece));
  return pieces;
}

// The hash built from pieces of 1 byte, 1000 bytes or 1 MiB must equal content_hash over the
// whole. This includes pieces larger than the content.
TEST(ContentHasher, PiecesHashAsTheWhole) {
  for (const std::string& bytes : contents()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      // One-byte pieces are skipped above 70000 bytes to bound the number of update calls. The
      // 65791 and 65792 sizes still run byte by byte.
      if (piece == 1 && bytes.size() > 70000) continue;
      ContentHasher hasher;
      for (std::string_view p : pieces_of(bytes, piece)) hasher.update(p);
      EXPECT_EQ(hasher.finish(), content_hash(bytes)) << bytes.size() << " by " << piece;
    }
  }
}

// Every content is streamed with zero and one worker, in odd 777-byte pieces and in 1 MiB pieces.
// Each case must give the right hash and size and one decodable frame.
TEST(ObjectStreamCompressor, GivesOneFrameThatRecordsItsSizeAndHoldsTheBytes) {
  for (const int workers : {0, 1}) {
    for (const std::string& bytes : contents()) {
      for (const std::size_t piece : {std::size_t{777}, std::size_t{1} << 20}) {
        const std::string what = std::to_string(bytes.size()) + " by " + std::to_string(piece) +
                                 ", workers " + std::to_string(workers);
        ObjectStreamCompressor compressor(workers);
        for (std::string_view p : pieces_of(bytes, piece)) compressor.add(p);
        const PreparedObject object = compressor.finish();
        EXPECT_EQ(object.hash, content_hash(bytes)) << what;
        EXPECT_EQ(object.size, bytes.size()) << what;
        // `compressed` may hold an error. The assertion stops this case before the dereference
        // below.
        ASSERT_TRUE(object.compressed) << what << ": " << object.compressed.error();
        // decoded_frame gives back the content only when the file is exactly one frame that
        // records its content size. So this checks the frame's shape as well as its bytes.
        EXPECT_TRUE(decoded_frame(object.compressed->bytes()) == bytes) << what;
      }
    }
  }
}

// Each content is streamed in 4096-byte pieces through a one-worker compressor, then stored with
// put_prepared_object. The stored file, the metadata row and get_object must all agree with the
// bytes.
TEST(PutPreparedObject, StoresWhatPutObjectStoresUnderTheSameName) {
  for (const std::string& bytes : contents()) {
    StoreFixture streamed;
    ObjectStreamCompressor compressor(1);
    for (std::string_view p : pieces_of(bytes, 4096)) compressor.add(p);
    const auto hash = put_prepared_object(*streamed.store, compressor.finish());
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(*hash, content_hash(bytes));
    const std::string file = read_file(streamed.path_of(*hash));
    EXPECT_TRUE(decoded_frame(file) == bytes) << bytes.size();
    RawDatabase raw(streamed.root());
    // `size` holds the uncompressed length, while `compressed_size` must match the length of the
    // file on disk.
    EXPECT_EQ(raw.value("SELECT size FROM objects WHERE hash = '" + *hash + "'"),
              std::to_string(bytes.size()));
    EXPECT_EQ(raw.value("SELECT compressed_size FROM objects WHERE hash = '" + *hash + "'"),
              std::to_string(file.size()));
    auto back = get_object(*streamed.store, *hash);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == bytes) << bytes.size();

    // The same bytes given whole, ready compressed or known by their hash,
    // are the same object: nothing is written again.
    const std::int64_t written = static_cast<std::int64_t>(file.size());
    streamed.clock.advance(60);
    // This is the same content, compressed in one call instead of streamed, and it must resolve to
    // the stored object.
    const auto again = put_prepared_object(
        *streamed.store, PreparedObject{content_hash(bytes), bytes.size(), compress_object(bytes)});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *hash);
    // put_hashed_object receives the hash and the raw bytes. It must also return the existing hash
    // without writing.
    const auto known = put_hashed_object(*streamed.store, content_hash(bytes), bytes);
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(*known, *hash);
    EXPECT_EQ(read_file(streamed.path_of(*hash)), file);
    EXPECT_EQ(raw.value("SELECT compressed_size FROM objects WHERE hash = '" + *hash + "'"),
              std::to_string(written));
    EXPECT_EQ(raw.value("SELECT created_at FROM objects WHERE hash = '" + *hash + "'"),
              std::to_string(testing::kFirstSecond));
  }
}

// A PreparedObject whose compressed part is an error is returned as that error only while the
// object is absent.
TEST(PutPreparedObject, ACompressionFailureCountsOnlyWhenTheBytesMustBeWritten) {
  const std::string bytes = repetitive(100000);
  const auto failed_compression = [&bytes] {
    return PreparedObject{content_hash(bytes), bytes.size(),
                          core::make_error("Compression failed: no memory")};
  };

  StoreFixture f;
  // With nothing stored, the put fails with the error unchanged. It leaves no object file, no
  // `.tmp` file in the prefix folder and no row.
  const auto refused = put_prepared_object(*f.store, failed_compression());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Compression failed: no memory");
  EXPECT_FALSE(std::filesystem::exists(f.path_of(content_hash(bytes))));
  EXPECT_EQ(temporary_files_in(f.path_of(content_hash(bytes)).parent_path()), 0u);
  auto exists = object_exists(*f.store, content_hash(bytes));
  ASSERT_TRUE(exists) << exists.error();
  EXPECT_FALSE(*exists);

  // With an intact copy stored, nothing needs compressing.
  ASSERT_TRUE(put_object(*f.store, bytes));
  // After put_object stored the bytes, the same failed preparation returns the hash, since its
  // compressed bytes are never needed.
  const auto kept = put_prepared_object(*f.store, failed_compression());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, content_hash(bytes));
}

}  // namespace
}  // namespace morvek::store
