/*
 * Checks the IPC wire format without a socket. parse_ipc_request turns one received frame into an
 * IpcRequest or into an exact error text. encode_ipc_response turns an IpcResponse into one
 * compact JSON line ending in a line feed, and ResponseBuffer caps the bytes an answer may gather.
 * A request is either an object keyed by "cmd", or an array whose first element names the command
 * and whose next elements fill path, message and cells by position. The tests share no state: each
 * builds its frames or responses and compares the whole result, error texts included.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/ipc/ipc_server_protocol.h"

namespace morvek::app {
namespace {

// Ping and status carry an empty path and message, so comparing a parsed request with these also
// checks that parsing leaves those fields empty.
IpcRequest ping() { return IpcRequest{IpcCommand::Ping, {}, {}}; }
IpcRequest status() { return IpcRequest{IpcCommand::Status, {}, {}}; }
IpcRequest snapshot(std::string path, std::string message) {
  return IpcRequest{IpcCommand::Snapshot, std::move(path), std::move(message)};
}

// All of these are accepted: leading spaces and tabs, a CR before the line feed, keys in any
// order, a key spelled with a JSON escape, and unknown keys holding any value. In the array form,
// elements after the command are ignored for ping and status. A fourth snapshot element, the cells
// map, is read, yet the result still equals a request made of path and message alone.
TEST(ParseIpcRequest, AcceptsEveryFormOfTheThreeRequests) {
  struct Case {
    std::string frame;
    IpcRequest expected;
  } cases[] = {
      {"{\"cmd\":\"ping\"}\n", ping()},
      {"{\"cmd\":\"ping\"}\r\n", ping()},
      {" \t{\"cmd\":\"ping\"} \r\n", ping()},
      {"{\"cmd\":\"ping\",\"id\":7}\n", ping()},
      {"{\"id\":7,\"cmd\":\"status\"}\n", status()},
      // Keys other than "cmd" mean nothing to ping and status, whatever they hold.
      {"{\"cmd\":\"ping\",\"path\":5,\"path\":null,\"cells\":null}\n", ping()},
      {"{\"c\\u006dd\":\"status\"}\n", status()},
      {"[\"ping\"]\n", ping()},
      {"[\"status\",1,{\"a\":[]}]\n", status()},
      {R"({"cmd":"snapshot","path":"C:\\Books\\a.xlsx","message":"Before audit"})"
       "\n",
       snapshot("C:\\Books\\a.xlsx", "Before audit")},
      {R"({"message":"","extra":[1,{"x":null}],"path":"/w/b\u00e9.xlsx","cmd":"snapshot"})"
       "\n",
       snapshot("/w/b\xc3\xa9.xlsx", "")},
      {R"({"cmd":"snapshot","path":"p","message":"m","cells":{"A1":1,"B2":[true,"x"]}})"
       "\n",
       snapshot("p", "m")},
      {R"(["snapshot","p","m"])"
       "\n",
       snapshot("p", "m")},
      {R"(["snapshot","p","m",{"A1":null}])"
       "\n",
       snapshot("p", "m")},
  };
  // ASSERT stops at the first frame that does not parse and prints that frame with its error, so
  // no later line compares against a failed result.
  for (const Case& c : cases) {
    auto parsed = parse_ipc_request(c.frame);
    ASSERT_TRUE(parsed) << c.frame << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.frame;
  }
}

TEST(ParseIpcRequest, DescribesEveryFaultExactly) {
  struct Case {
    std::string frame;
    std::string description;
  } cases[] = {
      // What the scan finds carries the position where the reader stopped.
      {"{\"cmd\":\"Ping\"}\n",
       "unknown variant `Ping`, expected one of `ping`, `snapshot`, `status` at line 1 column 13"},
      {"[\"Ping\"]\n",
       "unknown variant `Ping`, expected one of `ping`, `snapshot`, `status` at line 1 column 7"},
      {"{\"id\":7}\n", "missing field `cmd` at line 1 column 8"},
      {"[]\n", "missing field `cmd` at line 1 column 2"},
      {"{\"cmd\":\"ping\",\"cmd\":\"ping\"}\n", "duplicate field `cmd` at line 1 column 20"},
      {"{\"cmd\":5}\n",
       "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {"{\"cmd\":null}\n", "invalid type: null, expected variant identifier at line 1 column 11"},
      {"{\"cmd\":true}\n",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 11"},
      {"{\"cmd\":[\"ping\"]}\n",
       "invalid type: sequence, expected variant identifier at line 1 column 7"},
      {"{\"cmd\":{}}\n", "invalid type: map, expected variant identifier at line 1 column 7"},
      {"\"ping\"\n",
       "invalid type: string \"ping\", expected internally tagged enum IpcRequest at line 1 column "
       "6"},
      {"5\n",
       "invalid type: integer `5`, expected internally tagged enum IpcRequest at line 1 "
       "column 1"},
      {"-1.5\n",
       "invalid type: floating point `-1.5`, expected internally tagged enum IpcRequest at line 1 "
       "column 4"},
      {"null\n",
       "invalid type: null, expected internally tagged enum IpcRequest at line 1 column 4"},
      {"{\"cmd\":\"ping\"} {\"cmd\":\"ping\"}\n", "trailing characters at line 1 column 16"},
      {"{\"cmd\":\"ping\"}x\n", "trailing characters at line 1 column 15"},
      {"{\"cmd\":}\n", "expected value at line 1 column 8"},
      {"{cmd:\"ping\"}\n", "key must be a string at line 1 column 2"},
      {"{\"cmd\":\"ping\"\n", "EOF while parsing an object at line 2 column 1"},
      {"{\"cmd\":\"pi\tng\"}\n",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"cmd\":\"\xff\"}\n", "invalid UTF-8 in string at line 1 column 10"},
      {"{\"cmd\":\"ping\",\"note\":\"\xc3\"}\n", "invalid UTF-8 in string at line 1 column 24"},
      {"{\"cmd\":\"ping\",\"\xe2\x82\":1}\n", "invalid UTF-8 in string at line 1 column 18"},
      // What the snapshot fields lack is known only at the end: no position.
      {"{\"cmd\":\"snapshot\",\"message\":\"x\"}\n", "missing field `path`"},
      {"{\"cmd\":\"snapshot\",\"path\":\"p\"}\n", "missing field `message`"},
      {"{\"cmd\":\"snapshot\"} x\n", "missing field `path`"},
      {R"({"cmd":"snapshot","path":"p","message":"m","cells":null})",
       "invalid type: null, expected a map"},
      {R"({"cmd":"snapshot","path":"p","message":"m","cells":[1]})",
       "invalid type: sequence, expected a map"},
      {R"({"cmd":"snapshot","path":"p","message":"m","cells":"A1"})",
       "invalid type: string \"A1\", expected a map"},
      {R"({"cmd":"snapshot","path":5,"message":"m"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"snapshot","path":"p","message":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"cmd":"snapshot","path":null,"message":"m"})", "invalid type: null, expected a string"},
      {R"({"cmd":"snapshot","path":{},"message":"m"})", "invalid type: map, expected a string"},
      {R"({"cmd":"snapshot","path":2.5,"message":"m"})",
       "invalid type: floating point `2.5`, expected a string"},
      {R"({"cmd":"snapshot","path":"a","path":"b","message":"m"})", "duplicate field `path`"},
      {R"({"cmd":"snapshot","path":"a","message":"m","message":"n"})", "duplicate field `message`"},
      {R"({"cmd":"snapshot","path":"a","message":"m","cells":{},"cells":{}})",
       "duplicate field `cells`"},
      // The held fields are checked in the order they came.
      {R"({"cmd":"snapshot","path":1,"path":"b","message":"m"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["snapshot"])",
       "invalid length 0, expected struct variant IpcRequest::Snapshot with 3 "
       "elements"},
      {R"(["snapshot","p"])",
       "invalid length 1, expected struct variant IpcRequest::Snapshot with "
       "3 elements"},
      {R"(["snapshot",1,"m"])", "invalid type: integer `1`, expected a string"},
      {R"(["snapshot","p","m",null])", "invalid type: null, expected a map"},
      {R"(["snapshot","p","m",{},1])", "invalid length 4, expected 3 elements in sequence"},
  };
  // Every frame here must fail. The snapshot fields are judged before the rest of the frame is
  // scanned, so {"cmd":"snapshot"} x reports the missing path, not the trailing x. A cells of
  // null, ignored for ping, is refused for snapshot.
  for (const Case& c : cases) {
    auto parsed = parse_ipc_request(c.frame);
    ASSERT_FALSE(parsed) << c.frame;
    EXPECT_EQ(parsed.error(), c.description) << c.frame;
  }
}

// prefix is 18 bytes. With 127 arrays the limit is hit on the 127th bracket, at column 18 + 127 =
// 145, even though the value under "x" is otherwise ignored.
TEST(ParseIpcRequest, ReadsAtMost127LevelsOfNestingIgnoredValuesIncluded) {
  const std::string prefix = R"({"cmd":"ping","x":)";
  auto nested = [&](size_t arrays) {
    return prefix + std::string(arrays, '[') + std::string(arrays, ']') + "}\n";
  };
  // The object is the first level, so 126 arrays inside make 127.
  EXPECT_TRUE(parse_ipc_request(nested(126)));
  auto deep = parse_ipc_request(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(),
            "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));

  // The array form counts its outer bracket as the first level in the same way, so 126 arrays
  // inside it are still read.
  EXPECT_TRUE(
      parse_ipc_request("[\"ping\"," + std::string(126, '[') + std::string(126, ']') + "]"));
  // A frame of a million brackets is refused without recursing.
  auto hostile = parse_ipc_request(std::string(1'000'000, '[') + "\n");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(),
            "invalid type: sequence, expected variant identifier at line 1 column 1");
  // Under an ignored key, a million brackets are stopped by the same depth limit rather than read
  // to their end.
  auto hostile_value = parse_ipc_request(prefix + std::string(1'000'000, '[') + "\n");
  ASSERT_FALSE(hostile_value);
  EXPECT_EQ(hostile_value.error().rfind("recursion limit exceeded", 0), 0u);
}

TEST(EncodeIpcResponse, WritesCompactJsonInTheFixedKeyOrder) {
  struct Case {
    IpcResponse response;
    std::string line;
  } cases[] = {
      {{IpcResponse::Pong{}}, "{\"status\":\"ok\"}\n"},
      {{IpcResponse::SnapshotCreated{"file:v1:/w/a.xlsx", "6f1c0a3e-2b7d-4c59-9e1a-0c4d2b8e7f10",
                                     std::string(64, 'f')}},
       "{\"status\":\"ok\",\"workbook_id\":\"file:v1:/w/a.xlsx\",\"snapshot_id\":\"6f1c0a3e-2b7d-"
       "4c59-9e1a-0c4d2b8e7f10\",\"content_hash\":\"" +
           std::string(64, 'f') + "\"}\n"},
      {{IpcResponse::StatusReport{{}, 0}},
       "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n"},
      {{IpcResponse::StatusReport{{"file:v1:/a.xlsx", "legacy key"}, 18446744073709551615u}},
       "{\"status\":\"ok\",\"workbooks\":[\"file:v1:/a.xlsx\",\"legacy key\"],\"total_snapshots\":"
       "18446744073709551615}\n"},
      {IpcResponse::error("a\"b\\c\x01\x1f\b\f\n\r\t/\xc3\xa9\xe2\x80\xa8"),
       "{\"error\":\"a\\\"b\\\\c\\u0001\\u001f\\b\\f\\n\\r\\t/\xc3\xa9\xe2\x80\xa8\"}\n"},
  };
  for (const Case& c : cases) {
    auto line = encode_ipc_response(c.response);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, c.line);
  }
}

// The first case shows how the limits relate. A text of kIpcResponseJsonLimit - 12 bytes makes a
// JSON body of exactly kIpcResponseJsonLimit, and with its line feed a line of kIpcFrameLimit
// bytes, so the frame limit is the JSON limit plus one. One byte more and the whole answer is
// swapped for a fixed error line rather than cut short.
TEST(EncodeIpcResponse, ReplacesAnAnswerTooLargeForOneLine) {
  const std::string replaced =
      "{\"error\":\"IPC response exceeds the 1048576-byte frame limit\"}\n";
  // {"error":"..."} is the text plus 12 bytes of JSON.
  const std::string fits(kIpcResponseJsonLimit - 12, 'x');
  auto at_limit = encode_ipc_response(IpcResponse::error(fits));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), kIpcFrameLimit);
  EXPECT_EQ(at_limit->substr(0, 12), "{\"error\":\"xx");
  EXPECT_EQ(at_limit->back(), '\n');

  auto over = encode_ipc_response(IpcResponse::error(fits + "x"));
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, replaced);

  // Escapes count as written: a sixth of the limit in control characters is too much.
  auto escaped = encode_ipc_response(IpcResponse::error(std::string(kIpcFrameLimit / 6, '\x01')));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, replaced);

  // 20000 keys of 60 bytes, each written as 63 bytes with its quotes and comma, come to about 1.26
  // million bytes.
  IpcResponse::StatusReport report;
  report.workbooks.assign(20000, std::string(60, 'k'));
  auto list = encode_ipc_response(IpcResponse{report});
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, replaced);
}

// Text that is not valid UTF-8 makes encoding fail rather than being swapped for the fixed error
// line, whether it sits in an error message or in a workbook key. A lone \xc3 starts a two-byte
// sequence that never ends.
TEST(EncodeIpcResponse, RefusesTextThatIsNotUtf8) {
  auto line = encode_ipc_response(IpcResponse::error("bad \xff byte"));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "Failed to serialize response: JSON text must be valid UTF-8");
  auto key = encode_ipc_response(
      IpcResponse{IpcResponse::StatusReport{{std::string("file:v1:/\xc3")}, 1}});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Failed to serialize response: JSON text must be valid UTF-8");
}

// With a limit of 10, writing 5 bytes after 6 would make 11, so the write is refused whole:
// bytes() keeps only the first 6 and overflowed() turns true. A write that lands exactly on the
// limit succeeds, and any byte past it is refused. clear() empties the buffer and resets the flag.
TEST(ResponseBuffer, RefusesAWriteThatWouldPassTheLimitWhole) {
  ResponseBuffer buffer(10);
  EXPECT_TRUE(buffer.write("123456"));
  core::Status refused = buffer.write("78901");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "IPC response too large");
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_EQ(buffer.bytes(), "123456");
  EXPECT_TRUE(buffer.write("7890"));
  EXPECT_EQ(buffer.bytes(), "1234567890");
  EXPECT_FALSE(buffer.write("x"));
  buffer.clear();
  EXPECT_FALSE(buffer.overflowed());
  EXPECT_EQ(buffer.bytes(), "");
}

}  // namespace
}  // namespace morvek::app
