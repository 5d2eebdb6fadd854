#include "app/core/startup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/core/agreement.h"
#include "app/core/legal_documents.h"
#include "app/storage/tests/app_test_support.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using platform::testing::write_file;
using testing::fake_of;
using testing::fake_storage;
using testing::RecordingApp;
using testing::SettableUtcClock;
using testing::utc;

// Every key is written even when absent, as null. Quotes inside the error text come out escaped.
TEST(StartupStatus, JsonFormKeepsEveryKeyInOrder) {
  struct Case {
    StartupStatus status;
    std::string_view json;
  };
  const Case cases[] = {
      {{false, "/h/.morvek/data", std::nullopt, "eula=x"},
       R"({"ready":false,"storage_path":"/h/.morvek/data","error":null,"agreement_required":"eula=x"})"},
      {{true, "/h/.morvek/data", std::nullopt, std::nullopt},
       R"({"ready":true,"storage_path":"/h/.morvek/data","error":null,"agreement_required":null})"},
      {{false, std::nullopt, "No \"home\"", std::nullopt},
       R"({"ready":false,"storage_path":null,"error":"No \"home\"","agreement_required":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize_startup_status(c.status), c.json);
}

TEST(Startup, DataFolderUnderTheHomeFolder) {
  // The data folder is home plus .morvek/data, and workers are on by default.
  auto with_home = new_startup_state(fs::path("/home/u"));
  EXPECT_EQ(with_home->storage_path, fs::path("/home/u/.morvek/data"));
  EXPECT_TRUE(with_home->start_workers);
  EXPECT_FALSE(new_startup_state(std::nullopt)->storage_path.has_value());
}

// initialize_app's body against counting stand-ins for the storage open and
// the workers.
class InitializeApp : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary home, and its startup state points at that home's data
  // folder.
  void SetUp() override {
    startup_ = new_startup_state(home_.path());
    app_ = std::make_shared<RecordingApp>();
    services_.open_storage = [this](const fs::path& folder) -> core::Result<StorageHandle> {
      ++opens_;
      opened_folders_.push_back(folder);
      if (open_error_) return core::Error{*open_error_};
      return fake_storage("opened-" + std::to_string(opens_));
    };
    services_.start_workers = [this](const StorageHandle& storage, const AppHandlePtr&,
                                     WorkerSet running) {
      worker_calls_.push_back({storage, running});
      WorkerStart start{running, std::nullopt};
      for (Worker w : {Worker::PipeServer, Worker::AutomaticCapture, Worker::Maintenance,
                       Worker::OnSaveMonitor}) {
        if (w == failing_worker_) {
          start.error = "Background work could not start: failed to spawn thread: boom";
        } else {
          start.running.add(w);
        }
      }
      return start;
    };
  }

  // A fixed clock keeps the acceptance record the same on every run. The record lands as
  // agreement.json in the .morvek folder, which later tests count and delete.
  void accept() {
    SettableUtcClock clock(utc(2026, 11, 24));
    ASSERT_TRUE(accept_agreement(*startup_->storage_path, legal_documents_version(), clock).ok());
  }
  StartupStatus call() { return initialize_app(*startup_, app_, services_); }
  std::string data_text() const { return (home_ / ".morvek" / "data").string(); }

  TestFolder home_;
  std::shared_ptr<Startup> startup_;
  std::shared_ptr<RecordingApp> app_;
  StartupServices services_;
  int opens_ = 0;
  std::vector<fs::path> opened_folders_;
  std::optional<std::string> open_error_;
  std::optional<Worker> failing_worker_;
  std::vector<std::pair<StorageHandle, WorkerSet>> worker_calls_;
};

TEST_F(InitializeApp, AgreementFirstAndNothingOpened) {
  // Without acceptance, the answer asks for the current legal version. The data folder is not even
  // created.
  EXPECT_EQ(call(), (StartupStatus{false, data_text(), std::nullopt, legal_documents_version()}));
  EXPECT_EQ(opens_, 0);
  EXPECT_FALSE(fs::exists(home_ / ".morvek" / "data"));
}

