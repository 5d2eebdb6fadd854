#pragma once

// The last step of every change of the history: the changed copy is saved as
// graphs.json and put in place of the history in memory, so that what memory
// shows is always what a restart would find; and the flush that makes that
// history known to be on disk before anything is built on its lasting.

#include "app/storage/app_storage.h"
#include "core/result.h"
#include "platform/storage_file.h"
#include "vcs-graph/workbook_graphs.h"

namespace morvek::app {

// Saves `changed` with save_graphs, `held` (the history under the History
// lock, which the caller holds) giving the file's previous content should the
// write have to be undone. Then:
//   saved: `held` takes `changed`;
//   failed, the file as it was: `held` stays as it was;
//   failed, but the new content stayed in the file (the write could not be
//     undone; the text ends "; the previous content could not be put back: "
//     and why): `held` takes `changed` all the same, since that is what the
//     file holds and what a restart reads.
// The answer is the save's, unchanged, so a caller can tell the last case by
// new_content_stayed(). Such a content was not made to last (the folder
// flush after its move failed): a power loss may still bring the earlier
// file back. Later changes build on it as on any other, but stored data that
// only the earlier file names is erased only once flush_history has
// succeeded after it.
platform::StorageWriteStatus save_history(AppStorage& storage, graph::WorkbookGraphs& held,
                                          graph::WorkbookGraphs& changed);

// Makes the history that graphs.json holds now, which is what memory holds,
// known to be on disk: the file and the data folder are flushed
// (platform::flush_storage_file, through the storage's file hooks). The
// caller holds the History lock, so no change comes between the flush and
// what the caller builds on it. Failure: the flush's text.
core::Status flush_history(AppStorage& storage);

}  // namespace morvek::app
