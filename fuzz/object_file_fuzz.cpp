// An object file as a damaged or foreign disk could leave it: the verified
// read either hands back bytes whose hash is the object's name or refuses,
// and never decodes more than one byte past the size its row records.
//
// Input: a flag byte, 3 bytes of recorded size (little-endian, so at most
// 16 MiB), then the file's bytes. Flag bit 0 names the object by the hash of
// what the frame holds, when it decodes, so the success path is reached too;
// bit 1 records a negative size.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"

namespace {

const std::filesystem::path& root() {
  static const std::filesystem::path folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/morvek-fuzz-object-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void write_object_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::int64_t recorded =
      (data[0] & 2) != 0
          ? -1
          : static_cast<std::int64_t>(std::uint32_t{data[1]} | (std::uint32_t{data[2]} << 8) |
                                      (std::uint32_t{data[3]} << 16));
  const std::string_view file(reinterpret_cast<const char*>(data) + 4, size - 4);

  // The name: the hash of what the frame holds when it decodes within the
  // recorded size, else the hash of the file itself.
  std::string hash = morvek::store::content_hash(file);
  if ((data[0] & 1) != 0 && recorded >= 0) {
    std::string decoded(static_cast<std::size_t>(recorded), '\0');
    const std::size_t length =
        ZSTD_decompress(decoded.data(), decoded.size(), file.data(), file.size());
    if (ZSTD_isError(length) == 0) {
      decoded.resize(length);
      hash = morvek::store::content_hash(decoded);
    }
  }
  const std::filesystem::path path = morvek::store::object_path(root(), hash);
  if (!morvek::platform::create_private_directories(path.parent_path())) std::abort();
  write_object_file(path, file);

  const auto read = morvek::store::read_verified_object(root(), hash, recorded,
                                                        static_cast<std::int64_t>(file.size()));
  if (read) {
    if (read->size() != static_cast<std::size_t>(recorded)) std::abort();
    if (morvek::store::content_hash(*read) != hash) std::abort();
  }
  // Only the empty folder is left when the fuzzer ends without running exit
  // handlers.
  ::unlink(path.c_str());
  ::rmdir(path.parent_path().c_str());
  ::rmdir(path.parent_path().parent_path().c_str());
  return 0;
}
