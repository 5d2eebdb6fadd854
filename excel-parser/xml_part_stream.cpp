#include "excel-parser/xml_part_stream.h"

#include <optional>
#include <span>
#include <utility>

namespace morvek::excel {
namespace {

core::Error part_error(std::string_view prefix, std::string_view part, std::string_view error) {
  std::string message(prefix);
  message += part;
  message += ": ";
  message += error;
  return core::make_error(std::move(message));
}

// Remembers the first failure of the stream under the XML reader, so that a
// part that fails to inflate or verify is reported as unreadable rather than
// as malformed, whatever the XML reader makes of the cut-off input.
class RecordingSource final : public ByteSource {
 public:
  explicit RecordingSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

  core::Result<size_t> read(std::span<char> out) override {
    auto got = inner_->read(out);
    if (!got && !error_) error_ = got.error();
    return got;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::optional<std::string> error_;
};

}  // namespace

struct XmlPartStream::State {
  State(std::unique_ptr<ByteSource> inner, std::string_view name)
      : part(name), source(std::move(inner)), reader(source) {}

  std::string part;
  RecordingSource source;
  XmlReader reader;  // reads `source`, so it is declared after it
};

XmlPartStream::XmlPartStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
XmlPartStream::~XmlPartStream() = default;
XmlPartStream::XmlPartStream(XmlPartStream&&) noexcept = default;
XmlPartStream& XmlPartStream::operator=(XmlPartStream&&) noexcept = default;

core::Result<XmlPartStream> XmlPartStream::open(const ZipArchive& package, std::string_view part) {
  // The two parts read this way, worksheets and shared strings, are each
  // read once when the parse succeeds.
  auto source = package.open_entry_for_last_reading(part);
  if (!source) return part_error("Cannot read ", part, source.error());
  return over(std::move(*source), part);
}

XmlPartStream XmlPartStream::over(std::unique_ptr<ByteSource> source, std::string_view part) {
  return XmlPartStream(std::make_unique<State>(std::move(source), part));
}

core::Result<XmlEventKind> XmlPartStream::next() {
  auto event = state_->reader.next();
  if (!event) return failure(event.error());
  if (*event == XmlEventKind::EndOfInput) MORVEK_TRY(check_end());
  return event;
}

core::Error XmlPartStream::failure(const std::string& reader_error) const {
  const State& s = *state_;
  if (s.source.error()) return part_error("Cannot read ", s.part, *s.source.error());
  return part_error("Invalid ", s.part, reader_error);
}

core::Status XmlPartStream::check_end() const {
  if (state_->reader.open_depth() == 0) return core::ok_status();
  return core::make_error("Truncated XML in " + state_->part);
}

XmlReader& XmlPartStream::reader() { return state_->reader; }

const std::string& XmlPartStream::part() const { return state_->part; }

core::Error invalid_part_error(std::string_view part, std::string_view detail) {
  return part_error("Invalid ", part, detail);
}

}  // namespace morvek::excel
