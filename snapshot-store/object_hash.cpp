/*
 * Turns bytes into their BLAKE3 content hash text, either all at once or piece by piece through a
 * hasher kept behind a pointer, and checks and lower-cases hash text that comes from outside. Both
 * hashing paths end in the same hex encoding, so identical bytes give identical text.
 */
#include "snapshot-store/object_hash.h"

#include <blake3.h>

#include <array>
#include <cstdint>

namespace morvek::store {

namespace {

std::string hash_text(const blake3_hasher& hasher) {
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  // Finalizing reads the hasher without changing it, so finish can be called more than once and
  // later updates still extend the same input.
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());

  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(kObjectHashLength);
  for (const std::uint8_t byte : digest) {
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7". So 32 bytes give the 64
    // characters reserved above.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace

struct ContentHasher::State {
  blake3_hasher hasher;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->hasher);
}
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::string_view bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}

std::string ContentHasher::finish() const { return hash_text(state_->hasher); }

std::string content_hash(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return hash_text(hasher);
}

core::Result<std::string> parse_object_hash(std::string_view text) {
  // Bytes, not characters, are counted and checked one by one, so a text of
  // 64 characters that are not all ASCII never passes.
  std::string hash(text);
  // A wrong length skips the loop entirely, and an upper-case digit such as 'C' is rewritten as
  // 'c' in the copy.
  bool valid = hash.size() == kObjectHashLength;
  for (std::size_t i = 0; valid && i < hash.size(); ++i) {
    const char c = hash[i];
    if (c >= 'A' && c <= 'F') {
      hash[i] = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      valid = false;
    }
  }
  if (!valid) return core::make_error("Invalid hash format: " + std::string(text));
  return hash;
}

}  // namespace morvek::store
