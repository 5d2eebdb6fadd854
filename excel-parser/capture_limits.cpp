#include "excel-parser/capture_limits.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/text_format.h"
#include "excel-parser/workbook_relationships.h"
#include "excel-parser/xml_text_source.h"
#include "excel-parser/xml_walk.h"

namespace morvek::excel {
namespace {

// One buffer of this size serves the whole package check, whatever the
// package holds.
constexpr size_t kCheckBufferBytes = 65536;

constexpr std::string_view kSharedStringsSuffix = "sharedstrings.xml";

core::Error too_large(std::string reason) {
  std::string message(kTooLargePrefix);
  message += reason;
  message += " Tracking is disabled for this workbook.";
  return core::make_error(std::move(message));
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  return b > max - a ? max : a + b;
}

core::Error part_too_large(bool shared_strings, const std::string& name,
                           const CaptureLimits& limits) {
  if (shared_strings) {
    return too_large("its shared text expands to more than " +
                     core::format_size_for_limit(limits.max_shared_strings_bytes) + ".");
  }
  return too_large("the part " + display_entry_name(name) + " expands to more than " +
                   core::format_size_for_limit(limits.max_part_bytes) + ".");
}

core::Error package_too_large(const CaptureLimits& limits) {
  return too_large("its contents expand to more than " +
                   core::format_size_for_limit(limits.max_expanded_bytes) + ".");
}

}  // namespace

core::Status check_file_size_limit(uint64_t size, const CaptureLimits& limits) {
  if (size <= limits.max_file_bytes) return core::ok_status();
  return too_large("the file is " + core::format_size_for_limit(size) + " and the limit is " +
                   core::format_size_for_limit(limits.max_file_bytes) + ".");
}

core::Status check_part_count_limit(uint64_t parts, const CaptureLimits& limits) {
  if (parts <= limits.max_parts) return core::ok_status();
  return too_large("it holds " + core::format_count_grouped(parts) + " parts and the limit is " +
                   core::format_count_grouped(limits.max_parts) + ".");
}

namespace {

using PartNames = std::set<std::string, std::less<>>;

// Parts kept by the check of a package that is about to be parsed: the ones
// the readers after the check go through, up to three times each (the
// workbook part, its relationships, the styles, the shared strings and the
// worksheets). Any other part, however large, is only measured: memory does
// not grow with parts nobody reads. The names come from a first walk of the
// workbook relationships; when that walk fails, the readers report why, and
// only the two fixed parts are kept.
PartNames parts_for_the_readers(const ZipArchive& package, const CaptureLimits& limits) {
  PartNames names{std::string(kWorkbookPart), std::string(kWorkbookRelationshipsPart)};
  const std::optional<size_t> index = package.find(kWorkbookRelationshipsPart);
  // A part that admits to being over its limit is refused by the check.
  if (!index || package.entry(*index).declared_size > limits.max_part_bytes) return names;
  PartNames targets;
  const core::Status walked =
      walk_xml_part(package, kWorkbookRelationshipsPart,
                    [&targets](std::optional<std::string_view>, std::string_view name,
                               const XmlAttributeMap& attributes) -> core::Status {
                      if (name != "Relationship") return core::ok_status();
                      const std::string* type = attributes.find("Type");
                      const std::string* target = attributes.find("Target");
                      if (type == nullptr || target == nullptr) return core::ok_status();
                      if (!type->ends_with("/worksheet") && !type->ends_with("/styles") &&
                          !type->ends_with("/sharedStrings")) {
                        return core::ok_status();
                      }
                      if (auto part = resolve_relationship_target(*target))
                        targets.insert(std::move(*part));
                      return core::ok_status();
                    });
  if (walked) names.merge(targets);
  return names;
}

// What the check does with the content of the part it inflates: nothing,
// or keep it in the archive, handing each piece over as soon as it is full,
// so that a reader running beside the check can read it at once. A part
// whose last reading is already over is only counted as kept, so that the
// check decides about every later part as it would otherwise. A part left
// neither completed nor let go is one the check failed in: ending the
// arrivals with the failure wakes its readers.
class PartKeeping {
 public:
  PartKeeping() = default;
  PartKeeping(KeptEntries& kept, size_t index)
      : kept_(&kept), entry_(kept.begin(index)), keeping_(true) {}
  PartKeeping(const PartKeeping&) = delete;
  PartKeeping& operator=(const PartKeeping&) = delete;

