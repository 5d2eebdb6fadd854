#pragma once

// A thin owner of one SQLite connection and its statements. Every failure
// carries the library's own text, read right after the failing call, before
// anything else can run on the connection and replace it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace morvek::store {

// How long a statement waits while another connection (another process, say)
// holds the database locked, before it fails with the library's busy text.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

enum class DatabaseOpen : std::uint8_t {
  read_write,         // the file must exist
  read_write_create,  // made when missing (only for a new store)
};

// One open connection; move-only, closed when destroyed.
class Database {
 public:
  Database() noexcept = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  bool is_open() const noexcept { return handle_ != nullptr; }
  sqlite3* handle() const noexcept { return handle_; }

  // The library's text for the last failure on this connection.
  std::string error_text() const;

  // True while a transaction is open (BEGIN ran, no COMMIT or ROLLBACK yet).
  bool in_transaction() const noexcept;

  // Ends an open transaction, discarding its changes. Its own failure is not
  // reported: it runs only on paths that already fail with another text.
  void rollback_if_open() noexcept;

 private:
  friend core::Result<Database> open_database(const std::filesystem::path&, DatabaseOpen,
                                              std::chrono::milliseconds);
  explicit Database(sqlite3* handle) noexcept : handle_(handle) {}
  void close() noexcept;

  sqlite3* handle_ = nullptr;
};

// Opens the database with no open flag besides read-write and, for
// read_write_create, create; then turns extended result codes on and sets the
// busy timeout. Failure: the library's text.
core::Result<Database> open_database(const std::filesystem::path& path, DatabaseOpen mode,
                                     std::chrono::milliseconds busy_timeout);

// Runs a text of one or more statements. When one fails, its text is kept and
// a transaction the text left open is rolled back, so the connection is never
// left inside a half-done batch. Failure: the library's text.
core::Status execute(Database& database, std::string_view sql);

// One prepared statement; move-only, finalized when destroyed. Texts bound to
// it are not copied: they must outlive the step that uses them.
class Statement {
 public:
  Statement() noexcept = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Failure: the library's text.
  core::Status bind_text(int index, std::string_view text);
  core::Status bind_int64(int index, std::int64_t value);
  core::Status bind_null(int index);

  // Runs the statement to its next row: true when a row is ready, false when
  // the statement is done. Failure: the library's text.
  core::Result<bool> step();
  // Makes the statement ready to run again; bindings are cleared.
  void reset() noexcept;

  // Columns are numbered from 0. Each reader insists on the stored type, so a
  // damaged row fails instead of being read as a made-up 0 or text.
  core::Result<std::int64_t> column_int64(int index) const;
  core::Result<std::string> column_text(int index) const;
  core::Result<std::optional<std::string>> column_optional_text(int index) const;

 private:
  friend core::Result<Statement> prepare(Database& database, std::string_view sql);
  Statement(sqlite3* connection, sqlite3_stmt* statement) noexcept
      : connection_(connection), statement_(statement) {}
  core::Status bound(int rc);
  std::string type_error(int index, std::string_view wanted) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Prepares one statement (never cached: a statement lives for one call).
// Failure: the library's text, for instance "no such column: created_at".
core::Result<Statement> prepare(Database& database, std::string_view sql);

}  // namespace morvek::store
