#pragma once

// Small helpers for using GLib objects from C++ without casts at every call
// site. GLib's own headers are included as system headers, so their macros
// do not count against our warning flags; the casts below are the ones our
// code would otherwise spell out itself.

#include <glib-object.h>

#include <utility>

namespace morvek::shell::gtk {

// Owns one reference to a GObject.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static GObjectRef adopt(T* object) { return GObjectRef(object); }
  // Adds a reference of its own.
  static GObjectRef retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectRef(object);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A signal handler of any function type, as GLib's generic callback type.
template <class Function>
GCallback as_callback(Function* function) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

template <class Function>
gulong connect_signal(gpointer instance, const char* signal, Function* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, as_callback(handler), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

}  // namespace morvek::shell::gtk