  bool keeping() const { return keeping_; }

  void append(std::string_view bytes) {
    if (!entry_) return;
    while (!bytes.empty()) {
      if (piece_.size() == kKeptPieceBytes) {
        kept_->add(entry_, std::move(piece_));
        // A piece after a full one is given its whole room at once; the
        // first piece grows with what arrives, so a small part stays small.
        piece_ = KeptPiece::large();
      }
      bytes.remove_prefix(piece_.append(bytes));
    }
  }

  void let_go() {
    keeping_ = false;
    if (entry_) kept_->drop(std::exchange(entry_, nullptr));
    piece_ = KeptPiece();
  }

  void complete() {
    if (entry_) kept_->complete(std::exchange(entry_, nullptr), std::move(piece_));
  }

 private:
  KeptEntries* kept_ = nullptr;
  std::shared_ptr<KeptEntries::Entry> entry_;
  bool keeping_ = false;
  KeptPiece piece_;
};

// The size of a UTF-16 part as the readers read it, in its UTF-8 form,
// which can take half as much room again as the part itself; 0 for any
// other part. Malformed UTF-16 is counted up to the fault, where the
// readers stop.
class ConvertedSize {
 public:
  void add(std::string_view bytes) {
    if (done_) return;
    if (!decoder_) {
      // The first bytes are held until they tell the encoding.
      const size_t taken = std::min(bytes.size(), kUtf16StartBytes);
      head_.append(bytes.substr(0, taken));
      if (may_start_utf16(head_)) return;
      const std::optional<Utf16Start> start = utf16_start(head_);
      if (!start) {
        done_ = true;
        return;
      }
      decoder_.emplace(start->order);
      convert(std::string_view(head_).substr(start->mark_bytes));
      bytes.remove_prefix(taken);
    }
    convert(bytes);
  }

  uint64_t bytes() const { return bytes_; }

 private:
  void convert(std::string_view bytes) {
    if (done_) return;
    scratch_.clear();
    if (!decoder_->append(bytes, scratch_)) done_ = true;
    bytes_ = saturating_add(bytes_, scratch_.size());
  }

