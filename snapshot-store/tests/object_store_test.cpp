/*
 * Tests storing and reading objects, each kept as a compressed frame at objects/<first two hex
 * digits>/<rest> with a metadata row. PublishRecorder replaces the publish hooks (write, file
 * flush, move, folder flush, pause) so a test can make each step fail and can check the order of
 * the steps. The tests check the frame format, file and folder modes, row values, the cleanup
 * after each failed publish, the retry pauses, get's distinct message for each kind of damage, and
 * repair by a later put. The last tests feed read_verified_object hand-built frames to show that
 * decoding is bounded by the recorded size.
 */
#include "snapshot-store/object_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {
namespace {

using std::chrono::milliseconds;
using testing::decoded_frame;
using testing::incompressible;
using testing::RawDatabase;
using testing::read_file;
using testing::StoreFixture;
using testing::temporary_files_in;
using testing::write_file;

// Reads one column of the object's row as text through a separate connection; the hash is spliced
// into the SQL as given.
std::string row_value(const StoreFixture& f, std::string_view column, const std::string& hash) {
  RawDatabase raw(f.root());
  return raw.value("SELECT " + std::string(column) + " FROM objects WHERE hash = '" + hash + "'");
}

using testing::upper;

// Records the publish steps, and makes the write, the flush or the move fail
// on demand. Pauses are recorded, never slept.
struct PublishRecorder {
  // When this is non-zero, each write reports this errno with 0 bytes written.
  int write_error = 0;
  int sync_error = 0;
  // Used only for the first `failing_moves` move attempts.
  int move_error = 0;
  int failing_moves = 0;         // how many moves fail with move_error before one goes through
  std::string failing_flush_of;  // the folder (by name) whose flushes fail with EIO
  // Counts every move attempt, failed or not, because it is incremented before the comparison.
  // With failing_moves 2, attempts 0 and 1 fail and the third goes through.
  int moves = 0;
  std::vector<milliseconds> sleeps;
  std::vector<std::string> steps;

  // The hooks capture `this`, so the recorder must outlive every store built with these options;
  // tests declare it before the StoreFixture for that reason.
  ObjectStoreOptions options() {
    ObjectStoreOptions o;
    o.publish.write = [this](const platform::FileHandle& file, std::string_view bytes) {
      if (write_error != 0) return platform::WriteAttempt{0, platform::OsStatus(write_error)};
      return platform::write_some(file, bytes);
    };
    o.publish.sync = [this](const platform::FileHandle& file) {
      steps.push_back("sync");
      if (sync_error != 0) return platform::OsStatus(sync_error);
      return platform::sync_file(file);
    };
    o.publish.replace = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
      steps.push_back("replace");
      if (moves++ < failing_moves) return platform::OsStatus(move_error);
      return platform::replace_file(from, to);
    };
    o.publish.sync_folder = [this](const std::filesystem::path& folder) {
      steps.push_back("sync_folder " + folder.filename().string());
      // Folders are matched by their last name only, such as "objects" or a two-digit prefix.
      if (folder.filename() == failing_flush_of) {
        return core::Status(core::make_error(platform::OsStatus(EIO).text()));
      }
      return platform::sync_directory(folder);
    };
    // Pauses are only recorded, so the retry tests run without waiting.
    o.publish.sleep = [this](milliseconds pause) { sleeps.push_back(pause); };
    return o;
  }
};

