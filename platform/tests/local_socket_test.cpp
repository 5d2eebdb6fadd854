/*
 * Tests the local-socket layer end to end on real files in a TestFolder. It covers picking the
 * socket folder from a runtime-folder value and a user id, and preparing that folder so that only
 * its owner can reach it. It also covers taking an exclusive lock file, and listening, connecting
 * and accepting on a Unix socket, including the peer credentials each side can read. Failures are
 * checked by their exact error text, which ends in the system's message and "(os error N)".
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// The runtime folder is taken only when it is an absolute path to an existing folder with mode
// exactly 0700 that belongs to the given user. Any other value falls back to /tmp/morvek- followed
// by that user's id.
TEST(IpcSocketFolder, UsesTheRuntimeFolderOnlyWhenItIsTheUsersAlone) {
  TestFolder folder;
  const uint32_t me = current_user_id();
  const fs::path private_dir = folder / "private";
  const fs::path shared_dir = folder / "shared";
  ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(shared_dir.c_str(), 0700), 0);
  // mkdir's mode is filtered by the umask, so chmod sets the exact bits: 0710 lets the group
  // enter, which must be enough to refuse the folder.
  ASSERT_EQ(::chmod(shared_dir.c_str(), 0710), 0);
  testing::write_file(folder / "file", "");
  ASSERT_EQ(::chmod((folder / "file").c_str(), 0600), 0);
  const fs::path fallback = "/tmp/morvek-" + std::to_string(me);

  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    uint32_t uid;
    fs::path expected;
  } cases[] = {
      {"private", private_dir.string(), me, private_dir / "morvek"},
      {"unset", std::nullopt, me, fallback},
      {"empty", "", me, fallback},
      {"relative", "run/user", me, fallback},
      {"group may enter", shared_dir.string(), me, fallback},
      {"not a folder", (folder / "file").string(), me, fallback},
      {"missing", (folder / "missing").string(), me, fallback},
      {"someone else's", private_dir.string(), me + 1, "/tmp/morvek-" + std::to_string(me + 1)},
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable, which the table keeps apart from an empty
    // string.
    EXPECT_EQ(ipc_socket_folder_for(c.xdg ? c.xdg->c_str() : nullptr, c.uid), c.expected) << c.name;
  }
}

TEST(PrepareSocketFolder, CreatesAPrivateFolderAndAcceptsItAgain) {
  TestFolder folder;
  const fs::path d = folder / "morvek";
  // A umask that would take the owner's own write bit: the folder still ends up 0700.
  const mode_t old_mask = ::umask(0277);
  // The umask is process-wide, so it is put back at once, before any assertion can end the test
  // early.
  core::Status created = prepare_socket_folder(d);
  ::umask(old_mask);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(testing::mode_of(d), 0700u);
  // A second call on a folder that is already right succeeds without changing it.
  EXPECT_TRUE(prepare_socket_folder(d));
  // A parent that does not exist is not made.
  core::Status nested = prepare_socket_folder(folder / "a" / "b");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(),
            (folder / "a" / "b").string() + ": No such file or directory (os error 2)");
}

// Creates with 0700 and then sets the mode with chmod, so the umask cannot alter it. An ASSERT
// here ends only this helper, not the calling test.
void make_folder(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Only mode 0700 passes: wider (0750), stricter (0500) and sticky (01700) folders are all refused,
// and the message shows the mode as four octal digits. A link is refused even when it points at a
// private folder or at nothing.
TEST(PrepareSocketFolder, RefusesEveryFolderAnotherUserCouldReach) {
  TestFolder folder;
  const fs::path d = folder / "morvek";
  const std::string shown = d.string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"open to group", [&] { make_folder(d, 0750); }, shown + " has mode 0750; it must be 0700"},
      {"sticky bit", [&] { make_folder(d, 01700); }, shown + " has mode 1700; it must be 0700"},
      {"too strict to use", [&] { make_folder(d, 0500); },
       shown + " has mode 0500; it must be 0700"},
      {"link to a private folder",
       [&] {
         ::mkdir((folder / "real").c_str(), 0700);
         ::symlink((folder / "real").c_str(), d.c_str());
       },
       shown + " is a symbolic link, not a folder"},
      {"dangling link", [&] { ::symlink((folder / "nowhere").c_str(), d.c_str()); },
       shown + " is a symbolic link, not a folder"},
      {"file", [&] { testing::write_file(d, ""); }, shown + " is not a folder"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Clears what the previous case arranged; the errors are ignored because the paths may not
    // exist yet.
    fs::remove_all(d, ignored);
    fs::remove_all(folder / "real", ignored);
    c.arrange();
    core::Status prepared = prepare_socket_folder(d);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error(), c.error) << c.name;
  }
  // Only root may give a folder to another user, so the check of a foreign owner runs only when
  // the test runs as root.
  if (::geteuid() == 0) {
    std::error_code ignored;
    fs::remove_all(d, ignored);
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
    core::Status foreign = prepare_socket_folder(d);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), shown + " belongs to user 65534, not to user 0");
  }
}

TEST(LockFileExclusively, OneHolderAtATimeEvenWithinOneProcess) {
  TestFolder folder;
  // The lock file is made with mode 0600 and its handle is closed on exec.
  auto first = lock_file_exclusively(folder / "ipc.lock");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing::mode_of(folder / "ipc.lock"), 0600u);
  EXPECT_NE(::fcntl(first->native(), F_GETFD) & FD_CLOEXEC, 0);
  // A second attempt from the same process is refused with EAGAIN, so holding the lock belongs to
  // the open handle, not just the process. Closing the first handle lets a new attempt succeed.
  auto second = lock_file_exclusively(folder / "ipc.lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Resource temporarily unavailable (os error 11)");
  first->close();
  EXPECT_TRUE(lock_file_exclusively(folder / "ipc.lock"));
  // A link planted in place of the lock file is not followed.
  ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "link.lock").c_str()), 0);
  auto through_link = lock_file_exclusively(folder / "link.lock");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(ListenOnSocket, ReplacesWhatIsThereAndAcceptsOnlyWhatConnects) {
  TestFolder folder;
  const fs::path path = folder / "ipc.sock";
  testing::write_file(path, "stale");
  // Counted before the block, so the check at its end shows that the listener, the client and the
  // accepted socket all close their descriptors.
  const size_t descriptors = testing::open_descriptor_count();
  {
    // A regular file left at the path is replaced by the socket, which gets mode 0600.
    auto listener = listen_on_socket(path, 4);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(testing::mode_of(path), 0600u);
    EXPECT_NE(::fcntl(listener->native(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(listener->native(), F_GETFL) & O_NONBLOCK, 0);

    // The listener is non-blocking, so accepting with nothing pending returns a closed socket and
    // EAGAIN instead of waiting.
    AcceptedSocket none = accept_connection(listener->native());
    EXPECT_FALSE(none.socket.is_open());
    EXPECT_EQ(none.error, EAGAIN);

    auto client = connect_to_socket(path, 1000);
    ASSERT_TRUE(client) << client.error();
    AcceptedSocket accepted = accept_connection(listener->native());
    ASSERT_TRUE(accepted.socket.is_open());
    EXPECT_NE(::fcntl(accepted.socket.native(), F_GETFD) & FD_CLOEXEC, 0);

    auto peer = peer_credentials(accepted.socket.native());
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(peer->uid, current_user_id());
    // Both ends live in this process, so the peer's pid is this process's own.
    EXPECT_EQ(peer->pid, ::getpid());
    // And the client can ask the same of the server.
    auto server = peer_credentials(client->native());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->uid, current_user_id());
  }
  EXPECT_EQ(testing::open_descriptor_count(), descriptors);
}

TEST(ListenOnSocket, ReportsWhatWentWrong) {
  TestFolder folder;
  const std::string long_name(120, 'x');
  auto too_long = listen_on_socket(folder / long_name, 4);
  ASSERT_FALSE(too_long);
  // The reported length is the byte count of the whole path.
  EXPECT_EQ(too_long.error(), "socket path is too long (" +
                                  std::to_string((folder / long_name).string().size()) +
                                  " bytes, at most 107)");
  ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder / "dir" / "inside").c_str(), 0700), 0);
  // The folder holds an entry, and the stale socket in the path's place cannot be removed, so the
  // error names that path with EISDIR.
  auto occupied = listen_on_socket(folder / "dir", 4);
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error(), "cannot remove the stale socket " + (folder / "dir").string() +
                                  ": Is a directory (os error 21)");

  auto nobody = connect_to_socket(folder / "absent.sock", 100);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "cannot connect to " + (folder / "absent.sock").string() +
                                ": No such file or directory (os error 2)");
}

TEST(AcceptConnection, TellsResourceExhaustionFromOtherFailures) {
  // Running out of descriptors, buffers or memory counts as exhaustion; an aborted connection or
  // an empty queue does not.
  EXPECT_TRUE(is_resource_exhaustion(EMFILE));
  EXPECT_TRUE(is_resource_exhaustion(ENFILE));
  EXPECT_TRUE(is_resource_exhaustion(ENOBUFS));
  EXPECT_TRUE(is_resource_exhaustion(ENOMEM));
  EXPECT_FALSE(is_resource_exhaustion(ECONNABORTED));
  EXPECT_FALSE(is_resource_exhaustion(EAGAIN));
  // A bad descriptor is reported through the error field with no socket, not thrown.
  AcceptedSocket bad = accept_connection(-1);
  EXPECT_FALSE(bad.socket.is_open());
  EXPECT_EQ(bad.error, EBADF);
}

}  // namespace
}  // namespace morvek::platform
