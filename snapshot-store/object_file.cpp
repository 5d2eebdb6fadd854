#include "snapshot-store/object_file.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_access.h"
#include "platform/large_buffer.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"

namespace morvek::store {
namespace {

constexpr std::string_view kSelectSizes =
    "SELECT size, compressed_size FROM objects WHERE hash = ?";

// The first output buffer of a decode whose frame does not say its size.
// Objects are mostly small; larger ones double it as their bytes arrive.
constexpr std::uint64_t kFirstOutputSize = 64 * 1024;

// How much larger than its file a frame's stated content size may be and
// still size the output up front. Stored payloads shrink a few times, and
// workbook files hardly at all; a damaged header that claims more than this
// is not believed, and the output grows with what really comes out.
constexpr std::uint64_t kMostBelievedRatio = 256;

// The first output buffer: the content size the frame's header states, when
// it states one that is plausible for the file's length, so that the bytes
// are decoded straight into place; one byte more, so that a frame which
// holds more than it states is caught without a regrowth. Never beyond the
// limit.
std::uint64_t first_output_size(const ZSTD_inBuffer& input, std::uint64_t compressed_size,
                                std::uint64_t limit) {
  const unsigned long long stated = ZSTD_getFrameContentSize(input.src, input.size);
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR ||
      stated / kMostBelievedRatio > compressed_size) {
    return std::min(limit, kFirstOutputSize);
  }
  return std::min<std::uint64_t>(limit, std::max<std::uint64_t>(stated + 1, kFirstOutputSize));
}

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* decoder) const noexcept { ZSTD_freeDCtx(decoder); }
};

// Streams the frame(s) of `file` into memory, stopping once `limit` bytes
// have come out. Failure: the decoder's or the system's text.
core::Result<std::string> decode_limited(const platform::FileHandle& file,
                                         std::uint64_t compressed_size, std::uint64_t limit) {
  const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
  if (decoder == nullptr) return core::make_error("cannot allocate the decoder");

  // One byte more than the file should hold, so a read sees its end at once.
  const std::size_t input_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(ZSTD_DStreamInSize(), compressed_size + 1));
  std::vector<char> input_buffer(input_size);
  ZSTD_inBuffer input{input_buffer.data(), 0, 0};
  bool end_of_file = false;

  std::string output;
  std::size_t produced = 0;
  // What the decoder still expects: 0 once every frame begun is complete and
  // flushed. Nothing decoded yet counts as incomplete, so an empty file fails.
  std::size_t remaining = 1;
  while (true) {
    if (input.pos == input.size && !end_of_file) {
      const platform::ReadAttempt read = platform::read_some(file, input_buffer);
      if (!read.error.ok()) {
        if (read.error.code() == EINTR) continue;
        return core::make_error(read.error.text());
      }
      end_of_file = read.read == 0;
      input = ZSTD_inBuffer{input_buffer.data(), read.read, 0};
    }
    const bool input_done = end_of_file && input.pos == input.size;
    if (input_done && remaining == 0) break;
    if (produced == output.size()) {
      if (output.size() >= limit) break;  // the limit is reached: the rest is not wanted
      const std::uint64_t grown =
          output.empty() ? first_output_size(input, compressed_size, limit)
                         : std::min<std::uint64_t>(limit, 2 * std::uint64_t{output.size()});
      output.reserve(static_cast<std::size_t>(grown));
      platform::advise_large_pages_if_own_mapping(output);
      output.resize(static_cast<std::size_t>(grown));
    }
    ZSTD_outBuffer out{output.data(), output.size(), produced};
    const std::size_t consumed_before = input.pos;
    remaining = ZSTD_decompressStream(decoder.get(), &out, &input);
    if (ZSTD_isError(remaining) != 0) return core::make_error(ZSTD_getErrorName(remaining));
    const bool progress = out.pos != produced || input.pos != consumed_before;
    produced = out.pos;
    // With all input given, the decoder owes more only while it still makes
    // progress; without any, the file ended inside a frame.
    if (input_done && remaining != 0 && !progress) {
      return core::make_error("the compressed data ends inside a frame");
    }
  }
  output.resize(produced);
  return output;
}

}  // namespace

