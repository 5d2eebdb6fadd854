/*
 * Reads a workbook's VBA project part into memory, opens it as a compound file and resolves every
 * module listed in its dir stream to a named stream and a start offset. open does all checking up
 * front through load: it finds the VBA storage and dir stream, decompresses and parses the dir,
 * decodes each module name, finds its stream and refuses duplicate names or shared streams.
 * module_source then finds a module by binary search over the name-sorted list, decompresses its
 * source from the stored offset and charges the output to a running total kept across calls.
 * read_vba_modules chains the two for every module.
 */
#include "excel-parser/vba_project.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "core/utf8.h"
#include "excel-parser/code_page.h"
#include "excel-parser/ovba_decompress.h"
#include "excel-parser/vba_dir.h"

namespace morvek::excel {
namespace {

using core::Error;
using core::make_error;
using core::Result;

constexpr size_t kReadChunk = 64 * 1024;
// The dir stream holds a few records per module and at most 65535 modules; a
// real one is kilobytes. The cap keeps a crafted one from expanding without
// end.
constexpr size_t kMaxDirBytes = 16 * 1024 * 1024;

Error invalid(std::string_view what) {
  return make_error("invalid VBA project: " + std::string(what));
}

Error too_large(uint64_t limit) {
  return make_error(fmt::format("VBA project part exceeds {} bytes", limit));
}

// Reads a stream to its end, counting what it yields against the limit.
Result<std::string> read_part(ByteSource& part, uint64_t limit) {
  std::string bytes;
  std::string chunk(kReadChunk, '\0');
  while (true) {
    auto n = part.read(std::span<char>(chunk));
    if (!n) return make_error("cannot read the VBA project part: " + n.error());
    if (*n == 0) return bytes;
    // A read reporting more bytes than the buffer holds is refused before any of it is appended.
    if (*n > chunk.size()) return make_error("cannot read the VBA project part: bad read size");
    // Written as a subtraction because bytes.size() never exceeds limit; with a limit of 100 and
    // 90 bytes held, a read of 11 fails while a read of 10 is kept, after which only an
    // end-of-stream read succeeds.
    if (*n > limit - bytes.size()) return too_large(limit);
    bytes.append(chunk.data(), *n);
  }
}

// A module's name: from its Unicode record when that holds one, from the
// project code page otherwise.
Result<std::string> module_name(const VbaDirModule& module, uint16_t code_page) {
  // An empty Unicode name counts as absent and falls back to the code page name.
  if (module.name_unicode && !module.name_unicode->empty()) {
    return utf8_from_utf16(utf16le_units(*module.name_unicode));
  }
  return decode_code_page(module.name, code_page);
}

// The child of a storage with this name, if it is a stream.
std::optional<uint32_t> find_stream(const CompoundFile& file, uint32_t storage,
                                    std::u16string_view name) {
  const auto child = file.find_child(storage, name);
  // A missing child and a child that is a storage both give no stream.
  if (!child || file.entries()[*child].type != CompoundEntryType::Stream) return std::nullopt;
  return child;
}

}  // namespace

Result<VbaProjectReader> VbaProjectReader::open(ByteSource& part, const VbaLimits& limits) {
  auto bytes = read_part(part, limits.max_project_bytes);
  if (!bytes) return bytes.take_error();
  return open(std::move(*bytes), limits);
}

Result<VbaProjectReader> VbaProjectReader::open(std::string bytes, const VbaLimits& limits) {
  // Checked again here because this overload can be called directly with bytes that never went
  // through read_part.
  if (bytes.size() > limits.max_project_bytes) return too_large(limits.max_project_bytes);
  VbaProjectReader reader;
  reader.limits_ = limits;
  // The bytes live on the heap so the compound file opened over them in load keeps pointing at
  // them when the reader is moved out of open.
  reader.bytes_ = std::make_unique<const std::string>(std::move(bytes));
  MORVEK_TRY(reader.load());
  return reader;
}

core::Status VbaProjectReader::load() {
  auto file = CompoundFile::open(*bytes_);
  if (!file) return file.take_error();
  file_ = std::make_unique<CompoundFile>(std::move(*file));

  const auto vba = file_->find_child(0, u"VBA");
  if (!vba || file_->entries()[*vba].type != CompoundEntryType::Storage) {
    return invalid("no VBA storage");
  }
  const auto dir_entry = file_->find_child(*vba, u"dir");
  if (!dir_entry || file_->entries()[*dir_entry].type != CompoundEntryType::Stream) {
    return invalid("no dir stream");
  }
  auto dir_bytes = file_->read_stream(*dir_entry);
  if (!dir_bytes) return dir_bytes.take_error();
  auto dir_text = decompress_ovba(*dir_bytes, kMaxDirBytes);
  if (!dir_text) return invalid("dir stream: " + dir_text.error());
  auto dir = parse_vba_dir(*dir_text);
  if (!dir) return invalid(dir.error());
  code_page_ = dir->code_page;
  // Checked here even for a project without modules, so that a project the
  // system cannot decode is never reported as read.
  if (auto probe = decode_code_page({}, code_page_); !probe) return invalid(probe.error());

  for (const VbaDirModule& m : dir->modules) {
    auto name = module_name(m, code_page_);
    if (!name) return invalid(name.error());
    // The stream index is filled in once the stream is found.
    Module module{std::move(*name), 0, m.source_offset};
    std::optional<uint32_t> stream;
    // The Unicode stream name is tried first, and an empty one is skipped.
    if (m.stream_name_unicode && !m.stream_name_unicode->empty()) {
      stream = find_stream(*file_, *vba, utf16le_units(*m.stream_name_unicode));
    }
    if (!stream) {
      // The code page form of the name serves when the Unicode form is
      // missing or names no stream.
      auto stream_name = decode_code_page(m.stream_name, code_page_);
      if (!stream_name) return invalid(stream_name.error());
      stream = find_stream(*file_, *vba, utf16_from_utf8(*stream_name));
    }
    if (!stream) {
      return invalid(fmt::format("the stream of module {} is missing", module.name));
    }
    module.stream = *stream;
    // An offset equal to the stream size passes, and module_source then hands an empty input to
    // decompression.
    if (module.source_offset > file_->entries()[*stream].size) {
      return invalid(
          fmt::format("the source of module {} starts past the end of its stream", module.name));
    }
    modules_.push_back(std::move(module));
  }

  // Sorting by name in byte order lets duplicates be found among neighbours here and lets
  // module_source search with lower_bound under the same comparison.
  std::sort(modules_.begin(), modules_.end(),
            [](const Module& a, const Module& b) { return a.name < b.name; });
  for (size_t i = 1; i < modules_.size(); ++i) {
    if (modules_[i - 1].name == modules_[i].name) {
      return invalid(fmt::format("two modules are named {}", modules_[i].name));
    }
  }
  // Each module reads its own stream; sharing one would let a small file
  // make every module read the same large stream again.
  std::vector<const Module*> by_stream;
  for (const Module& m : modules_) by_stream.push_back(&m);
  // The stable sort keeps name order among modules on the same stream, so for modules A and C both
  // on stream 5 the error names A before C.
  std::stable_sort(by_stream.begin(), by_stream.end(),
                   [](const Module* a, const Module* b) { return a->stream < b->stream; });
  for (size_t i = 1; i < by_stream.size(); ++i) {
    if (by_stream[i - 1]->stream == by_stream[i]->stream) {
      return invalid(fmt::format("modules {} and {} share a stream", by_stream[i - 1]->name,
                                 by_stream[i]->name));
    }
  }
  return core::ok_status();
}

std::vector<std::string> VbaProjectReader::module_names() const {
  std::vector<std::string> names;
  names.reserve(modules_.size());
  for (const Module& m : modules_) names.push_back(m.name);
  return names;
}

Result<std::string> VbaProjectReader::module_source(std::string_view name) {
  const auto it = std::lower_bound(modules_.begin(), modules_.end(), name,
                                   [](const Module& m, std::string_view n) { return m.name < n; });
  if (it == modules_.end() || it->name != name) {
    return make_error("no VBA module named " + core::decode_utf8_lossy(name));
  }
  auto stream = file_->read_stream(it->stream);
  if (!stream) return stream.take_error();
  // What earlier calls left of the source limit caps this decompression; the clamp to SIZE_MAX
  // matters only where size_t is narrower than 64 bits.
  const uint64_t remaining = limits_.max_source_bytes - source_used_;
  auto source = decompress_ovba(std::string_view(*stream).substr(it->source_offset),
                                static_cast<size_t>(std::min<uint64_t>(remaining, SIZE_MAX)));
  if (!source) {
    // Hitting the output cap is reported as the size limit, while any other decompression failure
    // marks the project invalid.
    if (source.error() == kOvbaOutputLimitText) {
      return make_error(fmt::format("VBA source exceeds {} bytes", limits_.max_source_bytes));
    }
    return invalid(fmt::format("source of module {}: {}", it->name, source.error()));
  }
  // Only a successful decompression is charged.
  source_used_ += source->size();
  return decode_module_text(*source, code_page_);
}

Result<std::vector<VbaModule>> read_vba_modules(ByteSource& part, const VbaLimits& limits) {
  auto reader = VbaProjectReader::open(part, limits);
  if (!reader) return reader.take_error();
  std::vector<VbaModule> modules;
  // module_names returns a fresh copy, so moving each name out leaves the reader's own list
  // intact.
  for (std::string& name : reader->module_names()) {
    auto code = reader->module_source(name);
    if (!code) return code.take_error();
    modules.push_back(VbaModule{std::move(name), std::move(*code)});
  }
  return modules;
}

}  // namespace morvek::excel
