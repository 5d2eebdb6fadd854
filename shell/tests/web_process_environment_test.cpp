/*
 * Tests web_process_tunables as a pure mapping from a current GLIBC_TUNABLES value to the value to
 * set. It then runs prepare_web_process_environment and give_user_environment against the real
 * process environment. SavedVariable sets each case's variables and restores them afterwards, and
 * a launch context shows what programs it starts receive.
 */
#include "shell/gtk/web_process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvek::shell::gtk {
namespace {

TEST(WebProcessTunables, AddsTwoArenasKeepingEveryOtherAndAnyTheUserSet) {
  constexpr std::string_view kArenas = "glibc.malloc.arena_max=2";
  struct Case {
    std::optional<std::string_view> current;
    std::optional<std::string> expected;
  };
  // An unset or empty value becomes just the arena setting, and any other value gets it appended
  // after a colon. An expected nullopt means the user already named arena_max, so nothing is set;
  // even a bare "glibc.malloc.arena_max" with no "=" counts.
  const Case cases[] = {
      {std::nullopt, std::string(kArenas)},
      {"", std::string(kArenas)},
      {"glibc.malloc.check=3", "glibc.malloc.check=3:" + std::string(kArenas)},
      {"glibc.malloc.check=3:glibc.malloc.tcache_count=0",
       "glibc.malloc.check=3:glibc.malloc.tcache_count=0:" + std::string(kArenas)},
      // A name that only begins like it is another tunable.
      {"glibc.malloc.arena_maxx=8", "glibc.malloc.arena_maxx=8:" + std::string(kArenas)},
      // Large pages only where the user asks for them.
      {"glibc.malloc.hugetlb=1", "glibc.malloc.hugetlb=1:" + std::string(kArenas)},
      {"glibc.malloc.arena_max=8:glibc.malloc.check=3", std::nullopt},
      {"glibc.malloc.hugetlb=1:glibc.malloc.arena_max", std::nullopt},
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
    // The old value is copied now, because the pointer getenv returned may not survive the setenv
    // or unsetenv below.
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
  // Kept as a pointer, not copied, so the name passed in must outlive the object.
  const char* name_;
  std::optional<std::string> before_;
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "(unset)" : value;
}

// What a launch context gives a program, for the variables named.
std::string launched_with(GAppLaunchContext* context, const char* name) {
  // The returned array is a fresh copy, so it is freed with g_strfreev once the value has been
  // copied out.
  gchar** environment = g_app_launch_context_get_environment(context);
  const gchar* value = g_environ_getenv(environment, name);
  std::string seen = value == nullptr ? "(unset)" : value;
  g_strfreev(environment);
  return seen;
}

TEST(PrepareWebProcessEnvironment, SetsTheEngineSettingsAndGivesProgramsOpenedTheUsersBack) {
  struct Case {
    const char* malloc;
    const char* tunables;
    const char* web_malloc;
    const char* web_tunables;
  };
  // Fields are the user's Malloc and tunables, then what the process must hold. For example, an
  // unset Malloc becomes "1", while an empty one stays empty and its empty tunables still get the
  // arena setting.
  const Case cases[] = {
      {nullptr, nullptr, "1", "glibc.malloc.arena_max=2"},
      {nullptr, "glibc.malloc.check=3", "1", "glibc.malloc.check=3:glibc.malloc.arena_max=2"},
      // What the user set is kept.
      {"yes", "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1", "yes",
       "glibc.malloc.arena_max=4:glibc.malloc.hugetlb=1"},
      {"", "", "", "glibc.malloc.arena_max=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.malloc ? c.malloc : "(unset)") + " / " +
                 (c.tunables ? c.tunables : "(unset)"));
    // Destroyed in reverse order, so each pass leaves the environment as the test runner had it.
    SavedVariable engine("Malloc", c.malloc);
    SavedVariable tunables("GLIBC_TUNABLES", c.tunables);
    const UserEnvironment user = prepare_web_process_environment();
    EXPECT_EQ(variable("Malloc"), c.web_malloc);
    EXPECT_EQ(variable("GLIBC_TUNABLES"), c.web_tunables);

    GAppLaunchContext* context = g_app_launch_context_new();
    give_user_environment(context, user);
    // Programs launched must see the user's original values, unset included, not the engine's
    // settings now in the process.
    EXPECT_EQ(launched_with(context, "Malloc"), c.malloc ? c.malloc : "(unset)");
    EXPECT_EQ(launched_with(context, "GLIBC_TUNABLES"), c.tunables ? c.tunables : "(unset)");
    g_object_unref(context);
  }
}

}  // namespace
}  // namespace morvek::shell::gtk
