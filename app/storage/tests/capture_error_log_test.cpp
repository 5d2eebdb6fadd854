/*
 * Tests a log of capture error texts that keeps at most 20 texts and counts each change with a
 * revision. It also keeps in omitted the revision of the newest text that was pushed out.
 * push_capture_error and dismiss_through_revision both answer with a CaptureErrors view of
 * revision, texts and omitted flag. capture_errors_view reads the same view without a change, and
 * capture_errors_to_json renders it. A caller reads a revision and later dismisses through it, so
 * texts that arrived after the read are kept.
 */
#include "app/storage/capture_error_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvek::app {
namespace {

// Builds an expected view in the struct's field order: revision, texts, omitted.
CaptureErrors view(std::uint64_t revision, std::vector<std::string> errors, bool omitted) {
  return CaptureErrors{revision, std::move(errors), omitted};
}

// "error from" ... "error to".
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back("error " + std::to_string(n));
  return out;
}

TEST(CaptureErrorLog, BlankTextsAreNotAddedAndDoNotRaiseTheRevision) {
  // The empty text, ASCII whitespace and Unicode spaces such as no-break space, ideographic space,
  // line separator and next line all count as blank.
  const char* const blanks[] = {"", " ", "\t\r\n", "\u00A0", "\u3000 \u2028", "\u0085"};
  for (const char* blank : blanks) {
    CaptureErrorLog log;
    // A blank push leaves revision 0, no texts and nothing omitted.
    EXPECT_EQ(push_capture_error(log, blank), view(0, {}, false)) << blank;
  }
}

TEST(CaptureErrorLog, ATextIsListedOnceAndComparedUntrimmed) {
  CaptureErrorLog log;
  push_capture_error(log, "Failed to read workbook: gone");
  // Pushing the same text again neither adds it nor raises the revision, which stays at 1.
  EXPECT_EQ(push_capture_error(log, "Failed to read workbook: gone"),
            view(1, {"Failed to read workbook: gone"}, false));
  // A trailing space makes a different text, so it is added and the revision becomes 2.
  EXPECT_EQ(push_capture_error(log, "Failed to read workbook: gone "),
            view(2, {"Failed to read workbook: gone", "Failed to read workbook: gone "}, false));
  // Leading blanks are kept too: only an all-blank text is refused.
  EXPECT_EQ(push_capture_error(log, " x").errors.back(), " x");
}

TEST(CaptureErrorLog, TheTwentyFirstTextPushesOutTheOldestAndDismissingItClearsOmitted) {
  CaptureErrorLog log;
  // Twenty-one pushes into 20 slots drop error 1, so omitted becomes its revision, 1.
  for (int n = 1; n <= 21; ++n) push_capture_error(log, "error " + std::to_string(n));
  const CaptureErrors full = capture_errors_view(log);
  EXPECT_EQ(full.revision, 21u);
  ASSERT_EQ(full.errors.size(), 20u);
  EXPECT_EQ(full.errors.front(), "error 2");
  EXPECT_EQ(full.errors.back(), "error 21");
  EXPECT_TRUE(full.omitted);
  EXPECT_EQ(log.omitted, std::optional<std::uint64_t>(1));

  // Dismissing through 1 removes no kept text, since those hold revisions 2 to 21. It does reach
  // the omitted revision, so omitted is cleared, and the revision still rises to 22.
  auto dismissed = dismiss_through_revision(log, 1);
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_FALSE(dismissed->omitted);
  EXPECT_EQ(dismissed->errors.size(), 20u);
  EXPECT_EQ(dismissed->revision, 22u);
}

TEST(CaptureErrorLog, DismissalRemovesThroughTheRevisionAndAlwaysRaisesIt) {
  struct Case {
    const char* what;
    int pushes;
    std::uint64_t through;
    CaptureErrors expected;
  };
  const Case cases[] = {
      {"fresh log, through 0", 0, 0, view(1, {}, false)},
      {"through the current revision", 3, 3, view(4, {}, false)},
      {"through the middle", 3, 2, view(4, {"error 3"}, false)},
      {"all 25, omitted cleared", 25, 25, view(26, {}, false)},
      // 1..5 were pushed out; omitted names 5, so dismissing through 3 keeps it.
      {"short of the omitted revision", 25, 3, view(26, numbered(6, 25), true)},
      {"through the omitted revision", 25, 5, view(26, numbered(6, 25), false)},
      {"into the retained entries", 25, 7, view(26, numbered(8, 25), false)},
  };
  // Each case pushes error 1 up to error pushes and then dismisses through. The revision always
  // rises by one, and omitted clears only once through reaches the omitted revision. For example,
  // 25 pushes leave omitted at 5, so through 3 keeps the flag and through 5 clears it.
  for (const Case& c : cases) {
    CaptureErrorLog log;
    for (int n = 1; n <= c.pushes; ++n) push_capture_error(log, "error " + std::to_string(n));
    auto dismissed = dismiss_through_revision(log, c.through);
    ASSERT_TRUE(dismissed) << c.what << ": " << dismissed.error();
    EXPECT_EQ(*dismissed, c.expected) << c.what;
  }
}

TEST(CaptureErrorLog, DismissingBeyondTheRevisionFailsAndChangesNothing) {
  CaptureErrorLog log;
  push_capture_error(log, "a");
  // The log is at revision 1, so 2 is a revision it never reached; the view that follows shows
  // nothing changed.
  auto refused = dismiss_through_revision(log, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot dismiss capture errors from an unknown revision");
  EXPECT_EQ(capture_errors_view(log), view(1, {"a"}, false));
}

TEST(CaptureErrorLog, AnErrorAddedAfterTheInterfaceReadIsKeptByTheDismissal) {
  CaptureErrorLog log;
  push_capture_error(log, "seen");
  // The revision a reader saw. The later push gets revision 2 and so survives dismissal through 1.
  const std::uint64_t read_at = capture_errors_view(log).revision;
  push_capture_error(log, "arrived later");
  auto dismissed = dismiss_through_revision(log, read_at);
  ASSERT_TRUE(dismissed);
  EXPECT_EQ(dismissed->errors, std::vector<std::string>{"arrived later"});
}

TEST(CaptureErrorLog, TheViewIsCompactJsonInItsKeyOrder) {
  // A default view renders as revision 0, an empty array and false, in this key order with no
  // spaces.
  EXPECT_EQ(capture_errors_to_json(CaptureErrors{}),
            R"({"revision":0,"errors":[],"omitted":false})");
  CaptureErrorLog log;
  // The quotes and the newline come out escaped in the JSON.
  push_capture_error(log, "Cannot read \"/home/ann/Plan.xlsx\"\n");
  // The invalid byte 0xFF is written as U+FFFD, whose UTF-8 bytes EF BF BD appear in the expected
  // text.
  push_capture_error(log, std::string("bad \xFF byte"));
  EXPECT_EQ(capture_errors_to_json(capture_errors_view(log)),
            "{\"revision\":2,\"errors\":[\"Cannot read \\\"/home/ann/Plan.xlsx\\\"\\n\","
            "\"bad \xEF\xBF\xBD byte\"],\"omitted\":false}");
}

}  // namespace
}  // namespace morvek::app
