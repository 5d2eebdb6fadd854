// What the page can send the native side: call messages, listen and dialog
// arguments, request paths and link addresses. Any bytes are read or
// refused without a crash, and what the shell sends back is always readable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/utf8.h"
#include "shell/bridge_protocol.h"
#include "shell/content_security_policy.h"
#include "shell/dialog_request.h"
#include "shell/external_link.h"
#include "shell/page_origin.h"
#include "shell/page_request.h"

namespace {

namespace json = morvek::core::json;
namespace shell = morvek::shell;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto call = shell::parse_page_call(text)) {
    check(json::parse(call->args_json).ok());
  }
  static_cast<void>(shell::parse_listen(text));
  static_cast<void>(shell::parse_unlisten(text));
  for (auto kind : {shell::DialogKind::Open, shell::DialogKind::Save}) {
    if (auto request = shell::parse_dialog_request(kind, text)) {
      if (request->folder) check(!request->folder->empty() && request->folder->front() == '/');
    }
  }

  // A failure's reply is JSON whose error is the text, made valid.
  auto reply = json::parse(shell::encode_failure(text));
  check(reply.ok());
  const json::Value* error = reply->find("error");
  check(error != nullptr && error->as_string() != nullptr);
  check(*error->as_string() == morvek::core::decode_utf8_lossy(text));

  const std::string key = shell::request_key(text);
  check(!key.empty() && key.front() == '/' && morvek::core::is_valid_utf8(key));

  if (shell::is_external_link(text)) {
    check(text.size() <= shell::kMaxExternalLinkLength);
    check(text.find_first_of(" \t\r\n\\") == std::string_view::npos);
  }
  if (auto path = shell::page_path_of(text)) check(!path->empty() && path->front() == '/');

  std::string page(text);
  static_cast<void>(shell::complete_policy(text, page, {}, [] { return uint64_t{7}; }));
  return 0;
}