TEST_F(InitializeApp, OpensRegistersAndStartsOnce) {
  accept();
  EXPECT_EQ(call(), (StartupStatus{true, data_text(), std::nullopt, std::nullopt}));
  // A second call after success changes nothing: there is still one open and one worker start.
  EXPECT_EQ(call(), (StartupStatus{true, data_text(), std::nullopt, std::nullopt}));
  EXPECT_EQ(opens_, 1);
  EXPECT_EQ(opened_folders_, std::vector<fs::path>{home_ / ".morvek" / "data"});
  ASSERT_EQ(worker_calls_.size(), 1u);
  // The first worker start is told that nothing is running yet.
  EXPECT_EQ(worker_calls_[0].second, WorkerSet());
  StorageHandle registered = app_->states().find<AppStorage>();
  ASSERT_TRUE(registered);
  EXPECT_EQ(fake_of(registered).name, "opened-1");
  // The workers got the very storage that was registered.
  EXPECT_EQ(worker_calls_[0].first.get(), registered.get());
}

// A write of the agreement record cut short by a crash leaves its temporary
// file beside the record; the start that opens the storage removes those,
// and only those, once the open has succeeded.
TEST_F(InitializeApp, LeftoversOfTheAgreementRecordGoOnceTheStorageIsOpen) {
  accept();
  const fs::path folder = home_ / ".morvek";
  // Only files named .tmp plus exactly six letters or digits count as leftovers. Five or seven
  // characters, a dash, a missing dot or a folder all stay.
  for (const char* name : {".tmpAB12cd", ".tmpZZZZZZ", ".tmpAB12c", ".tmpAB12cde", ".tmp-B12cd",
                           "tmpAB12cdx", "notes.txt"}) {
    write_file(folder / name, "x");
  }
  fs::create_directory(folder / ".tmpFOLDER");
  const std::set<std::string> kept = {"agreement.json", ".tmpAB12c", ".tmpAB12cde", ".tmp-B12cd",
                                      "tmpAB12cdx",     "notes.txt", ".tmpFOLDER"};

  open_error_ = "Cannot lock MORVEK storage (another instance may be using it): busy";
  EXPECT_FALSE(call().ready);
  // A failed open removes nothing: the kept entries plus the two leftovers, with agreement.json
  // already among the kept.
  EXPECT_EQ(platform::testing::entries(folder).size(), kept.size() + 2);

  open_error_.reset();
  EXPECT_TRUE(call().ready);
  EXPECT_EQ(platform::testing::entries(folder), kept);
}

TEST_F(InitializeApp, AgreementStillCheckedOnceOpen) {
  accept();
  ASSERT_TRUE(call().ready);
  fs::remove(home_ / ".morvek" / "agreement.json");
  // Deleting the record after a successful start makes the next call ask again. Accepting once
  // more gives ready without a second open.
  EXPECT_EQ(call(), (StartupStatus{false, data_text(), std::nullopt, legal_documents_version()}));
  accept();
  EXPECT_TRUE(call().ready);
  EXPECT_EQ(opens_, 1);
}

TEST_F(InitializeApp, FailedOpenIsTriedAgainLater) {
  accept();
  open_error_ = "Cannot lock MORVEK storage (another instance may be using it): busy";
  // The error text of the open is answered as it is, and the storage path is still reported.
  EXPECT_EQ(call(), (StartupStatus{false, data_text(), *open_error_, std::nullopt}));
  EXPECT_FALSE(app_->states().find<AppStorage>());
  open_error_.reset();
  EXPECT_TRUE(call().ready);
  // Nothing was registered after the failure, so the retry opens again.
  EXPECT_EQ(opens_, 2);
}

TEST_F(InitializeApp, NoHomeFolder) {
  // Without a home, there is no path to report and no open.
  Startup no_home(std::nullopt);
  EXPECT_EQ(initialize_app(no_home, app_, services_),
            (StartupStatus{false, std::nullopt,
                           "Cannot locate your home directory. Check your user profile and restart "
                           "MORVEK.",
                           std::nullopt}));
  EXPECT_EQ(opens_, 0);
}

