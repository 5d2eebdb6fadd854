/*
 * Reads the page's command messages and its listen and unlisten arguments from JSON, and writes
 * the JSON replies sent back to it. Local helpers parse an object and pull out typed members; each
 * returns an error Result when a field is missing or has the wrong type. The public parsers chain
 * these helpers and either swap the error for a fixed text or prefix it. EventListeners keeps, for
 * each event name, the set of listener ids, and drops the name once its set is empty.
 */
#include "shell/bridge_protocol.h"

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace morvek::shell {
namespace {

namespace json = core::json;

// Fails both when the text is not JSON and when it parses to something other than an object, such
// as an array or a number.
core::Result<json::Value> parse_object(std::string_view text) {
  core::Result<json::Value> value = json::parse(text);
  if (!value) return value.take_error();
  if (value->as_object() == nullptr) return core::make_error("expected a JSON object");
  return value;
}

core::Result<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || member->as_string() == nullptr) {
    return core::make_error("missing text field " + std::string(key));
  }
  return *member->as_string();
}

// Accepts only numbers the JSON layer classed as Unsigned, so a negative or fractional id is
// reported as missing.
core::Result<uint64_t> id_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  const json::NumberValue* number = member == nullptr ? nullptr : member->as_number();
  if (number == nullptr || number->kind != json::Number::Kind::Unsigned) {
    return core::make_error("missing id field " + std::string(key));
  }
  return number->u;
}

// The name is checked after it is read, so "" or "a b" fails with the naming-rule text rather than
// the missing-field text.
core::Result<std::string> event_member(const json::Value& object) {
  core::Result<std::string> event = string_member(object, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) {
    return core::make_error(
        "Event names may contain only letters, digits and the characters - / : _");
  }
  return event;
}

}  // namespace

core::Result<PageCall> parse_page_call(std::string_view message) {
  core::Result<json::Value> root = parse_object(message);
  // Every failure in this function becomes the same fixed text, so the page never sees the
  // parser's own messages.
  if (!root) return core::make_error(std::string(kUnreadableCallText));
  core::Result<std::string> command = string_member(*root, "cmd");
  core::Result<std::string> args = string_member(*root, "args");
  if (!command || !args) return core::make_error(std::string(kUnreadableCallText));
  // Empty argument text counts as no arguments, and the "{}" put in its place is what args_json
  // carries on.
  if (args->empty()) *args = "{}";
  // The arguments are parsed only to check that they form an object; the parsed value is dropped
  // and the text is passed on unchanged.
  if (!parse_object(*args)) return core::make_error(std::string(kUnreadableCallText));
  return PageCall{std::move(*command), std::move(*args)};
}

std::string encode_success(std::string_view value_json) {
  std::string out = R"({"ok":true,"value":)";
  // value_json is pasted in as it is, not encoded again, so the key order the command layer wrote
  // reaches the page; empty text gives {"ok":true,"value":null}.
  out += value_json.empty() ? std::string_view("null") : value_json;
  out += '}';
  return out;
}

std::string encode_failure(std::string_view text) {
  std::string out = R"({"ok":false,"error":)";
  // Lossy decoding replaces bytes that are not UTF-8 before the text is escaped into a JSON string
  // literal.
  json::append_string_literal(out, core::decode_utf8_lossy(text));
  out += '}';
  return out;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " is not allowed.";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found.";
}

// Each char is compared with ASCII ranges, so any byte of a multi-byte UTF-8 character fails;
// "file:changed" passes and "" does not.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

core::Result<ListenRequest> parse_listen(std::string_view args_json) {
  core::Result<json::Value> root = parse_object(args_json);
  if (!root) return root.take_error().prefixed("Invalid listen arguments: ");
  core::Result<std::string> event = event_member(*root);
  // Errors about the event name pass through without the prefix, unlike the other two failures.
  if (!event) return event.take_error();
  core::Result<uint64_t> handler = id_member(*root, "handler");
  if (!handler) return handler.take_error().prefixed("Invalid listen arguments: ");
  return ListenRequest{std::move(*event), *handler};
}

core::Result<UnlistenRequest> parse_unlisten(std::string_view args_json) {
  core::Result<json::Value> root = parse_object(args_json);
  if (!root) return root.take_error().prefixed("Invalid unlisten arguments: ");
  core::Result<std::string> event = event_member(*root);
  if (!event) return event.take_error();
  core::Result<uint64_t> id = id_member(*root, "eventId");
  if (!id) return id.take_error().prefixed("Invalid unlisten arguments: ");
  return UnlistenRequest{std::move(*event), *id};
}

// Removing an unknown name or id does nothing. Erasing the emptied set makes has_listener false
// again: add("x",1) then remove("x",1) leaves no entry for "x".
void EventListeners::remove(const std::string& event, uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

}  // namespace morvek::shell
