// The headless shell's own protocol: request lines, answer and event lines,
// and its loop over an input stream.

#include "shell/headless_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace morvek::shell {
namespace {

// Output lines, in order, from any thread.
struct Lines {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;

  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      }
      cv.notify_all();
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A pipe for the loop's input.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    close_write();
  }
  void write(std::string_view text) const {
    EXPECT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Each case goes straight through handle_line, so run is never called and the -1 input is never
// read. The sink collects every answer line in the order it is written.
TEST(HeadlessShell, RequestLines) {
  Lines out;
  HeadlessShell shell(HeadlessOptions{-1, out.sink(), false, {}});
  std::vector<std::string> seen;
  // Returning false leaves the request unclaimed, and the shell then answers with "Command nope
  // not found". Only claimed echo calls land in `seen`.
  shell.set_command_handler([&](Invocation&& invocation) {
    if (invocation.name != "echo") return false;
    // A request without "args" reaches the handler as an empty object, so the second and third
    // cases record and answer {}.
    auto args = core::json::to_json(invocation.args);
    seen.push_back(invocation.name + " " + *args);
    invocation.responder.resolve(*args);
    return true;
  });
  // An empty `answer` means the line must produce no output at all.
  struct Case {
    std::string_view line;
    std::string_view answer;  // empty: no answer
  };
  // The id comes back as sent: a number, a string or an object. A trailing carriage return is cut
  // before parsing. A line that is not a JSON object is answered with id null. A request with a
  // bad or missing "cmd" still echoes its id. Blank lines are skipped.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"a":[1,"x"]}})",
       R"({"id":1,"ok":true,"value":{"a":[1,"x"]}})"},
      {R"({"cmd":"echo","id":"text id"})", R"({"id":"text id","ok":true,"value":{}})"},
      {"{\"id\":{\"n\":2},\"cmd\":\"echo\"}\r", R"({"id":{"n":2},"ok":true,"value":{}})"},
      {R"({"id":3,"cmd":"nope"})", R"({"id":3,"ok":false,"error":"Command nope not found"})"},
      {R"({"id":4,"cmd":5})",
       R"({"id":4,"ok":false,"error":"Invalid request: \"cmd\" must be a string"})"},
      {R"({"id":5})", R"({"id":5,"ok":false,"error":"Invalid request: \"cmd\" must be a string"})"},
      {R"([1,2])",
       R"({"id":null,"ok":false,"error":"Invalid request: a request is a JSON object"})"},
      {"not json",
       R"({"id":null,"ok":false,"error":"Invalid request: expected ident at line 1 column 1"})"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The count is taken first so that each case checks only the line it added.
    const size_t before = out.get().size();
    shell.handle_line(c.line);
    const std::vector<std::string> lines = out.get();
    if (c.answer.empty()) {
      EXPECT_EQ(lines.size(), before) << c.line;
    } else {
      // ASSERT stops the case before lines.back() is read when no line was written.
      ASSERT_EQ(lines.size(), before + 1) << c.line;
      EXPECT_EQ(lines.back(), std::string(c.answer) + "\n") << c.line;
    }
  }
  // The "nope" request reached the handler but was refused before it was recorded. The invalid
  // requests never reached the handler. That leaves three calls.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(echo {"a":[1,"x"]})", "echo {}", "echo {}"}));
  // Every claimed request was resolved, so nothing is left waiting.
  EXPECT_EQ(shell.unanswered(), 0u);
}

TEST(HeadlessShell, EventsAndAnswersAreWholeLinesInOrder) {
  Lines out;
  HeadlessShell shell(HeadlessOptions{-1, out.sink(), false, {}});
  AppHandlePtr app = shell.app_handle();
  shell.set_command_handler([&](Invocation&& invocation) {
    (void)invocation.app->emit("snapshot-error",
                               R"({"revision":1,"errors":["x"],"omitted":false})");
    invocation.responder.resolve("1");
    invocation.responder.resolve("2");  // a second answer is dropped
    return true;
  });
  shell.handle_line(R"({"id":7,"cmd":"anything"})");
  // The event was emitted before the answer and comes out first. Its payload text is placed
  // unchanged under "payload", and the answer value "1" is copied as raw JSON.
  EXPECT_EQ(out.get(), (std::vector<std::string>{
                           "{\"event\":\"snapshot-error\",\"payload\":{\"revision\":1,\"errors\":"
                           "[\"x\"],\"omitted\":false}}\n",
                           "{\"id\":7,\"ok\":true,\"value\":1}\n"}));
}

