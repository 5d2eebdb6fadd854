#pragma once

// Namespace prefixes chosen to collide under the standard library's string
// hash. libstdc++ seeds that hash with a constant, so names found once
// collide in every process on every machine. Each name found here lands in
// the first 1/256 of any table of up to `count` * 2 slots rounded up to a
// power of two (the size a half-full table of `count` prefixes reaches):
// an index that placed prefixes by the low bits of that hash and probed
// linearly would pile them all into one run and walk along it for each.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::excel::testing {

// The name after `name`: "q" then a counter in base 36 (0-9, a-z), its
// least significant digit first.
inline void next_counted_name(std::string& name) {
  for (size_t at = 1; at < name.size(); ++at) {
    char& digit = name[at];
    if (digit == '9') {
      digit = 'a';
      return;
    }
    if (digit != 'z') {
      ++digit;
      return;
    }
    digit = '0';
  }
  name += '1';
}

// `count` distinct prefixes, found by trying the counted names in turn:
// about 256 tries for each one kept.
inline std::vector<std::string> colliding_prefixes(size_t count) {
  const size_t table = std::max<size_t>(16, std::bit_ceil(count * 2));
  const size_t window = std::max<size_t>(1, table / 256);
  std::vector<std::string> found;
  found.reserve(count);
  std::string name = "q0";
  for (; found.size() < count; next_counted_name(name)) {
    if ((std::hash<std::string_view>{}(name) & (table - 1)) < window) found.push_back(name);
  }
  return found;
}

// The same number of ordinary prefixes: p0, p1, ...
inline std::vector<std::string> numbered_prefixes(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    std::string& name = names.emplace_back("p");
    name += std::to_string(k);
  }
  return names;
}

}  // namespace morvek::excel::testing