core::Result<std::optional<ObjectSizes>> object_metadata(Database& database,
                                                         std::string_view hash) {
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to read object metadata: ");
  };
  core::Result<Statement> statement = prepare(database, kSelectSizes);
  if (!statement) return failed(statement.take_error());
  if (core::Status bound = statement->bind_text(1, hash); !bound) return failed(bound.take_error());
  core::Result<bool> row = statement->step();
  if (!row) return failed(row.take_error());
  if (!*row) return std::optional<ObjectSizes>();
  core::Result<std::int64_t> size = statement->column_int64(0);
  if (!size) return failed(size.take_error());
  core::Result<std::int64_t> compressed_size = statement->column_int64(1);
  if (!compressed_size) return failed(compressed_size.take_error());
  return std::optional<ObjectSizes>(ObjectSizes{*size, *compressed_size});
}

core::Result<CompressedFrame> compress_object(std::string_view bytes) {
  // The bound is the size of the input and more. The frame stays where zstd
  // wrote it: a workbook's bytes hardly shrink, and a copy of them would
  // double what the store holds at its busiest moment.
  const std::size_t bound = ZSTD_compressBound(bytes.size());
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t length =
      ZSTD_compress(buffer.get(), bound, bytes.data(), bytes.size(), kCompressionLevel);
  if (ZSTD_isError(length) != 0) {
    return core::make_error(std::string("Compression failed: ") + ZSTD_getErrorName(length));
  }
  return CompressedFrame(std::move(buffer), length);
}