TEST(PutObject, StoresOneLevel3FrameNamedByTheHashAndReadsItBack) {
  std::string repetitive;
  // About 3 MiB (3 << 20 bytes) of text that repeats every 97 rows, which compresses well.
  for (int i = 0; repetitive.size() < (3u << 20); ++i)
    repetitive += "row " + std::to_string(i % 97) + ";";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello"},
      {"binary", std::string("\0\xff\r\n\0", 5)},
      {"repetitive", repetitive},
      {"incompressible", incompressible(1 << 20)},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    const auto hash = put_object(*f.store, c.bytes);
    ASSERT_TRUE(hash) << c.name << ": " << hash.error();
    EXPECT_EQ(*hash, content_hash(c.bytes)) << c.name;

    const auto path = f.path_of(*hash);
    EXPECT_EQ(path, f.root() / "objects" / hash->substr(0, 2) / hash->substr(2)) << c.name;
    const std::string file = read_file(path);
    EXPECT_TRUE(decoded_frame(file) == c.bytes) << c.name;
    // Compressed, not merely framed.
    if (c.bytes == repetitive) {
      // Repetitive input must shrink to less than a tenth, which proves real compression.
      EXPECT_LT(file.size() * 10, c.bytes.size()) << c.name;
    }
    // The first frame spans the whole file: one frame, with nothing after it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(file.data(), file.size()), file.size()) << c.name;
    EXPECT_EQ(testing::mode_of(path), 0600u) << c.name;
    EXPECT_EQ(testing::mode_of(path.parent_path()), 0700u) << c.name;
    EXPECT_EQ(temporary_files_in(path.parent_path()), 0u) << c.name;

    EXPECT_EQ(row_value(f, "size", *hash), std::to_string(c.bytes.size())) << c.name;
    EXPECT_EQ(row_value(f, "compressed_size", *hash), std::to_string(file.size())) << c.name;
    // kFirstSecond is the fixture clock's starting time; this test never advances the clock.
    EXPECT_EQ(row_value(f, "created_at", *hash), std::to_string(testing::kFirstSecond)) << c.name;

    // get_object accepts the hash in either case.
    for (const std::string& name : {*hash, upper(*hash)}) {
      const auto back = get_object(*f.store, name);
      ASSERT_TRUE(back) << c.name << ": " << back.error();
      EXPECT_TRUE(*back == c.bytes) << c.name;
    }
  }
}

TEST(PutObject, ASecondPutOfTheSameBytesWritesNothing) {
  PublishRecorder recorder;
  StoreFixture f(recorder.options());
  const auto first = put_object(*f.store, "payload");
  ASSERT_TRUE(first) << first.error();
  struct stat before {};
  ASSERT_EQ(::stat(f.path_of(*first).c_str(), &before), 0);

  // An hour later, a put of the same bytes must not rewrite the row's created_at.
  f.clock.advance(3600);
  const auto second = put_object(*f.store, "payload");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  // Only the first put moved a file; the unchanged inode shows the second put left the file alone.
  EXPECT_EQ(recorder.moves, 1);
  struct stat after {};
  ASSERT_EQ(::stat(f.path_of(*first).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(row_value(f, "created_at", *first), std::to_string(testing::kFirstSecond));
  EXPECT_EQ(RawDatabase(f.root()).value("SELECT COUNT(*) FROM objects"), "1");
}

TEST(PutObject, FlushesTheFileBeforeItsNameAndEveryNewFolderIntoItsParent) {
  PublishRecorder recorder;
  StoreFixture f(recorder.options());
  const std::string bytes = "first";
  const std::string prefix = content_hash(bytes).substr(0, 2);

  // objects/ itself is gone: it is made again, with the prefix folder.
  std::filesystem::remove_all(f.root() / "objects");
  recorder.steps.clear();
  ASSERT_TRUE(put_object(*f.store, bytes));
  // Each newly made folder is flushed into its parent (the root for objects/, then objects/ for
  // the prefix folder) before the file is flushed, moved and its prefix folder flushed.
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"sync_folder " + f.root().filename().string(),
                                                      "sync_folder objects", "sync", "replace",
                                                      "sync_folder " + prefix}));
  EXPECT_EQ(testing::mode_of(f.root() / "objects"), 0700u);

  // A second object whose prefix folder exists flushes only that folder.
  std::string other;
  // Tries numbered texts until one hashes into the same two-digit prefix folder.
  for (int i = 0; other.empty() || content_hash(other).substr(0, 2) != prefix; ++i) {
    other = "other " + std::to_string(i);
  }
  recorder.steps.clear();
  ASSERT_TRUE(put_object(*f.store, other));
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"sync", "replace", "sync_folder " + prefix}));
}

TEST(PutObject, RetriesAMoveThatIsBusyForAMomentWithGrowingPauses) {
  // Both EBUSY and ETXTBSY count as a move that is busy for a moment.
  for (int error : {EBUSY, ETXTBSY}) {
    for (int failures = 1; failures <= 6; ++failures) {
      PublishRecorder recorder;
      recorder.move_error = error;
      recorder.failing_moves = failures;
      StoreFixture f(recorder.options());
      const auto hash = put_object(*f.store, "busy for a moment");
      ASSERT_TRUE(hash) << failures << ": " << hash.error();
      EXPECT_EQ(recorder.moves, failures + 1);
      // The pauses double from 5 ms. After n failures the first n pauses have been taken, so 3
      // failures give 5, 10 and 20 ms.
      const std::vector<milliseconds> pauses{milliseconds(5),  milliseconds(10), milliseconds(20),
                                             milliseconds(40), milliseconds(80), milliseconds(160)};
      EXPECT_EQ(recorder.sleeps,
                std::vector<milliseconds>(pauses.begin(), pauses.begin() + failures));
      EXPECT_EQ(*get_object(*f.store, *hash), "busy for a moment");
    }
  }
}

