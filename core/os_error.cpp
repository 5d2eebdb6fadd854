#include "core/os_error.h"

#include <string.h>

#include <array>

namespace morvek::core {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may be
// a static string rather than the buffer), the XSI one returns a status and
// always fills the buffer. Overloading on the return type picks the right
// reading whichever the C library declares.
[[maybe_unused]] const char* description_from(char* gnu_result, const char* /*buffer*/) {
  return gnu_result;
}
[[maybe_unused]] const char* description_from(int xsi_status, const char* buffer) {
  return xsi_status == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int errnum) {
  std::array<char, 256> buffer{};
  const char* description =
      description_from(strerror_r(errnum, buffer.data(), buffer.size()), buffer.data());
  std::string text = description != nullptr && *description != '\0'
                         ? std::string(description)
                         : "Unknown error " + std::to_string(errnum);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

}  // namespace morvek::core
