// The capture pipeline on a real data folder: workbook files written by the
// tests, the real object store and graphs.json.

#include "app/capture/capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/capture/recovery.h"
#include "app/core/invocation.h"
#include "app/storage/capture_cache.h"
#include "app/storage/disk_space.h"
#include "app/storage/purge.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/storage_test_support.h"
#include "app/storage/workbook_key.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/stored_envelope.h"
#include "excel-parser/tests/too_large_text.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using excel::testing::one_value_workbook;
using testing::poison;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

// The key capture computes for a path. A failure is recorded as a test failure and yields an empty
// string, so the caller's comparisons fail instead of dereferencing an error.
std::string key_of(const fs::path& path) {
  auto key = workbook_key_from_path(path);
  EXPECT_TRUE(key) << key.error();
  return key ? key->key : std::string();
}

// The outcome is a result holding an optional snapshot. The outer error is a refused capture, and
// an empty inner value means nothing new was made. Either case becomes a test failure and a
// default CaptureResult, so a test that expected a snapshot keeps going with empty fields.
CaptureResult captured(const CaptureOutcome& outcome) {
  EXPECT_TRUE(outcome) << outcome.error();
  if (!outcome || !*outcome) {
    ADD_FAILURE() << "no snapshot was made";
    return {};
  }
  return **outcome;
}

// Each test starts with opened storage and Plan.xlsx holding one_value_workbook(1). history()
// copies the graphs out under the History lock, so comparisons run on a copy after the guard is
// gone.
struct CaptureFixture : StorageFixture {
  CaptureFixture() {
    storage = open();
    book = files / "Plan.xlsx";
    write_file(book, one_value_workbook(1));
  }
  // The copy is taken while the guard is held and returned by value. A later capture in the same
  // test therefore cannot change what an earlier call returned.
  graph::WorkbookGraphs history() {
    auto guard = storage->history().lock();
    return **guard;
  }
  TestFolder files;
  std::shared_ptr<AppStorage> storage;
  fs::path book;
};

// Leading and trailing whitespace is dropped, and every inner run of it, ASCII or not, becomes one
// space. A message left empty becomes "Auto-snapshot". The result is cut to 200 characters, and a
// space at the cut is dropped too: 200 'c' followed by " tail" keeps only the 200 'c'.
TEST(CaptureMessage, IsNormalised) {
  const std::string letters(250, 'a');
  std::string hundred_ninety_nine(199, 'b');
  struct Case {
    std::string message;
    std::string expected;
  } cases[] = {
      {"", "Auto-snapshot"},
      {" \t\r\n  \n", "Auto-snapshot"},
      {"\xC2\xA0\xE3\x80\x80", "Auto-snapshot"},  // no-break and ideographic spaces
      {"  fix\t\t totals \n\n in  Q3 ", "fix totals in Q3"},
      {"a\xE2\x80\x83"
       "b",
       "a b"},  // em space
      {letters, std::string(200, 'a')},
      {std::string(200, 'c') + " tail", std::string(200, 'c')},
      // Character 200 is the joining space: the cut leaves 199.
      {hundred_ninety_nine + " next", hundred_ninety_nine},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_capture_message(c.message), c.expected);

  // Characters outside ASCII count one each, and are never cut in two.
  std::string accented;
  // 250 two-byte characters make 500 bytes. The limit counts characters, so 200 of them are kept,
  // which is 400 bytes.
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";
  const std::string kept = normalize_capture_message(accented);
  EXPECT_EQ(kept.size(), 400u);
  EXPECT_EQ(core::count_utf8_chars(kept), 200u);
}

// Only the last extension of the file name counts, compared without regard to case and returned in
// lower case; a dot in a folder name is ignored. Refused: .xls, no extension, a name that is only
// ".xlsx", a trailing ".bak", a trailing dot, and a byte that is not UTF-8. All give the same
// text.
TEST(CaptureExtension, AcceptsOnlyWorkbookExtensions) {
  struct Case {
    std::string path;
    std::string expected;  // empty: refused
  } cases[] = {
      {"/b/Book.xlsx", "xlsx"}, {"/b/Book.XLSX", "xlsx"},
      {"Book.XlSm", "xlsm"},    {"/b.xlsx/Book.xlsm", "xlsm"},
      {"/b/Book.xls", ""},      {"/b/Book", ""},
      {"/b/.xlsx", ""},         {"/b/Book.xlsx.bak", ""},
      {"/b/Book.", ""},         {"/b/Book.xls\xFF", ""},
  };
  for (const Case& c : cases) {
    auto extension = validate_workbook_extension(c.path);
    if (c.expected.empty()) {
      ASSERT_FALSE(extension) << c.path;
      EXPECT_EQ(extension.error(), "Choose an .xlsx or .xlsm workbook filename");
    } else {
      ASSERT_TRUE(extension) << c.path << ": " << extension.error();
      EXPECT_EQ(*extension, c.expected);
    }
  }
}

