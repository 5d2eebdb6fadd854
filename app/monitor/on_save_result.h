#pragma once

// What every on-save capture path tells the on-save notifier: a snapshot was
// created (the page is told the history changed), or a failure text (logged
// and shown to the user as a capture error).

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace morvek::app {

struct OnSaveResult {
  // None: a snapshot was created.
  std::optional<std::string> failure;

  static OnSaveResult success() { return OnSaveResult{}; }
  static OnSaveResult failed(std::string text) { return OnSaveResult{std::move(text)}; }
  bool ok() const { return !failure.has_value(); }

  friend bool operator==(const OnSaveResult&, const OnSaveResult&) = default;
};

// Shared by the on-save monitor and every folder watcher, and called from all
// their threads at once: it must be safe to call from any thread.
using OnSaveNotifier = std::function<void(const OnSaveResult& result)>;

}  // namespace morvek::app
