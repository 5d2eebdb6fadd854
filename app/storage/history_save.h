#pragma once

// The last step of every change of the history: the changed copy is saved as
// graphs.json and put in place of the history in memory, so that what memory
// shows is always what a restart would find.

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
// new_content_stayed(). A failure that left the new content in place was not
// made to last (the folder flush failed), so nothing may be built on it,
// stored data erased least of all.
platform::StorageWriteStatus save_history(AppStorage& storage, graph::WorkbookGraphs& held,
                                          graph::WorkbookGraphs& changed);

}  // namespace morvek::app
