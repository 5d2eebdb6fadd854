#pragma once

// How much history each workbook keeps: everything, the snapshots of the
// last N days, or the N newest Active snapshots. The JSON form is the same in
// settings.json, in command arguments and in command results:
//   {"keep":"all"}  {"keep":"days","days":30}  {"keep":"versions","versions":20}

#include <cstdint>
#include <string>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace morvek::app {

inline constexpr uint32_t kMaxRetentionDays = 36'500;
inline constexpr uint32_t kMaxRetentionVersions = 1'000'000;

struct Retention {
  enum class Keep : uint8_t { All, Days, Versions };
  Keep keep = Keep::All;
  // The number of days or versions; 0 for All.
  uint32_t count = 0;

  static Retention all() { return Retention{}; }
  static Retention days(uint32_t days) { return Retention{Keep::Days, days}; }
  static Retention versions(uint32_t versions) { return Retention{Keep::Versions, versions}; }

  friend bool operator==(const Retention&, const Retention&) = default;
};

// Reads the JSON form: an object in which "keep" may come anywhere and
// other keys are ignored, or an array of the tag and then the number. Tags
// are lower case; the number must fit 32 bits unsigned. Ranges are not
// checked here (see validate_retention). Faults are the reader's: unknown
// variant (listing `all`, `days`, `versions`), missing field, invalid value,
// invalid type, with their position.
core::Result<Retention> read_retention(core::json::Reader& reader);

// Writes the JSON form, "keep" first.
void write_retention(core::json::Writer& writer, const Retention& retention);

// "All", "Days { days: N }" or "Versions { versions: N }", for log fields.
std::string retention_log_text(const Retention& retention);

// All is always valid. Faults: "Choose between 1 and 36500 days. Nothing was
// changed.", "Choose between 1 and 1000000 snapshots. Nothing was changed."
core::Status validate_retention(const Retention& retention);

}  // namespace morvek::app
