#pragma once

// The package check of open_package_checked on a thread of its own, beside a
// reading of the package that begins at once. The check hands each part it
// keeps to the archive piece by piece as it inflates it; a reader that opens
// a part still arriving reads what has arrived and waits for the rest, and a
// part the check has not reached yet is inflated by its reader. Whatever the
// reading finds only counts once finish() has passed the package: every
// failure of the check comes before any of the reading, as when the check
// runs first.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/guarded_thread.h"
#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// The check of the parts: check_package_keeping_parts, or what a test puts
// in its place to make it fail or throw at a chosen moment.
using CheckParts =
    std::function<core::Status(const ZipArchive&, const CaptureLimits&, uint64_t max_kept_bytes)>;

class PackageCheckAlongside {
 public:
  // The steps before the check of the parts run on the calling thread, and
  // their failure is the answer at once. Without a thread to spare the check
  // runs here, before this returns. The bytes must outlive the check.
  static core::Result<std::unique_ptr<PackageCheckAlongside>> start(
      std::string_view bytes, const CaptureLimits& limits,
      uint64_t max_kept_bytes = kMaxKeptExpandedBytes, CheckParts check_parts = {});

  const ZipArchive& package() const { return package_; }

  // Waits for the check to end, and gives its failure, or rethrows what it
  // threw; the same every time.
  core::Status finish();

  ~PackageCheckAlongside();
  PackageCheckAlongside(const PackageCheckAlongside&) = delete;
  PackageCheckAlongside& operator=(const PackageCheckAlongside&) = delete;

 private:
  PackageCheckAlongside(ZipArchive package, const CaptureLimits& limits, uint64_t max_kept_bytes,
                        CheckParts check_parts)
      : package_(std::move(package)),
        limits_(limits),
        max_kept_bytes_(max_kept_bytes),
        check_parts_(std::move(check_parts)) {}
  void run() noexcept;
  void join() noexcept;

  ZipArchive package_;
  CaptureLimits limits_;
  uint64_t max_kept_bytes_;
  CheckParts check_parts_;
  std::optional<core::GuardedThread> thread_;
  // Written by the check's thread, read once it has been joined.
  core::Status verdict_;
  std::exception_ptr thrown_;
};

}  // namespace morvek::excel
