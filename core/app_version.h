#pragma once

// The application's version and the refusal of stored data written by a newer
// one. Every stored format that carries a version (graphs.json, settings.json,
// metadata.db) refuses a newer one with the same words, so the user learns the
// same thing whichever file stopped the open.

#include <string>
#include <string_view>

namespace morvek::core {

inline constexpr std::string_view kAppVersion = "1.0.3";

// "This storage was saved by a newer version of MORVEK. This is version 1.0.3,
// which cannot read it. Install the newest version to open your history. Your
// history, settings and snapshot data were not changed."
std::string newer_storage_message();

// The same naming the version that wrote the data: "... a newer version of
// MORVEK (W). This is version 1.0.3, which cannot read it. Install version W
// or later to open your history. ..."
std::string newer_storage_message(std::string_view written_by);

}  // namespace morvek::core
