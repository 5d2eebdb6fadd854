/*
 * Builds the message that refuses storage written by a newer version, in two forms: one that names
 * the writing version and one that does not. Both end with the same sentence saying that nothing
 * was changed.
 */
#include "core/app_version.h"

namespace morvek::core {
namespace {

constexpr std::string_view kUnchanged =
    " Your history, settings and snapshot data were not changed.";

}  // namespace

std::string newer_storage_message() {
  std::string out = "This storage was saved by a newer version of MORVEK. This is version ";
  out += kAppVersion;
  out += ", which cannot read it. Install the newest version to open your history.";
  out += kUnchanged;
  return out;
}

std::string newer_storage_message(std::string_view written_by) {
  std::string out = "This storage was saved by a newer version of MORVEK (";
  out += written_by;
  out += "). This is version ";
  out += kAppVersion;
  out += ", which cannot read it. Install version ";
  out += written_by;
  out += " or later to open your history.";
  out += kUnchanged;
  return out;
}

}  // namespace morvek::core
