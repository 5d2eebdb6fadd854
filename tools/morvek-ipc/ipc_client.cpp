/*
 * Implements the morvek-ipc client. parse_ipc_arguments turns the command line into an
 * IpcInvocation, request_line turns that into the bytes to send, and run_ipc_client connects,
 * checks the peer's user and runs one poll loop under a single deadline. The loop moves standard
 * input into outgoing (raw mode only), sends it, half-closes the socket once nothing more will be
 * sent, and splits what arrives into lines, printing each at once. The exit code comes from
 * whether any line failed is_ok_answer, or from how the connection ended.
 */
#include "tools/morvek-ipc/ipc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/os_error.h"
#include "platform/local_socket.h"

namespace morvek::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// This is the size of each read from input or the socket. It is also the outgoing backlog at which
// input stops being read until sending catches up.
constexpr size_t kChunk = 65536;
// The longest timeout accepted, so that the deadline stays representable.
constexpr double kMaxTimeoutSeconds = 86400.0 * 365;

core::Error usage_error(std::string text) { return core::Error{std::move(text)}; }

core::Result<std::chrono::milliseconds> parse_timeout(std::string_view text) {
  double seconds = 0;
  // from_chars must consume the whole text, so "5s" or "soon" fail.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // isfinite rejects "inf" and "nan", which from_chars accepts as numbers.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kMaxTimeoutSeconds) {
    return usage_error("--timeout needs a number of seconds above 0, not `" + std::string(text) +
                       "`");
  }
  // For example, 1.5 gives 1500 ms. A fraction of a millisecond rounds up, so 0.0001 gives 1 ms
  // and a value above 0 never becomes a zero timeout.
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000.0)));
}

// True for {"status":"ok",...}; an {"error":...} answer, or anything that
// is not an answer at all, is not ok.
bool is_ok_answer(std::string_view line) {
  core::json::Reader reader(line);
  if (!reader.begin_object()) return false;
  bool ok = false;
  std::string_view key;
  for (;;) {
    auto more = reader.next_member(key);
    if (!more) return false;
    if (!*more) break;
    // An error member makes the line not ok wherever it stands, even beside "status":"ok".
    if (key == "error") return false;
    if (key == "status") {
      auto value = reader.string();
      if (!value) return false;
      // With several status members, the last one decides.
      ok = *value == "ok";
      continue;
    }
    if (!reader.skip()) return false;
  }
  return ok && reader.finish().ok();
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at zero so a passed deadline reads as no time left rather than a negative wait.
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// The client refuses to talk to a server of another user: whoever answers
// on a socket of this user's must be this user's own application.
core::Status check_server(const platform::FileHandle& socket, const fs::path& path) {
  auto peer = platform::peer_credentials(socket.native());
  if (!peer) {
    return core::make_error("cannot tell who serves " + path.string() + ": " + peer.error());
  }
  const uint32_t me = platform::current_user_id();
  // Any uid but this process's own is refused, as is a peer whose credentials cannot be read.
  if (peer->uid != me) {
    return core::make_error("refusing the server at " + path.string() + ": it runs as user " +
                            std::to_string(peer->uid) + ", not as user " + std::to_string(me));
  }
  return {};
}

// State of one run_ipc_client loop. outgoing holds bytes not yet sent, incoming holds received
// bytes after the last line feed, and write_closed makes the half-close happen once.
struct Exchange {
  std::string outgoing;
  bool input_open = false;
  bool write_closed = false;
  std::string incoming;
  int answers = 0;
  bool any_error = false;
};

}  // namespace