// The message " first " is trimmed. The first snapshot has no parents, and its timestamp comes
// from the fixture's clock.
TEST(CaptureWorkbook, FirstCaptureMakesTheGraphAndItsMainBranch) {
  CaptureFixture f;
  const CaptureResult result =
      captured(capture_workbook(*f.storage, f.book.string(), " first ", true));
  const std::string key = key_of(f.book);
  EXPECT_EQ(result.workbook_id, key);
  EXPECT_EQ(result.snapshot.message, "first");
  EXPECT_TRUE(result.snapshot.parent_ids.empty());
  EXPECT_EQ(result.snapshot.state, "active");
  EXPECT_EQ(result.snapshot.timestamp, testing::kFirstSecond);
  EXPECT_FALSE(result.monitoring_warning);

  const graph::WorkbookGraphs history = f.history();
  const graph::VersionGraph* graph = history.find(key);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->nodes.size(), 1u);
  // The graph's main branch is created by this capture and points at the new node.
  EXPECT_EQ(core::to_string(graph->branches.at("main").node_id), result.snapshot.id);
  // graphs.json holds what memory holds.
  auto loaded = graph::load_graphs(f.data);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->graphs == history);

  // The payload names the workbook bytes, kept unchanged as their own object.
  auto payload = store::get_object(f.storage->store(), result.snapshot.content_hash);
  ASSERT_TRUE(payload) << payload.error();
  auto envelope = excel::read_recovery_envelope(*payload);
  ASSERT_TRUE(envelope) << envelope.error();
  // The payload's envelope is read as stored, and its recovery source names the raw workbook bytes
  // by their own hash, with the extension taken from the file.
  EXPECT_EQ(envelope->capture_format, 1u);
  ASSERT_TRUE(envelope->recovery_source);
  EXPECT_EQ(envelope->recovery_source->extension, "xlsx");
  EXPECT_EQ(envelope->recovery_source->content_hash, store::content_hash(one_value_workbook(1)));
  auto source = store::get_object(f.storage->store(), envelope->recovery_source->content_hash);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(*source, one_value_workbook(1));
}

