#include "excel-parser/package_check_alongside.h"

#include <new>
#include <utility>

namespace morvek::excel {

core::Result<std::unique_ptr<PackageCheckAlongside>> PackageCheckAlongside::start(
    std::string_view bytes, const CaptureLimits& limits, uint64_t max_kept_bytes,
    CheckParts check_parts) {
  auto package = open_package_for_check(bytes, limits);
  if (!package) return package.take_error();
  if (!check_parts) check_parts = check_package_keeping_parts;
  std::unique_ptr<PackageCheckAlongside> check(new PackageCheckAlongside(
      std::move(*package), limits, max_kept_bytes, std::move(check_parts)));
  // Before the reading may begin, so that a part read for the last time
  // before the check reaches it is not kept for nobody.
  check->package_.kept_entries().begin_arrivals();
  // Without a thread to be had, the check runs here, before the reading
  // begins, so that no reader waits for it.
  try {
    auto thread =
        core::spawn_guarded_joinable("package-check", [raw = check.get()] { raw->run(); });
    if (thread) check->thread_ = std::move(thread).value();
  } catch (const std::bad_alloc&) {
    check->thread_.reset();
  }
  if (!check->thread_) check->run();
  return check;
}

void PackageCheckAlongside::run() noexcept {
  bool failed = true;
  try {
    verdict_ = check_parts_(package_, limits_, max_kept_bytes_);
    failed = !verdict_;
  } catch (...) {
    thrown_ = std::current_exception();
  }
  package_.kept_entries().end_arrivals(failed);
}

void PackageCheckAlongside::join() noexcept {
  if (!thread_) return;
  static_cast<void>(thread_->join());
  thread_.reset();
}

core::Status PackageCheckAlongside::finish() {
  join();
  if (thrown_) std::rethrow_exception(thrown_);
  return verdict_;
}

PackageCheckAlongside::~PackageCheckAlongside() { join(); }

}  // namespace morvek::excel
