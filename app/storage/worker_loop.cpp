#include "app/storage/worker_loop.h"

#include "core/guarded_thread.h"
#include "core/log.h"
#include "core/panic.h"

namespace morvek::app {
namespace {

namespace log = core::log;

constexpr std::string_view kWorkerTarget = "gridkeep_lib";

}  // namespace

void run_worker_loop(std::string_view worker, const WorkerPassFactory& make_pass,
                     const StorageHandle& storage, const AppHandlePtr& app,
                     std::chrono::seconds first_wait, std::chrono::seconds interval,
                     const WorkerSleeper& sleep) {
  const WorkerPass pass = make_pass(storage, app);
  if (!sleep(first_wait)) return;
  for (;;) {
    if (!core::run_guarded(pass)) {
      // The panic hook has logged what happened; a failed pass must not end
      // the worker, so the next one runs on schedule.
      log::warn(kWorkerTarget, "Background pass failed; the worker goes on",
                {log::field("worker", worker)});
    }
    if (!sleep(interval)) return;
  }
}

}  // namespace morvek::app
