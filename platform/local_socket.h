#pragma once

// The per-user local socket through which clients on this machine reach the
// running application. Only this user may reach it: the socket sits in a
// private folder (0700, owned by the user) and is itself 0600; since the
// superuser ignores file modes, the server also asks the system who is on
// the other end of every connection it accepts.
//
// One process at a time serves the socket. A lock file beside it decides
// which: only the holder of the lock may remove a socket left behind by a
// process that died and bind a new one, so a second instance can never take
// the name away from a running first one.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace morvek::platform {

// Sockets are descriptors here, owned like files.
using NativeSocket = NativeFileHandle;

inline constexpr std::string_view kIpcSocketFileName = "ipc.sock";
inline constexpr std::string_view kIpcLockFileName = "ipc.lock";
// The name of the socket's folder inside the user's runtime folder.
inline constexpr std::string_view kIpcFolderName = "morvek";

// The effective user id of this process: the owner of the folder and the
// socket, and the only user a connection may come from.
uint32_t current_user_id();

// The folder of the socket: $XDG_RUNTIME_DIR/morvek when XDG_RUNTIME_DIR is
// an absolute path to a folder owned by this user that grants nothing to
// group or others; otherwise /tmp/morvek-<uid>. The folder itself is neither
// created nor checked here (see prepare_socket_folder).
std::filesystem::path ipc_socket_folder();
// The same choice from a given value of XDG_RUNTIME_DIR (null when unset)
// and a given user id.
std::filesystem::path ipc_socket_folder_for(const char* xdg_runtime_dir, uint32_t uid);

// Creates the folder (mode 0700) when it is missing, its parent must exist,
// then checks with lstat that it is a real folder (not a symbolic link),
// owned by this user, with mode exactly 0700. Failures, with the path first:
//   "<path>: " + the system's text (cannot create or inspect it),
//   "<path> is a symbolic link, not a folder", "<path> is not a folder",
//   "<path> belongs to user <n>, not to user <m>",
//   "<path> has mode 0755; it must be 0700".
core::Status prepare_socket_folder(const std::filesystem::path& folder);

// Opens (creating, 0600) and locks `path` exclusively without waiting. The
// lock lasts as long as the returned handle is open. A lock held elsewhere,
// in this process or another, fails with the text of EWOULDBLOCK.
core::Result<FileHandle> lock_file_exclusively(const std::filesystem::path& path);

// Removes whatever stale entry is at `path`, binds a new listening stream
// socket there (close-on-exec, non-blocking), sets its mode to 0600 and
// listens with the given backlog. The caller must hold the socket's lock, or
// it could remove the socket of a running server. Failures: "socket path is
// too long (<n> bytes, at most <m>)", or a step and the system's text, e.g.
// "cannot bind <path>: Address already in use (os error 98)".
core::Result<FileHandle> listen_on_socket(const std::filesystem::path& path, int backlog);

// The outcome of accepting one connection: the connected socket
// (close-on-exec, non-blocking), or the error number of accept.
struct AcceptedSocket {
  FileHandle socket;
  int error = 0;
};
AcceptedSocket accept_connection(NativeSocket listener);
// True for the errors of accept that say the process or the system has run
// out of something (descriptors, memory), which persist until something is
// released, as opposed to a failure of one connection attempt.
bool is_resource_exhaustion(int error);

// Who is at the other end of a connected local socket, as the system
// recorded it when the connection was made.
struct PeerCredentials {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;
};
core::Result<PeerCredentials> peer_credentials(NativeSocket socket);

// Connects a blocking stream socket (close-on-exec) to `path`, waiting at
// most `timeout_ms` milliseconds for the server to take the connection (a
// server whose queue is full makes connect wait). Failures: the system's
// text, prefixed by the step ("cannot connect to <path>: ...").
core::Result<FileHandle> connect_to_socket(const std::filesystem::path& path, int64_t timeout_ms);

}  // namespace morvek::platform