TEST(PutObject, AFailedPublishLeavesNoTraceAndKeepsAnEarlierFile) {
  // The write failure names the temporary file, whose random suffix cannot be known, so only the
  // start and the closing quote are compared.
  const auto in_prefix = [](const std::filesystem::path& folder) {
    return "Failed to write object: Input/output error (os error 5) at path \"" + folder.string() +
           "/.tmp";
  };
  const struct {
    const char* name;
    std::function<void(PublishRecorder&)> arrange;
    std::string expected_start;  // the whole text, or its start when `whole` is false
    bool whole;
    int moves;
    std::size_t sleeps;
  } cases[] = {
      {"the write fails", [](PublishRecorder& r) { r.write_error = EIO; }, "", false, 0, 0},
      {"the flush fails", [](PublishRecorder& r) { r.sync_error = EIO; },
       "Failed to write object: Input/output error (os error 5)", true, 0, 0},
      {"the move fails for good",
       [](PublishRecorder& r) {
         r.move_error = EXDEV;
         r.failing_moves = 1000;
       },
       "Failed to publish object: failed to persist temporary file: Invalid cross-device link "
       "(os error 18)",
       true, 1, 0},
      {"the move stays busy",
       [](PublishRecorder& r) {
         r.move_error = EBUSY;
         r.failing_moves = 1000;
       },
       "Failed to publish object: failed to persist temporary file: Device or resource busy (os "
       "error 16)",
       true, 7, 6},
  };
  for (const auto& c : cases) {
    // Each case also runs over an existing damaged file, to show that a failed publish keeps the
    // earlier file and its row.
    for (const bool earlier_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier_file ? ", over a damaged file" : ", new object"));
      PublishRecorder recorder;
      StoreFixture f(recorder.options());
      const std::string bytes = "content that cannot be published";
      const std::string hash = content_hash(bytes);
      const auto path = f.path_of(hash);
      if (earlier_file) {
        ASSERT_TRUE(put_object(*f.store, bytes));
        write_file(path, "damaged");
      }
      const std::string row_before = row_value(f, "compressed_size", hash);
      c.arrange(recorder);
      // Drops the move made by the setup put, so only the failing put's attempts are counted.
      recorder.moves = 0;

      const auto put = put_object(*f.store, bytes);
      ASSERT_FALSE(put);
      if (c.whole) {
        EXPECT_EQ(put.error(), c.expected_start);
      } else {
        EXPECT_TRUE(put.error().starts_with(in_prefix(path.parent_path()))) << put.error();
        EXPECT_TRUE(put.error().ends_with("\"")) << put.error();
      }
      EXPECT_EQ(recorder.moves, c.moves);
      EXPECT_EQ(recorder.sleeps.size(), c.sleeps);
      // No temporary file is left in the prefix folder after any of these failures.
      EXPECT_EQ(temporary_files_in(path.parent_path()), 0u);
      EXPECT_EQ(row_value(f, "compressed_size", hash), row_before);
      if (earlier_file) {
        EXPECT_EQ(read_file(path), "damaged");
      } else {
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(*object_exists(*f.store, hash));
      }
    }
  }
}

