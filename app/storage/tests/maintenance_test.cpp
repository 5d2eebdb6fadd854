// The maintenance pass and its loop, with the clock and the sleeps injected
// so no test waits for real time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/settings.h"
#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "platform/tests/file_system_faults.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app {
namespace {

using graph::testing::id;
using platform::testing::Immutable;
using testing::capture_objects;
using testing::Captured;
using testing::clean_up_state;
using ::testing::ElementsAre;
using testing::history_of;
using testing::install;
using ::testing::IsEmpty;
using testing::kPlanKey;
using testing::node_with;
using testing::put;
using testing::RecordingApp;
using testing::StorageFixture;
using testing::stored;

namespace fs = std::filesystem;
using std::chrono::seconds;

class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = f.open();
    ASSERT_TRUE(storage);
  }

  // Plan: 1 <- 2 <- 3, "main" on 3, with their data, and data nothing uses.
  void seed() {
    graph::WorkbookGraphs graphs;
    graph::VersionGraph& plan = graphs.get_or_add(kPlanKey);
    for (std::uint32_t n = 1; n <= 3; ++n) {
      data.push_back(capture_objects(*storage, "plan " + std::to_string(n)));
      graph::testing::add(plan, node_with(n, data.back().payload,
                                          n > 1 ? std::initializer_list<std::uint32_t>{n - 1}
                                                : std::initializer_list<std::uint32_t>{}));
    }
    graph::testing::branch(plan, "main", 3);
    install(*storage, graphs);
    unused = put(*storage, "nothing uses this");
  }

  void save_limit(const Retention& retention) {
    Settings settings = default_settings(storage->path());
    settings.retention = retention;
    ASSERT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  }

  StorageFixture f;
  std::shared_ptr<AppStorage> storage;
  std::vector<Captured> data;
  std::string unused;
  RecordingApp app;
};

TEST_F(Maintenance, KeepAllRemovesNothingEmitsNothingAndStillCleansUp) {
  seed();
  run_maintenance_pass(*storage, app, f.clock.now());
  EXPECT_THAT(app.events(), IsEmpty());
  EXPECT_EQ(history_of(*storage).find(kPlanKey)->nodes.size(), 3u);
  EXPECT_FALSE(stored(*storage, unused));
  for (const Captured& c : data) EXPECT_TRUE(stored(*storage, c.payload));
}

TEST_F(Maintenance, ASavedLimitIsAppliedAndThePageIsTold) {
  seed();
  save_limit(Retention::versions(1));
  run_maintenance_pass(*storage, app, f.clock.now());
  EXPECT_THAT(app.events(), ElementsAre("snapshots-updated null"));
  const graph::WorkbookGraphs after = history_of(*storage);
  EXPECT_EQ(after.find(kPlanKey)->nodes.size(), 1u);
  EXPECT_TRUE(after.find(kPlanKey)->nodes.contains(id(3)));
  EXPECT_FALSE(stored(*storage, data[0].payload));
  EXPECT_FALSE(stored(*storage, data[1].source));
  EXPECT_FALSE(stored(*storage, unused));

  // Nothing left to remove: no second event.
  run_maintenance_pass(*storage, app, f.clock.now());
  EXPECT_EQ(app.events().size(), 1u);
}

// Every failure is only logged: the pass goes on to the clean-up, and the
// next pass tries again.
TEST_F(Maintenance, FailuresDoNotStopThePass) {
  seed();
  Settings settings = default_settings(storage->path());
  settings.retention = Retention::days(0);
  ASSERT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  run_maintenance_pass(*storage, app, f.clock.now());
  EXPECT_THAT(app.events(), IsEmpty());
  EXPECT_FALSE(stored(*storage, unused));  // the clean-up still ran

  testing::poison(storage->capture());
  run_maintenance_pass(*storage, app, f.clock.now());  // both steps fail; no throw
  EXPECT_THAT(app.events(), IsEmpty());
}

TEST_F(Maintenance, TheLoopWaitsFirstThenPassesOncePerIntervalAtTheClocksTime) {
  seed();
  std::vector<seconds> sleeps;
  MaintenanceEnvironment environment;
  environment.clock = &f.clock;
  const fs::path held_folder = store::object_path(storage->path(), unused).parent_path();
  auto shared_app = std::make_shared<RecordingApp>();
  std::optional<Immutable> held;
  held.emplace(held_folder);
  SKIP_UNLESS_IMMUTABLE(*held);
  environment.sleep = [&](seconds span) {
    sleeps.push_back(span);
    bool go_on = true;
    switch (sleeps.size()) {
      case 1:
        // Before the first pass: nothing has run yet.
        EXPECT_TRUE(stored(*storage, unused));
        break;
      case 2:
        // After the first pass: the row is gone, the held file is left.
        EXPECT_FALSE(stored(*storage, unused));
        EXPECT_TRUE(fs::exists(store::object_path(storage->path(), unused)));
        EXPECT_THAT(shared_app->events(), IsEmpty());
        held.reset();
        // A limit saved meanwhile, applied by the next pass at the clock's time.
        save_limit(Retention::days(1));
        f.clock.advance(std::chrono::hours(48));
        break;
      default:
        go_on = false;  // ends the loop, as only a test can
    }
    return go_on;
  };
  maintenance_loop(storage, shared_app, environment);
  EXPECT_THAT(sleeps, ElementsAre(seconds(30), seconds(86400), seconds(86400)));
  EXPECT_FALSE(fs::exists(store::object_path(storage->path(), unused)));
  EXPECT_EQ(clean_up_state(*storage), std::nullopt);
  EXPECT_THAT(shared_app->events(), ElementsAre("snapshots-updated null"));
  EXPECT_EQ(history_of(*storage).find(kPlanKey)->nodes.size(), 1u);
}

}  // namespace
}  // namespace morvek::app
