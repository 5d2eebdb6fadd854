#pragma once

// The agreement record: agreement.json in the folder .morvek of the home
// folder, beside the data and logs folders, naming the version text of the
// legal documents the user accepted. initialize_app opens the storage only
// while it names the current version; it is read at every call, never cached.
//
// As written (indented, no line feed after the closing brace):
//   {
//     "version": "eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026",
//     "accepted_at": "2026-11-24T08:30:00.250Z"
//   }

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/app_handle.h"
#include "core/result.h"
#include "core/time.h"
#include "platform/storage_file.h"

namespace morvek::app {

inline constexpr std::string_view kAgreementFileName = "agreement.json";
inline constexpr std::string_view kStartupTarget = "gridkeep_lib::startup";

inline constexpr std::string_view kNoHomeFolderText =
    "Cannot locate your home directory. Check your user profile and restart MORVEK.";
inline constexpr std::string_view kDocumentsChangedText =
    "These documents have changed. Close MORVEK, reopen it and review the current versions.";
inline constexpr std::string_view kNoParentFolderText = "Storage folder has no parent directory";

struct Acceptance {
  std::string version;
  core::UtcTime accepted_at;

  friend bool operator==(const Acceptance&, const Acceptance&) = default;
};

// The record's bytes. Fails only for a version that is not UTF-8.
core::Result<std::string> serialize_acceptance(const Acceptance& acceptance);

// Reads a record: an object with "version" and "accepted_at" in any order
// (unknown keys skipped; a missing or repeated key, a wrong type or an
// accepted_at that is not RFC 3339 refused), or the two values as an array in
// that order; nothing but white space may follow.
core::Result<Acceptance> parse_acceptance(std::string_view text);

// agreement.json in the data folder's parent; none when it has no parent.
std::optional<std::filesystem::path> agreement_record_path(
    const std::filesystem::path& data_folder);

// Whether the record beside the data folder names the current version text,
// byte for byte. Any failure to find, read or parse it means "ask again" and
// is neither reported nor logged.
bool agreement_is_current(const std::filesystem::path& data_folder);

// Records the acceptance of `version` at the clock's time. Failures:
// kDocumentsChangedText (version not current; nothing written),
// kNoParentFolderText, "Failed to create the MORVEK folder: " + the system's
// text, "Failed to record your acceptance: " + the reason, and the texts of
// write_storage_file. A failure leaves any earlier record as it was, a
// failed flush of the folder after the move included; an earlier record that
// cannot be read names nothing accepted, and is then put back as no record.
// Only a failure whose text says the previous content could not be put back
// leaves the new record in place, which then counts as accepted.
core::Status accept_agreement(const std::filesystem::path& data_folder, std::string_view version,
                              const core::Clock& clock,
                              const platform::StorageFileHooks& hooks = {});

// Removes the temporary files an acceptance interrupted by a crash left
// beside the record (see remove_leftover_temporary_files). Made once the
// storage is open, under its data-folder lock, which keeps a second instance
// of the application from doing the same. An instance still on the agreement
// page (it takes the lock only once the documents are accepted) could be
// writing the record at that very moment; its acceptance then fails, as any
// failed write does, and is tried again. Returns how many were removed.
std::size_t remove_leftover_agreement_files(const std::filesystem::path& data_folder);

// Logs "Legal documents declined" and asks the shell to end the application
// with exit code 0. Writes and removes nothing.
void decline_agreement(AppHandle& app);

}  // namespace morvek::app
