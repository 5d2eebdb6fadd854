#include "app/ipc/ipc_server_protocol.h"

#include <optional>
#include <utility>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace morvek::app {
namespace {

using core::json::Reader;
using core::json::ValueKind;

// In the order the "unknown variant" message lists them.
constexpr std::string_view kCommandNames[] = {"ping", "snapshot", "status"};
constexpr IpcCommand kCommands[] = {IpcCommand::Ping, IpcCommand::Snapshot, IpcCommand::Status};

constexpr std::string_view kSnapshotShape = "struct variant IpcRequest::Snapshot with 3 elements";

// The keys a snapshot request reads; every other key is skipped.
enum class SnapshotField : uint8_t { Path, Message, Cells };

// Where a value lies in the frame. Values are checked in place while the
// frame is scanned and only read for their content once the command is
// known, so nothing is copied for keys that turn out to be ignored.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

struct HeldField {
  SnapshotField field;
  Span span;
};

core::Error plain(std::string text) { return core::Error{std::move(text)}; }

// The value of "cmd": a command name, matched the moment it is read.
core::Result<IpcCommand> read_command(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::String) {
    auto found = reader.describe_value();
    if (!found) return found.take_error();
    return reader.error_after("invalid type: " + *found + ", expected variant identifier");
  }
  auto name = reader.string();
  if (!name) return name.take_error();
  for (size_t i = 0; i < std::size(kCommandNames); ++i) {
    if (*name == kCommandNames[i]) return kCommands[i];
  }
  return reader.error_after("unknown variant `" + std::string(*name) + "`, expected " +
                            core::json::expected_names(kCommandNames));
}

// Skips one value, checking it as strictly as any other, and tells where it was.
core::Result<Span> skip_value(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  const size_t begin = reader.offset();
  MORVEK_TRY(reader.skip());
  return Span{begin, reader.offset()};
}

std::optional<SnapshotField> snapshot_field(std::string_view key) {
  if (key == "path") return SnapshotField::Path;
  if (key == "message") return SnapshotField::Message;
  if (key == "cells") return SnapshotField::Cells;
  return std::nullopt;
}

std::string_view field_name(SnapshotField field) {
  switch (field) {
    case SnapshotField::Path:
      return "path";
    case SnapshotField::Message:
      return "message";
    case SnapshotField::Cells:
      return "cells";
  }
  return "";
}

// A held value that must be a string.
core::Result<std::string> held_string(std::string_view frame, Span span) {
  Reader reader(frame.substr(span.begin, span.end - span.begin));
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::String) {
    auto found = reader.describe_value();
    if (!found) return found.take_error();
    return plain("invalid type: " + *found + ", expected a string");
  }
  auto text = reader.string();
  if (!text) return text.take_error();
  return std::string(*text);
}

// A held "cells" value: any object will do, since its keys are strings and
// its values any JSON by construction; its content is not used.
core::Status held_map(std::string_view frame, Span span) {
  Reader reader(frame.substr(span.begin, span.end - span.begin));
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind == ValueKind::Object) return {};
  auto found = reader.describe_value();
  if (!found) return found.take_error();
  return plain("invalid type: " + *found + ", expected a map");
}

// The snapshot request from the members of an object, in the order given.
core::Result<IpcRequest> snapshot_from_members(std::string_view frame,
                                               const std::vector<HeldField>& held) {
  std::optional<std::string> path;
  std::optional<std::string> message;
  bool cells = false;
  for (const HeldField& member : held) {
    const auto duplicate = [&] {
      return plain("duplicate field `" + std::string(field_name(member.field)) + "`");
    };
    switch (member.field) {
      case SnapshotField::Path:
      case SnapshotField::Message: {
        std::optional<std::string>& slot = member.field == SnapshotField::Path ? path : message;
        if (slot) return duplicate();
        auto text = held_string(frame, member.span);
        if (!text) return text.take_error();
        slot = std::move(*text);
        break;
      }
      case SnapshotField::Cells:
        if (cells) return duplicate();
        MORVEK_TRY(held_map(frame, member.span));
        cells = true;
        break;
    }
  }
  if (!path) return plain("missing field `path`");
  if (!message) return plain("missing field `message`");
  return IpcRequest{IpcCommand::Snapshot, std::move(*path), std::move(*message)};
}