TEST(PutObject, AFailedFolderFlushFailsThePutAndTheNextPutMakesItWhole) {
  // A name the disk may not hold yet is never answered as stored: no row is
  // written, and the next put of the same bytes writes and flushes it again.
  const std::string bytes = "content whose folder cannot be flushed";
  const std::string hash = content_hash(bytes);
  const std::string prefix = hash.substr(0, 2);
  const struct {
    const char* name;
    std::string failing_folder;
    std::string error;
    bool file_in_place;
  } cases[] = {
      {"the object's folder after the move", prefix,
       "Failed to write object: Input/output error (os error 5)", true},
      {"objects/ after the prefix folder is made", "objects",
       "Failed to create prefix directory: Input/output error (os error 5)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishRecorder recorder;
    StoreFixture f(recorder.options());
    recorder.failing_flush_of = c.failing_folder;
    const auto put = put_object(*f.store, bytes);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error(), c.error);
    EXPECT_FALSE(*object_exists(*f.store, hash));
    EXPECT_EQ(std::filesystem::exists(f.path_of(hash)), c.file_in_place);
    // A prefix folder whose name may be lost is not kept for the next put.
    EXPECT_EQ(std::filesystem::exists(f.path_of(hash).parent_path()), c.file_in_place);

    recorder.failing_flush_of.clear();
    recorder.steps.clear();
    ASSERT_TRUE(put_object(*f.store, bytes));
    const std::vector<std::string> tail{"sync", "replace", "sync_folder " + prefix};
    std::vector<std::string> expected = tail;
    // When the prefix folder was removed, the next put makes it again, so objects/ is flushed
    // first.
    if (!c.file_in_place) expected.insert(expected.begin(), "sync_folder objects");
    EXPECT_EQ(recorder.steps, expected);
    EXPECT_EQ(*get_object(*f.store, hash), bytes);
  }
}

TEST(PutObject, AFileInPlaceOfThePrefixFolderFailsThePut) {
  StoreFixture f;
  const std::string hash = content_hash("x");
  // A regular file takes the name of the prefix folder, so making the folder fails with EEXIST.
  write_file(f.root() / "objects" / hash.substr(0, 2), "not a folder");
  const auto put = put_object(*f.store, "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "Failed to create prefix directory: File exists (os error 17)");
  EXPECT_FALSE(*object_exists(*f.store, hash));
}

TEST(PutObject, ARowThatCannotBeSavedLeavesThePublishedFileForALaterPut) {
  StoreFixture f;
  RawDatabase raw(f.root());
  // The trigger makes every insert into objects fail with the given message.
  raw.run(
      "CREATE TRIGGER frozen BEFORE INSERT ON objects BEGIN SELECT RAISE(ABORT, 'rows are "
      "frozen'); END");
  const auto put = put_object(*f.store, "kept on disk");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "Failed to save object metadata: rows are frozen");
  const std::string hash = content_hash("kept on disk");
  EXPECT_EQ(decoded_frame(read_file(f.path_of(hash))), "kept on disk");
  // The file is already published, but object_exists reads the row, so the object does not count
  // as stored.
  EXPECT_FALSE(*object_exists(*f.store, hash));

  // With the trigger gone, a put of the same bytes saves the row and the object becomes readable.
  raw.run("DROP TRIGGER frozen");
  ASSERT_TRUE(put_object(*f.store, "kept on disk"));
  EXPECT_EQ(*get_object(*f.store, hash), "kept on disk");
}

TEST(PutObject, AFailedRowQueryEndsPutAndGet) {
  StoreFixture f;
  // Without the objects table, both put and get fail at their first row query, with the same text.
  RawDatabase(f.root()).run("DROP TABLE objects");
  const auto put = put_object(*f.store, "anything");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "Failed to read object metadata: no such table: objects");
  const auto get = get_object(*f.store, content_hash("anything"));
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "Failed to read object metadata: no such table: objects");
}

TEST(GetObject, RefusesTextsThatAreNotHashesAndHashesWithoutARow) {
  StoreFixture f;
  const std::string good = content_hash("never stored");
  // A 63-character hash, a 65-character hash, a non-hex digit and an empty text are each refused
  // by both get and exists before any lookup.
  for (const std::string& text :
       {good.substr(0, 63), good + "a", good.substr(0, 63) + "g", std::string()}) {
    const auto get = get_object(*f.store, text);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), "Invalid hash format: " + text);
    const auto exists = object_exists(*f.store, text);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error(), "Invalid hash format: " + text);
  }
  const auto get = get_object(*f.store, upper(good));
  ASSERT_FALSE(get);
  // A valid hash with no row is reported in lower case even when it was asked for in upper case.
  EXPECT_EQ(get.error(), "Content not found: " + good);
  EXPECT_FALSE(*object_exists(*f.store, good));
}

TEST(ObjectExists, LooksAtTheRowOnly) {
  StoreFixture f;
  const auto hash = put_object(*f.store, "row and file");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(*object_exists(*f.store, upper(*hash)));
  // With the file deleted the row still answers true: exists never looks at the file.
  std::filesystem::remove(f.path_of(*hash));
  EXPECT_TRUE(*object_exists(*f.store, *hash));
}

