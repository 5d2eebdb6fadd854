#pragma once

// The kinds of command arguments and how each is read from the arguments
// object. A missing or mistyped argument fails the call before any body
// runs; the description of why is what the shell's invalid-argument text
// carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/storage/retention_setting.h"
#include "app/storage/settings.h"
#include "core/json_value.h"
#include "core/result.h"

namespace morvek::app {

enum class ArgKind : uint8_t {
  Text,          // a string; the empty string too
  Path,          // a string naming a file; one holding a NUL byte is refused
  TextList,      // an array of strings
  Bool,          // true or false, required
  OptionalBool,  // true, false, null or absent; null and absent give no value
  Unsigned64,    // a non-negative integer; -1, 2.5 and "5" are refused
  Retention,     // {"keep":"all"}, {"keep":"days","days":n}, {"keep":"versions","versions":n}
  Preferences,   // {"tracking_mode":..,"track_all_open_files":..}, other keys ignored
};

struct CommandArg {
  std::string_view key;  // camelCase, matched exactly
  ArgKind kind;
};

using ArgValue = std::variant<std::string, std::vector<std::string>, bool, std::optional<bool>,
                              uint64_t, Retention, Preferences>;

// Reads the argument `arg.key` from `args` (an object; anything else has no
// arguments at all). Failure: the description, "missing value" for an absent
// key, otherwise the JSON reader's words without a position (the position
// would point into the arguments object, which the page never sees as text).
core::Result<ArgValue> read_argument(const core::json::Value& args, const CommandArg& arg);

}  // namespace morvek::app
