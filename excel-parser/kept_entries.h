#pragma once

// The expanded content of a package's entries held in memory, in pieces of at
// most 1 MiB, for ZipArchive. An entry's content may still be arriving: a
// package check that inflates the package on a thread of its own hands each
// piece over as soon as it is full, and a reader that opens the entry
// meanwhile reads the pieces that have arrived and waits for the next. One
// lock guards the entries; the bytes of a piece are read outside it, as a
// piece never changes once it has been handed over.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/byte_source.h"
#include "platform/page_buffer.h"

namespace morvek::excel {

// Opens an entry from the package's bytes, for a reading that must go on
// there once the kept content it began with is let go.
using InflateEntry = std::function<core::Result<std::unique_ptr<ByteSource>>()>;

inline constexpr size_t kKeptPieceBytes = size_t{1} << 20;

// One piece of kept content. A small piece is held on the heap; a larger one
// in pages of its own, which go back to the system when the piece is freed:
// a piece filled by the check's thread and freed by a reader's is then no
// memory lost to the reader's thread.
class KeptPiece {
 public:
  KeptPiece() = default;
  explicit KeptPiece(std::string bytes) : small_(std::move(bytes)) {}
  // A piece that will be filled: its pages are taken at once.
  static KeptPiece large();

  std::string_view bytes() const;
  size_t size() const { return pages_.empty() ? small_.size() : size_; }
  // Appends at most what is left of kKeptPieceBytes; the bytes appended.
  size_t append(std::string_view bytes);
  // Gives back the room not filled.
  void finish();

 private:
  std::string small_;
  platform::PageBuffer pages_;
  size_t size_ = 0;  // bytes in pages_
};

class KeptEntries : public std::enable_shared_from_this<KeptEntries> {
 public:
  struct Entry;

  // --- the readers' side

  // The entry's kept content as a stream, or null when nothing of it is kept
  // (it is then inflated from the package). A last reading takes the entry
  // out, and the stream frees each piece once read past, unless another
  // stream is still reading it. While a check may yet keep an entry not kept
  // so far, its last reading tells the check not to keep it. After a failed
  // check every open fails: the reading's answer is not wanted any more.
  core::Result<std::unique_ptr<ByteSource>> open(size_t index, bool last_reading,
                                                 const InflateEntry& inflate);

  // Keeps the complete content of an entry.
  void keep(size_t index, std::vector<std::string> pieces);
  // The bytes held by the entries kept or arriving.
  uint64_t bytes() const;

  // True once a stream that went on inflating an entry the check had begun
  // to keep and then let go met a failure there: where a failure in the
  // middle of a deflate stream shows depends on the sizes of the reads, so
  // the reading is done again over the checked package for the same answer.
  bool reading_to_redo() const;

  // --- the check's side

  // From here to end_arrivals, entries not kept may still arrive.
  void begin_arrivals();
  // Begins to keep an entry; null when its last reading is already over, so
  // none of it would be read.
  std::shared_ptr<Entry> begin(size_t index);
  // A full piece, handed to the readers at once.
  void add(const std::shared_ptr<Entry>& entry, KeptPiece piece);
  // The last piece: the entry has inflated in full and verified.
  void complete(const std::shared_ptr<Entry>& entry, KeptPiece last_piece);
  // The entry is not kept after all: its pieces go, and a stream amid them
  // goes on inflating the entry from the package.
  void drop(const std::shared_ptr<Entry>& entry);
  // No more entries arrive. After a failure of the check (or an exception in
  // it), every open and every stream's next piece fails from now on, and the
  // streams waiting are woken with that failure, so that the reading, whose
  // answer is not wanted any more, ends soon.
  void end_arrivals(bool failed);

 private:
  friend class KeptSource;
  enum class Next { Piece, End, Dropped, Failed, NotYet };
  // The piece after `taken` pieces of the entry, into `piece`; waits for it
  // when `wait`.
  Next next_piece(Entry& entry, size_t taken, bool take_it, bool wait,
                  std::shared_ptr<const KeptPiece>& piece);
  void reader_done(Entry& entry);
  void redo_reading();

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<size_t, std::shared_ptr<Entry>> entries_;
  std::set<size_t> read_for_the_last_time_;  // before their arrival
  bool arriving_ = false;
  bool failed_ = false;
  bool redo_ = false;
};

}  // namespace morvek::excel
