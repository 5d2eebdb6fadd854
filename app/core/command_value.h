#pragma once

// What a command body hands back on success: its value, turned into JSON
// only after the binding's event has been sent, so that a page listening for
// the event may reload before the call itself resolves.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/result.h"

namespace morvek::app {

class CommandValue {
 public:
  // null: the answer of a body that returns nothing.
  CommandValue();

  // A text, answered as a JSON string.
  static CommandValue text(std::string text);
  // A value already in its JSON form. Answering hands the text over rather
  // than copying it: a comparison report can run to hundreds of megabytes.
  static CommandValue json(std::string json_text);
  // A record with the serialiser of its JSON form, run when answering; a
  // serialiser's failure becomes the answer's error text.
  template <class T, class Serialize>
  static CommandValue of(T value, Serialize serialize) {
    return CommandValue([value = std::move(value), serialize = std::move(serialize)]() {
      return core::Result<std::string>(serialize(value));
    });
  }

  // The answer's text. Answering uses the value up (a text already in its
  // JSON form is handed over, not copied), so only a value given away can be
  // answered: std::move(value).to_json().
  core::Result<std::string> to_json() && { return std::exchange(serialize_, nullptr)(); }

 private:
  explicit CommandValue(std::function<core::Result<std::string>()> serialize)
      : serialize_(std::move(serialize)) {}

  std::function<core::Result<std::string>()> serialize_;
};

// A body's result as a command value: its failure passed on, its record
// answered through `serialize`.
template <class T, class Serialize>
core::Result<CommandValue> as_command_value(core::Result<T> result, Serialize serialize) {
  if (!result) return result.take_error();
  return CommandValue::of(std::move(*result), std::move(serialize));
}

// A body's outcome as the command layer needs it: the value, and whether the
// binding's event is due (only set_retention has one: "snapshots-updated"
// once snapshots were removed).
struct CommandOutcome {
  CommandValue value;
  bool emit_event = false;
};

// set_retention's body answers how many snapshots it removed, which decides
// the event, besides its result record.
struct RetentionApplied {
  uint64_t removed_snapshots = 0;
  CommandValue result;
};

}  // namespace morvek::app
