// Several users of one store at once: threads sharing the connection, other
// holders of the lock file, and other processes with connections of their
// own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_sweep.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {
namespace {

using testing::RawDatabase;
using testing::StoreFixture;

// True once some open of the file at `path` is blocked waiting for an flock
// on it, as the kernel lists it in /proc/locks ("->" marks a waiter).
bool someone_waits_for(const std::filesystem::path& path) {
  // Builds the identifier /proc/locks gives a file: device major and minor in hex, then the inode
  // in decimal, such as "08:02:1234". If stat fails, it returns false and the caller relies on its
  // done flag.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(status.st_dev), ::minor(status.st_dev),
                static_cast<unsigned long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // A waiter's line reads "N: -> FLOCK ADVISORY WRITE pid id start end". So the arrow is word 1,
    // the lock type word 2 and the file identifier word 6.
    if (w.size() >= 7 && w[1] == "->" && w[2] == "FLOCK" && w[6] == id) return true;
  }
  return false;
}

// Turns a status or result into its error text, or an empty string on success. This lets every
// operation be compared with "" and show its message on failure.
std::string text_of(const core::Status& status) { return status ? "" : status.error(); }
template <class T>
std::string text_of(const core::Result<T>& result) {
  return result ? "" : result.error();
}

// Each of the twelve operations runs on its own thread while a second open of the lock file holds
// an exclusive flock. Each must block until that holder closes, then succeed.
TEST(StoreLock, EveryOperationWaitsForAnotherHolderOfTheLockFile) {
  using Operation = std::function<std::string(const ObjectStore&, const std::filesystem::path&)>;
  const std::string stored = content_hash("stored");
  const struct {
    const char* name;
    Operation run;
  } operations[] = {
      {"put", [](const ObjectStore& s, auto&) { return text_of(put_object(s, "new")); }},
      {"get", [&](const ObjectStore& s, auto&) { return text_of(get_object(s, stored)); }},
      {"exists", [&](const ObjectStore& s, auto&) { return text_of(object_exists(s, stored)); }},
      {"usage", [](const ObjectStore& s, auto&) { return text_of(object_store_usage(s)); }},
      {"format", [](const ObjectStore& s, auto&) { return text_of(object_metadata_format(s)); }},
      {"upgrade",
       [](const ObjectStore& s, auto&) { return text_of(upgrade_object_metadata_format(s)); }},
      {"backup",
       [](const ObjectStore& s, const std::filesystem::path& folder) {
         // Only the backup writes a file, into the test's own folder, which is why every operation
         // receives the folder path.
         return text_of(backup_object_metadata(s, folder / "backup.db"));
       }},
      {"set link",
       [&](const ObjectStore& s, auto&) { return text_of(set_object_link(s, stored, stored)); }},
      {"get link",
       [&](const ObjectStore& s, auto&) { return text_of(get_object_link(s, stored)); }},
      {"sweep", [&](const ObjectStore& s,
                    auto&) { return text_of(remove_unreferenced_objects(s, {stored})); }},
      {"probe",
       [](const ObjectStore& s, auto&) { return text_of(probe_object_metadata_format(s.root())); }},
      {"open",
       [](const ObjectStore& s, auto&) {
         return text_of(open_object_store(s.root(), StoreCreation::existing_only));
       }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    StoreFixture f;
    ASSERT_TRUE(put_object(*f.store, "stored"));
    ASSERT_TRUE(set_object_link(*f.store, stored, std::nullopt));

    // Another holder: its own open of the lock file, as another process has.
    const auto lock_path = f.root() / ".objects.lock";
    // An flock belongs to the open file description. This separate open therefore conflicts with
    // the store's own open even inside one process.
    auto holder = platform::open_lock_file(lock_path);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(platform::lock_file_exclusive(*holder).ok());

    std::atomic<bool> done{false};
    std::string outcome = "<not run>";
    // `done` is atomic so the loop below can poll it. `outcome` is read only after the join.
    std::thread user([&] {
      outcome = operation.run(*f.store, f.folder.path());
      done = true;
    });
    while (!someone_waits_for(lock_path) && !done) std::this_thread::yield();
    EXPECT_FALSE(done) << "finished while the lock file was held: " << outcome;

    // Closing the holder's descriptor drops its flock and lets the blocked operation go on.
    holder->close();
    user.join();
    EXPECT_EQ(outcome, "");
  }
}

// An exception thrown while a database guard is held leaves the lock poisoned. Afterwards each
// listed operation must fail with the poisoned message.
TEST(StoreLock, APoisonedDatabaseLockFailsEveryOperationAndReleasesTheLockFile) {
  StoreFixture f;
  const auto hash = put_object(*f.store, "before the panic");
  ASSERT_TRUE(hash);
  try {
    // The guard is destroyed by the unwinding of the throw below. This is the case the later calls
    // report as poisoned.
    auto guard = f.store->database().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("a panic while the connection is in use");
  } catch (const std::runtime_error&) {
  }

  const std::string poisoned = "Object database lock is poisoned";
  EXPECT_EQ(text_of(put_object(*f.store, "after")), poisoned);
  EXPECT_EQ(text_of(get_object(*f.store, *hash)), poisoned);
  EXPECT_EQ(text_of(object_exists(*f.store, *hash)), poisoned);
  EXPECT_EQ(text_of(object_store_usage(*f.store)), poisoned);
  EXPECT_EQ(text_of(remove_unreferenced_objects(*f.store, {})), poisoned);
  // Each failure released the lock file again.
  auto other = platform::open_lock_file(f.root() / ".objects.lock");
  ASSERT_TRUE(other);
  EXPECT_TRUE(platform::lock_file_exclusive(*other).ok());
}

// Eight threads each put and read back 20 contents shared by all threads and 20 of their own.
// Failures are gathered under a mutex and reported after the joins.
TEST(ObjectStore, ThreadsShareTheConnectionSafely) {
  StoreFixture f;
  constexpr int kThreads = 8;
  constexpr int kItems = 20;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& text) {
    const std::lock_guard<std::mutex> lock(failures_mutex);
    failures.push_back(text);
  };
  // Copies of the store share its connection, as the application's users do.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own copy of the store, and all copies share one connection.
    threads.emplace_back([&, t, store = *f.store] {
      for (int i = 0; i < kItems; ++i) {
        for (const std::string& bytes :
             {"shared " + std::to_string(i),
              "thread " + std::to_string(t) + " item " + std::to_string(i)}) {
          const auto hash = put_object(store, bytes);
          if (!hash) {
            fail(hash.error());
            continue;
          }
          const auto back = get_object(store, *hash);
          if (!back || *back != bytes) fail(back ? "wrong bytes for " + bytes : back.error());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The stream after the expectation is evaluated only when it fails. So front() is reached only
  // when failures is not empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // The 20 shared contents hash alike in every thread and are stored once: 20 + 8 × 20 = 180
  // objects.
  EXPECT_EQ(object_store_usage(*f.store)->objects, std::uint64_t{kItems + kThreads * kItems});
  // This counts only names starting with ".tmp" directly in the objects folder.
  EXPECT_EQ(testing::temporary_files_in(f.root() / "objects"), 0u);
}

// The work of one process in the test below: puts and verified gets of
// objects it shares with the other process and of its own. Runs in a child,
// so it reports by exit status and stderr, never through the test framework.
int put_and_get_in_child(const std::filesystem::path& folder, int child, int items) {
  // The child opens its own store, and so its own connection, after the fork.
  auto store = open_object_store(folder, StoreCreation::existing_only);
  if (!store) {
    std::fprintf(stderr, "child %d: open: %s\n", child, store.error().c_str());
    return 1;
  }
  for (int i = 0; i < items; ++i) {
    for (const std::string& bytes :
         {"shared " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 37, 's'),
          "child " + std::to_string(child) + " item " + std::to_string(i)}) {
      const auto hash = put_object(*store, bytes);
      if (!hash) {
        std::fprintf(stderr, "child %d: put: %s\n", child, hash.error().c_str());
        return 1;
      }
      const auto back = get_object(*store, *hash);
      if (!back || *back != bytes) {
        std::fprintf(stderr, "child %d: get: %s\n", child,
                     back ? "different bytes" : back.error().c_str());
        return 1;
      }
    }
  }
  return 0;
}

// Two forked children put and read back the same shared contents and their own on one store.
// Afterwards the database must pass its integrity check and hold every object once.
TEST(ObjectStore, TwoProcessesPutAndGetOnOneStore) {
  testing::TestFolder folder;
  // Made and closed before the fork: a process must not carry an open
  // connection into a child.
  { ASSERT_TRUE(open_object_store(folder.path(), StoreCreation::allowed)); }
  constexpr int kItems = 40;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips atexit handlers and static destructors, including the framework's, so the child
    // reports only through its exit code.
    if (pid == 0) ::_exit(put_and_get_in_child(folder.path(), child, kItems));
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  RawDatabase raw(folder.path());
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  // 40 shared contents plus 40 for each of the two children give 120 rows.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM objects"), std::to_string(3 * kItems));
  auto store = open_object_store(folder.path(), StoreCreation::existing_only);
  ASSERT_TRUE(store);
  // Every hash is read through the raw connection, then fetched through a freshly opened store.
  // Each object's bytes must hash back to its name.
  auto hashes = prepare(raw.database(), "SELECT hash FROM objects");
  ASSERT_TRUE(hashes);
  int verified = 0;
  while (*hashes->step()) {
    const std::string hash = *hashes->column_text(0);
    const auto bytes = get_object(*store, hash);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(content_hash(*bytes), hash);
    ++verified;
  }
  EXPECT_EQ(verified, 3 * kItems);
  EXPECT_EQ(testing::temporary_files_in(folder / "objects"), 0u);
}

}  // namespace
}  // namespace morvek::store