namespace {

struct CompressorDeleter {
  void operator()(ZSTD_CCtx* compressor) const noexcept { ZSTD_freeCCtx(compressor); }
};

// The frame size codes of a frame header that records its content size.
constexpr std::uint64_t kTwoByteSizeBase = 256;
constexpr std::uint64_t kTwoByteSizeEnd = kTwoByteSizeBase + 65536;

// The most bytes a frame header's content size takes.
constexpr std::size_t kMostSizeBytes = 8;

// A streamed frame is begun before its length is known, so the compressor
// leaves the content size out of its header. Every object file records it, as
// a frame compressed in one call does: this writes the header again with the
// size in it, in place, moving the blocks after it along (they stay as they
// are). `frame` holds `length` bytes of a buffer with room for
// kMostSizeBytes more. Gives the frame's new length, or none for a header of
// a form the compressor does not write without a dictionary.
std::optional<std::size_t> record_content_size(char* frame, std::size_t length,
                                               std::uint64_t size) {
  constexpr unsigned char kMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
  // Magic number, frame header descriptor and window descriptor.
  constexpr std::size_t kHeaderWithWindow = 6;
  if (length < 5 || std::memcmp(frame, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const auto descriptor = static_cast<unsigned char>(frame[4]);
  const unsigned size_code = descriptor >> 6;
  const bool single_segment = ((descriptor >> 5) & 1U) != 0;
  const unsigned dictionary_code = descriptor & 3U;
  if (size_code != 0 || single_segment) return length;  // the compressor recorded it
  if (dictionary_code != 0 || length < kHeaderWithWindow) return std::nullopt;

  unsigned code = 0;
  std::size_t width = 0;
  std::uint64_t stored = size;
  if (size >= kTwoByteSizeBase && size < kTwoByteSizeEnd) {
    code = 1;
    width = 2;
    stored = size - kTwoByteSizeBase;
  } else if (size <= 0xFFFFFFFFULL) {
    code = 2;
    width = 4;
  } else {
    code = 3;
    width = kMostSizeBytes;
  }
  std::memmove(frame + kHeaderWithWindow + width, frame + kHeaderWithWindow,
               length - kHeaderWithWindow);
  frame[4] = static_cast<char>(descriptor | (code << 6));
  for (std::size_t i = 0; i < width; ++i)
    frame[kHeaderWithWindow + i] = static_cast<char>((stored >> (8 * i)) & 0xFF);
  return length + width;
}

}  // namespace

// The size of a compression job on the compressor's own threads.
constexpr int kJobBytes = 2 << 20;

struct ObjectStreamCompressor::Context {
  std::unique_ptr<ZSTD_CCtx, CompressorDeleter> compressor;
  // The frame so far: written only where zstd writes, never cleared first.
  std::unique_ptr<char[]> frame;
  std::size_t capacity = 0;
};

ObjectStreamCompressor::ObjectStreamCompressor(int workers)
    : context_(std::make_unique<Context>()) {
  context_->compressor.reset(ZSTD_createCCtx());
  ZSTD_CCtx* compressor = context_->compressor.get();
  if (compressor == nullptr) {
    fail("cannot allocate the compressor");
    return;
  }
  const std::size_t level =
      ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, kCompressionLevel);
  if (ZSTD_isError(level) != 0) {
    fail(ZSTD_getErrorName(level));
    return;
  }
  // A library built without threads refuses workers: the calling thread
  // then compresses, to the same content.
  if (workers > 0) {
    static_cast<void>(ZSTD_CCtx_setParameter(compressor, ZSTD_c_nbWorkers, workers));
    // Jobs of 2 MiB, not the level's 8 MiB: the last job, compressed after
    // the caller has given its last bytes, is what finish() waits for.
    static_cast<void>(ZSTD_CCtx_setParameter(compressor, ZSTD_c_jobSize, kJobBytes));
  }
}

ObjectStreamCompressor::~ObjectStreamCompressor() = default;

void ObjectStreamCompressor::fail(std::string_view compressor_text) {
  if (!error_) error_ = core::make_error("Compression failed: " + std::string(compressor_text));
  context_->compressor.reset();
  context_->frame.reset();
  context_->capacity = 0;
  produced_ = 0;
}

void ObjectStreamCompressor::grow_frame(std::size_t capacity) {
  Context& c = *context_;
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (produced_ != 0) std::memcpy(larger.get(), c.frame.get(), produced_);
  c.frame = std::move(larger);
  c.capacity = capacity;
}

void ObjectStreamCompressor::add(std::string_view bytes) {
  hasher_.update(bytes);
  size_ += bytes.size();
  if (!error_) run(bytes, false);
}

void ObjectStreamCompressor::run(std::string_view bytes, bool last) {
  Context& c = *context_;
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  const std::size_t room = ZSTD_CStreamOutSize();
  while (true) {
    if (c.capacity - produced_ < room) grow_frame(std::max(2 * c.capacity, produced_ + room));
    ZSTD_outBuffer output{c.frame.get(), c.capacity, produced_};
    const std::size_t remaining = ZSTD_compressStream2(c.compressor.get(), &output, &input,
                                                       last ? ZSTD_e_end : ZSTD_e_continue);
    produced_ = output.pos;
    if (ZSTD_isError(remaining) != 0) {
      fail(ZSTD_getErrorName(remaining));
      return;
    }
    if (last ? remaining == 0 : input.pos == input.size) return;
  }
}

PreparedObject ObjectStreamCompressor::finish() {
  if (!error_) run({}, true);
  PreparedObject object{hasher_.finish(), size_, CompressedFrame()};
  if (error_) {
    object.compressed = std::move(*error_);
    return object;
  }
  Context& c = *context_;
  if (c.capacity - produced_ < kMostSizeBytes) grow_frame(produced_ + kMostSizeBytes);
  const std::optional<std::size_t> length = record_content_size(c.frame.get(), produced_, size_);
  if (!length) {
    fail("the frame header has an unexpected form");
    object.compressed = std::move(*error_);
    return object;
  }
  c.compressor.reset();
  c.capacity = 0;
  produced_ = 0;
  object.compressed = CompressedFrame(std::move(c.frame), *length);
  return object;
}

core::Result<std::string> read_verified_object(const std::filesystem::path& root,
                                               std::string_view hash, std::int64_t size,
                                               std::int64_t compressed_size) {
  if (size < 0) return core::make_error("Invalid object size in metadata");
  if (compressed_size < 0) return core::make_error("Invalid compressed size in metadata");
  const std::string name(hash);
  const auto size_mismatch = [&name] {
    return core::make_error("Object compressed size mismatch: " + name);
  };

  platform::NoFollowOpen opened = platform::open_for_reading_no_follow(object_path(root, hash));
  if (opened.symbolic_link) return size_mismatch();
  if (!opened.error.ok()) {
    return core::make_error("Failed to open object " + name + ": " + opened.error.text());
  }
  core::Result<platform::FileInfo> info = platform::file_info(opened.file);
  if (!info) return info.take_error().prefixed("Failed to inspect object: ");
  if (info->type != platform::FileType::regular ||
      info->size != static_cast<std::uint64_t>(compressed_size)) {
    return size_mismatch();
  }

  const std::uint64_t limit = static_cast<std::uint64_t>(size) + 1;
  core::Result<std::string> bytes =
      decode_limited(opened.file, static_cast<std::uint64_t>(compressed_size), limit);
  if (!bytes) return bytes.take_error().prefixed("Decompression failed for " + name + ": ");
  if (bytes->size() != static_cast<std::uint64_t>(size)) {
    return core::make_error("Object size mismatch: " + name);
  }
  if (content_hash(*bytes) != hash) return core::make_error("Object hash mismatch: " + name);
  return bytes;
}

}  // namespace morvek::store