// With the fourth argument true, content equal to the head's makes nothing: the outcome succeeds
// but is empty, and the node count stays 1. With false, a node is made anyway on the same content
// hash, and a blank message becomes "Auto-snapshot". After the bytes change, a node is made either
// way, parented on the latest node.
TEST(CaptureWorkbook, UnchangedContentMakesANodeOnlyWhenAsked) {
  CaptureFixture f;
  const CaptureResult first = captured(capture_workbook(*f.storage, f.book.string(), "", true));
  auto again = capture_workbook(*f.storage, f.book.string(), "", true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(f.history().node_count(), 1u);

  const CaptureResult second = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  EXPECT_EQ(second.snapshot.parent_ids, std::vector<std::string>{first.snapshot.id});
  EXPECT_EQ(second.snapshot.content_hash, first.snapshot.content_hash);
  EXPECT_EQ(second.snapshot.message, "Auto-snapshot");

  write_file(f.book, one_value_workbook(2));
  const CaptureResult third = captured(capture_workbook(*f.storage, f.book.string(), "", true));
  EXPECT_NE(third.snapshot.content_hash, first.snapshot.content_hash);
  EXPECT_EQ(third.snapshot.parent_ids, std::vector<std::string>{second.snapshot.id});
  EXPECT_EQ(f.history().node_count(), 3u);
}

// The only node's state is set by hand under the History lock. An Active or Archived head with the
// same content still counts as unchanged. Under a Deleted head, a new node is made, parented on
// the deleted node and reusing its content hash.
TEST(CaptureWorkbook, ADeletedHeadIsNeverUnchanged) {
  struct Case {
    graph::NodeState head_state;
    bool new_node;
  } cases[] = {
      {graph::NodeState::Active, false},
      {graph::NodeState::Archived, false},
      {graph::NodeState::Deleted, true},
  };
  for (const Case& c : cases) {
    CaptureFixture f;
    const CaptureResult first = captured(capture_workbook(*f.storage, f.book.string(), "", true));
    {
      auto history = f.storage->history().lock();
      graph::VersionGraph& graph = (*history)->get_or_add(first.workbook_id);
      graph.nodes.begin()->second.state = c.head_state;
    }
    auto again = capture_workbook(*f.storage, f.book.string(), "", true);
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(again->has_value(), c.new_node) << graph::node_state_name(c.head_state);
    if (c.new_node) {
      EXPECT_EQ((*again)->snapshot.parent_ids, std::vector<std::string>{first.snapshot.id});
      EXPECT_EQ((*again)->snapshot.content_hash, first.snapshot.content_hash);
    }
  }
}

// Identical bytes at two paths get two workbook keys but one content hash, so the second capture
// stores no new payload. The extension is part of the serialised payload, as its recovery source,
// so the .xlsm copy hashes differently.
TEST(CaptureWorkbook, IdenticalBytesElsewhereReuseTheStoredPayload) {
  CaptureFixture f;
  const fs::path copy = f.files / "Copy.xlsx";
  write_file(copy, one_value_workbook(1));
  const CaptureResult a = captured(capture_workbook(*f.storage, f.book.string(), "", true));
  const CaptureResult b = captured(capture_workbook(*f.storage, copy.string(), "", true));
  EXPECT_NE(a.workbook_id, b.workbook_id);
  EXPECT_EQ(a.snapshot.content_hash, b.snapshot.content_hash);
  // The same bytes under another extension parse on their own.
  const fs::path macro = f.files / "Copy.xlsm";
  write_file(macro, one_value_workbook(1));
  const CaptureResult c = captured(capture_workbook(*f.storage, macro.string(), "", true));
  EXPECT_NE(c.snapshot.content_hash, a.snapshot.content_hash);
}

// After a capture, the cache maps the pair (hash of the workbook bytes, extension) to the payload
// hash made from them.
TEST(CaptureWorkbook, BytesCapturedBeforeTakeTheRememberedPayloadWithoutParsing) {
  CaptureFixture f;
  const std::string bytes = one_value_workbook(1);
  const CaptureResult first = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  {
    auto cache = f.storage->capture_cache().lock();
    EXPECT_EQ(lookup_capture_success(**cache, store::content_hash(bytes), "xlsx"),
              first.snapshot.content_hash);
  }
  // What the cache remembers for these bytes is taken as it is: a payload
  // planted there (another workbook's) shows that no parse made the answer.
  const fs::path other = f.files / "Other.xlsx";
  write_file(other, one_value_workbook(7));
  const CaptureResult planted = captured(capture_workbook(*f.storage, other.string(), "", false));
  {
    auto cache = f.storage->capture_cache().lock();
    remember_capture_success(**cache, store::content_hash(bytes), "xlsx",
                             planted.snapshot.content_hash);
  }
  // The planted entry is returned unchecked: Plan.xlsx is now captured with Other.xlsx's payload
  // hash.
  const CaptureResult again = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  EXPECT_EQ(again.snapshot.content_hash, planted.snapshot.content_hash);
}

TEST(CaptureWorkbook, BytesRefusedAsTooLargeWhileParsingAreRefusedAgainWithoutParsing) {
  CaptureFixture f;
  int parses = 0;
  // Counts how many times the parse step runs, so the test can show when a remembered refusal
  // replaces a parse.
  f.on_step = [&parses](StorageStep step) { parses += step == StorageStep::parse_workbook; };
  // Small on disk, but its sheet claims to expand past the part limit: only
  // the parse can tell it is too large.
  excel::testing::PackageBuilder package = excel::testing::one_sheet_workbook("<sheetData/>");
  package.set("xl/worksheets/sheet1.xml", excel::testing::worksheet_part("<sheetData/>"),
              {.declared_size = 600 * excel::testing::kMiB});
  const std::string bytes = package.bytes();
  write_file(f.book, bytes);
  const std::string refusal =
      excel::testing::too_large("the part xl/worksheets/sheet1.xml expands to more than 512 MB.");

  auto first = capture_workbook(*f.storage, f.book.string(), "", false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), refusal);
  EXPECT_EQ(parses, 1);

  // The same bytes again, and the same bytes under another name, by every
  // road: refused with the remembered text, never parsed again.
  const fs::path copy = f.files / "Copy.xlsx";
  write_file(copy, bytes);
  // Both names share the bytes, and so one cache entry for (hash, "xlsx"). Plain captures,
  // create_snapshot and the tracked capture below all answer from it, which leaves the count at 1.
  for (const fs::path& path : {f.book, copy}) {
    auto again = capture_workbook(*f.storage, path.string(), "", false);
    ASSERT_FALSE(again) << path;
    EXPECT_EQ(again.error(), refusal) << path;
    auto made = create_snapshot(*f.storage, path.string(), "");
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error(), refusal) << path;
  }
  EXPECT_FALSE(capture_tracked_workbook(*f.storage, f.book.string(), ""));
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(f.history().node_count(), 0u);

  // Under another extension the bytes are parsed on their own, once.
  const fs::path macro = f.files / "Copy.xlsm";
  write_file(macro, bytes);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto other = capture_workbook(*f.storage, macro.string(), "", false);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), refusal);
  }
  // The .xlsm pair is a separate cache entry. Its first attempt parses, which makes 2, and its
  // second reuses the refusal.
  EXPECT_EQ(parses, 2);

  // A failure other than too large is not remembered: parsed every time.
  write_file(f.book, "not a zip");
  EXPECT_FALSE(capture_workbook(*f.storage, f.book.string(), "", false));
  EXPECT_FALSE(capture_workbook(*f.storage, f.book.string(), "", false));
  // "not a zip" fails to open as an archive. That failure is not a size refusal, so each of the
  // two attempts parses again: 2 + 2 = 4.
  EXPECT_EQ(parses, 4);
}

