// Loaded by WebKit into the web process, from the folder the shell names.
// Its one job: a full collection of the page's script heap when the shell
// asks for it, and, when the shell says so, giving the memory it freed back
// to the system. The engine collects as the page allocates, so a page that
// rests after dropping a large answer would otherwise keep it; and the
// engine runs on the C library's allocator (see web_process_environment.h),
// which keeps what is freed inside its heaps until told to give it back.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "shell/web_process_messages.h"

namespace {

// The engine's library exports its full, synchronous collection but declares
// it only in a header it does not install, so it is looked up by name: an
// engine without it leaves the module loaded, with the declared
// JSGarbageCollect in its place. That one only hints that a collection may
// pay and leaves when to the engine, which times its collections by what
// the page allocates: a page at rest may wait for as long as it rests.
using FullCollection = void (*)(JSContextRef);

FullCollection full_collection() {
  static const FullCollection found = [] {
    FullCollection function = nullptr;
    void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    static_assert(sizeof(symbol) == sizeof(function));
    if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof(function));
    return function == nullptr ? &JSGarbageCollect : function;
  }();
  return found;
}

// The process's resident memory in KiB, or 0 where it cannot be read.
guint64 resident_kib() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  return resident * static_cast<guint64>(sysconf(_SC_PAGESIZE)) / 1024;
}

guint64 microseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<guint64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), morvek::shell::kCollectGarbageMessage) !=
      0) {
    return FALSE;
  }
  // A script context is the only way to the engine's heap, and the frame's
  // plain context the only one the engine's own functions take; both ways
  // to it are marked as replaced by script-value objects, which have no
  // collection. Every world and frame of the page shares the one heap.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context =
      frame == nullptr ? nullptr : webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const auto started = std::chrono::steady_clock::now();
  if (context != nullptr) full_collection()(context);
  const guint64 collection_us = microseconds_since(started);

  GVariant* parameters = webkit_user_message_get_parameters(message);
  const bool give_back = parameters != nullptr &&
                         g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(parameters);
  const guint64 resident_before = resident_kib();
  const auto trim_started = std::chrono::steady_clock::now();
  const bool given_back = give_back && malloc_trim(0) != 0;
  const guint64 trim_us = microseconds_since(trim_started);
  const guint64 resident_after = given_back ? resident_kib() : resident_before;

  webkit_user_message_send_reply(
      message, webkit_user_message_new(
                   morvek::shell::kCollectGarbageMessage,
                   g_variant_new(morvek::shell::kCollectedReplyType, given_back, collection_us,
                                 trim_us, resident_before, resident_after)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
