#pragma once

// How numbers read in user messages: counts with their digits grouped, byte
// sizes in the coarsest unit that still says the limit exactly or errs on the
// high side, so a message never names a size smaller than the real one.

#include <cstdint>
#include <string>

namespace morvek::core {

// The decimal digits with a comma before every group of three counted from
// the right: 5000000 -> "5,000,000", 999 -> "999".
std::string format_count_grouped(uint64_t count);

// A byte size for a user message, in the first form that applies:
//   a whole number of GiB (at least 1)  -> "2 GB"
//   below 1 MiB                         -> "1048575 bytes"
//   otherwise, MiB rounded up           -> "257 MB"
// The numbers carry no separators.
std::string format_size_for_limit(uint64_t bytes);

// A finite double as the shortest decimal text that reads back as the same
// value, always written out positionally: 3.0 -> "3", 1e21 ->
// "1000000000000000000000", 1.5e-7 -> "0.00000015", -0.0 -> "-0". Appended to
// `out`, since a caller rendering millions of cells reuses one buffer.
void append_plain_decimal(std::string& out, double value);
std::string format_plain_decimal(double value);

}  // namespace morvek::core
