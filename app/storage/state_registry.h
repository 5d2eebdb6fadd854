#pragma once

// The states an application shell keeps for its commands, one value per
// type, found by type. Values are held by shared handle, so a command that
// looked one up keeps it alive for as long as its body runs, and the type of
// a value need not be complete where it is only passed around (AppStorage).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/poison_mutex.h"

namespace morvek::app {

class StateRegistry {
 public:
  // Told the name of every value registered, in order (the shell's record of
  // its set-up steps).
  using Observer = std::function<void(std::string_view name)>;

  explicit StateRegistry(Observer observer = {});
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `value` as the state of type T. Refused (false), leaving the
  // registry as it was, when a value of T is there already or `value` is
  // null. `name` names the type for the shell's records.
  template <class T>
  bool try_register(std::string_view name, std::shared_ptr<T> value) {
    if (!value) return false;
    return register_erased(key_of<T>(), name, std::shared_ptr<void>(std::move(value)));
  }

  // The registered value of type T, or null when there is none.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::static_pointer_cast<T>(find_erased(key_of<T>()));
  }

  // The names of the registered values, in registration order.
  std::vector<std::string> names() const;

 private:
  using Key = const void*;
  // One address per type, also for types that are only declared.
  template <class T>
  static inline const char type_key_ = 0;
  template <class T>
  static Key key_of() {
    return &type_key_<T>;
  }

  struct Entry {
    Key key;
    std::string name;
    std::shared_ptr<void> value;
  };

  bool register_erased(Key key, std::string_view name, std::shared_ptr<void> value);
  std::shared_ptr<void> find_erased(Key key) const;

  Observer observer_;
  mutable core::PoisonMutex<std::vector<Entry>> entries_;
};

}  // namespace morvek::app
