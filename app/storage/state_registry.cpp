/*
 * Stores type-erased shared values, each keyed by one address per type, in a list guarded by a
 * poisonable mutex. Registration refuses a key already present and tells the observer only after
 * the lock is released. Lookups scan the list in order.
 */
#include "app/storage/state_registry.h"

namespace morvek::app {

StateRegistry::StateRegistry(Observer observer)
    : observer_(std::move(observer)), entries_("State registry lock poisoned") {}

bool StateRegistry::register_erased(Key key, std::string_view name, std::shared_ptr<void> value) {
  {
    auto entries = entries_.lock();
    // A poisoned lock makes registration fail the same way a duplicate does: false, and nothing is
    // added.
    if (!entries) return false;
    for (const Entry& entry : **entries) {
      if (entry.key == key) return false;
    }
    (*entries)->push_back(Entry{key, std::string(name), std::move(value)});
  }
  // Outside the lock: the observer is the shell's code.
  if (observer_) observer_(name);
  return true;
}

std::shared_ptr<void> StateRegistry::find_erased(Key key) const {
  auto entries = entries_.lock();
  // A poisoned lock reads as if nothing were registered.
  if (!entries) return nullptr;
  for (const Entry& entry : **entries) {
    // The shared handle is returned, so the value stays alive after the lock is released.
    if (entry.key == key) return entry.value;
  }
  return nullptr;
}

std::vector<std::string> StateRegistry::names() const {
  std::vector<std::string> names;
  auto entries = entries_.lock();
  if (!entries) return names;
  for (const Entry& entry : **entries) names.push_back(entry.name);
  return names;
}

}  // namespace morvek::app
