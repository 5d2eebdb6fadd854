#include "shell/gtk/web_process_environment.h"

#include <cstdlib>

namespace morvek::shell::gtk {
namespace {

constexpr std::string_view kLargePagesTunable = "glibc.malloc.hugetlb";

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::string> tunables_with_large_pages(std::optional<std::string_view> current) {
  std::string_view rest = current.value_or(std::string_view());
  // Tunables are name=value pairs separated by colons.
  while (!rest.empty()) {
    const size_t end = rest.find(':');
    const std::string_view pair = rest.substr(0, end);
    if (pair.substr(0, pair.find('=')) == kLargePagesTunable) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::string tunables(current.value_or(std::string_view()));
  if (!tunables.empty()) tunables += ':';
  tunables += kLargePagesTunable;
  tunables += "=1";
  return tunables;
}

void prepare_web_process_environment() {
  // The last argument keeps a value already set: any value does.
  ::setenv("Malloc", "1", 0);
  if (const std::optional<std::string> tunables =
          tunables_with_large_pages(environment_value("GLIBC_TUNABLES"))) {
    ::setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
  }
}

}  // namespace morvek::shell::gtk