// A responder dropped without an answer still answers, so the caller is
// never left waiting.
TEST(HeadlessShell, DroppedResponderAnswers) {
  Lines out;
  HeadlessShell shell(HeadlessOptions{-1, out.sink(), false, {}});
  shell.set_command_handler([](Invocation&& invocation) {
    // Moving the invocation into a local destroys its responder when the lambda returns, with no
    // answer given.
    Invocation taken = std::move(invocation);
    return true;  // and drops it
  });
  shell.handle_line(R"({"id":1,"cmd":"x"})");
  EXPECT_EQ(out.get(), std::vector<std::string>{
                           "{\"id\":1,\"ok\":false,\"error\":\"The command ended without an "
                           "answer.\"}\n"});
}

// The loop reads every line, and once the input has ended it waits for the
// last answer before it returns 0.
TEST(HeadlessShell, LoopWaitsForAnswersAfterTheInputEnds) {
  Lines out;
  Pipe input;
  // The shell calls this once it has read to the end of its input. The test waits on it before
  // resolving anything.
  std::promise<void> input_ended;
  HeadlessShell shell(
      HeadlessOptions{input.read_end, out.sink(), false, [&] { input_ended.set_value(); }});
  std::mutex mutex;
  std::vector<Responder> held;
  // The handler runs on the loop's thread and keeps every responder unresolved. The loop therefore
  // cannot return until the test answers them.
  shell.set_command_handler([&](Invocation&& invocation) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(invocation.responder));
    return true;
  });
  std::future<int> loop = std::async(std::launch::async, [&] {
    const int code = shell.run(ApplicationContext{});
    // This marker is written only after run returns. Its place as the last line proves that every
    // answer came out before the loop ended.
    out.sink()("<loop returned>");
    return code;
  });
  input.write("{\"id\":1,\"cmd\":\"a\"}\n{\"id\":2,\"cmd\":\"b\"}\n{\"id\":3,\"cmd\":\"c\"}");
  input.close_write();
  // Closing the write end gives the reader end of file. Waiting here ensures all three requests
  // were dispatched before `held` is read.
  input_ended.get_future().wait();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(held.size(), 3u);  // the last line had no line feed and still counted
    // The responders are resolved in dispatch order with their index, so id 1 gets 0, id 2 gets 1
    // and id 3 gets 2.
    for (size_t i = 0; i < held.size(); ++i) held[i].resolve(std::to_string(i));
  }
  EXPECT_EQ(loop.get(), 0);
  EXPECT_EQ(out.get(),
            (std::vector<std::string>{"{\"id\":1,\"ok\":true,\"value\":0}\n",
                                      "{\"id\":2,\"ok\":true,\"value\":1}\n",
                                      "{\"id\":3,\"ok\":true,\"value\":2}\n", "<loop returned>"}));
}

// Serving: the end of the input does not end the loop; an exit request does,
// with its code.
TEST(HeadlessShell, ServeKeepsRunningUntilExit) {
  Lines out;
  Pipe input;
  std::promise<void> input_ended;
  HeadlessShell shell(
      HeadlessOptions{input.read_end, out.sink(), true, [&] { input_ended.set_value(); }});
  shell.set_command_handler([](Invocation&& invocation) {
    invocation.responder.resolve("null");
    return true;
  });
  std::future<int> loop = std::async(std::launch::async, [&] { return shell.run({}); });
  input.write("{\"id\":1,\"cmd\":\"a\"}\n");
  input.close_write();
  input_ended.get_future().wait();
  // The exit is requested from the test thread after the input ended. run returns the code it was
  // given, 7.
  shell.app_handle()->exit(7);
  EXPECT_EQ(loop.get(), 7);
  EXPECT_EQ(out.get(), std::vector<std::string>{"{\"id\":1,\"ok\":true,\"value\":null}\n"});
}

// An exit request (decline_agreement) ends the loop at once: the lines after
// it are not dispatched, though the input is still open.
TEST(HeadlessShell, ExitRequestEndsTheLoop) {
  Lines out;
  Pipe input;
  // The pipe stays open and the test never closes it. run can return only because of the exit
  // request.
  HeadlessShell shell(HeadlessOptions{input.read_end, out.sink(), false, {}});
  std::vector<std::string> dispatched;
  shell.set_command_handler([&](Invocation&& invocation) {
    dispatched.push_back(invocation.name);
    // exit is called inside the handler, before the answer. The third line is already in the pipe,
    // yet it is never dispatched.
    if (invocation.name == "leave") invocation.app->exit(0);
    invocation.responder.resolve("null");
    return true;
  });
  input.write(
      "{\"id\":1,\"cmd\":\"first\"}\n{\"id\":2,\"cmd\":\"leave\"}\n{\"id\":3,\"cmd\":\"late\"}\n");
  EXPECT_EQ(shell.run({}), 0);
  EXPECT_EQ(dispatched, (std::vector<std::string>{"first", "leave"}));
  // exit_requested reports the code that was asked for, here 0.
  EXPECT_EQ(shell.exit_requested(), 0);
}

}  // namespace
}  // namespace morvek::shell
