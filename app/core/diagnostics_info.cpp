#include "app/core/diagnostics_info.h"

#include "core/json_writer.h"

namespace morvek::app {
namespace {

void optional_text(core::json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string serialize_diagnostics_info(const DiagnosticsInfo& info) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_object();
  w.key("log_directory");
  optional_text(w, info.log_directory);
  w.key("error");
  optional_text(w, info.error);
  w.end_object();
  // Both texts are made valid UTF-8 when they are built, so the writer
  // cannot refuse them.
  return w.take();
}

}  // namespace morvek::app
