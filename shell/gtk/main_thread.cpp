#include "shell/gtk/main_thread.h"

#include <glib.h>

#include "core/guarded_thread.h"

namespace morvek::shell::gtk {
namespace {

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  // A panic in posted work ends that work only, never the event loop.
  core::run_guarded(*work);
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                  destroy);
}

}  // namespace morvek::shell::gtk
