// The capture error log reached from outside: recording, reading and
// dismissing, each change announced as "snapshot-error" with the new view.

#include "app/capture/capture_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/storage_test_support.h"

namespace morvek::app {
namespace {

using testing::poison;
using testing::RecordingApp;
using testing::StorageFixture;

// The text each recorded send is expected to leave in app.events(): the event name, one space,
// then the view's JSON, so expected lists can be built in send order and compared whole.
std::string event(const std::string& view_json) { return "snapshot-error " + view_json; }

// Each step appends one expected send, so a step that records nothing new must still add an
// identical event. The revision stays 1 through the blank and repeated texts and becomes 2 only
// when a different text is added.
TEST(CaptureErrors, EveryRecordingSendsTheCurrentView) {
  StorageFixture f;
  auto storage = f.open();
  RecordingApp app;
  const std::string one =
      R"({"revision":1,"errors":["Failed to read workbook: gone"],"omitted":false})";
  struct Step {
    std::string text;
    std::string view;
  } steps[] = {
      {"Failed to read workbook: gone", one},
      {" \t\n", one},                          // blank: nothing changes, still sent
      {"Failed to read workbook: gone", one},  // already listed: sent again unchanged
      {"Workbook too large to capture: big",
       R"({"revision":2,"errors":["Failed to read workbook: gone","Workbook too large to capture: big"],"omitted":false})"},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    record_capture_failure(*storage, app, step.text);
    expected.push_back(event(step.view));
    EXPECT_EQ(app.events(), expected) << step.text;
  }
  // Reading the log afterwards must give the same JSON as the last send, which is steps[3].
  auto view = get_capture_errors(*storage);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(capture_errors_to_json(*view), steps[3].view);
}

TEST(CaptureErrors, OnlyASuccessfulDismissalIsSent) {
  StorageFixture f;
  auto storage = f.open();
  RecordingApp app;
  record_capture_failure(*storage, app, "a");
  record_capture_failure(*storage, app, "b");
  const size_t sent = app.events().size();

  // Two recordings leave the log at revision 2, so 3 names a revision that has not happened yet;
  // the refusal must leave the event count where it was.
  auto refused = dismiss_capture_errors(*storage, app, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot dismiss capture errors from an unknown revision");
  EXPECT_EQ(app.events().size(), sent);

  // Dismissing through 1 drops "a", the entry recorded at revision 1. The dismissal is itself a
  // change, so the revision moves on to 3, and exactly one event carries that view.
  auto dismissed = dismiss_capture_errors(*storage, app, 1);
  ASSERT_TRUE(dismissed) << dismissed.error();
  const std::string json = R"({"revision":3,"errors":["b"],"omitted":false})";
  EXPECT_EQ(capture_errors_to_json(*dismissed), json);
  ASSERT_EQ(app.events().size(), sent + 1);
  EXPECT_EQ(app.events().back(), event(json));
}

TEST(CaptureErrors, APoisonedLogIsUnavailableAndSendsNothing) {
  StorageFixture f;
  auto storage = f.open();
  RecordingApp app;
  // Once the log's lock is poisoned, every entry point fails: the recording is lost without a
  // send, reading and dismissing return the unavailable text, and no event is ever sent.
  poison(storage->capture_errors());
  record_capture_failure(*storage, app, "lost");
  auto view = get_capture_errors(*storage);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "Capture error state unavailable");
  auto dismissed = dismiss_capture_errors(*storage, app, 0);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "Capture error state unavailable");
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace morvek::app
