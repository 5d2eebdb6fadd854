/*
 * Removes the objects that no given root reaches, and separately deletes temporary files that
 * interrupted writes left in the prefix folders. The sweep validates the roots, takes both store
 * locks, widens the kept set by one level through object_links, and deletes the rows of every
 * other object in one transaction. Only then does it walk the objects/HH folders and delete each
 * file whose name is not kept. A problem with a single file does not fail the sweep: it is counted
 * in files_left.
 */
#include "snapshot-store/object_sweep.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "platform/directory.h"
#include "platform/temp_file.h"
#include "snapshot-store/object_hash.h"

namespace morvek::store {
namespace {

// Each link row maps a root hash to at most one target hash, and the target column may be null.
constexpr std::string_view kSelectLinks = "SELECT hash, target FROM object_links";
constexpr std::string_view kSelectObjects = "SELECT hash, compressed_size FROM objects";
constexpr std::string_view kDeleteObject = "DELETE FROM objects WHERE hash = ?";
constexpr std::string_view kDeleteLink = "DELETE FROM object_links WHERE hash = ?";

using HashSet = std::unordered_set<std::string>;
using LinkMap = std::unordered_map<std::string, std::optional<std::string>>;

struct ListedObject {
  std::string hash;
  std::int64_t compressed_size = 0;
};

// Clamps instead of wrapping: with total at the maximum minus 5, adding 10 yields the maximum.
std::uint64_t saturating_add(std::uint64_t total, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - total
             ? std::numeric_limits<std::uint64_t>::max()
             : total + more;
}

// A hash listed twice keeps its last row's target, and a null target is stored as an empty
// optional.
core::Result<LinkMap> read_links(Database& database) {
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to read object links: ");
  };
  core::Result<Statement> statement = prepare(database, kSelectLinks);
  if (!statement) return failed(statement.take_error());
  LinkMap links;
  while (true) {
    core::Result<bool> row = statement->step();
    if (!row) return failed(row.take_error());
    if (!*row) return links;
    core::Result<std::string> hash = statement->column_text(0);
    if (!hash) return failed(hash.take_error());
    core::Result<std::optional<std::string>> target = statement->column_optional_text(1);
    if (!target) return failed(target.take_error());
    links.insert_or_assign(std::move(hash).value(), std::move(target).value());
  }
}

core::Result<std::vector<ListedObject>> list_objects(Database& database) {
  const auto failed = [](core::Error error) {
    return std::move(error).prefixed("Failed to list objects: ");
  };
  core::Result<Statement> statement = prepare(database, kSelectObjects);
  if (!statement) return failed(statement.take_error());
  std::vector<ListedObject> objects;
  while (true) {
    core::Result<bool> row = statement->step();
    if (!row) return failed(row.take_error());
    if (!*row) return objects;
    core::Result<std::string> hash = statement->column_text(0);
    if (!hash) return failed(hash.take_error());
    core::Result<std::int64_t> compressed_size = statement->column_int64(1);
    if (!compressed_size) return failed(compressed_size.take_error());
    objects.push_back(ListedObject{std::move(hash).value(), *compressed_size});
  }
}

// Runs one delete statement per removed hash for each of the two tables,
// in one transaction. On failure nothing is removed.
core::Status delete_rows(Database& database, const std::vector<ListedObject>& removals) {
  // An empty removal list still begins and commits a transaction, which changes nothing.
  if (core::Status begun = execute(database, "BEGIN DEFERRED"); !begun) {
    return begun.take_error().prefixed("Failed to start removing objects: ");
  }
  const auto failed = [&database](core::Error error) {
    // The text was read before the rollback, which would replace it.
    database.rollback_if_open();
    return std::move(error).prefixed("Failed to delete metadata: ");
  };
  core::Result<Statement> delete_object = prepare(database, kDeleteObject);
  if (!delete_object) return failed(delete_object.take_error());
  core::Result<Statement> delete_link = prepare(database, kDeleteLink);
  if (!delete_link) return failed(delete_link.take_error());
  for (const ListedObject& removal : removals) {
    // Each statement is reset before it is rebound, because both are reused for every hash. A hash
    // with no link row deletes nothing and is not an error.
    for (Statement* statement : {&*delete_object, &*delete_link}) {
      statement->reset();
      if (core::Status bound = statement->bind_text(1, removal.hash); !bound) {
        return failed(bound.take_error());
      }
      if (core::Result<bool> done = statement->step(); !done) return failed(done.take_error());
    }
  }
  if (core::Status committed = execute(database, "COMMIT"); !committed) {
    return failed(committed.take_error());
  }
  return core::ok_status();
}

// The sets the folder pass decides by.
struct SweepSets {
  // These are references, so the sets must outlive every folder pass that uses them.
  const HashSet& keep;
  const HashSet& removed_rows;
};

// One prefix folder: every file whose name is not kept is deleted. Folders
// and links inside are left alone; nothing is recursed into.
void sweep_prefix_folder(const platform::Directory& objects, const std::string& prefix_name,
                         const SweepSets& sets, ObjectRemovalReport& report) {
  platform::DirectoryOpen opened = platform::open_child_directory(objects, prefix_name);
  // A prefix folder that cannot be opened counts as one file left, whatever it holds.
  if (!opened.error.ok()) {
    ++report.files_left;
    return;
  }
  const platform::Directory& prefix = opened.directory;
  // The whole listing first, so the deletes never run under an open listing.
  std::vector<std::string> candidates;
  while (true) {
    platform::DirectoryRead read = opened.directory.next();
    if (!read.entry.has_value()) {
      if (!read.error.ok()) ++report.files_left;  // the rest of the folder cannot be read
      break;
    }
    if (!read.entry->error.ok()) {
      ++report.files_left;
      continue;
    }
    if (read.entry->type == platform::FileType::directory ||
        read.entry->type == platform::FileType::symbolic_link) {
      continue;
    }
    candidates.push_back(std::move(read.entry->name));
  }

  // The name is the prefix plus the file name, for example "ab" plus 62 digits. That gives the
  // 64-digit text compared with the kept set, which holds roots and their link targets.
  const std::string prefix_text = core::decode_utf8_lossy(prefix_name);
  for (const std::string& file_name : candidates) {
    const std::string name = prefix_text + core::decode_utf8_lossy(file_name);
    if (sets.keep.contains(name)) continue;
    // A size that cannot be read counts as 0, but the file is still deleted.
    const std::uint64_t length = prefix.entry_size(file_name).value_or(0);
    const platform::OsStatus removed = prefix.remove_file(file_name);
    if (removed.ok()) {
      // A removed row's bytes were counted with the row.
      if (!sets.removed_rows.contains(name)) {
        ++report.stray_files;
        report.freed_bytes = saturating_add(report.freed_bytes, length);
      }
    } else if (removed.code() != ENOENT) {
      ++report.files_left;
    }
  }
  // Succeeds only when the folder is now empty; nothing depends on it.
  const platform::OsStatus folder_removed = objects.remove_empty_directory(prefix_name);
  static_cast<void>(folder_removed);
}

}  // namespace

