/*
 * Holds entries' expanded content as shared pieces and serves it to readers as KeptSource streams.
 * The check's thread calls begin_arrivals, then begin, add and complete or drop for each entry,
 * then end_arrivals, while keep stores an entry that is already whole. Each stream asks next_piece
 * for pieces under the one mutex and copies their bytes outside it. When an arriving entry is
 * dropped, the stream reopens it through InflateEntry, and a failure there sets the flag that
 * reading_to_redo reports.
 */
#include "excel-parser/kept_entries.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace morvek::excel {

struct KeptEntries::Entry {
  enum class State { Arriving, Complete, Dropped };
  // A piece taken by a last reading is left null here.
  std::vector<std::shared_ptr<const KeptPiece>> pieces;
  uint64_t size = 0;
  State state = State::Arriving;
  size_t readers = 0;  // streams open on the entry
};

namespace {

// Failures no caller reports: the check failed, and its failure is the
// parse's answer.
constexpr std::string_view kCheckFailed = "the package check failed";
constexpr std::string_view kNotTheSameBytes = "the entry inflates to fewer bytes than were kept";

// Room for the bytes a reopened stream reads and throws away while passing over what it already
// handed out.
constexpr size_t kSkipBufferBytes = 64 * 1024;

// Up to this size a piece grows on the heap; past it, it moves to pages.
constexpr size_t kSmallPieceBytes = 64 * 1024;

}  // namespace

KeptPiece KeptPiece::large() {
  KeptPiece piece;
  piece.pages_ = platform::PageBuffer(kKeptPieceBytes);
  return piece;
}

std::string_view KeptPiece::bytes() const {
  if (pages_.empty()) return small_;
  return std::string_view(pages_.data(), size_);
}

// A piece starts as a heap string and moves to pages the first time it would pass 64 KiB. Holding
// 60 KiB, an append of 10 KiB copies the 60 KiB into fresh pages and then appends, leaving size_
// at 70 KiB. n caps the piece at kKeptPieceBytes, so the return tells the caller how much of bytes
// was left over.
size_t KeptPiece::append(std::string_view bytes) {
  const size_t n = std::min(bytes.size(), kKeptPieceBytes - size());
  if (pages_.empty() && small_.size() + n <= kSmallPieceBytes) {
    small_.append(bytes.substr(0, n));
    return n;
  }
  if (pages_.empty()) {
    pages_ = platform::PageBuffer(kKeptPieceBytes);
    std::memcpy(pages_.data(), small_.data(), small_.size());
    size_ = small_.size();
    std::string().swap(small_);
  }
  std::memcpy(pages_.data() + size_, bytes.data(), n);
  size_ += n;
  return n;
}

void KeptPiece::finish() {
  if (pages_.empty()) {
    small_.shrink_to_fit();
  } else {
    pages_.shrink_to(size_);
  }
}

// Reads an entry's pieces in order, waiting for those still to arrive. When
// the check lets the entry go, the stream inflates the entry itself, passes
// over the bytes it has already handed out and goes on from there.
class KeptSource final : public ByteSource {
 public:
  KeptSource(std::shared_ptr<KeptEntries> owner, std::shared_ptr<KeptEntries::Entry> entry,
             bool releasing, InflateEntry inflate)
      : owner_(std::move(owner)),
        entry_(std::move(entry)),
        releasing_(releasing),
        inflate_(std::move(inflate)) {}

  // Gives back the count that open added on the entry.
  ~KeptSource() override { owner_->reader_done(*entry_); }
  KeptSource(const KeptSource&) = delete;
  KeptSource& operator=(const KeptSource&) = delete;

