#pragma once

// The parts of a structured log event: its level and its fields. An event is
// a level, a target (the module path of the code that emits it) and an
// ordered list of fields, the first of which is the message.

#include <concepts>
#include <cstdint>
#include <string_view>

namespace morvek::core::log {

// Levels from most to least severe. The numbers order them so that an event
// passes a filter when its number is not above the filter's.
enum class Level : uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The most verbose level a filter lets through; off lets nothing through.
enum class LevelFilter : uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(filter);
}

constexpr LevelFilter filter_of(Level level) { return static_cast<LevelFilter>(level); }

// The five-character, right-aligned form a log line shows: "ERROR", " WARN",
// " INFO", "DEBUG", "TRACE".
constexpr std::string_view level_label(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return " WARN";
    case Level::info:
      return " INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "?????";
}

// How a field's value is written in a line.
enum class FieldKind : uint8_t {
  display,  // bare text
  text,     // a quoted string literal with backslash escapes
  debug,    // a debug form the caller has already rendered, written as given
  signed_number,
  unsigned_number,
  floating,
  boolean,
};

// One named value of an event. A field borrows its name and text: build it
// inside the logging call itself, so that the texts outlive the event. Numbers
// are kept unformatted, so an event the filter rejects costs no formatting.
struct Field {
  std::string_view name;
  FieldKind kind = FieldKind::display;
  std::string_view text;
  union {
    int64_t signed_value;
    uint64_t unsigned_value;
    double floating_value;
    bool bool_value;
  };

  constexpr Field() : signed_value(0) {}
};

// A text recorded for display: written without quotes. This is how the
// program's events record their fields unless a caller says otherwise.
constexpr Field field(std::string_view name, std::string_view display) {
  Field f;
  f.name = name;
  f.kind = FieldKind::display;
  f.text = display;
  return f;
}

// Numbers and booleans are written plainly. A template, so that a string
// literal never decays to bool through the pointer conversion.
template <class T>
requires(std::integral<T> || std::floating_point<T>) constexpr Field
    field(std::string_view name, T value) {
  Field f;
  f.name = name;
  if constexpr (std::same_as<T, bool>) {
    f.kind = FieldKind::boolean;
    f.bool_value = value;
  } else if constexpr (std::floating_point<T>) {
    f.kind = FieldKind::floating;
    f.floating_value = static_cast<double>(value);
  } else if constexpr (std::signed_integral<T>) {
    f.kind = FieldKind::signed_number;
    f.signed_value = static_cast<int64_t>(value);
  } else {
    f.kind = FieldKind::unsigned_number;
    f.unsigned_value = static_cast<uint64_t>(value);
  }
  return f;
}

// A text recorded as text: written as a quoted string literal.
constexpr Field text_field(std::string_view name, std::string_view text) {
  Field f;
  f.name = name;
  f.kind = FieldKind::text;
  f.text = text;
  return f;
}

// A value recorded in its debug form, which the caller renders.
constexpr Field debug_field(std::string_view name, std::string_view debug_form) {
  Field f;
  f.name = name;
  f.kind = FieldKind::debug;
  f.text = debug_form;
  return f;
}

}  // namespace morvek::core::log
