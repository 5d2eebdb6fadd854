#pragma once

// Pieces shared by the tests of deletion, clean-up, retention and the
// maintenance pass: stored payloads and source files made the way a capture
// makes them, histories installed through the commit rule, and presence
// checks on the object store.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/storage/app_storage.h"
#include "app/storage/tests/storage_test_support.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app::testing {

// The text of a stored payload; only the two members the clean-up reads
// matter, the rest stands in for the sheets.
inline std::string payload_text(std::string_view marker, std::uint64_t capture_format = 1,
                                const std::optional<std::string>& source = std::nullopt) {
  std::string out = "{\"capture_format\":" + std::to_string(capture_format) + ",\"sheets\":{\"" +
                    std::string(marker) + "\":{}}";
  if (source)
    out += ",\"recovery_source\":{\"content_hash\":\"" + *source + "\",\"extension\":\"xlsx\"}";
  return out + "}";
}

inline std::string put(AppStorage& storage, std::string_view bytes) {
  auto hash = store::put_object(storage.store(), bytes);
  EXPECT_TRUE(hash) << hash.error();
  return hash ? *hash : std::string();
}

// What a capture stores: the workbook file, then the payload naming it, then
// the link between them.
struct Captured {
  std::string payload;
  std::string source;
};

inline Captured capture_objects(AppStorage& storage, std::string_view marker) {
  Captured out;
  out.source = put(storage, "workbook bytes of " + std::string(marker));
  out.payload = put(storage, payload_text(marker, 1, out.source));
  const core::Status linked = store::set_object_link(storage.store(), out.payload, out.source);
  EXPECT_TRUE(linked) << linked.error();
  return out;
}

inline bool stored(AppStorage& storage, std::string_view hash) {
  auto exists = store::object_exists(storage.store(), hash);
  EXPECT_TRUE(exists) << exists.error();
  return exists && *exists;
}

inline std::optional<store::ObjectLink> link_of(AppStorage& storage, std::string_view hash) {
  auto link = store::get_object_link(storage.store(), hash);
  EXPECT_TRUE(link) << link.error();
  return link ? *link : std::nullopt;
}

// Node n of the graph fixtures holding `hash`.
inline graph::SnapshotNode node_with(std::uint32_t n, std::string hash,
                                     std::initializer_list<std::uint32_t> parents = {},
                                     graph::NodeState state = graph::NodeState::Active) {
  graph::SnapshotNode out = graph::testing::node(n, parents, state);
  out.content_hash = std::move(hash);
  return out;
}

// Puts the history in place the way every change does: saved, then swapped.
inline void install(AppStorage& storage, const graph::WorkbookGraphs& graphs) {
  auto lock = storage.history().lock();
  ASSERT_TRUE(lock) << lock.error();
  const platform::StorageWriteStatus saved =
      graph::save_graphs(storage.path(), graphs, platform::no_previous_file());
  ASSERT_TRUE(saved) << saved.error();
  **lock = graphs;
}

inline graph::WorkbookGraphs history_of(AppStorage& storage) {
  auto lock = storage.history().lock();
  EXPECT_TRUE(lock) << lock.error();
  return lock ? **lock : graph::WorkbookGraphs();
}

inline graph::WorkbookGraphs history_on_disk(AppStorage& storage) {
  auto loaded = graph::load_graphs(storage.path());
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? loaded->graphs : graph::WorkbookGraphs();
}

inline std::optional<std::string> clean_up_state(AppStorage& storage) {
  auto lock = storage.clean_up_state().lock();
  EXPECT_TRUE(lock) << lock.error();
  return lock ? **lock : std::nullopt;
}

}  // namespace morvek::app::testing
