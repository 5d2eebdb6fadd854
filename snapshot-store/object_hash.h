#pragma once

// The content hash that names every stored object: BLAKE3 (unkeyed, 32-byte
// output) of the uncompressed bytes, written as 64 lower-case hexadecimal
// digits, the digest's first byte first and each byte's high nibble first.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::store {

inline constexpr std::size_t kObjectHashLength = 64;

// The content hash of `bytes`.
std::string content_hash(std::string_view bytes);

// The content hash of bytes that arrive piece by piece: the same text as
// content_hash of all the pieces joined, without ever holding them together.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ~ContentHasher();

  void update(std::string_view bytes);
  // The hash of everything given so far.
  std::string finish() const;

 private:
  struct State;  // the hasher's own state, kept out of this header
  std::unique_ptr<State> state_;
};

// Checks a hash text given by a caller: exactly 64 bytes, each an ASCII digit
// or a letter a-f in either case. Returns it in lower case, or fails with
// "Invalid hash format: " + the input unchanged.
core::Result<std::string> parse_object_hash(std::string_view text);

}  // namespace morvek::store
