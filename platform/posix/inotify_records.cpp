#include "platform/posix/inotify_records.h"

#include <sys/inotify.h>

#include <cstring>

namespace morvek::platform::inotify {

std::uint32_t folder_watch_mask() {
  // IN_MODIFY: a file written anew in several chunks must keep the quiet
  // period going until its last write, not only from its creation (our own
  // reads never cause it). IN_EXCL_UNLINK: an entry already removed from the
  // folder (a deleted temporary file still open) reports nothing more.
  return IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_MOVE_SELF |
         IN_ONLYDIR | IN_EXCL_UNLINK;
}

core::Result<std::vector<Record>> decode_records(std::string_view bytes) {
  constexpr std::size_t kHeader = sizeof(struct inotify_event);
  std::vector<Record> records;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < kHeader) {
      return core::make_error("truncated inotify record at offset " + std::to_string(offset));
    }
    struct inotify_event header;
    std::memcpy(&header, bytes.data() + offset, kHeader);
    if (bytes.size() - offset - kHeader < header.len) {
      return core::make_error("truncated inotify record at offset " + std::to_string(offset));
    }
    // The name is padded with zero bytes up to `len`.
    std::string_view name = bytes.substr(offset + kHeader, header.len);
    name = name.substr(0, name.find('\0'));
    records.push_back(Record{header.wd, header.mask, std::string(name)});
    offset += kHeader + header.len;
  }
  return records;
}

Meaning classify(std::uint32_t mask) {
  if ((mask & IN_Q_OVERFLOW) != 0) return Meaning::events_lost;
  if ((mask & IN_IGNORED) != 0) return Meaning::watch_removed;
  if ((mask & IN_MOVE_SELF) != 0) return Meaning::folder_moved;
  if ((mask & IN_CREATE) != 0) return Meaning::created;
  if ((mask & (IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_ATTRIB)) != 0) return Meaning::changed;
  return Meaning::ignore;
}

}  // namespace morvek::platform::inotify
