/*
 * Maintains the list of capture errors. A push adds a non-blank text that is not yet listed, under
 * the next revision. A dismissal drops entries up to a given revision. Both return a view holding
 * the revision, the texts, and whether older entries were dropped for space. That view is written
 * as a JSON object with the fields revision, errors and omitted.
 */
#include "app/storage/capture_error_log.h"

#include <algorithm>
#include <utility>

#include "core/utf8.h"

namespace morvek::app {

CaptureErrors capture_errors_view(const CaptureErrorLog& log) {
  CaptureErrors view;
  view.revision = log.revision;
  view.errors.reserve(log.entries.size());
  for (const CaptureErrorEntry& entry : log.entries) view.errors.push_back(entry.text);
  view.omitted = log.omitted.has_value();
  return view;
}

CaptureErrors push_capture_error(CaptureErrorLog& log, std::string_view text) {
  // Invalid UTF-8 is replaced lossily before the duplicate check, so two texts that repair to the
  // same string count as one.
  std::string kept = core::is_valid_utf8(text) ? std::string(text) : core::decode_utf8_lossy(text);
  const bool blank = core::trim_white_space(kept).empty();
  const bool listed =
      std::any_of(log.entries.begin(), log.entries.end(),
                  [&](const CaptureErrorEntry& entry) { return entry.text == kept; });
  // A blank or already listed text changes nothing, not even the revision, and the current view
  // comes back.
  if (!blank && !listed) {
    ++log.revision;
    log.entries.push_back(CaptureErrorEntry{log.revision, std::move(kept)});
    // Past kMaxCaptureErrors the oldest entry is dropped and omitted keeps its revision, so a
    // later dismissal through that revision clears the flag.
    if (log.entries.size() > kMaxCaptureErrors) {
      log.omitted = log.entries.front().revision;
      log.entries.erase(log.entries.begin());
    }
  }
  return capture_errors_view(log);
}

core::Result<CaptureErrors> dismiss_through_revision(CaptureErrorLog& log, std::uint64_t through) {
  // Only revisions already issued can be dismissed through; a higher one is refused with a fixed
  // text.
  if (through > log.revision) return core::make_error(std::string(kUnknownRevisionText));
  std::erase_if(log.entries,
                [through](const CaptureErrorEntry& entry) { return entry.revision <= through; });
  if (log.omitted.has_value() && through >= *log.omitted) log.omitted.reset();
  // The revision rises on every dismissal, even one that removed nothing, so each accepted
  // dismissal yields a view with a new revision.
  ++log.revision;
  return capture_errors_view(log);
}

void write_capture_errors(core::json::Writer& writer, const CaptureErrors& view) {
  writer.begin_object();
  writer.key("revision");
  writer.unsigned_integer(view.revision);
  writer.key("errors");
  writer.begin_array();
  for (const std::string& text : view.errors) writer.string(text);
  writer.end_array();
  writer.key("omitted");
  writer.boolean(view.omitted);
  writer.end_object();
}

std::string capture_errors_to_json(const CaptureErrors& view) {
  core::json::Writer writer;
  write_capture_errors(writer, view);
  // Every text in a log is well-formed (push_capture_error sees to it), so
  // the writer has nothing to refuse; a view built by hand with bad bytes
  // is written with them replaced rather than not at all.
  if (!writer.status()) {
    CaptureErrors repaired = view;
    for (std::string& text : repaired.errors) text = core::decode_utf8_lossy(text);
    core::json::Writer again;
    write_capture_errors(again, repaired);
    return again.take();
  }
  return writer.take();
}

}  // namespace morvek::app
