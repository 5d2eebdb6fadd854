#pragma once

// The environment the web engine's processes start with, and the one the
// programs opened for the user start with.
//
// The web process inherits this process's environment when the first view
// starts it. A large answer has it build hundreds of megabytes of objects
// within seconds: in the engine's own allocator, parsing the report of a
// comparison of a million cells took some 2.6 s, against 1.1 s in the C
// library's allocator. So the engine is asked to use the C library's
// allocator ("Malloc=1"), held to two arenas ("glibc.malloc.arena_max=2"
// among GLIBC_TUNABLES): otherwise each of the engine's threads may take an
// arena of its own, and the peak of the web process grows by up to a
// hundred megabytes. That allocator keeps in its heaps what the engine
// frees: the shell's module in the web process gives it back once the page
// rests (collection_schedule.h, web-process/).
//
// Its heaps are not asked for large pages ("glibc.malloc.hugetlb"): the
// reading is as fast without them, and the system fills the pages given
// back inside a heap marked for large pages in again while the page rests
// (with the system's scan for large pages sped up, the web process grew
// from 260 to 650 MB within a minute of rest; at the usual pace it takes
// minutes).
//
// The engine's allocator also keeps a few kinds of objects apart as a
// defence against hostile scripts; the view only ever shows the page the
// executable carries, so that defence has nothing to stop here.
//
// The settings are made in this process's own environment, so every
// process it starts inherits them: the web engine's processes, and any a
// library starts for it. The one exception is a program opened for the
// user (a link's browser), which starts with the environment the user gave
// this one (`give_user_environment`). This process's C library has read
// its tunables before they change.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvek::shell::gtk {

// The values the user gave the variables changed for the web process
// (nothing for one that was unset), in the order they were changed.
struct UserEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> changed;
};

// GLIBC_TUNABLES for the web process, from its current value (none when
// unset), or nothing when it needs no change. A tunable the user set
// already is kept.
std::optional<std::string> web_process_tunables(std::optional<std::string_view> current);

// Sets the environment above for the processes started from now on and
// answers what it changed. Call it before any other thread exists: changing
// the environment is not safe while another thread may read it. The engine
// takes the C library's allocator whenever "Malloc" is set, to any value:
// a value already set is kept.
UserEnvironment prepare_web_process_environment();

// Gives a program started through `context` the environment the user gave.
void give_user_environment(GAppLaunchContext* context, const UserEnvironment& user);

}  // namespace morvek::shell::gtk