// The snapshot request from the elements after the command name: path,
// message and, optionally, cells.
core::Result<IpcRequest> snapshot_from_elements(std::string_view frame,
                                                const std::vector<Span>& elements) {
  const auto too_short = [](size_t count) {
    return plain("invalid length " + std::to_string(count) + ", expected " +
                 std::string(kSnapshotShape));
  };
  if (elements.empty()) return too_short(0);
  auto path = held_string(frame, elements[0]);
  if (!path) return path.take_error();
  if (elements.size() < 2) return too_short(1);
  auto message = held_string(frame, elements[1]);
  if (!message) return message.take_error();
  if (elements.size() >= 3) MORVEK_TRY(held_map(frame, elements[2]));
  if (elements.size() > 3) {
    return plain("invalid length " + std::to_string(elements.size()) +
                 ", expected 3 elements in sequence");
  }
  return IpcRequest{IpcCommand::Snapshot, std::move(*path), std::move(*message)};
}

struct Scanned {
  IpcCommand command = IpcCommand::Ping;
  bool is_object = true;
  std::vector<HeldField> members;  // object form: the snapshot keys met
  std::vector<Span> elements;      // array form: every element after the name
};

core::Result<Scanned> scan_object(Reader& reader) {
  MORVEK_TRY(reader.begin_object());
  Scanned scanned;
  bool have_command = false;
  std::string_view key;
  for (;;) {
    auto more = reader.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    if (key == "cmd") {
      if (have_command) return reader.error_after("duplicate field `cmd`");
      auto command = read_command(reader);
      if (!command) return command.take_error();
      scanned.command = *command;
      have_command = true;
      continue;
    }
    // The key view dies with the next call on the reader.
    const std::optional<SnapshotField> field = snapshot_field(key);
    auto span = skip_value(reader);
    if (!span) return span.take_error();
    if (field) scanned.members.push_back(HeldField{*field, *span});
  }
  if (!have_command) return reader.error_after("missing field `cmd`");
  return scanned;
}

core::Result<Scanned> scan_array(Reader& reader) {
  MORVEK_TRY(reader.begin_array());
  Scanned scanned;
  scanned.is_object = false;
  auto first = reader.next_element();
  if (!first) return first.take_error();
  if (!*first) return reader.error_after("missing field `cmd`");
  auto command = read_command(reader);
  if (!command) return command.take_error();
  scanned.command = *command;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return more.take_error();
    if (!*more) break;
    auto span = skip_value(reader);
    if (!span) return span.take_error();
    scanned.elements.push_back(*span);
  }
  return scanned;
}

// Writes compact JSON into a ResponseBuffer in small pieces, so that an
// oversized answer is refused before it is ever held whole.
class BoundedJsonWriter {
 public:
  explicit BoundedJsonWriter(ResponseBuffer& buffer) : buffer_(buffer) {}

  core::Status raw(std::string_view bytes) { return buffer_.write(bytes); }

  core::Status string(std::string_view text) {
    if (!core::is_valid_utf8(text)) return plain("JSON text must be valid UTF-8");
    MORVEK_TRY(buffer_.write("\""));
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < text.size(); at += kPiece) {
      scratch_.clear();
      core::json::append_escaped(scratch_, text.substr(at, kPiece));
      MORVEK_TRY(buffer_.write(scratch_));
    }
    return buffer_.write("\"");
  }

  core::Status key(std::string_view name) {
    MORVEK_TRY(string(name));
    return raw(":");
  }

 private:
  ResponseBuffer& buffer_;
  std::string scratch_;
};

