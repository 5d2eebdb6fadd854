/*
 * Keeps two bounded queues of capture outcomes, ordered oldest first and keyed by file hash and
 * extension; callers hold the Capture cache lock around each operation. A success look-up moves
 * its hit to the newest end, while a failure look-up leaves the order alone. Both remember calls
 * share one step that replaces any entry of the key and then trims the queue.
 */
#include "app/storage/capture_cache.h"

#include <algorithm>
#include <utility>

namespace morvek::app {
namespace {

bool has_key(const CaptureCacheEntry& entry, std::string_view file_hash,
             std::string_view extension) {
  return entry.file_hash == file_hash && entry.extension == extension;
}

void remember(std::deque<CaptureCacheEntry>& queue, CaptureCacheEntry entry) {
  // Dropping any held entry of the same key first keeps at most one entry per key, so a key
  // remembered again moves to the newest end instead of appearing twice.
  std::erase_if(queue, [&](const CaptureCacheEntry& held) {
    return has_key(held, entry.file_hash, entry.extension);
  });
  // With a capacity of 32, a 33rd distinct key pushes out the oldest entry.
  queue.push_back(std::move(entry));
  while (queue.size() > kCaptureCacheCapacity) queue.pop_front();
}

}  // namespace

std::optional<std::string> lookup_capture_failure(const CaptureCache& cache,
                                                  std::string_view file_hash,
                                                  std::string_view extension) {
  for (const CaptureCacheEntry& entry : cache.failed) {
    if (has_key(entry, file_hash, extension)) return entry.value;
  }
  return std::nullopt;
}

std::optional<std::string> lookup_capture_success(CaptureCache& cache, std::string_view file_hash,
                                                  std::string_view extension) {
  auto& queue = cache.succeeded;
  const auto hit = std::find_if(queue.begin(), queue.end(), [&](const CaptureCacheEntry& entry) {
    return has_key(entry, file_hash, extension);
  });
  if (hit == queue.end()) return std::nullopt;
  // The entry is moved out, erased and appended again, so a hit becomes the newest. The value is
  // copied first because the entry itself is moved back into the queue.
  CaptureCacheEntry entry = std::move(*hit);
  queue.erase(hit);
  std::string value = entry.value;
  queue.push_back(std::move(entry));
  return value;
}

void remember_capture_success(CaptureCache& cache, std::string file_hash, std::string extension,
                              std::string payload_hash) {
  remember(cache.succeeded,
           CaptureCacheEntry{std::move(file_hash), std::move(extension), std::move(payload_hash)});
}

void remember_capture_failure(CaptureCache& cache, std::string file_hash, std::string extension,
                              std::string error_text) {
  remember(cache.failed,
           CaptureCacheEntry{std::move(file_hash), std::move(extension), std::move(error_text)});
}

}  // namespace morvek::app
