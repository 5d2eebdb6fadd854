/*
 * Tests the panic machinery: `panic` throws a `PanicError` carrying the message and call site, and
 * `panic_info_from` turns any `exception_ptr` into a `PanicInfo`. `report_panic` passes that info
 * to the current process-wide hook, which `set_panic_hook` swaps and `wrap_panic_hook` chains.
 * `ScopedPanicHook` puts the previous hook back at scope end so no test leaves its hook for the
 * next. A null hook selects the default, which writes the thread name, location and message to
 * stderr.
 */
#include "core/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvek::core {
namespace {

// Installs a hook for one test and puts the previous one back.
class ScopedPanicHook {
 public:
  // set_panic_hook returns the hook it replaced, and that hook is kept here so the destructor can
  // restore it.
  explicit ScopedPanicHook(PanicHook hook) : previous_(set_panic_hook(std::move(hook))) {}
  ~ScopedPanicHook() { set_panic_hook(std::move(previous_)); }
  ScopedPanicHook(const ScopedPanicHook&) = delete;
  ScopedPanicHook& operator=(const ScopedPanicHook&) = delete;

 private:
  PanicHook previous_;
};

TEST(Panic, ThrowsItsMessageAndCallSite) {
  uint32_t line = 0;
  try {
    // The recorded line is the one after, where panic is called, so e.line() must name the call
    // site rather than a line inside panic.
    line = __LINE__ + 1;
    panic("boom");
  } catch (const PanicError& e) {
    EXPECT_EQ(e.message(), "boom");
    EXPECT_EQ(std::string(e.what()), "boom");
    EXPECT_TRUE(std::string_view(e.file()).ends_with("core/tests/panic_test.cpp")) << e.file();
    EXPECT_EQ(e.line(), line);
    return;
  }
  ADD_FAILURE() << "panic did not throw";
}

TEST(Panic, IsNotCaughtAsAnOrdinaryError) {
  bool reached_guard = false;
  try {
    try {
      panic("through");
    } catch (const std::exception&) {
      ADD_FAILURE() << "a handler for ordinary errors swallowed the panic";
    }
  } catch (const PanicError&) {
    reached_guard = true;
  }
  EXPECT_TRUE(reached_guard);
}

TEST(PanicInfo, DescribesWhatWasThrown) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string message;
    std::string location;
  };
  // Only a PanicError carries a location, so every other payload gives unknown:0; an owned string
  // or a const char* becomes the message, and any other payload, a null pointer included, gets a
  // fixed text.
  const Case cases[] = {
      {"panic", std::make_exception_ptr(PanicError("boom", "src/x.cpp", 12)), "boom",
       "src/x.cpp:12"},
      {"std::exception", std::make_exception_ptr(std::runtime_error("disk on fire")),
       "disk on fire", "unknown:0"},
      {"owned text", std::make_exception_ptr(std::string("owned")), "owned", "unknown:0"},
      {"fixed text", std::make_exception_ptr(static_cast<const char*>("fixed")), "fixed",
       "unknown:0"},
      {"number", std::make_exception_ptr(42), "non-string panic payload", "unknown:0"},
      {"nothing", nullptr, "non-string panic payload", "unknown:0"},
  };
  for (const Case& c : cases) {
    const PanicInfo info = panic_info_from(c.error);
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.location(), c.location) << c.name;
  }
}

TEST(PanicHook, SetReturnsThePreviousAndReportCallsTheCurrent) {
  std::vector<std::string> seen;
  ScopedPanicHook first([&](const PanicInfo& info) { seen.push_back("first " + info.message); });
  PanicHook replaced = set_panic_hook([&](const PanicInfo& info) {
    seen.push_back("second " + info.message + " at " + info.location());
  });
  // This goes to the current, second hook; the replaced first hook stays callable directly through
  // the returned value.
  report_panic(std::make_exception_ptr(PanicError("boom", "src/x.cpp", 12)));
  replaced(PanicInfo{"direct", "f", 1});
  EXPECT_EQ(seen, (std::vector<std::string>{"second boom at src/x.cpp:12", "first direct"}));

  // Putting back what was replaced restores it.
  set_panic_hook(std::move(replaced));
  report_panic(PanicInfo{"again", "f", 2});
  EXPECT_EQ(seen.back(), "first again");
}

TEST(PanicHook, WrapChainsInFrontOfThePrevious) {
  std::vector<std::string> seen;
  ScopedPanicHook base([&](const PanicInfo& info) { seen.push_back("base " + info.message); });
  // wrap_panic_hook hands the current hook to the factory and installs what it returns, so the new
  // hook runs first and then calls the old one.
  wrap_panic_hook([&](PanicHook previous) {
    return [&seen, previous](const PanicInfo& info) {
      seen.push_back("logged " + info.message);
      previous(info);
    };
  });
  report_panic(std::make_exception_ptr(std::string("boom")));
  EXPECT_EQ(seen, (std::vector<std::string>{"logged boom", "base boom"}));
}

TEST(PanicHook, DefaultHookWritesAShortReport) {
  ScopedPanicHook hook(nullptr);  // the default
  ::testing::internal::CaptureStderr();
  report_panic(PanicInfo{"boom", "src/x.cpp", 12});
  // The test's own thread is reported as main and an unnamed thread as <unnamed>.
  std::thread([] { report_panic(PanicInfo{"elsewhere", "src/y.cpp", 3}); }).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'main' panicked at src/x.cpp:12:\nboom\n"
            "thread '<unnamed>' panicked at src/y.cpp:3:\nelsewhere\n");
}

TEST(PanicHook, AFailingHookNeitherEscapesNorLoops) {
  int calls = 0;
  ScopedPanicHook hook([&](const PanicInfo& info) {
    ++calls;
    if (info.message == "throw") throw std::runtime_error("hook failed");
    // A panic reported from inside the hook goes to the default hook only.
    report_panic(PanicInfo{"nested", "src/z.cpp", 9});
  });
  ::testing::internal::CaptureStderr();
  // The exception thrown by the hook is contained by report_panic. In the second call, the report
  // nested inside the hook goes to the default hook, so calls ends at 2 and stderr holds only the
  // nested report.
  EXPECT_NO_THROW(report_panic(PanicInfo{"throw", "f", 1}));
  report_panic(PanicInfo{"outer", "f", 2});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'main' panicked at src/z.cpp:9:\nnested\n");
}

TEST(PanicTerminateHandlerDeathTest, ReportsAnEscapedExceptionBeforeAborting) {
  // Threadsafe style runs the death test in a freshly started process, which suits a body that
  // starts a thread. An exception escaping that thread terminates, and the handler reports it
  // through the default hook with unknown:0, since it is not a PanicError.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_panic_hook(nullptr);
        install_panic_terminate_handler();
        std::thread([] { throw std::runtime_error("escaped the thread"); }).join();
      },
      "thread '<unnamed>' panicked at unknown:0:\nescaped the thread");
}

}  // namespace
}  // namespace morvek::core