  core::Result<size_t> read(std::span<char> out) override {
    if (error_) return *error_;
    if (own_) return read_own(out);
    size_t written = 0;
    while (written < out.size()) {
      // A used-up piece is let go before the next is fetched. For a releasing stream this was the
      // last reference, since next_piece moved the piece out of the entry.
      if (!piece_ || offset_ == piece_->size()) {
        piece_.reset();
        offset_ = 0;
        // Only an empty-handed read waits: what has arrived goes out first.
        const auto next = owner_->next_piece(*entry_, taken_, releasing_, written == 0, piece_);
        if (next == KeptEntries::Next::NotYet || next == KeptEntries::Next::End) break;
        if (next == KeptEntries::Next::Failed) {
          return fail(core::make_error(std::string(kCheckFailed)));
        }
        // When the entry is dropped mid-read, the bytes already copied go out now. The next call,
        // which has nothing written yet, reopens the entry from the package.
        if (next == KeptEntries::Next::Dropped) {
          if (written > 0) break;
          if (auto status = inflate_past_handed_out(); !status) return fail(status.take_error());
          return read_own(out);
        }
        ++taken_;
      }
      const size_t n = std::min(out.size() - written, piece_->size() - offset_);
      std::memcpy(out.data() + written, piece_->bytes().data() + offset_, n);
      written += n;
      offset_ += n;
      handed_out_ += n;
    }
    return written;
  }

 private:
  // Errors stick: every later read returns the same error without touching the entry.
  core::Error fail(core::Error error) {
    error_ = error;
    return error;
  }

  // Reopens the entry and discards its first handed_out_ bytes in 64 KiB reads. With 150,000 bytes
  // handed out, it reads 65,536, 65,536 and then 18,928. A stream that ends early gives fewer
  // bytes than the pieces held.
  core::Status inflate_past_handed_out() {
    auto opened = inflate_();
    if (!opened) return redo(opened.take_error());
    own_ = std::move(*opened);
    std::vector<char> buffer(kSkipBufferBytes);
    uint64_t left = handed_out_;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      auto got = own_->read(std::span<char>(buffer.data(), want));
      if (!got) return redo(got.take_error());
      if (*got == 0) return redo(core::make_error(std::string(kNotTheSameBytes)));
      left -= *got;
    }
    return core::ok_status();
  }

  core::Result<size_t> read_own(std::span<char> out) {
    auto got = own_->read(out);
    if (!got) return fail(redo(got.take_error()));
    return got;
  }

  // Any failure while inflating on its own marks the whole reading to be done again, as well as
  // being this read's error.
  core::Error redo(core::Error error) {
    owner_->redo_reading();
    return error;
  }

  std::shared_ptr<KeptEntries> owner_;
  std::shared_ptr<KeptEntries::Entry> entry_;
  bool releasing_;
  InflateEntry inflate_;
  std::shared_ptr<const KeptPiece> piece_;
  size_t offset_ = 0;
  size_t taken_ = 0;  // pieces taken from the entry
  uint64_t handed_out_ = 0;
  std::unique_ptr<ByteSource> own_;
  std::optional<core::Error> error_;
};

core::Result<std::unique_ptr<ByteSource>> KeptEntries::open(size_t index, bool last_reading,
                                                            const InflateEntry& inflate) {
  std::shared_ptr<Entry> entry;
  bool releasing = false;
  bool arriving = false;
  {
    const std::lock_guard lock(mutex_);
    if (failed_) return core::make_error(std::string(kCheckFailed));
    const auto found = entries_.find(index);
    if (found == entries_.end()) {
      // Recorded so that begin refuses to keep this entry later. The null stream tells the caller
      // to inflate from the package.
      if (last_reading && arriving_) read_for_the_last_time_.insert(index);
      return std::unique_ptr<ByteSource>();
    }
    entry = found->second;
    // A last reading removes the entry so that no later open finds it. Its stream frees pieces
    // only when no other stream is reading, and that count is taken before this stream's own
    // increment below.
    if (last_reading) {
      entries_.erase(found);
      releasing = entry->readers == 0;
    }
    ++entry->readers;
    arriving = entry->state == Entry::State::Arriving;
  }
  try {
    // Only a stream that may have to go on from the package needs to know how.
    return std::unique_ptr<ByteSource>(std::make_unique<KeptSource>(
        shared_from_this(), entry, releasing, arriving ? inflate : InflateEntry()));
  } catch (...) {
    // The stream was never made, so no destructor will give back the count added above.
    reader_done(*entry);
    throw;
  }
}

