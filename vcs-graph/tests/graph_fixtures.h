/*
 * Builds test values with predictable content. Ids come from small numbers, times from civil
 * fields, and nodes get a hash, message and timestamp derived from their number. Graphs are
 * assembled with add, branch and chain, and ids and id_set build id collections from number lists.
 * FixedClock returns one fixed time to code that asks a Clock for now. PrintTo makes gtest print a
 * Uuid as its text in failure messages.
 */
#pragma once

// Small graphs written out by hand: ids are numbered, so a test reads as the
// picture it draws (node 3 with parents 2 and 1, branch "main" on 3).

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/uuid.h"
#include "vcs-graph/version_graph.h"

namespace morvek::graph::testing {

// Node n: 00000000-0000-4000-8000-00000000nnnn (hex of n).
inline core::Uuid id(uint32_t n) {
  core::Uuid uuid;
  // Byte 6 sets version 4 and byte 8 sets the variant bits, so the id is a well-formed UUID.
  uuid.bytes[6] = 0x40;
  uuid.bytes[8] = 0x80;
  // n fills the last four bytes, most significant first. For example, n = 258 sets bytes 14 and 15
  // to 0x01 and 0x02.
  uuid.bytes[12] = static_cast<uint8_t>(n >> 24);
  uuid.bytes[13] = static_cast<uint8_t>(n >> 16);
  uuid.bytes[14] = static_cast<uint8_t>(n >> 8);
  uuid.bytes[15] = static_cast<uint8_t>(n);
  return uuid;
}

inline std::string text(uint32_t n) { return core::to_string(id(n)); }

inline core::UtcTime utc(int64_t year, unsigned month, unsigned day, unsigned hour = 0,
                         unsigned minute = 0, unsigned second = 0, uint32_t nanos = 0) {
  return core::from_civil(core::CivilTime{year, month, day, hour, minute, second, nanos});
}

class FixedClock final : public core::Clock {
 public:
  explicit FixedClock(core::UtcTime time) : time_(time) {}
  core::UtcTime now() const override { return time_; }

 private:
  core::UtcTime time_;
};

inline SnapshotNode node(uint32_t n, std::initializer_list<uint32_t> parents = {},
                         NodeState state = NodeState::Active) {
  SnapshotNode out;
  out.id = id(n);
  out.content_hash = "hash-" + std::to_string(n);
  // Each node is n seconds after the base time, so a higher number is always later; node 3 is at
  // 12:00:03.
  out.timestamp = utc(2025, 3, 1, 12, 0, 0) + std::chrono::seconds(n);
  out.message = "snapshot " + std::to_string(n);
  for (uint32_t p : parents) out.parent_ids.push_back(id(p));
  out.state = state;
  return out;
}

inline void add(VersionGraph& graph, SnapshotNode n) {
  // insert_or_assign means adding a node whose number already exists replaces the earlier node.
  graph.nodes.insert_or_assign(n.id, std::move(n));
}

inline void branch(VersionGraph& graph, const std::string& name, uint32_t n) {
  // The name is stored both as the map key and in the head, and the branch has no environment.
  graph.branches.insert_or_assign(name, BranchHead{name, id(n), std::nullopt});
}

// A line 1 <- 2 <- ... <- count, branch "main" on the last.
inline VersionGraph chain(uint32_t count) {
  VersionGraph graph;
  graph.nodes.reserve(count);
  for (uint32_t n = 1; n <= count; ++n) {
    SnapshotNode created = node(n);
    // Only node 1 has no parent. An empty chain gets no branch, because it has no node for "main"
    // to point at.
    if (n > 1) created.parent_ids.push_back(id(n - 1));
    add(graph, std::move(created));
  }
  if (count > 0) branch(graph, "main", count);
  return graph;
}

inline std::vector<core::Uuid> ids(std::initializer_list<uint32_t> numbers) {
  std::vector<core::Uuid> out;
  for (uint32_t n : numbers) out.push_back(id(n));
  return out;
}

inline NodeIdSet id_set(std::initializer_list<uint32_t> numbers) {
  NodeIdSet out;
  for (uint32_t n : numbers) out.insert(id(n));
  return out;
}

}  // namespace morvek::graph::testing

namespace morvek::core {
// Ids print as their text in failure messages.
inline void PrintTo(const Uuid& uuid, std::ostream* out) { *out << to_string(uuid); }
}  // namespace morvek::core