TEST_F(InitializeApp, StorageAlreadyRegisteredDropsTheOpenedOne) {
  accept();
  ASSERT_TRUE(app_->states().try_register<AppStorage>("AppStorage", fake_storage("earlier")));
  std::weak_ptr<AppStorage> opened;
  services_.open_storage = [&](const fs::path&) -> core::Result<StorageHandle> {
    StorageHandle storage = fake_storage("second");
    opened = storage;
    return storage;
  };
  EXPECT_EQ(call(), (StartupStatus{false, data_text(),
                                   "Application storage is already registered. Close MORVEK and "
                                   "reopen it.",
                                   std::nullopt}));
  // The weak pointer expiring shows that startup kept no reference to the storage it could not
  // register.
  EXPECT_TRUE(opened.expired());  // released with its hold on the folder
  EXPECT_EQ(fake_of(app_->states().find<AppStorage>()).name, "earlier");
  // The earlier storage is left in place, and no workers start against either storage.
  EXPECT_TRUE(worker_calls_.empty());
}

TEST_F(InitializeApp, WithoutWorkersOpensOnly) {
  accept();
  // Turning workers off still counts as ready once storage is open.
  startup_->start_workers = false;
  EXPECT_TRUE(call().ready);
  EXPECT_TRUE(worker_calls_.empty());
}

// A panic while the lock is held poisons it for good; the panic travels to
// the caller (the command frame answers it) and every later call answers the
// poisoned-lock text.
TEST_F(InitializeApp, PanicWhileOpeningPoisonsTheStartupLock) {
  accept();
  services_.open_storage = [](const fs::path&) -> core::Result<StorageHandle> {
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(call(), std::runtime_error);
  // The later call answers the lock text instead of opening again, and it still reports the path.
  EXPECT_EQ(call(),
            (StartupStatus{false, data_text(), "Startup lock failed. Close MORVEK and reopen it.",
                           std::nullopt}));
}

// A worker that cannot start leaves no poisoned lock behind: the storage
// stays open and registered, the failure is answered, and the next call
// starts only what is missing.
TEST_F(InitializeApp, WorkerThatCannotStartIsAnsweredAndRetried) {
  accept();
  failing_worker_ = Worker::Maintenance;
  // The worker's error is the answer, while the storage opened on this call stays registered.
  EXPECT_EQ(call(), (StartupStatus{false, data_text(),
                                   "Background work could not start: failed to spawn thread: boom",
                                   std::nullopt}));
  EXPECT_TRUE(app_->states().find<AppStorage>());
  ASSERT_EQ(worker_calls_.size(), 1u);

  failing_worker_.reset();
  EXPECT_TRUE(call().ready);
  EXPECT_EQ(opens_, 1);
  ASSERT_EQ(worker_calls_.size(), 2u);
  // The second call passed what already ran: everything but maintenance.
  EXPECT_TRUE(worker_calls_[1].second.contains(Worker::PipeServer));
  EXPECT_TRUE(worker_calls_[1].second.contains(Worker::AutomaticCapture));
  EXPECT_FALSE(worker_calls_[1].second.contains(Worker::Maintenance));
  EXPECT_TRUE(worker_calls_[1].second.contains(Worker::OnSaveMonitor));
  // With every worker running, a further call starts nothing.
  EXPECT_TRUE(call().ready);
  EXPECT_EQ(worker_calls_.size(), 2u);
}

TEST(StartupEvent, OnePerAnswer) {
  // The captured log is one shared instance, so it is cleared to keep lines from other tests out.
  auto& log = testing::CapturedLog::instance();
  log.clear();
  log_startup_event({false, "p", std::nullopt, "v"});
  log_startup_event({true, "p", std::nullopt, std::nullopt});
  log_startup_event({false, std::nullopt, "It broke.", std::nullopt});
  // A not-ready status with no error logs the wait for acceptance, and ready logs success. An
  // error is logged at error level with the text appended.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " INFO gridkeep_lib::startup: Waiting for the legal documents to be accepted",
                " INFO gridkeep_lib::startup: Storage ready",
                "ERROR gridkeep_lib::startup: Storage startup failed error=It broke.",
            }));
}

}  // namespace
}  // namespace morvek::app