// Deleting the only snapshot erases its stored objects, while the cache may still name the
// payload. The recapture gets the same hash, and it must store the payload and the workbook bytes
// again, because the recovery copy reads both back.
TEST(CaptureWorkbook, ARememberedPayloadThatWasErasedIsMadeAgain) {
  CaptureFixture f;
  const CaptureResult first = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  auto deleted = delete_snapshot(*f.storage, first.snapshot.id, false);
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(deleted->stored_data, StoredDataState::Erased);

  const CaptureResult again = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  EXPECT_EQ(again.snapshot.content_hash, first.snapshot.content_hash);
  auto payload = store::get_object(f.storage->store(), again.snapshot.content_hash);
  EXPECT_TRUE(payload) << payload.error();
  const fs::path copy = f.files / "recovered.xlsx";
  auto saved = save_recovery_copy(*f.storage, again.snapshot.id, copy);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read_file(copy), one_value_workbook(1));
}

// Main is planted pointing at a fresh random id that no node has, with environment "prod". The
// capture treats the missing head as no parent, moves main to the new node and keeps the branch's
// environment.
TEST(CaptureWorkbook, MainBranchNamingAMissingNodeGivesNoParents) {
  CaptureFixture f;
  const std::string key = key_of(f.book);
  {
    auto history = f.storage->history().lock();
    graph::VersionGraph& graph = (*history)->get_or_add(key);
    graph.branches.emplace("main", graph::BranchHead{"main", core::new_uuid_v4(), "prod"});
  }
  const CaptureResult result = captured(capture_workbook(*f.storage, f.book.string(), "", true));
  EXPECT_TRUE(result.snapshot.parent_ids.empty());
  const graph::BranchHead& head = f.history().find(key)->branches.at("main");
  EXPECT_EQ(core::to_string(head.node_id), result.snapshot.id);
  EXPECT_EQ(head.environment, std::optional<std::string>("prod"));
}

// Refusals are compared by prefix, because the missing-file and broken-archive texts go on with
// operating-system or archive detail. None of them leaves a node.
TEST(CaptureWorkbook, RefusalsKeepTheirTexts) {
  CaptureFixture f;
  const fs::path macro_text = f.files / "Notes.xls";
  write_file(macro_text, "x");
  const fs::path broken = f.files / "Broken.xlsx";
  write_file(broken, "not a zip");
  const fs::path missing = f.files / "Missing.xlsx";
  struct Case {
    std::string path;
    std::string prefix;
  } cases[] = {
      {macro_text.string(), "Choose an .xlsx or .xlsm workbook filename"},
      {missing.string(), "Cannot resolve workbook " + missing.string() + ": "},
      {f.files.path().string(), "Workbook path must refer to a file"},
      {broken.string(), "Failed to open Excel archive: "},
      // Opened, the path would end at the NUL and name the workbook itself.
      {f.book.string() + std::string(1, '\0') + ".txt",
       "Workbook path must not contain a NUL character"},
  };
  for (const Case& c : cases) {
    auto outcome = capture_workbook(*f.storage, c.path, "", false);
    ASSERT_FALSE(outcome) << c.path;
    EXPECT_EQ(outcome.error().rfind(c.prefix, 0), 0u) << outcome.error();
  }
  EXPECT_EQ(f.history().node_count(), 0u);
}

