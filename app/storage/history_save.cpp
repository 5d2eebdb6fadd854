#include "app/storage/history_save.h"

#include <utility>

#include "vcs-graph/history_file.h"

namespace morvek::app {

platform::StorageWriteStatus save_history(AppStorage& storage, graph::WorkbookGraphs& held,
                                          graph::WorkbookGraphs& changed) {
  // Written out only when a failed write must be undone: the history is
  // serialised a second time then, which may need more memory than is left.
  const platform::PreviousContent previous = [&storage, &held] {
    storage.reach(StorageStep::write_previous_history);
    return graph::held_history(held)();
  };
  platform::StorageWriteStatus saved =
      graph::save_graphs(storage.path(), changed, previous, storage.file_hooks());
  if (saved || saved.new_content_stayed()) held = std::move(changed);
  return saved;
}

core::Status flush_history(AppStorage& storage) {
  return platform::flush_storage_file(storage.path() / graph::kGraphsFileName,
                                      storage.file_hooks());
}

}  // namespace morvek::app