// Pieces are wrapped outside the lock, and an entry already at this index is replaced.
void KeptEntries::keep(size_t index, std::vector<std::string> pieces) {
  auto entry = std::make_shared<Entry>();
  for (std::string& piece : pieces) {
    entry->size += piece.size();
    entry->pieces.push_back(std::make_shared<const KeptPiece>(KeptPiece(std::move(piece))));
  }
  entry->state = Entry::State::Complete;
  const std::lock_guard lock(mutex_);
  entries_[index] = std::move(entry);
}

uint64_t KeptEntries::bytes() const {
  const std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const auto& [index, entry] : entries_) total += entry->size;
  return total;
}

bool KeptEntries::reading_to_redo() const {
  const std::lock_guard lock(mutex_);
  return redo_;
}

void KeptEntries::begin_arrivals() {
  const std::lock_guard lock(mutex_);
  arriving_ = true;
}

std::shared_ptr<KeptEntries::Entry> KeptEntries::begin(size_t index) {
  auto entry = std::make_shared<Entry>();
  const std::lock_guard lock(mutex_);
  // This index was read for the last time while arrivals ran, so null tells the check not to keep
  // it.
  if (read_for_the_last_time_.contains(index)) return nullptr;
  entries_[index] = entry;
  return entry;
}

void KeptEntries::add(const std::shared_ptr<Entry>& entry, KeptPiece piece) {
  auto shared = std::make_shared<const KeptPiece>(std::move(piece));
  {
    const std::lock_guard lock(mutex_);
    entry->size += shared->size();
    entry->pieces.push_back(std::move(shared));
  }
  // Readers are woken after the lock is released, so they do not wake only to block on it.
  arrived_.notify_all();
}

void KeptEntries::complete(const std::shared_ptr<Entry>& entry, KeptPiece last_piece) {
  // The piece is trimmed before it is shared, since a shared piece never changes. An empty last
  // piece adds no slot.
  last_piece.finish();
  std::shared_ptr<const KeptPiece> shared;
  if (last_piece.size() > 0) shared = std::make_shared<const KeptPiece>(std::move(last_piece));
  {
    const std::lock_guard lock(mutex_);
    if (shared) {
      entry->size += shared->size();
      entry->pieces.push_back(std::move(shared));
    }
    entry->state = Entry::State::Complete;
  }
  arrived_.notify_all();
}

void KeptEntries::drop(const std::shared_ptr<Entry>& entry) {
  std::vector<std::shared_ptr<const KeptPiece>> pieces;
  {
    const std::lock_guard lock(mutex_);
    entry->state = Entry::State::Dropped;
    entry->size = 0;
    // The pieces move into a local, so their memory is freed after the lock is released.
    pieces.swap(entry->pieces);
    // The entry is found by pointer because its index is not known here. Nothing is removed if a
    // last reading already took it out.
    std::erase_if(entries_, [&entry](const auto& kept) { return kept.second == entry; });
  }
  arrived_.notify_all();
}

void KeptEntries::end_arrivals(bool failed) {
  std::map<size_t, std::shared_ptr<Entry>> let_go;
  {
    const std::lock_guard lock(mutex_);
    arriving_ = false;
    read_for_the_last_time_.clear();
    if (failed) {
      failed_ = true;
      // The entries move out so they are freed after the lock is released.
      let_go.swap(entries_);
    }
  }
  arrived_.notify_all();
}

KeptEntries::Next KeptEntries::next_piece(Entry& entry, size_t taken, bool take_it, bool wait,
                                          std::shared_ptr<const KeptPiece>& piece) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A failure is checked first, so even pieces that have already arrived are not given out.
    if (failed_) return Next::Failed;
    if (entry.state == Entry::State::Dropped) return Next::Dropped;
    if (taken < entry.pieces.size()) {
      if (take_it) {
        // Moving leaves a null slot, so the piece's memory goes once the stream lets go of it.
        piece = std::move(entry.pieces[taken]);
      } else {
        piece = entry.pieces[taken];
      }
      return Next::Piece;
    }
    if (entry.state == Entry::State::Complete) return Next::End;
    if (!wait) return Next::NotYet;
    arrived_.wait(lock);
  }
}

void KeptEntries::reader_done(Entry& entry) {
  const std::lock_guard lock(mutex_);
  --entry.readers;
}

void KeptEntries::redo_reading() {
  const std::lock_guard lock(mutex_);
  redo_ = true;
}

}  // namespace morvek::excel