// The extension comes from the file the path resolves to, not from the name given. A ".lnk" link
// to Book.XLSM is captured as xlsm under the target's key, while a ".xlsx" link to data.bin is
// refused.
TEST(CaptureWorkbook, TheExtensionIsTheOneOfTheFileRead) {
  CaptureFixture f;
  const fs::path macro = f.files / "Book.XLSM";
  write_file(macro, one_value_workbook(1));
  const fs::path link = f.files / "Shortcut.lnk";
  fs::create_symlink(macro, link);
  const CaptureResult result = captured(capture_workbook(*f.storage, link.string(), "", false));
  EXPECT_EQ(result.workbook_id, key_of(macro));
  auto payload = store::get_object(f.storage->store(), result.snapshot.content_hash);
  ASSERT_TRUE(payload) << payload.error();
  auto envelope = excel::read_recovery_envelope(*payload);
  ASSERT_TRUE(envelope && envelope->recovery_source);
  EXPECT_EQ(envelope->recovery_source->extension, "xlsm");

  const fs::path data = f.files / "data.bin";
  write_file(data, one_value_workbook(1));
  const fs::path disguised = f.files / "Disguised.xlsx";
  fs::create_symlink(data, disguised);
  auto refused = capture_workbook(*f.storage, disguised.string(), "", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose an .xlsx or .xlsm workbook filename");
}

TEST(CaptureWorkbook, LowFreeSpaceRefusesAtOnceAndUnknownSpaceNever) {
  CaptureFixture f;
  // One byte below kLowDiskBytes is low enough to refuse.
  f.free_space = kLowDiskBytes - 1;
  {
    // Another capture holds the lock: the refusal must not wait for it.
    auto held = f.storage->capture().lock();
    auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kCapturePausedText);
  }
  // Unknown free space never refuses, and exactly kLowDiskBytes is enough: only a smaller figure
  // pauses capture.
  f.free_space = std::nullopt;
  captured(capture_workbook(*f.storage, f.book.string(), "", false));
  f.free_space = kLowDiskBytes;
  captured(capture_workbook(*f.storage, f.book.string(), "", false));
}

TEST(CaptureWorkbook, FileAboveTheSizeLimitIsRefusedBeforeReading) {
  CaptureFixture f;
  const excel::CaptureLimits limits;
  // A sparse file: its size is all that is asked before anything is read.
  const int fd = ::open(f.book.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // One byte over max_file_bytes; is_too_large_error recognises the refusal whatever its wording.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(limits.max_file_bytes + 1)), 0);
  ::close(fd);
  auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(excel::is_too_large_error(outcome.error())) << outcome.error();
}

// The file is opened at 4 bytes and rewritten to the case's size before it is read. At most limit
// + 1 bytes are taken, so the position afterwards is min(size, 11). At 10 all bytes are returned;
// at 11 and at 5000 the read stops at 11, and the text reports 11, not the real size.
TEST(CaptureWorkbook, AFileThatGrowsPastTheLimitIsReadOneBytePastItAndNamesTheLimit) {
  TestFolder files;
  excel::CaptureLimits limits;
  limits.max_file_bytes = 10;
  struct Case {
    std::size_t grown_to;
    std::size_t read;  // bytes taken from the file
    std::string error;
  } cases[] = {
      {10, 10, ""},
      {11, 11,
       "Workbook too large to capture: the file is 11 bytes and the limit is 10 bytes. Tracking "
       "is disabled for this workbook."},
      {5000, 11,
       "Workbook too large to capture: the file is 11 bytes and the limit is 10 bytes. Tracking "
       "is disabled for this workbook."},
  };
  for (const Case& c : cases) {
    write_file(files / "Grows.xlsx", "1234");
    auto opened = platform::open_regular_file(files / "Grows.xlsx");
    ASSERT_TRUE(opened) << opened.error();
    write_file(files / "Grows.xlsx", std::string(c.grown_to, 'g'));  // written while it is read
    auto bytes = read_workbook_file(*opened, limits);
    EXPECT_EQ(::lseek(opened->file.native(), 0, SEEK_CUR), static_cast<off_t>(c.read))
        << c.grown_to;
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(bytes->size(), c.grown_to);
    } else {
      ASSERT_FALSE(bytes) << c.grown_to;
      EXPECT_EQ(bytes.error(), c.error);
    }
  }
}

TEST(CaptureWorkbook, UnsavedHistoryLeavesMemoryUnchanged) {
  CaptureFixture f;
  captured(capture_workbook(*f.storage, f.book.string(), "", false));
  const graph::WorkbookGraphs before = f.history();
  // The fault makes saving the history fail. The failed capture must leave the in-memory graphs
  // equal to the copy taken before it.
  f.faults.failing = true;
  auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(f.history() == before);
  f.faults.failing = false;
  const CaptureResult next = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  // The next capture's single parent is the first snapshot: the failed one left no node to follow.
  EXPECT_EQ(next.snapshot.parent_ids.size(), 1u);
}

