#pragma once

// Writers of [MS-OVBA] compressed containers for tests: token by token, to
// plant exact tokens, and a plain greedy compressor for whole texts. Kept
// apart from the reader's code so that a shared mistake cannot hide.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvek::excel::testing {

inline std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A copy token for a given number of offset bits.
inline uint16_t copy_token(unsigned offset_bits, size_t offset, size_t length) {
  return static_cast<uint16_t>((offset - 1) << (16 - offset_bits) | (length - 3));
}

// One compressed chunk, built token by token.
class ChunkWriter {
 public:
  ChunkWriter& literal(char c) {
    flag_slot();
    body_.push_back(c);
    return *this;
  }
  ChunkWriter& literals(std::string_view s) {
    for (const char c : s) literal(c);
    return *this;
  }
  ChunkWriter& copy(uint16_t token) {
    flag_slot();
    body_[flag_at_] = static_cast<char>(static_cast<uint8_t>(body_[flag_at_]) | 1u << (count_ - 1));
    body_ += le16(token);
    return *this;
  }
  size_t body_size() const { return body_.size(); }
  // The header (compressed, signature 0b011, size) and the tokens.
  std::string finish() const {
    EXPECT_LE(body_.size(), 4096u);
    return le16(static_cast<uint16_t>(0xB000 | (body_.size() + 2 - 3))) + body_;
  }

 private:
  // Opens a new flag byte every eight tokens; count_ is the tokens in it.
  void flag_slot() {
    if (count_ == 8) {
      flag_at_ = body_.size();
      body_.push_back('\0');
      count_ = 0;
    }
    ++count_;
  }
  std::string body_;
  size_t flag_at_ = 0;
  unsigned count_ = 8;
};

// A chunk stored without compression: always 4096 bytes of data.
inline std::string raw_chunk(std::string_view data) {
  EXPECT_EQ(data.size(), 4096u);
  return le16(0x3FFF) + std::string(data);
}

inline unsigned test_offset_bits(size_t into_chunk) {
  unsigned bits = 4;
  while ((size_t{1} << bits) < into_chunk) ++bits;
  return bits;
}

// Greedy compression: at each position the longest earlier match of at least
// three bytes inside the chunk, else a literal. A chunk that does not shrink
// below 4096 bytes is stored raw. Quadratic, for small test texts only.
inline std::string ovba_compress(std::string_view data) {
  std::string out(1, '\x01');
  for (size_t start = 0; start < data.size(); start += 4096) {
    const std::string_view chunk = data.substr(start, 4096);
    ChunkWriter writer;
    for (size_t at = 0; at < chunk.size();) {
      size_t best_length = 0;
      size_t best_offset = 0;
      if (at > 0) {
        const unsigned bits = test_offset_bits(at);
        const size_t max_length = (size_t{0xFFFF} >> bits) + 3;
        for (size_t from = at; from-- > 0;) {
          size_t n = 0;
          while (n < max_length && at + n < chunk.size() && chunk[from + n] == chunk[at + n]) ++n;
          if (n > best_length) {
            best_length = n;
            best_offset = at - from;
          }
        }
        if (best_length >= 3) {
          writer.copy(copy_token(bits, best_offset, best_length));
          at += best_length;
          continue;
        }
      }
      writer.literal(chunk[at++]);
    }
    if (writer.body_size() <= 4096) {
      out += writer.finish();
    } else {
      EXPECT_EQ(chunk.size(), 4096u) << "a short last chunk that does not shrink";
      out += raw_chunk(chunk);
    }
  }
  return out;
}

}  // namespace morvek::excel::testing
