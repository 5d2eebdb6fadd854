#include "app/core/agreement.h"

#include "app/core/legal_documents.h"
#include "app/storage/storage_format.h"
#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "platform/files.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using core::Result;
using core::Status;

// The record is two short texts; anything this large is not one.
constexpr uint64_t kMaxRecordBytes = 64 * 1024;

// What a failed acceptance puts back: the earlier record as read now. One
// that cannot be read counts as none, which is what it meant: that nothing
// was accepted.
platform::PreviousContent earlier_record(const fs::path& path) {
  auto earlier = platform::read_file_if_exists(path, kMaxRecordBytes);
  return platform::previous_content(earlier ? std::move(earlier).value() : std::nullopt);
}

}  // namespace

Result<std::string> serialize_acceptance(const Acceptance& acceptance) {
  core::json::Writer w(core::json::Layout::Indented);
  w.begin_object();
  w.key("version");
  w.string(acceptance.version);
  w.key("accepted_at");
  w.string(core::format_rfc3339(acceptance.accepted_at));
  w.end_object();
  MORVEK_TRY(w.status());
  return w.take();
}

Result<Acceptance> parse_acceptance(std::string_view text) {
  static constexpr core::json::RecordField kFields[] = {{"version"}, {"accepted_at"}};
  static constexpr core::json::RecordShape kShape{"struct Acceptance", kFields};
  core::json::Reader reader(text);
  Acceptance acceptance;
  Status read = core::json::read_record(reader, kShape, [&](size_t field) -> Status {
    const size_t at = reader.offset();
    auto value = reader.string();
    if (!value) return value.take_error();
    if (field == 0) {
      acceptance.version = std::string(*value);
      return {};
    }
    auto time = core::parse_rfc3339(*value);
    if (!time) return reader.error_at(time.error(), at);
    acceptance.accepted_at = *time;
    return {};
  });
  if (!read) return read.take_error();
  MORVEK_TRY(reader.finish());
  return acceptance;
}

std::optional<fs::path> agreement_record_path(const fs::path& data_folder) {
  // A path that is only a root or only a name has no parent folder.
  if (!data_folder.has_relative_path()) return std::nullopt;
  fs::path parent = data_folder.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / kAgreementFileName;
}

bool agreement_is_current(const fs::path& data_folder) {
  const std::optional<fs::path> path = agreement_record_path(data_folder);
  if (!path) return false;
  auto bytes = platform::read_whole_file(*path, kMaxRecordBytes);
  if (!bytes) return false;
  auto acceptance = parse_acceptance(*bytes);
  if (!acceptance) return false;
  return acceptance->version == legal_documents_version();
}

Status accept_agreement(const fs::path& data_folder, std::string_view version,
                        const core::Clock& clock, const platform::StorageFileHooks& hooks) {
  if (version != legal_documents_version()) return core::Error{std::string(kDocumentsChangedText)};
  const std::optional<fs::path> path = agreement_record_path(data_folder);
  if (!path) return core::Error{std::string(kNoParentFolderText)};
  if (Status made = platform::create_private_directories(path->parent_path()); !made) {
    return core::Error{"Failed to create the MORVEK folder: " + made.error()};
  }
  auto bytes = serialize_acceptance(Acceptance{std::string(version), clock.now()});
  if (!bytes) return core::Error{"Failed to record your acceptance: " + bytes.error()};
  // Nothing of the record is held in memory (it is read at every check), so
  // a failure whose new record stayed needs nothing more than its answer.
  platform::StorageWriteStatus written =
      platform::write_storage_file(*path, *bytes, earlier_record(*path), hooks);
  if (!written) return written.take_error();
  return {};
}

std::size_t remove_leftover_agreement_files(const fs::path& data_folder) {
  const std::optional<fs::path> path = agreement_record_path(data_folder);
  if (!path) return 0;
  return remove_leftover_temporary_files(path->parent_path());
}

void decline_agreement(AppHandle& app) {
  core::log::info(kStartupTarget, "Legal documents declined");
  app.exit(0);
}

}  // namespace morvek::app
