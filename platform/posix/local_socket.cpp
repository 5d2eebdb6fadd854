#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_lock.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;

std::string mode_text(mode_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

// The address of a path, or false when the path does not fit sun_path with
// its terminating NUL.
bool make_address(const fs::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

core::Error too_long(const fs::path& path) {
  return core::make_error("socket path is too long (" + std::to_string(path.native().size()) +
                          " bytes, at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                          ")");
}

}  // namespace

uint32_t current_user_id() { return static_cast<uint32_t>(::geteuid()); }

fs::path ipc_socket_folder_for(const char* xdg_runtime_dir, uint32_t uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    struct stat info {};
    // A runtime folder that others can enter or list is not private enough
    // to hold the socket's folder; the fallback folder is checked the same way.
    if (::stat(xdg_runtime_dir, &info) == 0 && S_ISDIR(info.st_mode) &&
        static_cast<uint32_t>(info.st_uid) == uid && (info.st_mode & 077) == 0) {
      return fs::path(xdg_runtime_dir) / kIpcFolderName;
    }
  }
  return fs::path("/tmp") / ("morvek-" + std::to_string(uid));
}

fs::path ipc_socket_folder() {
  return ipc_socket_folder_for(std::getenv("XDG_RUNTIME_DIR"), current_user_id());
}

core::Status prepare_socket_folder(const fs::path& folder) {
  const std::string shown = folder.string();
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits the folder needs; the mode is checked
    // below either way, so a folder made here must not fail that check.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return core::make_error(shown + ": " + os_error_text(errno));
    }
  } else if (errno != EEXIST) {
    return core::make_error(shown + ": " + os_error_text(errno));
  }
  // lstat, not stat: in a shared folder such as /tmp another user could have
  // put a link to a folder of their choosing under this name.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return core::make_error(shown + ": " + os_error_text(errno));
  }
  if (S_ISLNK(info.st_mode)) return core::make_error(shown + " is a symbolic link, not a folder");
  if (!S_ISDIR(info.st_mode)) return core::make_error(shown + " is not a folder");
  const uint32_t owner = static_cast<uint32_t>(info.st_uid);
  if (owner != current_user_id()) {
    return core::make_error(shown + " belongs to user " + std::to_string(owner) + ", not to user " +
                            std::to_string(current_user_id()));
  }
  if ((info.st_mode & 07777) != 0700) {
    return core::make_error(shown + " has mode " + mode_text(info.st_mode) + "; it must be 0700");
  }
  return {};
}

core::Result<FileHandle> lock_file_exclusively(const fs::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::make_error(os_error_text(errno));
  FileHandle file(fd);
  if (const OsStatus locked = try_lock_file_exclusive(file); !locked) {
    return core::make_error(locked.text());
  }
  return file;
}

core::Result<FileHandle> listen_on_socket(const fs::path& path, int backlog) {
  sockaddr_un address{};
  if (!make_address(path, address)) return too_long(path);
  const std::string shown = path.string();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return core::make_error("cannot remove the stale socket " + shown + ": " +
                            os_error_text(errno));
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::make_error("cannot create a socket: " + os_error_text(errno));
  FileHandle socket(fd);
  if (::bind(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return core::make_error("cannot bind " + shown + ": " + os_error_text(errno));
  }
  // The folder already keeps everyone else out; the socket's own mode keeps
  // them out should the folder ever be opened up.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return core::make_error("cannot restrict " + shown + ": " + os_error_text(error));
  }
  if (::listen(socket.native(), backlog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return core::make_error("cannot listen on " + shown + ": " + os_error_text(error));
  }
  return socket;
}

AcceptedSocket accept_connection(NativeSocket listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return AcceptedSocket{FileHandle(fd), 0};
    if (errno != EINTR) return AcceptedSocket{FileHandle(), errno};
  }
}

bool is_resource_exhaustion(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

core::Result<PeerCredentials> peer_credentials(NativeSocket socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return core::make_error(os_error_text(errno));
  }
  if (size != sizeof credentials) return core::make_error("the system gave no peer credentials");
  return PeerCredentials{static_cast<uint32_t>(credentials.uid),
                         static_cast<uint32_t>(credentials.gid),
                         static_cast<int32_t>(credentials.pid)};
}

core::Result<FileHandle> connect_to_socket(const fs::path& path, int64_t timeout_ms) {
  sockaddr_un address{};
  if (!make_address(path, address)) return too_long(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::make_error("cannot create a socket: " + os_error_text(errno));
  FileHandle socket(fd);
  // A local stream connect waits, for at most the send timeout, while the
  // server's queue of connections not yet accepted is full.
  if (timeout_ms > 0) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    ::setsockopt(socket.native(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int result = 0;
  do {
    result =
        ::connect(socket.native(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return core::make_error("cannot connect to " + path.string() + ": " + os_error_text(errno));
  }
  const timeval none{};
  ::setsockopt(socket.native(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return socket;
}

}  // namespace morvek::platform