TEST(CaptureWorkbook, AFailedFolderFlushFailsTheCaptureAndLeavesNoTrace) {
  CaptureFixture f;
  const CaptureResult first = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  const graph::WorkbookGraphs before = f.history();
  const std::string file_before = testing::read_file(f.data / "graphs.json");

  // graphs.json was moved into place, but its name may not survive a power
  // loss: the capture is not answered as made, memory keeps the history as
  // answered, and so does the file.
  f.faults.failing_folder_flush = true;
  auto failed = capture_workbook(*f.storage, f.book.string(), "", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to write storage file: Input/output error (os error 5)");
  EXPECT_TRUE(f.history() == before);
  EXPECT_EQ(testing::read_file(f.data / "graphs.json"), file_before);

  // The unanswered version is in neither, and the next one follows the first.
  f.faults.failing_folder_flush = false;
  const CaptureResult next = captured(capture_workbook(*f.storage, f.book.string(), "", false));
  EXPECT_EQ(next.snapshot.parent_ids, std::vector<std::string>{first.snapshot.id});
  auto on_disk = graph::load_graphs(f.data);
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_TRUE(on_disk->graphs == f.history());
  // The first node and this one: the unanswered version appears neither on disk nor in memory.
  EXPECT_EQ(on_disk->graphs.node_count(), 2u);
}

// A capture whose write of graphs.json failed after its move and could not
// be undone: the file holds the new version, so memory does too, now and
// after a restart, and the next capture follows it; the answer is the
// failure, and says so.
TEST(CaptureWorkbook, AVersionTheFileKeptAfterAFailedUndoIsInMemoryToo) {
  for (const testing::UndoFaultCase& fault : testing::kUndoFaults) {
    if (fault.fault == testing::UndoFault::none) continue;  // ...FailsTheCaptureAndLeavesNoTrace
    SCOPED_TRACE(fault.name);
    CaptureFixture f;
    captured(capture_workbook(*f.storage, f.book.string(), "", false));
    // Makes the graphs.json write fail after its move, and makes the undo of that move fail in the
    // case's way, so the new content stays in the file.
    f.fail_undo(fault.fault);
    auto failed = capture_workbook(*f.storage, f.book.string(), "", false);
    EXPECT_FALSE(f.failing_allocation.has_value()) << "the previous history was never made";
    f.stop_failing_undo();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), testing::undo_failed_text(fault.fault, f.data / "graphs.json"));
    const graph::WorkbookGraphs answered = f.history();
    EXPECT_EQ(answered.node_count(), 2u);
    auto on_disk = graph::load_graphs(f.data);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_TRUE(on_disk->graphs == answered);

    // Reopening from the same data folder reloads graphs.json. The restarted history must equal
    // what memory held after the failure.
    f.storage.reset();
    f.storage = f.open();
    ASSERT_TRUE(f.storage);
    EXPECT_TRUE(f.history() == answered);
    // The head of main in the only graph is the second node, the one the failed capture wrote. The
    // next capture must be parented on it.
    const std::string kept_head =
        core::to_string((*answered.begin()).graph.branches.at("main").node_id);
    const CaptureResult next = captured(capture_workbook(*f.storage, f.book.string(), "", false));
    EXPECT_EQ(next.snapshot.parent_ids, std::vector<std::string>{kept_head});
  }
}

// failing_allocation makes the named step throw an allocation failure once; the fixture clears it
// when it fires, so an empty value afterwards proves the step ran. In the cached cases the bytes
// were captured before, so the second capture takes the remembered payload and reaches only
// storing and copying the history.
TEST(CaptureWorkbook, AFailedAllocationFailsThatCaptureAloneAndPoisonsNoLock) {
  struct Case {
    StorageStep step;
    bool bytes_captured_before;  // the second capture takes the cached payload
  } cases[] = {
      {StorageStep::read_workbook, false},     {StorageStep::store_object, false},
      {StorageStep::serialize_payload, false}, {StorageStep::copy_history, false},
      {StorageStep::store_object, true},       {StorageStep::copy_history, true},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(static_cast<int>(c.step)) + (c.bytes_captured_before ? " cached" : " fresh");
    CaptureFixture f;
    if (c.bytes_captured_before) captured(capture_workbook(*f.storage, f.book.string(), "", true));
    const graph::WorkbookGraphs before = f.history();
    f.failing_allocation = c.step;
    auto failed = create_snapshot(*f.storage, f.book.string(), "");
    ASSERT_FALSE(failed) << what;
    // Whichever step fails, the capture gives this text, and the history is left as before.
    EXPECT_EQ(failed.error(), "Background operation failed: out of memory") << what;
    EXPECT_FALSE(f.failing_allocation) << what << ": the step was never reached";
    // All seven of the storage's locks stay unpoisoned, so the allocation failure cannot block
    // later work.
    EXPECT_EQ(testing::poisoned_locks(*f.storage), std::vector<bool>(7, false)) << what;
    EXPECT_TRUE(f.history() == before) << what;

    // Every later capture, by any road, works as before.
    captured(capture_workbook(*f.storage, f.book.string(), "", false));
    write_file(f.book, one_value_workbook(2));
    captured(capture_tracked_workbook(*f.storage, f.book.string(), ""));
    // One node from the plain capture and one from the tracked capture after the bytes changed.
    EXPECT_EQ(f.history().node_count(), before.node_count() + 2) << what;
  }
}