core::Result<IpcInvocation> parse_ipc_arguments(std::span<const std::string_view> args) {
  IpcInvocation invocation;
  size_t i = 0;
  // Options are read only before the command; the first argument not starting with "--" is the
  // command, and anything after it is a command argument.
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string_view option = args[i];
    if (option != "--socket" && option != "--timeout") {
      return usage_error("unknown option `" + std::string(option) + "`");
    }
    // A trailing --socket or --timeout fails here, before any check of its value.
    if (i + 1 >= args.size()) return usage_error(std::string(option) + " needs a value");
    const std::string_view value = args[++i];
    if (option == "--socket") {
      if (value.empty()) return usage_error("--socket needs a path");
      // A repeated option keeps its last value.
      invocation.socket = fs::path(std::string(value));
    } else {
      auto timeout = parse_timeout(value);
      if (!timeout) return timeout.take_error();
      invocation.timeout = *timeout;
    }
  }
  if (i >= args.size()) return usage_error("no command given");
  const std::string_view command = args[i++];
  const size_t given = args.size() - i;
  // Checks the count of arguments after the command: too few names the command, too many names the
  // first extra one, at i + count.
  auto expect = [&](size_t count) -> core::Status {
    if (given < count) {
      std::string text = "`";
      text += command;
      text += "` needs more arguments";
      return usage_error(std::move(text));
    }
    if (given > count) {
      return usage_error("unexpected argument `" + std::string(args[i + count]) + "`");
    }
    return {};
  };
  if (command == "ping") {
    invocation.mode = IpcInvocation::Mode::Ping;
    MORVEK_TRY(expect(0));
  } else if (command == "status") {
    invocation.mode = IpcInvocation::Mode::Status;
    MORVEK_TRY(expect(0));
  } else if (command == "snapshot") {
    invocation.mode = IpcInvocation::Mode::Snapshot;
    MORVEK_TRY(expect(2));
    invocation.path = args[i];
    invocation.message = args[i + 1];
  } else if (command == "send") {
    invocation.mode = IpcInvocation::Mode::Send;
    MORVEK_TRY(expect(1));
    invocation.line = args[i];
  } else if (command == "raw") {
    invocation.mode = IpcInvocation::Mode::Raw;
    MORVEK_TRY(expect(0));
  } else {
    return usage_error("unknown command `" + std::string(command) + "`");
  }
  return invocation;
}

core::Result<std::string> request_line(const IpcInvocation& invocation) {
  switch (invocation.mode) {
    case IpcInvocation::Mode::Ping:
      // Fixed requests need no escaping, so they are written as literals.
      return std::string("{\"cmd\":\"ping\"}\n");
    case IpcInvocation::Mode::Status:
      return std::string("{\"cmd\":\"status\"}\n");
    case IpcInvocation::Mode::Snapshot: {
      core::json::Writer writer;
      writer.begin_object();
      writer.key("cmd");
      writer.string("snapshot");
      writer.key("path");
      writer.string(invocation.path);
      writer.key("message");
      writer.string(invocation.message);
      writer.end_object();
      // The writer fails on text that is not UTF-8; that becomes a usage error, exit 64, before
      // any connection is made.
      if (core::Status written = writer.status(); !written) {
        return usage_error("PATH and MESSAGE must be UTF-8 text: " + written.error());
      }
      return writer.take() + "\n";
    }
    case IpcInvocation::Mode::Send:
      // LINE is sent as given, even empty or not JSON, with only the line feed added.
      return invocation.line + "\n";
    case IpcInvocation::Mode::Raw:
      // Raw sends nothing of its own; every byte comes from input.
      return std::string();
  }
  return std::string();
}

