#include "platform/storage_file.h"

#include <cerrno>

namespace morvek::platform {

// The kernel's two "in use" answers: the name or the file is busy at this
// moment, a state that can end while we wait. Every other answer (a missing
// folder, no permission, another file system, a folder at the target) stays
// the same however often the move is tried.
bool is_transient_replace_error(int os_error) { return os_error == EBUSY || os_error == ETXTBSY; }

}  // namespace morvek::platform
