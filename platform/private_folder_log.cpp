/*
 * Turns the outcome of making a folder private into at most one log event. A failure becomes a
 * warning with the path and error, a changed mode becomes an info event with the former mode, and
 * an empty optional (already private) logs nothing. Events go to the given logger, or the
 * process-wide one when it is null.
 */
#include "platform/private_folder_log.h"

#include <initializer_list>
#include <string>

#include <fmt/format.h>

namespace morvek::platform {

namespace log = core::log;

void log_folder_made_private(const std::filesystem::path& folder,
                             const core::Result<std::optional<unsigned>>& changed,
                             const log::Logger* logger) {
  const auto emit = [logger](log::Level level, std::string_view message,
                             std::initializer_list<log::Field> fields) {
    if (logger != nullptr) {
      logger->emit(level, kPrivateFolderLogTarget, message, fields);
    } else {
      log::emit(level, kPrivateFolderLogTarget, message, fields);
    }
  };
  const std::string path = folder.string();
  if (!changed) {
    emit(log::Level::warn, "Cannot make a storage folder private",
         {log::field("path", path), log::field("error", changed.error())});
  } else if (changed->has_value()) {
    // Zero-padded octal: a value of 493 prints as "0755", and one of 8 as "0010".
    const std::string mode = fmt::format("{:04o}", **changed);
    emit(log::Level::info, "Storage folder made private",
         {log::field("path", path), log::field("mode", mode)});
  }
}

}  // namespace morvek::platform
