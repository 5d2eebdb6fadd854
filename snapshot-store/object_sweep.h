#pragma once

// The sweep half of the clean-up of stored data: given the hashes the history
// still refers to (the roots), it removes every object that is neither a root
// nor the link target of a root, rows first and files after, and every file
// in objects/ that no kept object owns (left by an interrupted put, say).

#include <cstdint>
#include <set>
#include <string>

#include "core/result.h"
#include "snapshot-store/object_store.h"

namespace morvek::store {

struct ObjectRemovalReport {
  // Rows removed from the table objects.
  std::uint64_t objects = 0;
  // Files removed from objects/ whose name was not among the removed rows.
  std::uint64_t stray_files = 0;
  // The compressed sizes of the removed rows (only those above 0) plus the
  // length of every stray file removed.
  std::uint64_t freed_bytes = 0;
  // Entries the folder pass failed to list or failed to remove.
  std::uint64_t files_left = 0;

  friend bool operator==(const ObjectRemovalReport&, const ObjectRemovalReport&) = default;
};

// Refuses to run, before changing anything, while a root has no recorded
// link. Links are followed one level: a target's own link is not. Holds the
// store's locks from the moment the roots are checked to the end of the
// folder pass, so no put or get runs between the choice of what to remove
// and its removal. Writes no log event; the caller logs the counts.
// Failures:
//   "Invalid hash format: " + the first root that is not a hash,
//   "Failed to read object links: ", "Failed to list objects: " + the
//     database's text,
//   "Object " + root + " has no recorded link; nothing was removed",
//   "Failed to start removing objects: ", "Failed to delete metadata: " + the
//     database's text (nothing was removed),
//   "Failed to list the objects directory: " + the system's text (the rows
//     stay removed; the next sweep removes their files as stray files).
// Problems with single entries of objects/ never fail the call; they are
// counted in files_left.
core::Result<ObjectRemovalReport> remove_unreferenced_objects(const ObjectStore& store,
                                                              const std::set<std::string>& roots);

// Removes the temporary files (".tmp" + 6 letters or digits) that a put cut
// short by a crash left in the prefix folders of objects/; nothing else is
// touched. Holds the store's locks, so no put, of this process or another,
// is writing one meanwhile. Returns how many were removed; a file that cannot
// be removed stays for the sweep, which removes every file no object owns.
// Failure: the lock texts of lock_object_store.
core::Result<std::size_t> remove_interrupted_object_writes(const ObjectStore& store);

}  // namespace morvek::store
