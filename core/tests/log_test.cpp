/*
 * Tests the logging core in layers: `TargetFilter` picks a level for a target by its longest
 * matching directive, and `format_log_line` and the value escapers must produce exact bytes.
 * `Logger` joins a filter, a shared `LineWriter` and a `Clock`. Two fakes sit at the edges:
 * `CountingClock` returns one fixed time and counts reads, and `MemoryWriter` records each write
 * under a mutex so many threads can share it. The `Logger` tests require the filter to be
 * consulted before the clock is read or anything is written, and each accepted event to arrive as
 * one whole line. The process-wide logger is touched in a single test run through
 * `run_in_fresh_process`.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log_line.h"
#include "core/tests/fresh_process.h"

namespace morvek::core::log {
namespace {

// 2025-03-01T14:05:09.123456789Z
const UtcTime kTime = from_civil(CivilTime{2025, 3, 1, 14, 5, 9, 123'456'789});

// The read counter is atomic and mutable because now is const and may be called from many threads
// at once.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(UtcTime time) : time_(time) {}
  UtcTime now() const override {
    ++reads;
    return time_;
  }
  mutable std::atomic<int> reads{0};

 private:
  UtcTime time_;
};

// Every write is kept with its time; the mutex guards calls_ because write_line may run on several
// threads together, and both readers return copies taken under the lock.
class MemoryWriter final : public LineWriter {
 public:
  void write_line(UtcTime time, std::string_view line) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(time, std::string(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& call : calls_) out.push_back(call.second);
    return out;
  }
  std::vector<std::pair<UtcTime, std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<UtcTime, std::string>> calls_;
};

// The directive without a target is the default; quiet appears twice and the later off wins over
// debug.
TargetFilter sample_filter() {
  return TargetFilter({
      {std::nullopt, LevelFilter::warn},
      {"gridkeep_lib", LevelFilter::info},
      {"gridkeep_lib::purge", LevelFilter::trace},
      {"quiet", LevelFilter::debug},
      {"quiet", LevelFilter::off},  // a later directive for the same target wins
  });
}

TEST(TargetFilter, LongestMatchingPrefixDecides) {
  struct Case {
    std::string_view target;
    Level level;
    bool expected;
  };
  // Matching is by plain text prefix, so gridkeep_library takes gridkeep_lib's info while gridkeep
  // matches nothing and falls to the default warn; asio and the empty target also fall to warn,
  // and the longer purge directive wins for anything beneath it.
  const Case cases[] = {
      {"gridkeep_lib", Level::info, true},
      {"gridkeep_lib", Level::debug, false},
      {"gridkeep_lib::ipc_server::windows_pipe", Level::info, true},
      {"gridkeep_lib::ipc_server::windows_pipe", Level::debug, false},
      {"gridkeep_lib::purge", Level::trace, true},
      {"gridkeep_lib::purge::sweep", Level::trace, true},
      // A prefix is a prefix of the text, not of the path.
      {"gridkeep_library", Level::info, true},
      {"gridkeep", Level::info, false},
      {"asio", Level::warn, true},
      {"asio", Level::info, false},
      {"", Level::error, true},
      {"quiet", Level::error, false},
      {"quiet::inner", Level::error, false},
  };
  const TargetFilter filter = sample_filter();
  for (const Case& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.expected)
        << c.target << " at " << level_label(c.level);
  }
  // max_level is the most verbose level any directive allows, here trace from the purge target,
  // not the default's warn.
  EXPECT_EQ(filter.max_level(), LevelFilter::trace);
}

TEST(TargetFilter, WithoutDefaultOnlyNamedTargetsPass) {
  // With no default directive an unmatched target passes nothing, and a filter with no directives
  // at all has max_level off.
  const TargetFilter filter({{"app", LevelFilter::error}});
  EXPECT_TRUE(filter.enabled(Level::error, "app::x"));
  EXPECT_FALSE(filter.enabled(Level::error, "other"));
  EXPECT_EQ(filter.max_level(), LevelFilter::error);
  EXPECT_FALSE(TargetFilter().enabled(Level::error, "app"));
  EXPECT_EQ(TargetFilter().max_level(), LevelFilter::off);
}

TEST(LevelFilter, OrdersLevelsFromMostSevere) {
  // passes holds when the level is at least as severe as the filter, so warn passes a trace filter
  // and off passes nothing.
  EXPECT_TRUE(passes(Level::error, LevelFilter::error));
  EXPECT_TRUE(passes(Level::warn, LevelFilter::trace));
  EXPECT_FALSE(passes(Level::info, LevelFilter::warn));
  for (Level l : {Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
    EXPECT_FALSE(passes(l, LevelFilter::off));
    // Every label is five bytes, which is why INFO and WARN lines show two spaces after the time
    // and ERROR one.
    EXPECT_EQ(level_label(l).size(), 5u);
  }
}

struct LineCase {
  const char* name;
  Level level;
  std::string_view target;
  std::string_view message;
  std::vector<Field> fields;
  std::string_view expected;
};

TEST(LogLine, ExactBytes) {
  // text_field quotes and escapes its value, field writes it bare, and debug_field writes its text
  // as given; a field named message is written bare without its name. The time keeps microseconds
  // only, so kTime's .123456789 shows as .123456.
  const LineCase cases[] = {
      {"info has two spaces before the level",
       Level::info,
       "gridkeep_lib",
       "MORVEK starting",
       {text_field("version", "1.0.3"), text_field("os", "windows"), text_field("arch", "x86_64")},
       "2025-03-01T14:05:09.123456Z  INFO gridkeep_lib: MORVEK starting version=\"1.0.3\" "
       "os=\"windows\" arch=\"x86_64\"\n"},
      {"error has one",
       Level::error,
       "gridkeep_lib::diagnostics",
       "Panic",
       {field("location", "src/x.cpp:12"), field("message", "boom")},
       "2025-03-01T14:05:09.123456Z ERROR gridkeep_lib::diagnostics: Panic "
       "location=src/x.cpp:12 boom\n"},
      {"numbers and booleans are plain",
       Level::warn,
       "t",
       "m",
       {field("files", 3), field("delta", -7), field("big", uint64_t{18446744073709551615u}),
        field("ok", true), field("no", false), field("ratio", 0.25)},
       "2025-03-01T14:05:09.123456Z  WARN t: m files=3 delta=-7 big=18446744073709551615 "
       "ok=true no=false ratio=0.25\n"},
      {"debug and trace labels, debug form as given",
       Level::debug,
       "t",
       "m",
       {debug_field("kind", "Some(\"x\")")},
       "2025-03-01T14:05:09.123456Z DEBUG t: m kind=Some(\"x\")\n"},
      {"trace without fields",
       Level::trace,
       "t",
       "m",
       {},
       "2025-03-01T14:05:09.123456Z TRACE t: m\n"},
      {"display values stay bare",
       Level::info,
       "t",
       "Diagnostics exported",
       {field("path", "/tmp/a b/c.zip"), field("files", 3)},
       "2025-03-01T14:05:09.123456Z  INFO t: Diagnostics exported path=/tmp/a b/c.zip files=3\n"},
      {"a message recorded as text is still bare",
       Level::info,
       "t",
       "first",
       {text_field("message", "second \"q\"")},
       "2025-03-01T14:05:09.123456Z  INFO t: first second \"q\"\n"},
      {"line feeds are escaped everywhere",
       Level::info,
       "t",
       "a\nb",
       {field("name", "x\n2025-03-01T00:00:00.000000Z ERROR forged: y"),
        text_field("quoted", "c\nd")},
       "2025-03-01T14:05:09.123456Z  INFO t: a\\nb "
       "name=x\\n2025-03-01T00:00:00.000000Z ERROR forged: y quoted=\"c\\nd\"\n"},
  };
  for (const LineCase& c : cases) {
    std::string line;
    format_log_line(line, kTime, c.level, c.target, c.message, c.fields);
    EXPECT_EQ(line, c.expected) << c.name;
  }
}

TEST(LogLine, QuotedValuesEscapeQuotesBackslashesAndControls) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Users\\x", "\"C:\\\\Users\\\\x\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\rlf\n", "\"cr\\rlf\\n\""},
      {std::string_view("nul\0end", 7), "\"nul\\0end\""},
      {"esc\x1b[31m", "\"esc\\u{1b}[31m\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"apostrophe's", "\"apostrophe's\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_quoted_value(out, c.input);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LogLine, DisplayValuesEscapeOnlyControlsAndRepairUtf8) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a \"quoted\" C:\\path", "a \"quoted\" C:\\path"},
      {"line\nfeed", "line\\nfeed"},
      {"cr\r", "cr\\r"},
      {"\x01\x1f", "\\u{1}\\u{1f}"},
      // C1 controls and the Unicode line and paragraph separators end lines
      // in some viewers.
      {"nel\xc2\x85", "nel\\u{85}"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u{2028}ps\\u{2029}"},
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      // A truncated sequence is one replacement, and the byte after it is read again.
      {"\xe2\x82"
       "A",
       "\xef\xbf\xbd"
       "A"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_display_value(out, c.input);
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

// A path of a megabyte from a local client, logged twice a line and many
// times a second, must not fill the log: each field's text is cut, visibly.
TEST(LogLine, LongFieldTextsAreCutAtACharacterBoundaryWithAMarker) {
  const std::string at_limit(kMaxLoggedFieldBytes, 'a');
  const std::string over(1'000'000, 'b');
  // The boundary falls inside a three-byte character: it goes whole.
  const std::string split = std::string(kMaxLoggedFieldBytes - 1, 'c') + "\xe2\x82\xac" + "tail";
  struct Case {
    const char* name;
    Field field;
    std::string expected_value;
  };
  // The marker gives the field's full byte count, and a quoted value is cut inside its quotes so
  // the closing quote still follows the marker. For split, the three-byte character would end past
  // the limit, so the kept text stops at kMaxLoggedFieldBytes - 1 bytes.
  const Case cases[] = {
      {"quoted, at the limit", text_field("path", at_limit), '"' + at_limit + '"'},
      {"quoted, over", text_field("path", over),
       '"' + std::string(kMaxLoggedFieldBytes, 'b') + "...[cut: 1000000 bytes in all]\""},
      {"display, over", field("error", over),
       std::string(kMaxLoggedFieldBytes, 'b') + "...[cut: 1000000 bytes in all]"},
      {"character at the boundary", field("error", split),
       std::string(kMaxLoggedFieldBytes - 1, 'c') + "...[cut: " + std::to_string(split.size()) +
           " bytes in all]"},
  };
  for (const Case& c : cases) {
    std::string line;
    const Field fields[] = {c.field};
    // The time is irrelevant here; only the text after the field's name is compared.
    format_log_line(line, UtcTime{}, Level::warn, "t", "Capture failed", fields);
    const std::string name(c.field.name);
    // The value is found by its name followed by =, and everything from there to the end of the
    // line, newline included, must match.
    const size_t at = line.find(name + "=");
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(line.substr(at + name.size() + 1), c.expected_value + "\n") << c.name;
  }
}

TEST(Logger, RejectedEventCostsNoClockReadAndNoWrite) {
  CountingClock clock(kTime);
  auto writer = std::make_shared<MemoryWriter>();
  const Logger logger(TargetFilter({{std::nullopt, LevelFilter::warn}, {"app", LevelFilter::info}}),
                      writer, clock);
  // Both events fail the filter, debug under app's info and info under the default warn, so
  // neither may read the clock or reach the writer.
  logger.emit(Level::debug, "app", "dropped", {field("n", 1)});
  logger.emit(Level::info, "other", "dropped");
  EXPECT_EQ(clock.reads.load(), 0);
  EXPECT_TRUE(writer->lines().empty());

  logger.emit(Level::info, "app::x", "kept", {field("n", 2)});
  logger.emit(Level::warn, "other", "kept too");
  // Each accepted event reads the clock once and passes that same time to write_line together with
  // the formatted line.
  EXPECT_EQ(clock.reads.load(), 2);
  const auto calls = writer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, kTime);
  EXPECT_EQ(calls[0].second, "2025-03-01T14:05:09.123456Z  INFO app::x: kept n=2\n");
  EXPECT_EQ(calls[1].second, "2025-03-01T14:05:09.123456Z  WARN other: kept too\n");
}

TEST(Logger, EmptyLoggerTakesNothing) {
  // Logger::empty hands back a pointer to a logger whose max_level is off, so even an error
  // emitted to it goes nowhere.
  const auto logger = Logger::empty();
  EXPECT_EQ(logger->max_level(), LevelFilter::off);
  EXPECT_FALSE(logger->enabled(Level::error, "gridkeep_lib"));
  logger->emit(Level::error, "gridkeep_lib", "nowhere");
  // A filter that would pass everything still writes nothing without a writer.
  const Logger no_writer(TargetFilter({{std::nullopt, LevelFilter::trace}}), nullptr);
  // A null writer forces max_level to off whatever the filter allows.
  EXPECT_EQ(no_writer.max_level(), LevelFilter::off);
  no_writer.emit(Level::error, "x", "nowhere");
}

// Eight threads each emit 300 events padded by 40 bytes times the thread number, so the lines
// differ in length. Each of the 2400 recorded lines must have its only line feed at the end, and
// all must be distinct, so no event was split, merged or lost.
TEST(Logger, EachEventIsOneWholeLineFromAnyThread) {
  CountingClock clock(kTime);
  auto writer = std::make_shared<MemoryWriter>();
  const Logger logger(TargetFilter({{std::nullopt, LevelFilter::trace}}), writer, clock);
  constexpr int kThreads = 8;
  constexpr int kEvents = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      const std::string padding(static_cast<size_t>(t) * 40, 'x');
      for (int i = 0; i < kEvents; ++i) {
        logger.emit(Level::info, "t", "event",
                    {field("thread", t), field("i", i), field("pad", padding)});
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = writer->lines();
  ASSERT_EQ(lines.size(), size_t{kThreads * kEvents});
  std::set<std::string> unique;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    unique.insert(line);
  }
  EXPECT_EQ(unique.size(), lines.size());
  std::string expected;
  // The last thread's last event is rebuilt directly, with thread 7, i 299 and 280 bytes of
  // padding, and must appear exactly once.
  format_log_line(
      expected, kTime, Level::info, "t", "event",
      std::vector<Field>{field("thread", 7), field("i", 299), field("pad", std::string(280, 'x'))});
  EXPECT_EQ(unique.count(expected), 1u);
}

// The only test that touches the process-wide logger: before installation
// events go nowhere, the first installation wins, later ones are dropped.
TEST(ProcessLogger, FirstInstallationWinsAndLaterOnesAreDropped) {
  // The body is run through run_in_fresh_process, given whether a logger is installed; every check
  // inside assumes none is yet.
  testing::run_in_fresh_process(installed_logger() == nullptr, [] {
    // Before installation every check is false, and the info call that follows must simply be
    // dropped.
    EXPECT_FALSE(level_enabled(Level::error));
    EXPECT_FALSE(enabled(Level::error, "gridkeep_lib"));
    info("gridkeep_lib", "before installation");

    // The installed logger keeps its clock until the process ends.
    static const CountingClock* const clock = new CountingClock(kTime);
    auto first = std::make_shared<MemoryWriter>();
    auto second = std::make_shared<MemoryWriter>();
    EXPECT_TRUE(install_logger(std::make_shared<const Logger>(
        TargetFilter({{std::nullopt, LevelFilter::warn}, {"gridkeep_lib", LevelFilter::info}}),
        first, *clock)));
    // The second installation is refused, so its writer must stay empty even though its filter
    // would pass everything.
    EXPECT_FALSE(install_logger(std::make_shared<const Logger>(
        TargetFilter({{std::nullopt, LevelFilter::trace}}), second, *clock)));

    // level_enabled answers without a target, and the installed filter's most verbose level is
    // info from the gridkeep_lib directive; enabled also weighs the target, so asio stays at warn.
    EXPECT_TRUE(level_enabled(Level::info));
    EXPECT_FALSE(level_enabled(Level::debug));
    EXPECT_TRUE(enabled(Level::info, "gridkeep_lib::purge"));
    EXPECT_FALSE(enabled(Level::info, "asio"));

    // Of these six events only the three the first filter passes reach the first writer, in the
    // order emitted.
    info("gridkeep_lib::purge", "Removed unused objects", {field("count", 3)});
    debug("gridkeep_lib::purge", "not written");
    warn("asio", "written", {text_field("path", "a\"b")});
    info("asio", "not written");
    error("gridkeep_lib", "written too");
    trace("gridkeep_lib", "not written");

    EXPECT_TRUE(second->lines().empty());
    EXPECT_EQ(first->lines(),
              (std::vector<std::string>{
                  "2025-03-01T14:05:09.123456Z  INFO gridkeep_lib::purge: Removed unused objects "
                  "count=3\n",
                  "2025-03-01T14:05:09.123456Z  WARN asio: written path=\"a\\\"b\"\n",
                  "2025-03-01T14:05:09.123456Z ERROR gridkeep_lib: written too\n",
              }));
  });
}

}  // namespace
}  // namespace morvek::core::log
