#include "shell/gtk/web_process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvek::shell::gtk {
namespace {

TEST(WebProcessTunables, AddsLargePagesAndTwoArenasKeepingEveryOtherAndAnyTheUserSet) {
  constexpr std::string_view kBoth = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2";
  struct Case {
    std::optional<std::string_view> current;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::string(kBoth)},
      {"", std::string(kBoth)},
      {"glibc.malloc.check=3", "glibc.malloc.check=3:" + std::string(kBoth)},
      {"glibc.malloc.check=3:glibc.malloc.tcache_count=0",
       "glibc.malloc.check=3:glibc.malloc.tcache_count=0:" + std::string(kBoth)},
      // A name that only begins like one of them is another tunable.
      {"glibc.malloc.hugetlbx=2", "glibc.malloc.hugetlbx=2:" + std::string(kBoth)},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2"},
      {"glibc.malloc.arena_max=8:glibc.malloc.check=3",
       "glibc.malloc.arena_max=8:glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb:glibc.malloc.arena_max=1", std::nullopt},
      {"glibc.malloc.arena_max=4:glibc.malloc.hugetlb=2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web_process_tunables(c.current), c.expected)
        << (c.current ? std::string(*c.current) : "(unset)");
  }
}

// Sets or unsets a variable for the test and puts it back afterwards.
class SavedVariable {
 public:
  SavedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~SavedVariable() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "(unset)" : value;
}

TEST(PrepareWebProcessEnvironment, AsksForTheLibraryAllocatorInLargePagesKeepingWhatTheUserSet) {
  {
    SavedVariable engine("Malloc", nullptr);
    SavedVariable tunables("GLIBC_TUNABLES", "glibc.malloc.check=3");
    prepare_web_process_environment();
    EXPECT_EQ(variable("Malloc"), "1");
    EXPECT_EQ(variable("GLIBC_TUNABLES"),
              "glibc.malloc.check=3:glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2");
  }
  {
    SavedVariable engine("Malloc", "yes");
    SavedVariable tunables("GLIBC_TUNABLES", "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=0");
    prepare_web_process_environment();
    EXPECT_EQ(variable("Malloc"), "yes");
    EXPECT_EQ(variable("GLIBC_TUNABLES"), "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=0");
  }
}

}  // namespace
}  // namespace morvek::shell::gtk