int run_ipc_client(const IpcInvocation& invocation, int input, std::ostream& out,
                   std::ostream& err) {
  auto fixed = request_line(invocation);
  if (!fixed) {
    err << "morvek-ipc: " << fixed.error() << "\n";
    // Request faults are found before connecting, so nothing reaches the server.
    return kIpcExitUsage;
  }
  // One deadline covers connecting and the whole exchange.
  const Clock::time_point deadline = Clock::now() + invocation.timeout;
  const fs::path path = invocation.socket
                            ? *invocation.socket
                            : platform::ipc_socket_folder() / platform::kIpcSocketFileName;

  // Adding one keeps the value passed above zero even when the deadline has already been reached.
  auto connected = platform::connect_to_socket(path, left_until(deadline).count() + 1);
  if (!connected) {
    err << "morvek-ipc: " << connected.error() << "\n";
    return kIpcExitNoConnection;
  }
  platform::FileHandle socket = std::move(*connected);
  if (core::Status trusted = check_server(socket, path); !trusted) {
    err << "morvek-ipc: " << trusted.error() << "\n";
    return kIpcExitNoConnection;
  }
  ::fcntl(socket.native(), F_SETFL, ::fcntl(socket.native(), F_GETFL) | O_NONBLOCK);

  const bool raw = invocation.mode == IpcInvocation::Mode::Raw;
  // One-request modes end with their answer; send and raw read every
  // answer until the server closes, since a line may hold several frames
  // or none.
  const bool first_answer_ends = invocation.mode == IpcInvocation::Mode::Ping ||
                                 invocation.mode == IpcInvocation::Mode::Status ||
                                 invocation.mode == IpcInvocation::Mode::Snapshot;
  Exchange x;
  x.outgoing = std::move(*fixed);
  // Only raw mode reads input; the other modes start with their request already in outgoing.
  x.input_open = raw;

  for (;;) {
    // Closing the sending side tells the server there is nothing more; it
    // answers what it has and then closes, which ends the exchange.
    if (!x.input_open && x.outgoing.empty() && !x.write_closed) {
      ::shutdown(socket.native(), SHUT_WR);
      x.write_closed = true;
    }
    // The second entry keeps fd -1, which poll ignores, unless input is open and fewer than kChunk
    // bytes wait to be sent.
    pollfd entries[2] = {{socket.native(), POLLIN, 0}, {-1, POLLIN, 0}};
    // POLLOUT is asked for only while there is something to send, so a writable socket does not
    // wake the loop for nothing.
    if (!x.outgoing.empty() && !x.write_closed) entries[0].events |= POLLOUT;
    if (x.input_open && x.outgoing.size() < kChunk) entries[1].fd = input;
    const auto left = left_until(deadline);
    // Checked before every poll. A poll that reaches the deadline returns 0 ready and is caught
    // here on the next pass, giving exit 2.
    if (left.count() == 0) {
      err << "morvek-ipc: timed out waiting for " << path.string() << "\n";
      return kIpcExitNoConnection;
    }
    const int ready =
        ::poll(entries, 2, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) {
      err << "morvek-ipc: " << core::os_error_text(errno) << "\n";
      return kIpcExitNoConnection;
    }
    // EINTR and a wait that ran out both go back round to the deadline check.
    if (ready <= 0) continue;

    if (entries[1].fd >= 0 && entries[1].revents != 0) {
      char chunk[kChunk];
      const ssize_t n = ::read(input, chunk, sizeof chunk);
      if (n > 0) {
        x.outgoing.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        x.input_open = false;
      }
    }

    if ((entries[0].revents & POLLOUT) != 0) {
      // MSG_NOSIGNAL keeps a closed server from raising SIGPIPE; a partial send leaves the rest in
      // outgoing for the next pass.
      const ssize_t n = ::send(socket.native(), x.outgoing.data(), x.outgoing.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        x.outgoing.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // The server is gone for writing; what it answered can still be read.
        x.outgoing.clear();
        x.input_open = false;
        x.write_closed = true;
      }
    }

    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[kChunk];
      const ssize_t n = ::recv(socket.native(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // closed (a reset counts as closed)
      x.incoming.append(chunk, static_cast<size_t>(n));
      // Each complete line, line feed included, is printed and flushed as it arrives; a partial
      // line waits in incoming.
      for (size_t end; (end = x.incoming.find('\n')) != std::string::npos;) {
        const std::string line = x.incoming.substr(0, end + 1);
        x.incoming.erase(0, end + 1);
        out << line << std::flush;
        ++x.answers;
        if (!is_ok_answer(line)) x.any_error = true;
        // For ping, status and snapshot, the first line decides the exit code, and nothing more is
        // read.
        if (first_answer_ends) return x.any_error ? kIpcExitErrorAnswer : kIpcExitOk;
      }
    }
  }

  // Bytes after the last line feed are reported but not printed, and they do not count as an
  // answer.
  if (!x.incoming.empty()) {
    err << "morvek-ipc: the server closed in the middle of an answer\n";
  }
  // For example, send with an empty LINE gets no answer before the server closes, so it exits 3.
  if (x.answers == 0) {
    err << "morvek-ipc: the server closed without an answer\n";
    return kIpcExitNoAnswer;
  }
  // With several answers, one error among them makes the exit code 1.
  return x.any_error ? kIpcExitErrorAnswer : kIpcExitOk;
}

}  // namespace morvek::tools
