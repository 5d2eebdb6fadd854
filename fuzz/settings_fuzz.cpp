// Any text either reads as settings or is refused with a positioned error;
// settings that read are written back and read again to equal settings (but
// for auto_snapshot, which is never written).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/storage/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace app = morvek::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stamp = app::parse_settings_stamp(text);
  if (!stamp && stamp.error().find(" at line ") == std::string::npos) std::abort();
  auto settings = app::parse_settings(text);
  if (!settings) {
    if (settings.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  settings->auto_snapshot.reset();
  auto written = app::serialize_settings_file(*settings);
  if (!written) std::abort();
  auto again = app::parse_settings(*written);
  if (!again || !(*again == *settings)) std::abort();
  auto again_stamp = app::parse_settings_stamp(*written);
  if (!again_stamp || again_stamp->format_version != app::kSettingsFormat) std::abort();
  return 0;
}