// One way of damaging a stored object, what get then says, and what a later
// put of the same bytes does about it.
struct Damage {
  const char* name;
  // Changes the file, the row or both for the given hash.
  std::function<void(StoreFixture&, const std::string& hash)> apply;
  // Builds get's expected text from the hash, since most messages name it.
  std::function<std::string(const std::string& hash)> get_error;
  // Empty: the put repairs the object. Otherwise the put's error.
  std::string put_error;
};

void set_row(StoreFixture& f, const std::string& hash, std::string_view assignment) {
  // The assignment is spliced into an UPDATE as written, so it can refer to the old value, such as
  // "size = size - 1".
  RawDatabase(f.root()).run("UPDATE objects SET " + std::string(assignment) + " WHERE hash = '" +
                            hash + "'");
}

std::string compressed_mismatch(const std::string& hash) {
  return "Object compressed size mismatch: " + hash;
}
std::string size_mismatch(const std::string& hash) { return "Object size mismatch: " + hash; }

TEST(GetObject, EveryDamageHasItsOwnMessageAndALaterPutRepairsIt) {
  // The same 5000 bytes are stored and damaged in each case.
  const std::string bytes = incompressible(5000);
  const Damage damages[] = {
      {"file deleted",
       [](StoreFixture& f, const std::string& h) { std::filesystem::remove(f.path_of(h)); },
       [](const std::string& h) {
         return "Failed to open object " + h + ": No such file or directory (os error 2)";
       },
       ""},
      {"file cut short by one byte",
       [](StoreFixture& f, const std::string& h) {
         // The file is shorter than the row records, so the mismatch is caught before any
         // decoding.
         std::filesystem::resize_file(f.path_of(h), std::filesystem::file_size(f.path_of(h)) - 1);
       },
       compressed_mismatch, ""},
      {"file one byte longer",
       [](StoreFixture& f, const std::string& h) {
         write_file(f.path_of(h), read_file(f.path_of(h)) + "x");
       },
       compressed_mismatch, ""},
      {"file and row cut short by one byte",
       [](StoreFixture& f, const std::string& h) {
         // With the row shortened to match, the size checks pass and decoding meets a frame that
         // ends early.
         std::filesystem::resize_file(f.path_of(h), std::filesystem::file_size(f.path_of(h)) - 1);
         set_row(f, h, "compressed_size = compressed_size - 1");
       },
       [](const std::string& h) {
         return "Decompression failed for " + h + ": the compressed data ends inside a frame";
       },
       ""},
      {"file and row grown by bytes after the frame",
       [](StoreFixture& f, const std::string& h) {
         write_file(f.path_of(h), read_file(f.path_of(h)) + "trailing");
         // The row grows by 8, the length of "trailing", so the size check passes and the decoder
         // reads the extra bytes as a second frame.
         set_row(f, h, "compressed_size = compressed_size + 8");
       },
       [](const std::string& h) {
         return "Decompression failed for " + h + ": Unknown frame descriptor";
       },
       ""},
      {"a bit flipped in the stored bytes",
       [](StoreFixture& f, const std::string& h) {
         std::string file = read_file(f.path_of(h));
         // The file keeps its size but its bytes differ, so the mismatch is found only when the
         // decoded bytes are hashed.
         file[file.size() / 2] = static_cast<char>(file[file.size() / 2] ^ 0x10);
         write_file(f.path_of(h), file);
       },
       [](const std::string& h) { return "Object hash mismatch: " + h; }, ""},
      {"a bit flipped in the frame header",
       [](StoreFixture& f, const std::string& h) {
         std::string file = read_file(f.path_of(h));
         // Changing the first byte breaks the frame's magic number, so no frame is recognised.
         file[0] = static_cast<char>(file[0] ^ 0x01);
         write_file(f.path_of(h), file);
       },
       [](const std::string& h) {
         return "Decompression failed for " + h + ": Unknown frame descriptor";
       },
       ""},
      {"file replaced by a link to an intact copy",
       [](StoreFixture& f, const std::string& h) {
         const auto copy = f.folder / "copy";
         std::filesystem::rename(f.path_of(h), copy);
         // The intact copy is not read through the link; get reports the same size mismatch as for
         // a wrong file.
         std::filesystem::create_symlink(copy, f.path_of(h));
       },
       compressed_mismatch, ""},
      {"file replaced by a FIFO",
       [](StoreFixture& f, const std::string& h) {
         std::filesystem::remove(f.path_of(h));
         // A FIFO at the object's path gives the same size mismatch.
         ASSERT_EQ(::mkfifo(f.path_of(h).c_str(), 0600), 0);
       },
       compressed_mismatch, ""},
      {"file replaced by a folder",
       [](StoreFixture& f, const std::string& h) {
         std::filesystem::remove(f.path_of(h));
         // get reports a size mismatch, but put cannot move its file over a folder, so the folder
         // stays and put fails with EISDIR.
         std::filesystem::create_directory(f.path_of(h));
       },
       compressed_mismatch,
       "Failed to publish object: failed to persist temporary file: Is a directory (os error 21)"},
      {"negative size in the row",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "size = -1"); },
       [](const std::string&) { return "Invalid object size in metadata"; }, ""},
      {"negative compressed size in the row",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "compressed_size = -1"); },
       [](const std::string&) { return "Invalid compressed size in metadata"; }, ""},
      {"both sizes negative, the size is checked first",
       [](StoreFixture& f, const std::string& h) {
         set_row(f, h, "size = -5, compressed_size = -1");
       },
       [](const std::string&) { return "Invalid object size in metadata"; }, ""},
      {"size one less than the content",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "size = size - 1"); },
       size_mismatch, ""},
      {"size one more than the content",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "size = size + 1"); },
       size_mismatch, ""},
      {"size of 2^60 (no buffer of that size is made)",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "size = 1152921504606846976"); },
       size_mismatch, ""},
      {"compressed size off by one",
       [](StoreFixture& f, const std::string& h) {
         set_row(f, h, "compressed_size = compressed_size + 1");
       },
       compressed_mismatch, ""},
      {"size stored as text",
       [](StoreFixture& f, const std::string& h) { set_row(f, h, "size = 'large'"); },
       [](const std::string&) {
         return "Failed to read object metadata: column size holds text, not an integer";
       },
       "Failed to read object metadata: column size holds text, not an integer"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    StoreFixture f;
    const auto hash = put_object(*f.store, bytes);
    ASSERT_TRUE(hash) << hash.error();
    const std::string compressed_size = row_value(f, "compressed_size", *hash);
    damage.apply(f, *hash);

    const auto get = get_object(*f.store, *hash);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), damage.get_error(*hash));
    // The row is there whatever happened to the file.
    const auto exists = object_exists(*f.store, *hash);
    // exists fails only when the row itself cannot be read; otherwise the row is still there.
    if (exists) {
      EXPECT_TRUE(*exists);
    } else {
      EXPECT_EQ(exists.error(), damage.get_error(*hash));
    }

    // A minute later, a repairing put must keep the original created_at and write the same
    // compressed size again.
    f.clock.advance(60);
    const auto put = put_object(*f.store, bytes);
    if (!damage.put_error.empty()) {
      ASSERT_FALSE(put);
      EXPECT_EQ(put.error(), damage.put_error);
      // The damage put cannot repair has been checked; the repair checks below do not apply.
      continue;
    }
    ASSERT_TRUE(put) << put.error();
    EXPECT_EQ(*put, *hash);
    const auto back = get_object(*f.store, *hash);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == bytes);
    EXPECT_EQ(row_value(f, "size", *hash), std::to_string(bytes.size()));
    EXPECT_EQ(row_value(f, "compressed_size", *hash), compressed_size);
    EXPECT_EQ(row_value(f, "created_at", *hash), std::to_string(testing::kFirstSecond));
    // A link that was in the way is replaced itself; what it pointed to is
    // left alone.
    if (std::filesystem::exists(f.folder / "copy")) {
      EXPECT_TRUE(decoded_frame(read_file(f.folder / "copy")) == bytes);
    }
  }
}

