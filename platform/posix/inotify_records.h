#pragma once

// The inotify side of the folder watcher that needs no descriptor: which
// notifications a folder watch asks for, how the bytes read from an inotify
// descriptor split into records, and what each record means to the watcher.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::platform::inotify {

// The notifications a folder watch subscribes to: the changes a save makes
// (close after writing, a name moved in, a new entry, changed attributes)
// and the folder itself being moved. Opens, reads and closes without writing
// are left out on purpose: the capture that answers a change reads the file,
// and counting that read would trigger the next capture, for ever. Only
// folders can be watched.
std::uint32_t folder_watch_mask();

struct Record {
  int watch = -1;  // the watch descriptor; -1 for a queue overflow
  std::uint32_t mask = 0;
  std::string name;  // the entry's name within the folder; empty for the folder itself

  friend bool operator==(const Record&, const Record&) = default;
};

// Splits what one read returned into records. The kernel hands out whole
// records only, so bytes that end inside one fail with "truncated inotify
// record at offset N".
core::Result<std::vector<Record>> decode_records(std::string_view bytes);

enum class Meaning {
  ignore,         // nothing a listener acts on
  created,        // a new entry
  changed,        // written, moved in, or attributes changed
  events_lost,    // the kernel's queue overflowed
  watch_removed,  // the folder was deleted or unmounted; the watch is gone
  folder_moved,   // the folder itself was moved or renamed
};

Meaning classify(std::uint32_t mask);

}  // namespace morvek::platform::inotify
