#pragma once

// Work handed to the GTK thread. GTK and WebKit objects may only be touched
// there, while command bodies and events come from the runtime's threads.

#include <functional>

namespace morvek::shell::gtk {

// Queues `work` to run on the thread of the default main context, after the
// work queued before it. Safe from any thread. Work queued after the loop
// has ended never runs.
void post_to_main(std::function<void()> work);

}  // namespace morvek::shell::gtk
