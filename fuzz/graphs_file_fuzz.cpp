// Any text either reads as a history (or a newer format) or is refused with
// a positioned error; a valid history that reads is written back and reads
// again to an equal history.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vcs-graph/history_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace graph = morvek::graph;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = graph::parse_graphs_file(text);
  if (!parsed) {
    if (parsed.error().find(" at line ") == std::string::npos &&
        parsed.error() != "history format version 0 is not a valid stamp") {
      std::abort();
    }
    return 0;
  }
  if (parsed->kind == graph::ParsedGraphsFile::Kind::Newer) return 0;
  if (!graph::validate_graphs(parsed->graphs)) return 0;
  auto bytes = graph::serialize_envelope(parsed->graphs, "1.0.3");
  if (!bytes) std::abort();  // every text read is valid UTF-8
  auto again = graph::parse_graphs_file(*bytes);
  if (!again || again->kind != graph::ParsedGraphsFile::Kind::Current ||
      !(again->graphs == parsed->graphs)) {
    std::abort();
  }
  return 0;
}
