#pragma once

// Workbook packages built in memory for tests, one small fixture per fault:
// parts are added by name with their XML, and a part can be told to lie
// about itself (declared size, CRC-32, encryption flag) through the ZIP
// writer.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/byte_source.h"
#include "excel-parser/zip_archive.h"
#include "excel-parser/zip_writer.h"

namespace morvek::excel::testing {

struct PartOptions {
  bool stored = false;                         // no compression
  std::optional<uint64_t> declared_size = {};  // claimed in place of the real size
  bool encrypted = false;                      // the flag only: the reader must refuse the entry
  bool wrong_crc = false;                      // a CRC-32 that the content does not have
};

class PackageBuilder {
 public:
  PackageBuilder& add(std::string name, std::string content, PartOptions options = {}) {
    parts_.push_back(Part{std::move(name), std::move(content), options});
    return *this;
  }

  // Replaces the content of the part with this name, or adds it.
  PackageBuilder& set(const std::string& name, std::string content, PartOptions options = {}) {
    for (Part& part : parts_) {
      if (part.name == name) {
        part.content = std::move(content);
        part.options = options;
        return *this;
      }
    }
    return add(name, std::move(content), options);
  }

  // Rewrites the content of every part: rewrite(name, content).
  template <class Rewrite>
  PackageBuilder& rewrite_parts(Rewrite rewrite) {
    for (Part& part : parts_) part.content = rewrite(part.name, part.content);
    return *this;
  }

  PackageBuilder& remove(std::string_view name) {
    std::erase_if(parts_, [name](const Part& part) { return part.name == name; });
    return *this;
  }

  // The ZIP archive. Throws when the writer refuses, which fails the test.
  std::string bytes() const {
    ZipWriter writer;
    for (const Part& part : parts_) {
      ZipEntryOptions options;
      if (part.options.stored) options.compression = ZipCompression::Stored;
      options.declared_size = part.options.declared_size;
      options.encrypted_flag = part.options.encrypted;
      if (part.options.wrong_crc) {
        const auto crc =
            ::crc32_z(0, reinterpret_cast<const Bytef*>(part.content.data()), part.content.size());
        options.crc32 = static_cast<uint32_t>(crc) ^ 1u;
      }
      writer.add(part.name, part.content, options);
    }
    auto archive = writer.finish();
    if (!archive) throw std::runtime_error("package fixture: " + archive.error());
    return std::move(*archive);
  }

 private:
  struct Part {
    std::string name;
    std::string content;
    PartOptions options;
  };
  std::vector<Part> parts_;
};

// An archive opened over bytes it owns, so a test can hold both as one.
class OpenedPackage {
 public:
  explicit OpenedPackage(std::string bytes)
      : bytes_(std::make_unique<const std::string>(std::move(bytes))),
        archive_(open_or_throw(*bytes_)) {}

  const ZipArchive& archive() const { return archive_; }

 private:
  static ZipArchive open_or_throw(const std::string& bytes) {
    auto archive = ZipArchive::open(bytes);
    if (!archive) throw std::runtime_error("package fixture does not open: " + archive.error());
    return std::move(*archive);
  }

  std::unique_ptr<const std::string> bytes_;
  ZipArchive archive_;
};

// Bytes from memory, handed out in reads of any size.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}

  core::Result<size_t> read(std::span<char> out) override {
    const size_t n = std::min(out.size(), data_.size() - position_);
    if (n > 0) std::memcpy(out.data(), data_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

// An archive without entries whose end records declare `entries` of them.
inline std::string end_record_declaring(uint64_t entries) {
  ZipWriterOptions options;
  options.force_zip64 = true;
  options.declared_entry_count = entries;
  ZipWriter writer(options);
  auto archive = writer.finish();
  if (!archive) throw std::runtime_error("package fixture: " + archive.error());
  return std::move(*archive);
}

}  // namespace morvek::excel::testing
