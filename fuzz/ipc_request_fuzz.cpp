// Any frame either reads as a request or is refused with a description the
// server can always send back: valid UTF-8, encodable as an error answer,
// and positioned unless it is about the snapshot fields. A request that
// reads is written again as JSON and reads back as the same request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ipc/ipc_server_protocol.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace {

using namespace morvek;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::string request_json(const app::IpcRequest& request) {
  core::json::Writer writer;
  writer.begin_object();
  writer.key("cmd");
  switch (request.command) {
    case app::IpcCommand::Ping:
      writer.string("ping");
      break;
    case app::IpcCommand::Status:
      writer.string("status");
      break;
    case app::IpcCommand::Snapshot:
      writer.string("snapshot");
      writer.key("path");
      writer.string(request.path);
      writer.key("message");
      writer.string(request.message);
      break;
  }
  writer.end_object();
  if (!writer.status()) std::abort();
  return writer.take() + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto request = app::parse_ipc_request(frame);
  if (!request) {
    const std::string& description = request.error();
    if (description.empty() || !core::is_valid_utf8(description)) std::abort();
    if (description.find(" at line ") == std::string::npos &&
        !starts_with_any(description, {"missing field `", "duplicate field `",
                                       "invalid type: ", "invalid length "})) {
      std::abort();
    }
    auto answer = app::encode_ipc_response(
        app::IpcResponse::error(std::string(app::kIpcInvalidJsonPrefix) + description));
    if (!answer || answer->size() > app::kIpcFrameLimit || answer->back() != '\n') std::abort();
    return 0;
  }
  if (request->command != app::IpcCommand::Snapshot &&
      (!request->path.empty() || !request->message.empty())) {
    std::abort();
  }
  auto again = app::parse_ipc_request(request_json(*request));
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
