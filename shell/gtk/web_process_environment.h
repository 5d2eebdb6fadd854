#pragma once

// The environment the web engine's processes start with. They inherit this
// process's environment when the first view starts them.
//
// A large answer has the web process build hundreds of megabytes of objects
// within seconds. The engine's own allocator takes that memory one small
// page at a time, and each small page first touched costs a fault; on a
// virtual machine every fault is an exit to the hypervisor: for a
// comparison of a million cells they took some 2 of the 4 to 5 seconds the
// page spent taking in the answer. So the engine is asked to use the C
// library's allocator ("Malloc=1"), and that allocator to back its memory
// with large pages where the system offers them ("glibc.malloc.hugetlb=1"
// among GLIBC_TUNABLES). It is also held to two arenas ("glibc.malloc.arena_max=2"):
// otherwise each of the engine's threads may take an arena of its own, each
// holding memory in large pages, and the peak of the web process grows by
// up to a hundred megabytes.
//
// The engine's allocator also keeps a few kinds of objects apart as a
// defence against hostile scripts; the view only ever shows the page the
// executable carries, so that defence has nothing to stop here.
//
// The engine takes the C library's allocator whenever "Malloc" is set, to
// any value; a tunable the user set already is kept.

#include <optional>
#include <string>
#include <string_view>

namespace morvek::shell::gtk {

// GLIBC_TUNABLES for the web process, from its current value (none when
// unset), or nothing when it needs no change.
std::optional<std::string> web_process_tunables(std::optional<std::string_view> current);

// Sets the environment above for the processes started from now on. Call it
// before any other thread exists: changing the environment is not safe
// while another thread may read it.
void prepare_web_process_environment();

}  // namespace morvek::shell::gtk