// Each poisoned lock refuses the capture with its own text, which names the lock.
TEST(CaptureWorkbook, PoisonedLocksGiveTheirTexts) {
  {
    CaptureFixture f;
    poison(f.storage->capture());
    auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Capture lock poisoned");
  }
  {
    CaptureFixture f;
    poison(f.storage->capture_cache());
    auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Capture cache lock poisoned");
  }
  {
    CaptureFixture f;
    poison(f.storage->history());
    auto outcome = capture_workbook(*f.storage, f.book.string(), "", false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "History lock poisoned");
  }
}

// create_snapshot also adds the path to the monitored workbooks in settings.json. Without a
// warning, the JSON leaves the key out and opens with workbook_id and then id. With the settings
// lock poisoned, the snapshot is still made, on the previous node, and the warning names the
// lock's text.
TEST(CreateSnapshot, AddsThePathToMonitoringOrWarns) {
  CaptureFixture f;
  auto made = create_snapshot(*f.storage, f.book.string(), "m");
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->monitoring_warning);
  auto json = serialize_capture_result(*made);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("monitoring_warning"), std::string::npos);
  EXPECT_EQ(json->rfind("{\"workbook_id\":" + json_string(made->workbook_id) + ",\"id\":\"", 0), 0u)
      << *json;
  const std::string settings = testing::read_file(f.data / "settings.json");
  EXPECT_NE(settings.find(json_string(f.book.string())), std::string::npos) << settings;

  poison(f.storage->settings());
  auto warned = create_snapshot(*f.storage, f.book.string(), "m");
  ASSERT_TRUE(warned) << warned.error();
  const std::string warning =
      "Snapshot saved, but automatic monitoring could not be enabled for " + f.book.string() +
      ": Settings lock poisoned. Retry adding this file in Settings > Files.";
  EXPECT_EQ(warned->monitoring_warning, std::optional<std::string>(warning));
  EXPECT_EQ(warned->snapshot.parent_ids, std::vector<std::string>{made->snapshot.id});
}

// A monitoring write of settings.json that failed after its move. Put back:
// the path is not monitored, and the warning says so. Not put back: the file
// names the path, so it is monitored, now and after a restart; the warning
// says that, and the write's failure, which a power loss could still undo.
TEST(CreateSnapshot, TheMonitoringWarningSaysWhetherThePathIsMonitored) {
  for (const testing::UndoFaultCase& fault : testing::kUndoFaults) {
    // The previous settings are read before the write: they are always had.
    if (fault.fault == testing::UndoFault::previous_content) continue;
    SCOPED_TRACE(fault.name);
    CaptureFixture f;
    const std::string path = f.book.string();
    // A settings.json to put back.
    const std::string earlier = (f.files / "Earlier.xlsx").string();
    ASSERT_TRUE(add_monitored_workbook(*f.storage, earlier));
    f.fail_undo(fault.fault, "settings.json");
    auto made = create_snapshot(*f.storage, path, "m");
    f.stop_failing_undo();
    ASSERT_TRUE(made) << made.error();
    // With no fault, the settings write was undone, so the path is not monitored. With any undo
    // fault, the new settings.json stays, and the path is monitored.
    const bool stayed = fault.fault != testing::UndoFault::none;
    const std::string write_error =
        testing::undo_failed_text(fault.fault, f.data / "settings.json");
    EXPECT_EQ(made->monitoring_warning, stayed ? monitoring_kept_warning(path, write_error)
                                               : monitoring_not_enabled_warning(path, write_error));
    EXPECT_EQ(f.history().node_count(), 1u);
    // Monitoring is checked in memory and again after reopening, since both must agree with the
    // file.
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "now");
      if (restarted) {
        f.storage.reset();
        f.storage = f.open();
        ASSERT_TRUE(f.storage);
      }
      auto settings = get_settings(*f.storage);
      ASSERT_TRUE(settings) << settings.error();
      std::vector<std::string> monitored{earlier};
      if (stayed) monitored.push_back(path);
      EXPECT_EQ(settings->monitored_workbooks, monitored);
    }
  }
  EXPECT_EQ(monitoring_kept_warning("/b/P.xlsx",
                                    "Failed to write storage file: x; the previous "
                                    "content could not be put back: y"),
            "Snapshot saved, and automatic monitoring is enabled for /b/P.xlsx, but the settings "
            "file may not keep it: Failed to write storage file: x; the previous content could not "
            "be put back: y. If this file is missing from Settings > Files later, add it again "
            "there.");
  EXPECT_EQ(monitoring_not_enabled_warning("/b/P.xlsx", "Settings lock poisoned"),
            "Snapshot saved, but automatic monitoring could not be enabled for /b/P.xlsx: Settings "
            "lock poisoned. Retry adding this file in Settings > Files.");
}

