/*
 * Tests the inotify helpers without a kernel watch. decode_records splits one read's bytes into
 * Records of watch, mask and name, and refuses bytes cut off inside a record, giving that record's
 * offset. classify maps a mask to a Meaning. folder_watch_mask must ask for saves, writes,
 * creations and moves, but not for reads.
 */
#include "platform/posix/inotify_records.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace morvek::platform::inotify {
namespace {

// One record as the kernel lays it out: the header, then the name padded
// with zero bytes to `padded_length`.
std::string record_bytes(int watch, std::uint32_t mask, const std::string& name,
                         std::uint32_t padded_length) {
  // The header's len is the padded length, not the length of the name, so the decoder must drop
  // the trailing zero bytes: "Book1.xlsx" (10 bytes) padded to 16 decodes back to "Book1.xlsx".
  struct inotify_event header {};
  header.wd = watch;
  header.mask = mask;
  header.cookie = 0;
  header.len = padded_length;
  std::string bytes(sizeof header, '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  std::string padded = name;
  padded.resize(padded_length, '\0');
  return bytes + padded;
}

TEST(InotifyRecords, SplitsWhatOneReadReturnedIntoRecords) {
  const std::string bytes =
      record_bytes(1, IN_CLOSE_WRITE, "Book1.xlsx", 16) + record_bytes(1, IN_ATTRIB, "", 0) +
      record_bytes(-1, IN_Q_OVERFLOW, "", 0) + record_bytes(2, IN_MOVED_TO, "budget 2025.xlsm", 32);
  const auto records = decode_records(bytes);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(*records, (std::vector<Record>{{1, IN_CLOSE_WRITE, "Book1.xlsx"},
                                           {1, IN_ATTRIB, ""},
                                           {-1, IN_Q_OVERFLOW, ""},
                                           {2, IN_MOVED_TO, "budget 2025.xlsm"}}));
  // Empty input is a success with no records, not an error.
  EXPECT_TRUE(decode_records("")->empty());
}

TEST(InotifyRecords, RefusesBytesThatEndInsideARecord) {
  const std::string whole = record_bytes(1, IN_CREATE, "a.xlsx", 16);
  const std::string header_only = record_bytes(1, IN_CREATE, "", 0);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The offset is where the cut record begins: 0 for the first, and for the second, the full
  // length of the first (header plus 16 name bytes).
  const Case cases[] = {
      {"cut in the header", whole.substr(0, 10), "truncated inotify record at offset 0"},
      {"cut in the name", whole.substr(0, whole.size() - 1),
       "truncated inotify record at offset 0"},
      {"cut in the second record", whole + header_only.substr(0, 4),
       "truncated inotify record at offset " + std::to_string(whole.size())},
  };
  for (const Case& c : cases) {
    const auto records = decode_records(c.bytes);
    ASSERT_FALSE(records.ok()) << c.name;
    EXPECT_EQ(records.error(), c.error) << c.name;
  }
}

TEST(InotifyRecords, CountsSavesAsChangesAndNeverReads) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    Meaning meaning;
  };
  // IN_MODIFY counts as a change although the file is not yet closed; a folder created (IN_ISDIR
  // set) is still "created".
  const Case cases[] = {
      {"closed after writing", IN_CLOSE_WRITE, Meaning::changed},
      {"renamed over the workbook", IN_MOVED_TO, Meaning::changed},
      {"attributes changed", IN_ATTRIB, Meaning::changed},
      {"new entry", IN_CREATE, Meaning::created},
      {"new folder", IN_CREATE | IN_ISDIR, Meaning::created},
      {"kernel queue overflowed", IN_Q_OVERFLOW, Meaning::events_lost},
      {"watch removed", IN_IGNORED, Meaning::watch_removed},
      {"folder moved", IN_MOVE_SELF, Meaning::folder_moved},
      {"opened", IN_OPEN, Meaning::ignore},
      {"read", IN_ACCESS, Meaning::ignore},
      {"closed after reading", IN_CLOSE_NOWRITE, Meaning::ignore},
      {"written, not yet closed", IN_MODIFY, Meaning::changed},
      {"unmounted (the removal follows)", IN_UNMOUNT, Meaning::ignore},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.mask), c.meaning) << c.name;
}

TEST(InotifyRecords, AFolderWatchAsksForSavesAndWritesNotForReads) {
  const std::uint32_t mask = folder_watch_mask();
  // IN_ONLYDIR is among the wanted bits, so the kernel refuses the watch if the path is not a
  // folder.
  for (std::uint32_t wanted :
       std::initializer_list<std::uint32_t>{IN_CLOSE_WRITE, IN_MODIFY, IN_MOVED_TO, IN_CREATE,
                                            IN_ATTRIB, IN_MOVE_SELF, IN_ONLYDIR}) {
    EXPECT_NE(mask & wanted, 0u) << wanted;
  }
  // Opening, reading and closing without writing must not be asked for, since classify would only
  // ignore them.
  for (std::uint32_t unwanted :
       std::initializer_list<std::uint32_t>{IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE}) {
    EXPECT_EQ(mask & unwanted, 0u) << unwanted;
  }
}

}  // namespace
}  // namespace morvek::platform::inotify
