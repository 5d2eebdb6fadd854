/*
 * Implements the one-shot Responder and the refusal texts shells send. A responder holds a sink
 * until it answers; answer() takes the sink out before calling it, so the first answer is
 * delivered and any later one, even one made from inside the sink, finds no sink and is dropped. A
 * responder that is replaced by move-assignment or destroyed while still holding a sink rejects
 * with kUnansweredText. json_string turns any bytes into a JSON string literal.
 */
#include "app/core/invocation.h"

#include "core/json_writer.h"
#include "core/utf8.h"

namespace morvek::app {

Responder& Responder::operator=(Responder&& other) noexcept {
  // Self-assignment is skipped; otherwise the responder would reject its own pending page.
  if (this != &other) {
    if (sink_) {
      try {
        reject(kUnansweredText);
      } catch (...) {
        // Out of memory: the page misses this answer.
      }
    }
    sink_ = std::move(other.sink_);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly to make
    // other.answered() true.
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (!sink_) return;
  try {
    reject(kUnansweredText);
  } catch (...) {
    // Out of memory: the page misses this answer.
  }
}

void Responder::answer(CommandAnswer answer) {
  if (!sink_) return;
  // Cleared before the sink runs, so answered() is already true inside it.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

void Responder::resolve(std::string value_json) {
  answer(CommandAnswer{true, std::move(value_json)});
}

void Responder::reject(std::string_view error_text) {
  answer(CommandAnswer{false, json_string(error_text)});
}

std::string json_string(std::string_view text) {
  std::string out;
  // Invalid bytes go through the lossy decode, which replaces them.
  if (core::is_valid_utf8(text)) {
    core::json::append_string_literal(out, text);
  } else {
    core::json::append_string_literal(out, core::decode_utf8_lossy(text));
  }
  return out;
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view description) {
  return "Invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(description);
}

std::string missing_state_text(std::string_view command, std::string_view param) {
  return "State `" + std::string(param) + "` is not available for command `" +
         std::string(command) + "`";
}

}  // namespace morvek::app