// Every root is checked before any lock is taken, so one bad root fails the sweep with nothing
// touched. Roots are compared in lower case.
core::Result<ObjectRemovalReport> remove_unreferenced_objects(const ObjectStore& store,
                                                              const std::set<std::string>& roots) {
  HashSet keep;
  for (const std::string& root : roots) {
    core::Result<std::string> hash = parse_object_hash(root);
    if (!hash) return hash.take_error();
    keep.insert(std::move(hash).value());
  }
  // The roots are copied out because the loop below inserts into keep, and iterating keep while it
  // grows is not allowed.
  const std::vector<std::string> parsed_roots(keep.begin(), keep.end());

  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  Database& database = lock->database();

  core::Result<LinkMap> links = read_links(database);
  if (!links) return links.take_error();
  // One level only: targets added here are not looked up in turn.
  for (const std::string& root : parsed_roots) {
    const auto link = links->find(root);
    if (link == links->end()) {
      // Every root must have a link row. One missing row fails the whole sweep before any row or
      // file is touched.
      return core::make_error("Object " + root + " has no recorded link; nothing was removed");
    }
    if (link->second.has_value()) keep.insert(*link->second);
  }

  core::Result<std::vector<ListedObject>> listed = list_objects(database);
  if (!listed) return listed.take_error();
  std::vector<ListedObject> removals;
  HashSet removed_rows;
  ObjectRemovalReport report;
  // Freed bytes count only positive compressed sizes, so a negative stored size adds nothing.
  for (ListedObject& object : *listed) {
    if (keep.contains(object.hash)) continue;
    if (object.compressed_size > 0) {
      report.freed_bytes =
          saturating_add(report.freed_bytes, static_cast<std::uint64_t>(object.compressed_size));
    }
    removed_rows.insert(object.hash);
    removals.push_back(std::move(object));
  }
  // The rows go first and all together. If this fails, no row is gone and no file has been
  // deleted.
  MORVEK_TRY(delete_rows(database, removals));
  report.objects = removals.size();

  // A row is gone from here on even when its file cannot be deleted: the
  // file is then found as a stray file by the next sweep.
  platform::DirectoryOpen objects = platform::open_directory(store.root() / kObjectsFolderName);
  // When this fails the rows are already deleted, yet an error is returned instead of the report.
  if (!objects.error.ok()) {
    return core::make_error("Failed to list the objects directory: " + objects.error.text());
  }
  std::vector<std::string> prefix_names;
  while (true) {
    platform::DirectoryRead read = objects.directory.next();
    if (!read.entry.has_value()) {
      if (!read.error.ok()) ++report.files_left;
      break;
    }
    if (!read.entry->error.ok()) {
      ++report.files_left;
      continue;
    }
    // Only real folders are looked into: a link is skipped, however it got
    // there, and so are files directly in objects/.
    if (read.entry->type == platform::FileType::directory) {
      prefix_names.push_back(std::move(read.entry->name));
    }
  }
  // Removed rows are passed along so their files are not counted a second time as stray.
  const SweepSets sets{keep, removed_rows};
  for (const std::string& prefix_name : prefix_names) {
    sweep_prefix_folder(objects.directory, prefix_name, sets, report);
  }
  return report;
}