core::Status write_response(BoundedJsonWriter& out, const IpcResponse& response) {
  struct Visitor {
    BoundedJsonWriter& out;
    core::Status operator()(const IpcResponse::Pong&) const {
      return out.raw(R"({"status":"ok"})");
    }
    core::Status operator()(const IpcResponse::SnapshotCreated& created) const {
      MORVEK_TRY(out.raw(R"({"status":"ok",)"));
      MORVEK_TRY(out.key("workbook_id"));
      MORVEK_TRY(out.string(created.workbook_id));
      MORVEK_TRY(out.raw(","));
      MORVEK_TRY(out.key("snapshot_id"));
      MORVEK_TRY(out.string(created.snapshot_id));
      MORVEK_TRY(out.raw(","));
      MORVEK_TRY(out.key("content_hash"));
      MORVEK_TRY(out.string(created.content_hash));
      return out.raw("}");
    }
    core::Status operator()(const IpcResponse::StatusReport& report) const {
      MORVEK_TRY(out.raw(R"({"status":"ok",)"));
      MORVEK_TRY(out.key("workbooks"));
      MORVEK_TRY(out.raw("["));
      for (size_t i = 0; i < report.workbooks.size(); ++i) {
        if (i > 0) MORVEK_TRY(out.raw(","));
        MORVEK_TRY(out.string(report.workbooks[i]));
      }
      MORVEK_TRY(out.raw("],"));
      MORVEK_TRY(out.key("total_snapshots"));
      MORVEK_TRY(out.raw(std::to_string(report.total_snapshots)));
      return out.raw("}");
    }
    core::Status operator()(const IpcResponse::Error& error) const {
      MORVEK_TRY(out.raw("{"));
      MORVEK_TRY(out.key("error"));
      MORVEK_TRY(out.string(error.text));
      return out.raw("}");
    }
  };
  return std::visit(Visitor{out}, response.value);
}

}  // namespace

core::Result<IpcRequest> parse_ipc_request(std::string_view frame) {
  Reader reader(frame, kIpcRequestMaxDepth);
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  core::Result<Scanned> scanned = core::Error{};
  if (*kind == ValueKind::Object) {
    scanned = scan_object(reader);
  } else if (*kind == ValueKind::Array) {
    scanned = scan_array(reader);
  } else {
    auto found = reader.describe_value();
    if (!found) return found.take_error();
    return reader.error_after("invalid type: " + *found +
                              ", expected internally tagged enum IpcRequest");
  }
  if (!scanned) return scanned.take_error();

  // The request is built before the rest of the frame is looked at, so a
  // request that lacks a field says so even when junk follows it.
  IpcRequest request{scanned->command, {}, {}};
  if (scanned->command == IpcCommand::Snapshot) {
    auto snapshot = scanned->is_object ? snapshot_from_members(frame, scanned->members)
                                       : snapshot_from_elements(frame, scanned->elements);
    if (!snapshot) return snapshot.take_error();
    request = std::move(*snapshot);
  }
  MORVEK_TRY(reader.finish());
  return request;
}

core::Status ResponseBuffer::write(std::string_view bytes) {
  if (bytes.size() > limit_ - bytes_.size()) {
    overflowed_ = true;
    return plain("IPC response too large");
  }
  bytes_.append(bytes);
  return {};
}

core::Result<std::string> encode_ipc_response(const IpcResponse& response) {
  ResponseBuffer buffer;
  BoundedJsonWriter writer(buffer);
  core::Status written = write_response(writer, response);
  if (written) {
    std::string line = buffer.take();
    line.push_back('\n');
    return line;
  }
  if (!buffer.overflowed()) {
    return plain("Failed to serialize response: " + written.error());
  }
  buffer.clear();
  core::Status replaced = write_response(writer, IpcResponse::error(kIpcResponseTooLarge));
  if (!replaced) return plain("Failed to serialize response error: " + replaced.error());
  std::string line = buffer.take();
  line.push_back('\n');
  return line;
}

}  // namespace morvek::app