// A zstd frame of `blocks` run-length blocks of 128 KiB each: 4 bytes on disk
// per 128 KiB of output, with no content size in its header unless one is
// given.
std::string run_length_bomb(std::size_t blocks, std::optional<std::uint64_t> stated = {}) {
  std::string frame("\x28\xb5\x2f\xfd", 4);   // magic number
  frame.push_back(stated ? '\xc0' : '\x00');  // an 8-byte content size or none; no checksum
  frame.push_back('\x38');                    // window of 2^17 bytes
  // The stated content size goes into 8 bytes, least significant byte first, only when a size is
  // given.
  for (int shift = 0; stated && shift < 64; shift += 8) {
    frame.push_back(static_cast<char>((*stated >> shift) & 0xFF));
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    // Only the final block carries the last-block flag.
    const std::uint32_t last = i + 1 == blocks ? 1 : 0;
    const std::uint32_t header = (131072u << 3) | (1u << 1) | last;  // RLE block
    // The 3-byte block header is written least significant byte first and is followed by the one
    // byte ('z') that the block repeats.
    frame.push_back(static_cast<char>(header & 0xFF));
    frame.push_back(static_cast<char>((header >> 8) & 0xFF));
    frame.push_back(static_cast<char>((header >> 16) & 0xFF));
    frame.push_back('z');
  }
  return frame;
}

