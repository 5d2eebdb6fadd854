// Any byte string either parses or is refused with a positioned error; what
// parses writes back as text that parses to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = morvek::core::json::parse(text);
  if (!value) {
    if (value.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  for (auto layout : {morvek::core::json::Layout::Compact, morvek::core::json::Layout::Indented}) {
    auto written = morvek::core::json::to_json(*value, layout);
    if (!written) std::abort();
    auto again = morvek::core::json::parse(*written);
    if (!again || !(*again == *value)) std::abort();
  }
  morvek::core::json::Reader skipper(text);
  if (!skipper.skip()) std::abort();
  return 0;
}
