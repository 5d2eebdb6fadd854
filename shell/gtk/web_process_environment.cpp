/*
 * Prepares the environment the web engine's processes inherit and remembers what the user had.
 * prepare_web_process_environment sets Malloc only when it is unset and merges the allocator
 * tunables into GLIBC_TUNABLES. change records each variable's prior value before overwriting it,
 * and give_user_environment replays those values onto a launch context.
 */
#include "shell/gtk/web_process_environment.h"

#include <cstdlib>

namespace morvek::shell::gtk {
namespace {

struct Tunable {
  std::string_view name;
  std::string_view value;
};

constexpr Tunable kWebProcessTunables[] = {
    {"glibc.malloc.arena_max", "2"},
};

// Whether the tunables, name=value pairs separated by colons, name this one.
bool names(std::string_view tunables, std::string_view name) {
  // Splits at ':' and compares the part before '='. For example, "x=1:glibc.malloc.arena_max=4"
  // matches arena_max on its second pair, so the user's 4 is kept.
  while (!tunables.empty()) {
    const size_t end = tunables.find(':');
    const std::string_view pair = tunables.substr(0, end);
    if (pair.substr(0, pair.find('=')) == name) return true;
    tunables = end == std::string_view::npos ? std::string_view() : tunables.substr(end + 1);
  }
  return false;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Sets `name` to `value`, noting what it was.
void change(UserEnvironment& user, const char* name, const std::string& value) {
  // nullopt records that the variable was unset, which give_user_environment turns into an unset.
  user.changed.emplace_back(name, environment_value(name));
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

std::optional<std::string> web_process_tunables(std::optional<std::string_view> current) {
  const std::string_view before = current.value_or(std::string_view());
  std::string tunables(before);
  for (const Tunable& tunable : kWebProcessTunables) {
    if (names(before, tunable.name)) continue;
    if (!tunables.empty()) tunables += ':';
    tunables.append(tunable.name).append("=").append(tunable.value);
  }
  // A set variable that gained nothing is left alone. An unset one always gets a value, such as
  // "glibc.malloc.arena_max=2".
  if (current && tunables == before) return std::nullopt;
  return tunables;
}

UserEnvironment prepare_web_process_environment() {
  UserEnvironment user;
  if (std::getenv("Malloc") == nullptr) change(user, "Malloc", "1");
  if (const std::optional<std::string> tunables =
          web_process_tunables(environment_value("GLIBC_TUNABLES"))) {
    change(user, "GLIBC_TUNABLES", *tunables);
  }
  return user;
}

void give_user_environment(GAppLaunchContext* context, const UserEnvironment& user) {
  for (const auto& [name, value] : user.changed) {
    if (value) {
      g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
}

}  // namespace morvek::shell::gtk