  std::string head_;
  std::optional<Utf16Decoder> decoder_;
  std::string scratch_;
  uint64_t bytes_ = 0;
  bool done_ = false;
};

// Measures every part against the limits; with `keep`, keeps the content of
// the parts named in `wanted`, as long as they fit in `max_kept_bytes`
// together.
core::Status check_parts(const ZipArchive& package, const CaptureLimits& limits,
                         const PartNames& wanted, bool keep, uint64_t max_kept_bytes) {
  MORVEK_TRY(check_part_count_limit(package.size(), limits));

  std::vector<char> buffer(kCheckBufferBytes);
  const std::span<char> window(buffer);
  uint64_t total = 0;
  uint64_t kept_bytes = 0;
  for (size_t i = 0; i < package.size(); ++i) {
    // An entry this reader cannot open (encrypted, unknown method) is not
    // measured: the parse reports it if it ever needs that part.
    auto stream = package.open_entry_from_package(i);
    if (!stream) continue;

    const ZipEntryInfo& info = package.entry(i);
    const bool shared_strings = is_shared_strings_part(info.name);
    const uint64_t limit = shared_strings ? limits.max_shared_strings_bytes : limits.max_part_bytes;
    // A part that admits to being too large is refused without inflating it;
    // a part that lies about its size is caught by the sums below.
    if (info.declared_size > limit) return part_too_large(shared_strings, info.name, limits);

    std::optional<PartKeeping> keeping;
    if (keep && wanted.contains(info.name)) {
      keeping.emplace(package.kept_entries(), i);
    } else {
      keeping.emplace();
    }
    uint64_t part_bytes = 0;
    // A UTF-16 part is charged at the larger of its size and its UTF-8
    // form's, which the readers read.
    ConvertedSize converted;
    uint64_t charged = 0;
    for (;;) {
      auto got = (*stream)->read(window);
      // A read error (a bad CRC, a size that disagrees) ends the part: the
      // bytes already inflated count, and the reader that needs the part
      // reports the error itself, so nothing of it is kept.
      if (!got) {
        keeping->let_go();
        break;
      }
      if (*got == 0) break;
      part_bytes = saturating_add(part_bytes, *got);
      converted.add(std::string_view(window.data(), *got));
      charged = std::max(part_bytes, converted.bytes());
      // The part's own limit is tested first, so an oversized part is named
      // even when it also pushes the total over.
      if (charged > limit) return part_too_large(shared_strings, info.name, limits);
      if (saturating_add(total, charged) > limits.max_expanded_bytes) {
        return package_too_large(limits);
      }
      // A part that would take the kept bytes past their bound is not kept
      // at all: a later, smaller one still may be.
      if (keeping->keeping() && part_bytes > max_kept_bytes - kept_bytes) keeping->let_go();
      if (keeping->keeping()) keeping->append(std::string_view(window.data(), *got));
    }
    total = saturating_add(total, charged);
    if (keeping->keeping()) {
      kept_bytes += part_bytes;
      keeping->complete();
    }
  }
  return core::ok_status();
}

}  // namespace

core::Status check_package_limits(const ZipArchive& package, const CaptureLimits& limits) {
  return check_parts(package, limits, PartNames(), false, 0);
}

core::Result<ZipArchive> open_package_for_check(std::string_view bytes,
                                                const CaptureLimits& limits) {
  MORVEK_TRY(check_file_size_limit(bytes.size(), limits));
  // When the end record cannot even be found, opening the archive below
  // reports why.
  if (auto declared = ZipArchive::declared_entry_count(bytes)) {
    MORVEK_TRY(check_part_count_limit(*declared, limits));
  }
  auto package = ZipArchive::open(bytes);
  if (!package) return package.take_error().prefixed("Failed to open Excel archive: ");
  return package;
}

core::Status check_package_keeping_parts(const ZipArchive& package, const CaptureLimits& limits,
                                         uint64_t max_kept_bytes) {
  return check_parts(package, limits, parts_for_the_readers(package, limits), true, max_kept_bytes);
}

core::Result<ZipArchive> open_package_checked(std::string_view bytes, const CaptureLimits& limits,
                                              uint64_t max_kept_bytes) {
  auto package = open_package_for_check(bytes, limits);
  if (!package) return package.take_error();
  MORVEK_TRY(check_package_keeping_parts(*package, limits, max_kept_bytes));
  return package;
}

core::Status count_cell_against_limit(uint64_t& counter, uint64_t max_cells) {
  counter = saturating_add(counter, 1);
  if (counter <= max_cells) return core::ok_status();
  return too_large("it has too many cells (more than " + core::format_count_grouped(max_cells) +
                   ").");
}

core::Status count_style_against_limit(CaptureBudget& budget) {
  budget.cell_styles = saturating_add(budget.cell_styles, 1);
  if (budget.cell_styles <= budget.limits.max_cell_styles) return core::ok_status();
  return too_large("it has more than " + core::format_count_grouped(budget.limits.max_cell_styles) +
                   " cell styles.");
}

core::Status charge_text_budget(CaptureBudget& budget, uint64_t bytes) {
  budget.text_bytes = saturating_add(budget.text_bytes, bytes);
  if (budget.text_bytes <= budget.limits.max_text_bytes) return core::ok_status();
  return too_large("its cells hold more than " +
                   core::format_size_for_limit(budget.limits.max_text_bytes) + " of text.");
}

bool is_shared_strings_part(std::string_view name) {
  if (name.size() < kSharedStringsSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSharedStringsSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSharedStringsSuffix[i]) return false;
  }
  return true;
}

bool is_too_large_error(std::string_view message) { return message.starts_with(kTooLargePrefix); }

}  // namespace morvek::excel