// Deletes regular files with temporary names from each prefix folder and returns how many were
// deleted. Every put takes this same lock before it writes, so no put of this store has a
// temporary file open while the lock is held. Read errors and unopenable folders are skipped
// silently here.
core::Result<std::size_t> remove_interrupted_object_writes(const ObjectStore& store) {
  core::Result<StoreLock> lock = lock_object_store(store);
  if (!lock) return lock.take_error();
  platform::DirectoryOpen objects = platform::open_directory(store.root() / kObjectsFolderName);
  // A store without objects/ has nothing left over; any other problem with
  // the folder is the sweep's to report.
  if (!objects.error.ok()) return std::size_t{0};
  std::vector<std::string> prefix_names;
  while (true) {
    platform::DirectoryRead read = objects.directory.next();
    if (!read.entry.has_value()) break;
    if (read.entry->error.ok() && read.entry->type == platform::FileType::directory) {
      prefix_names.push_back(std::move(read.entry->name));
    }
  }
  std::size_t removed = 0;
  for (const std::string& prefix_name : prefix_names) {
    platform::DirectoryOpen prefix = platform::open_child_directory(objects.directory, prefix_name);
    if (!prefix.error.ok()) continue;
    std::vector<std::string> leftovers;
    while (true) {
      platform::DirectoryRead read = prefix.directory.next();
      if (!read.entry.has_value()) break;
      if (read.entry->error.ok() && read.entry->type == platform::FileType::regular &&
          platform::is_temporary_file_name(read.entry->name)) {
        leftovers.push_back(std::move(read.entry->name));
      }
    }
    for (const std::string& name : leftovers) {
      // Only successful deletes are counted.
      if (prefix.directory.remove_file(name).ok()) ++removed;
    }
  }
  return removed;
}

}  // namespace morvek::store
