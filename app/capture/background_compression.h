#pragma once

// Compresses a run of bytes on a thread of its own while the caller does
// other work. A capture compresses the workbook's bytes this way during the
// parse, which takes far longer, so the store finds them ready when it must
// write them. What the store sees is what compress_object gives, so texts
// and stored bytes are those of a compression in the caller's own thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/guarded_thread.h"
#include "core/result.h"

namespace morvek::app {

class BackgroundCompression {
 public:
  // Starts compressing `bytes`, which must stay alive and unchanged until
  // take() returns or this object ends. When no thread can be started the
  // compression happens in take() instead.
  explicit BackgroundCompression(std::string_view bytes);
  BackgroundCompression(const BackgroundCompression&) = delete;
  BackgroundCompression& operator=(const BackgroundCompression&) = delete;
  // Waits for the thread, so the bytes are never read after the caller
  // let them go, whatever road it leaves by.
  ~BackgroundCompression();

  // The bytes as one zstd frame, or the text compress_object fails with
  // ("Compression failed: ..." or the out-of-memory text). Call once.
  core::Result<std::string> take();

 private:
  void wait() noexcept;

  std::string_view bytes_;
  std::optional<core::Result<std::string>> compressed_;
  std::optional<core::GuardedThread> thread_;
};

}  // namespace morvek::app
