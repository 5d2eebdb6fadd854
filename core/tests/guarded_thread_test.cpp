/*
 * Tests running a body under run_guarded, spawning named threads with spawn_guarded and
 * spawn_guarded_joinable, and ignore_sigpipe. PanicRecorder installs a panic hook for one test and
 * records each report with its message, its location and the name of the reporting thread. A test
 * can then check what escaped a body and on which thread it was reported.
 */
#include "core/guarded_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/panic.h"

namespace morvek::core {
namespace {

struct Report {
  std::string message;
  std::string location;
  std::string thread;
};

// Records every reported panic for one test, then puts the previous hook back.
class PanicRecorder {
 public:
  // set_panic_hook returns the hook it replaces. That hook is kept in previous_ and put back by
  // the destructor, so the hook in place before the test is restored.
  PanicRecorder()
      : previous_(set_panic_hook([this](const PanicInfo& info) {
          std::lock_guard lock(mutex_);
          reports_.push_back({info.message, info.location(), std::string(current_thread_name())});
          // The callback runs while mutex_ is held, so it must not call reports() or on_report()
          // on this same recorder.
          if (on_report_) on_report_();
        })) {}
  ~PanicRecorder() { set_panic_hook(std::move(previous_)); }

  void on_report(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    on_report_ = std::move(callback);
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::function<void()> on_report_;
  PanicHook previous_;
};

TEST(RunGuarded, ReportsWhatEscapesAndSaysWhetherTheBodyFinished) {
  struct Case {
    const char* name;
    std::function<void()> body;
    bool finished;
    std::string message;
  };
  const Case cases[] = {
      {"returns", [] {}, true, ""},
      {"panics", [] { panic("boom"); }, false, "boom"},
      {"throws a std::exception", [] { throw std::logic_error("bad state"); }, false, "bad state"},
      {"throws something else", [] { throw 7; }, false, "non-string panic payload"},
  };
  for (const Case& c : cases) {
    PanicRecorder recorder;
    // run_guarded returns true only when the body returns. On a panic or a throw it returns false,
    // and the hook receives exactly one report.
    EXPECT_EQ(run_guarded(c.body), c.finished) << c.name;
    const auto reports = recorder.reports();
    if (c.finished) {
      EXPECT_TRUE(reports.empty()) << c.name;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.name;
      EXPECT_EQ(reports[0].message, c.message) << c.name;
    }
  }
}

TEST(GuardedThread, APanicEndsOnlyThatThreadAndIsReportedThere) {
  PanicRecorder recorder;
  auto panicking = spawn_guarded_joinable("capture-worker", [] { panic("worker failed"); });
  ASSERT_TRUE(panicking) << panicking.error();
  EXPECT_FALSE(panicking->join());

  int value = 0;
  auto finishing = spawn_guarded_joinable("quiet-worker", [&value] { value = 42; });
  ASSERT_TRUE(finishing) << finishing.error();
  EXPECT_TRUE(finishing->join());
  EXPECT_EQ(value, 42);
  // join gives a result only once; a second call returns false, so false alone does not tell a
  // panic apart from a repeated join.
  EXPECT_FALSE(finishing->join());  // only once

  const auto reports = recorder.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "worker failed");
  // A panic() call is expected to report a location naming this source file. A plain exception
  // reports unknown:0, as the detached test below shows.
  EXPECT_TRUE(reports[0].location.find("guarded_thread_test.cpp:") != std::string::npos)
      << reports[0].location;
  EXPECT_EQ(reports[0].thread, "capture-worker");
}

TEST(GuardedThread, DetachedThreadReportsItsPanic) {
  PanicRecorder recorder;
  std::promise<void> reported;
  recorder.on_report([&reported] { reported.set_value(); });
  ASSERT_TRUE(spawn_guarded("maintenance", [] { throw std::runtime_error("detached failure"); }));
  // A detached thread cannot be joined, so waiting on the promise that the hook sets is how the
  // test knows the report arrived.
  reported.get_future().wait();
  const auto reports = recorder.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "detached failure");
  EXPECT_EQ(reports[0].location, "unknown:0");
  EXPECT_EQ(reports[0].thread, "maintenance");
}

TEST(GuardedThread, TakesTheRequestedStackAndName) {
  // 8 MiB. The check below uses >= because the stack actually given may be larger than requested.
  constexpr size_t kStack = 8 * 1024 * 1024;
  size_t stack_size = 0;
  std::string kernel_name;
  std::string full_name;
  auto thread = spawn_guarded_joinable(
      "application-context-builder",
      [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack_size);
        pthread_attr_destroy(&attr);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        kernel_name = name;
        full_name = current_thread_name();
      },
      kStack);
  ASSERT_TRUE(thread) << thread.error();
  EXPECT_TRUE(thread->join());
  EXPECT_GE(stack_size, kStack);
  // Thread names read through pthread_getname_np are cut to 15 bytes plus the terminator, while
  // current_thread_name() still returns the full requested name.
  EXPECT_EQ(kernel_name, "application-con");  // the kernel keeps 15 bytes
  EXPECT_EQ(full_name, "application-context-builder");
}

TEST(GuardedThread, AThreadThatCannotStartIsAFailureValue) {
  // No system can map a stack of half the address space.
  const size_t impossible = std::numeric_limits<size_t>::max() / 2;
  bool ran = false;
  Status started = spawn_guarded(
      "never", [&ran] { ran = true; }, impossible);
  ASSERT_FALSE(started);
  // A start failure is a Status whose message begins "failed to spawn thread: " and includes the
  // system error as " (os error N)". The body never runs.
  EXPECT_TRUE(started.error().starts_with("failed to spawn thread: ")) << started.error();
  EXPECT_NE(started.error().find(" (os error "), std::string::npos) << started.error();
  EXPECT_FALSE(ran);
}

TEST(IgnoreSigpipe, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
  ignore_sigpipe();
  struct sigaction current;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

}  // namespace
}  // namespace morvek::core
