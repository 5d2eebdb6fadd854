#pragma once

// The messages that cross between the page and the native side. Both ways
// they are JSON text inside a string, never structured values: the web
// view's message channel does not keep the key order of objects, and key
// order is part of every answer's contract.
//
// Page to native: {"cmd": <name>, "args": <JSON text of the argument object>}
// Native to page: {"ok":true,"value":<JSON>} or {"ok":false,"error":<text>}

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::shell {

struct PageCall {
  std::string command;
  std::string args_json;  // a JSON object; "{}" when the page sent none
};

// Reads one message of the page. The arguments must be a JSON object (or
// empty text, taken as no arguments).
core::Result<PageCall> parse_page_call(std::string_view message);

// The reply for a command that succeeded with `value_json`, a complete JSON
// text as the command layer wrote it (empty means null).
std::string encode_success(std::string_view value_json);
// The reply for a failure, whose text reaches the page unchanged. Bytes that
// are not UTF-8 are replaced, so the reply is always readable.
std::string encode_failure(std::string_view text);

// The shell's own refusals.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
inline constexpr std::string_view kUnreadableCallText =
    "The page sent a command message that could not be read.";
inline constexpr std::string_view kForeignPageText =
    "Commands are only accepted from the application's own pages.";

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool is_valid_event_name(std::string_view name);

struct ListenRequest {
  std::string event;
  uint64_t handler = 0;
};
struct UnlistenRequest {
  std::string event;
  uint64_t event_id = 0;
};
// {"event": name, "target": ..., "handler": id}; the target is not read,
// every listener hears events sent to any target.
core::Result<ListenRequest> parse_listen(std::string_view args_json);
// {"event": name, "eventId": id}
core::Result<UnlistenRequest> parse_unlisten(std::string_view args_json);

// Which events the page listens to. Events with no listener are not sent,
// and a new document starts with none, since the old one's handlers are gone.
class EventListeners {
 public:
  void add(const std::string& event, uint64_t id) { listeners_[event].insert(id); }
  void remove(const std::string& event, uint64_t id);
  bool has_listener(const std::string& event) const { return listeners_.contains(event); }
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::set<uint64_t>> listeners_;
};

}  // namespace morvek::shell