TEST(ReadVerifiedObject, DecodesNoMoreThanOneByteBeyondTheRecordedSize) {
  // 128 KiB on disk that would decode to 16 GiB: a read that did not stop
  // one byte past the recorded size would run out of memory here.
  StoreFixture f;
  const std::string hash = content_hash("the name does not matter");
  const std::string bomb = run_length_bomb(131072);
  ASSERT_TRUE(platform::create_private_directories(f.path_of(hash).parent_path()));
  write_file(f.path_of(hash), bomb);
  // The compressed size matches the real file, so each read gets past the size check and into
  // decoding.
  const auto compressed = static_cast<std::int64_t>(bomb.size());
  // Whether the row records 0 bytes, 10 bytes or 1 MiB, decoding stops one byte past it and
  // reports a size mismatch.
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{10}, std::int64_t{1} << 20}) {
    const auto read = read_verified_object(f.root(), hash, size, compressed);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Object size mismatch: " + hash) << size;
  }
}

// The output is sized up front from the content size a frame states, but
// only where that is believable; what the file really holds decides the
// bytes either way.
TEST(ReadVerifiedObject, DecodesWhateverTheFrameHeaderStates) {
  // One run-length block of output: 128 KiB.
  constexpr std::size_t kBlock = 131072;
  const std::string eight_blocks(8 * kBlock, 'z');
  const std::string first = "the first of two frames, each stating its own size";
  const std::string second(3 * kBlock, 's');
  auto first_frame = compress_object(first);
  auto second_frame = compress_object(second);
  ASSERT_TRUE(first_frame && second_frame);
  struct Case {
    const char* name;
    std::string file;
    std::string content;
  };
  const Case cases[] = {
      // 32 bytes stating a megabyte: too far beyond the file to be believed.
      {"a stated size far beyond the file", run_length_bomb(8, 8 * kBlock), eight_blocks},
      {"no stated size", run_length_bomb(8), eight_blocks},
      {"a second frame beyond the first's stated size",
       std::string(first_frame->bytes()) + std::string(second_frame->bytes()), first + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const std::string hash = content_hash(c.content);
    ASSERT_TRUE(platform::create_private_directories(f.path_of(hash).parent_path()));
    write_file(f.path_of(hash), c.file);
    const auto read =
        read_verified_object(f.root(), hash, static_cast<std::int64_t>(c.content.size()),
                             static_cast<std::int64_t>(c.file.size()));
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read == c.content);
    // A row that records one byte less still stops one byte past it.
    const auto short_row =
        read_verified_object(f.root(), hash, static_cast<std::int64_t>(c.content.size()) - 1,
                             static_cast<std::int64_t>(c.file.size()));
    ASSERT_FALSE(short_row);
    EXPECT_EQ(short_row.error(), "Object size mismatch: " + hash);
  }

  // A damaged header and row that both claim 2^60 bytes: no buffer of that
  // size is attempted, and the frame fails on what it really holds.
  StoreFixture f;
  const std::string hash = content_hash(eight_blocks);
  // A header that states 2^60 bytes, over a frame whose blocks hold only eight blocks of output.
  const std::string lying = run_length_bomb(8, std::uint64_t{1} << 60);
  ASSERT_TRUE(platform::create_private_directories(f.path_of(hash).parent_path()));
  write_file(f.path_of(hash), lying);
  const auto read = read_verified_object(f.root(), hash, std::int64_t{1} << 60,
                                         static_cast<std::int64_t>(lying.size()));
  ASSERT_FALSE(read);
  // Only the prefix is compared, since the rest is the decoder's own message; rfind at position 0
  // returns 0 only for a match at the start.
  EXPECT_EQ(read.error().rfind("Decompression failed for " + hash + ": ", 0), 0u) << read.error();
}

}  // namespace
}  // namespace morvek::store
