#pragma once

// What a client sees on the IPC socket: newline-ended frames each holding
// one JSON request, and one compact JSON answer line per processed request.
// This file holds the request and answer records and the two conversions at
// the edge: parse_ipc_request (one received frame to a request) and
// encode_ipc_response (an answer to the bytes of one line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace morvek::app {

// At most this many bytes per frame, its line feed included, either way.
inline constexpr size_t kIpcFrameLimit = 1048576;
// The JSON of an answer, without its line feed.
inline constexpr size_t kIpcResponseJsonLimit = kIpcFrameLimit - 1;
// Nesting of arrays and objects a request may use, the outer value counting
// as the first level.
inline constexpr size_t kIpcRequestMaxDepth = 127;

// Texts a client can receive or that end a connection.
inline constexpr std::string_view kIpcFrameTooLarge =
    "IPC request exceeds the 1048576-byte frame limit";
inline constexpr std::string_view kIpcResponseTooLarge =
    "IPC response exceeds the 1048576-byte frame limit";
inline constexpr std::string_view kIpcMissingNewline =
    "IPC request ended before its terminating newline";
inline constexpr std::string_view kIpcRateLimited = "IPC request rate limit exceeded; retry later";
inline constexpr std::string_view kIpcInvalidJsonPrefix = "Invalid JSON: ";
inline constexpr std::string_view kIpcNoSnapshot = "No snapshot created";

enum class IpcCommand : uint8_t { Ping, Status, Snapshot };

// One parsed request. `path` and `message` belong to Snapshot only; the
// request's optional "cells" object is checked for its type and then has no
// further effect, so it is not kept.
struct IpcRequest {
  IpcCommand command = IpcCommand::Ping;
  std::string path;
  std::string message;

  friend bool operator==(const IpcRequest&, const IpcRequest&) = default;
};

// One answer. A client tells the shapes apart by their keys.
struct IpcResponse {
  // {"status":"ok"}
  struct Pong {
    friend bool operator==(const Pong&, const Pong&) = default;
  };
  // {"status":"ok","workbook_id":K,"snapshot_id":I,"content_hash":H}
  struct SnapshotCreated {
    std::string workbook_id;
    std::string snapshot_id;
    std::string content_hash;
    friend bool operator==(const SnapshotCreated&, const SnapshotCreated&) = default;
  };
  // {"status":"ok","workbooks":[K1,...],"total_snapshots":N}
  struct StatusReport {
    std::vector<std::string> workbooks;
    uint64_t total_snapshots = 0;
    friend bool operator==(const StatusReport&, const StatusReport&) = default;
  };
  // {"error":T}
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };

  std::variant<Pong, SnapshotCreated, StatusReport, Error> value;

  static IpcResponse error(std::string_view text) { return {Error{std::string(text)}}; }
  friend bool operator==(const IpcResponse&, const IpcResponse&) = default;
};

// Reads one frame (passed whole, its line feed included) as a request, or
// gives the JSON reader's description of the fault, to be sent after
// "Invalid JSON: ". Faults found while scanning the text end with
// " at line L column C"; faults of the snapshot fields, found once the whole
// value has been read, carry no position.
core::Result<IpcRequest> parse_ipc_request(std::string_view frame);

// The bytes an answer is written into. A write that would make it longer
// than the answer limit is refused whole: nothing is appended and the buffer
// remembers that it overflowed. Bounding the buffer, rather than checking a
// finished answer, keeps a connection's memory bounded however large the
// answer would have been.
class ResponseBuffer {
 public:
  explicit ResponseBuffer(size_t limit = kIpcResponseJsonLimit) : limit_(limit) {}

  // Fails with "IPC response too large" when the bytes do not fit.
  core::Status write(std::string_view bytes);
  bool overflowed() const { return overflowed_; }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }
  void clear() {
    bytes_.clear();
    overflowed_ = false;
  }

 private:
  size_t limit_;
  std::string bytes_;
  bool overflowed_ = false;
};

// The bytes of one answer line: the compact JSON and a line feed. An answer
// too large for a line is replaced by the Error answer "IPC response exceeds
// the 1048576-byte frame limit". Failures (the connection then ends without
// an answer): "Failed to serialize response: " or "Failed to serialize
// response error: " followed by the writer's fault, such as text that is not
// UTF-8.
core::Result<std::string> encode_ipc_response(const IpcResponse& response);

}  // namespace morvek::app
