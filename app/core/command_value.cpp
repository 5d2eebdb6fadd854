/*
 * Builds CommandValue answers as deferred serialisers: the default answers JSON null, text passes
 * its string through json_string, and json moves its prebuilt text out once answered.
 */
#include "app/core/command_value.h"

#include "app/core/invocation.h"

namespace morvek::app {

CommandValue::CommandValue() : serialize_([] { return core::Result<std::string>("null"); }) {}

CommandValue CommandValue::text(std::string text) {
  return CommandValue(
      [text = std::move(text)] { return core::Result<std::string>(json_string(text)); });
}

CommandValue CommandValue::json(std::string json_text) {
  return CommandValue([json_text = std::move(json_text)]() mutable {
    return core::Result<std::string>(std::move(json_text));
  });
}

}  // namespace morvek::app
