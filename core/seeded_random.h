#pragma once

// A small, fast generator of numbers that are the same for the same seed on
// every run (splitmix64), for the generated workbooks of the benchmarks and
// tests. Not for anything that must not be guessed: see random.h.

#include <cstdint>

namespace morvek::core {

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Below `n`, which must not be 0.
  uint64_t below(uint64_t n) { return next() % n; }

 private:
  uint64_t state_;
};

}  // namespace morvek::core
