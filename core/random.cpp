#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace morvek::core {

void fill_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only possible without a kernel random source at all: nothing sensible
      // can continue without one.
      throw std::runtime_error("the operating system's random source failed");
    }
    filled += static_cast<size_t>(n);
  }
}

std::string random_alphanumeric(size_t count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 62
  // Rejection sampling keeps the draw uniform: bytes >= 248 (4 * 62) are dropped.
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string out;
  out.reserve(count);
  uint8_t buffer[32];
  while (out.size() < count) {
    fill_random(buffer);
    for (uint8_t byte : buffer) {
      if (byte >= kLimit) continue;
      out.push_back(kAlphabet[byte % kAlphabetSize]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace morvek::core