// The NUL check refuses before anything is captured or monitored. settings.json may not exist yet,
// so it is only searched when present.
TEST(CreateSnapshot, APathWithANulByteIsRefusedAndNotMonitored) {
  CaptureFixture f;
  const std::string path = f.book.string() + std::string(1, '\0') + ".txt";
  auto made = create_snapshot(*f.storage, path, "m");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Workbook path must not contain a NUL character");
  EXPECT_EQ(f.history().node_count(), 0u);
  const fs::path settings = f.data / "settings.json";
  if (fs::exists(settings)) {
    EXPECT_EQ(testing::read_file(settings).find("Plan.xlsx"), std::string::npos);
  }
}

TEST(CreateSnapshot, ARelativePathIsRefusedAndNotMonitored) {
  // Each names the fixture's workbook from the working folder, so only the
  // refusal keeps it from being captured under a path that means nothing
  // to the caller.
  CaptureFixture f;
  const fs::path previous = fs::current_path();
  // From the files folder's parent, each relative path below does lead to Plan.xlsx, so the
  // refusal comes from the path being relative, not from a missing file.
  fs::current_path(f.files.path().parent_path());
  const std::string folder = f.files.path().filename().string();
  for (const std::string& path : {folder + "/Plan.xlsx", folder + "/../" + folder + "/Plan.xlsx",
                                  "./" + folder + "/Plan.xlsx"}) {
    auto made = create_snapshot(*f.storage, path, "m");
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error(), "Workbook path must be absolute") << path;
    auto tracked = capture_tracked_workbook(*f.storage, path, "m");
    ASSERT_FALSE(tracked) << path;
    EXPECT_EQ(tracked.error(), "Workbook path must be absolute") << path;
  }
  fs::current_path(previous);
  EXPECT_EQ(f.history().node_count(), 0u);
  const fs::path settings = f.data / "settings.json";
  if (fs::exists(settings)) {
    EXPECT_EQ(testing::read_file(settings).find("Plan.xlsx"), std::string::npos);
  }
}

// The workbook fields come first: workbook_id, then monitoring_warning when it is set. The
// snapshot's fields follow in a fixed order: id, content_hash, timestamp, message, parent_ids and
// state.
TEST(CaptureResultJson, KeysComeInOrder) {
  CaptureResult result{
      "file:v1:/b/P.xlsx",
      SnapshotRecord{
          "67e55044-10b1-426f-9247-bb680e5fe0c8", std::string(64, 'a'), 7, "m", {}, "active"},
      std::string("w")};
  auto json = serialize_capture_result(result);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"workbook_id\":\"file:v1:/b/P.xlsx\",\"monitoring_warning\":\"w\","
            "\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"content_hash\":\"" +
                std::string(64, 'a') +
                "\",\"timestamp\":7,\"message\":\"m\",\"parent_ids\":[],\"state\":\"active\"}");
}

TEST(CaptureTracked, TooLargeIsReportedOnceUntilTheWorkbookHeals) {
  CaptureFixture f;
  const excel::CaptureLimits limits;
  // Sparse files at the given size. Only their size is asked before the too-large refusal, so
  // nothing near the limit is written.
  auto make_too_large = [](const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  };
  const fs::path other = f.files / "Other.xlsx";
  make_too_large(f.book, limits.max_file_bytes + 1);
  make_too_large(other, limits.max_file_bytes + 1);

  auto first = capture_tracked_workbook(*f.storage, f.book.string(), "");
  ASSERT_FALSE(first);
  EXPECT_TRUE(excel::is_too_large_error(first.error()));
  // The second refusal for the same workbook is quiet: the call succeeds with an empty outcome.
  auto quiet = capture_tracked_workbook(*f.storage, f.book.string(), "");
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_FALSE(*quiet);
  // Another workbook's failure is its own.
  EXPECT_FALSE(capture_tracked_workbook(*f.storage, other.string(), ""));

  // A successful capture clears the remembered refusal, so the next oversize file is reported
  // again.
  write_file(f.book, one_value_workbook(1));
  captured(capture_tracked_workbook(*f.storage, f.book.string(), ""));
  make_too_large(f.book, limits.max_file_bytes + 1);
  EXPECT_FALSE(capture_tracked_workbook(*f.storage, f.book.string(), ""));

  // Other failures are reported every time.
  write_file(f.book, "not a zip");
  EXPECT_FALSE(capture_tracked_workbook(*f.storage, f.book.string(), ""));
  EXPECT_FALSE(capture_tracked_workbook(*f.storage, f.book.string(), ""));
}

}  // namespace
}  // namespace morvek::app
