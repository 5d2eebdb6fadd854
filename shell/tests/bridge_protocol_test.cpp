/*
 * Tests the text protocol between the page and the shell. parse_page_call splits a message into a
 * command and its argument text, encode_success and encode_failure wrap a reply as JSON, and the
 * listen helpers read event subscriptions and check them. Every test compares exact output text,
 * so any change to spacing, escaping or key order in these functions fails here. EventListeners is
 * used as a set of handler ids for each event, and the test checks whether any remain after adds
 * and removes.
 */
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

namespace morvek::shell {
namespace {

// The argument text comes back as the page wrote it, not rewritten: " {} " keeps its spaces and
// key order is unchanged. Empty argument text is the one case that is replaced, and it becomes
// "{}".
TEST(PageCallMessage, ReadsTheCommandAndItsArgumentText) {
  struct Case {
    const char* message;
    const char* command;
    const char* args;
  };
  // An empty command name still parses, because parse_page_call checks only the shape of the
  // message and not the command.
  const Case cases[] = {
      {R"({"cmd":"get_diff","args":"{\"workbookId\":\"w\",\"a\":\"1\"}"})", "get_diff",
       R"({"workbookId":"w","a":"1"})"},
      // Key order of the argument text is kept as the page wrote it.
      {R"({"args":"{\"z\":1,\"a\":2}","cmd":"x"})", "x", R"({"z":1,"a":2})"},
      {R"({"cmd":"list_workbooks","args":""})", "list_workbooks", "{}"},
      {R"({"cmd":"list_workbooks","args":" {} "})", "list_workbooks", " {} "},
      {R"({"cmd":"","args":"{}"})", "", "{}"},
  };
  for (const Case& c : cases) {
    core::Result<PageCall> call = parse_page_call(c.message);
    ASSERT_TRUE(call.ok()) << c.message;
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args_json, c.args);
  }
}

// Every fault gets the same error text: a message that is not an object, a missing key, values
// that are not strings, trailing text, or argument text that is not exactly one JSON object (an
// array, an unclosed brace, two objects).
TEST(PageCallMessage, RefusesMalformedMessages) {
  const char* const malformed[] = {
      "",
      "null",
      "\"get_diff\"",
      "[\"get_diff\",\"{}\"]",
      R"({"cmd":"get_diff"})",
      R"({"args":"{}"})",
      R"({"cmd":7,"args":"{}"})",
      R"({"cmd":"get_diff","args":{}})",
      R"({"cmd":"get_diff","args":"[]"})",
      R"({"cmd":"get_diff","args":"{"})",
      R"({"cmd":"get_diff","args":"{} {}"})",
      R"({"cmd":"get_diff","args":"{}"} trailing)",
  };
  for (const char* message : malformed) {
    core::Result<PageCall> call = parse_page_call(message);
    ASSERT_FALSE(call.ok()) << message;
    EXPECT_EQ(call.error(), kUnreadableCallText);
  }
}

TEST(ReplyEncoding, IsExactJsonText) {
  EXPECT_EQ(encode_success(R"({"ready":true,"storage_path":"/h/.morvek/data"})"),
            R"({"ok":true,"value":{"ready":true,"storage_path":"/h/.morvek/data"}})");
  EXPECT_EQ(encode_success("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_success(""), R"({"ok":true,"value":null})");
  // The value is not escaped again, so the doubled backslash reaches the reply exactly as given.
  EXPECT_EQ(encode_success(R"("C:\\x")"), R"({"ok":true,"value":"C:\\x"})");
  EXPECT_EQ(encode_failure("History lock poisoned"),
            R"({"ok":false,"error":"History lock poisoned"})");
  EXPECT_EQ(encode_failure("Say \"no\"\n\tthen \\ \x01 \xe2\x80\x94 stop"),
            R"({"ok":false,"error":"Say \"no\"\n\tthen \\ \u0001 )"
            "\xe2\x80\x94"
            R"( stop"})");
  EXPECT_EQ(encode_failure("bad \xff byte"), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}");
  EXPECT_EQ(encode_failure(""), R"({"ok":false,"error":""})");
}

TEST(ShellRefusals, NameTheCommand) {
  EXPECT_EQ(not_allowed_text("plugin:window|create"),
            "Command plugin:window|create is not allowed.");
  EXPECT_EQ(not_found_text("get_dif"), "Command get_dif not found.");
}

// A valid name is non-empty and uses only ASCII letters, digits, '-', ':', '/' and '_'. Spaces,
// dots, quotes, control characters and any non-ASCII byte are refused.
TEST(EventNames, AllowLettersDigitsAndFourPunctuationMarks) {
  for (const char* name : {"snapshots-updated", "snapshot-error", "a", "ns:ev/1_x", "A-9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "dot.ted", "quote'", "new\nline", "\xc3\xa9"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

// parse_listen needs a valid event name and a handler that is a non-negative integer. A negative
// number, a fraction or a quoted number is refused. parse_unlisten needs eventId, so giving
// handler in its place fails.
TEST(ListenArguments, AreReadAndChecked) {
  core::Result<ListenRequest> listen =
      parse_listen(R"({"event":"snapshot-error","target":{"kind":"Any"},"handler":12})");
  ASSERT_TRUE(listen.ok()) << listen.error();
  EXPECT_EQ(listen->event, "snapshot-error");
  EXPECT_EQ(listen->handler, 12u);

  core::Result<UnlistenRequest> unlisten = parse_unlisten(R"({"event":"x","eventId":3})");
  ASSERT_TRUE(unlisten.ok()) << unlisten.error();
  EXPECT_EQ(unlisten->event, "x");
  EXPECT_EQ(unlisten->event_id, 3u);

  for (const char* bad : {R"({"handler":1})", R"({"event":"a b","handler":1})", R"({"event":"x"})",
                          R"({"event":"x","handler":-1})", R"({"event":"x","handler":1.5})",
                          R"({"event":"x","handler":"1"})", "[]", ""}) {
    EXPECT_FALSE(parse_listen(bad).ok()) << bad;
  }
  EXPECT_FALSE(parse_unlisten(R"({"event":"x","handler":3})").ok());
}

// remove drops one id. An event keeps a listener while any of its ids remain, and clear empties
// every event at once.
TEST(EventListeners, TrackListenersPerEvent) {
  EventListeners listeners;
  EXPECT_FALSE(listeners.has_listener("snapshots-updated"));
  listeners.add("snapshots-updated", 1);
  listeners.add("snapshots-updated", 2);
  listeners.add("snapshot-error", 3);
  listeners.remove("snapshots-updated", 1);
  EXPECT_TRUE(listeners.has_listener("snapshots-updated"));
  listeners.remove("snapshots-updated", 2);
  EXPECT_FALSE(listeners.has_listener("snapshots-updated"));
  listeners.remove("snapshots-updated", 2);  // twice is harmless
  listeners.remove("snapshot-error", 99);    // unknown id leaves the others
  EXPECT_TRUE(listeners.has_listener("snapshot-error"));
  listeners.clear();
  EXPECT_FALSE(listeners.has_listener("snapshot-error"));
}

}  // namespace
}  // namespace morvek::shell
