#pragma once

// The comparison of two stored snapshots for the Diff view.

#include <cstdint>
#include <string_view>

#include "app/storage/app_storage.h"
#include "core/result.h"
#include "excel-parser/diff_report.h"

namespace morvek::app {

// The content hash of the snapshot with this id, looked up in every
// workbook's graph: the deleted-snapshot text for a Deleted node,
// `not_found` when no graph holds it.
core::Result<std::string> find_snapshot_content(const graph::WorkbookGraphs& graphs,
                                                const core::Uuid& id, std::string_view not_found);

// Compares snapshot A (the older) with snapshot B. The History lock is held
// only while the two content hashes are copied; reading, parsing and
// comparing run without it, so a long comparison never blocks a capture.
// `read_bytes`, when given, receives the bytes of the stored payloads read
// (also when the comparison then fails): how much the reading took.
core::Result<excel::DiffReport> get_diff(AppStorage& storage, std::string_view snapshot_a_id,
                                         std::string_view snapshot_b_id,
                                         uint64_t* read_bytes = nullptr);

}  // namespace morvek::app
