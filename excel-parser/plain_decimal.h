#pragma once

// The quick reading of the numbers cells nearly always hold.

#include <string_view>

namespace morvek::excel {

// Reads `text` when it is a plain decimal, "-12.375": an optional minus,
// digits, and a point with more digits, with few enough digits that the
// result is exactly what std::from_chars gives for it. False for anything
// else (an exponent, a plus, a point without digits on both sides, too many
// digits), which the caller reads the general way.
bool read_plain_decimal(std::string_view text, double& value);

}  // namespace morvek::excel
