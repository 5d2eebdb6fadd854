/*
 * Wraps SQLite connections and prepared statements in move-only owners and turns each library
 * failure into a core error that carries the library's text. open_database yields a Database.
 * prepare compiles one statement on its connection and keeps the raw connection pointer so later
 * failures can read its message. Statements are bound, stepped and read with strict type checks,
 * and execute runs whole batches, rolling back a transaction they leave open.
 */
#include "snapshot-store/database.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace morvek::store {
namespace {

std::string library_text(sqlite3* connection, int rc) {
  // A connection that could not even be allocated has no message of its own.
  if (connection == nullptr) return sqlite3_errstr(rc);
  return sqlite3_errmsg(connection);
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

}  // namespace

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// Without the self check, close() would shut the connection and the exchange would then leave
// handle_ null.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() noexcept {
  if (handle_ == nullptr) return;
  // A transaction still open here is rolled back by the library as it closes.
  sqlite3_close_v2(std::exchange(handle_, nullptr));
}

std::string Database::error_text() const { return sqlite3_errmsg(handle_); }

bool Database::in_transaction() const noexcept {
  return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0;
}

void Database::rollback_if_open() noexcept {
  if (in_transaction()) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

core::Result<Database> open_database(const std::filesystem::path& path, DatabaseOpen mode,
                                     std::chrono::milliseconds busy_timeout) {
  const int flags = mode == DatabaseOpen::read_write_create
                        ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                        : SQLITE_OPEN_READWRITE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned from here, also when the open failed: the library hands back a
  // connection that carries the message and must still be closed.
  Database database(raw);
  if (rc != SQLITE_OK) return core::make_error(library_text(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  const auto milliseconds = busy_timeout.count();
  // Clamped to the int the library takes: -5 ms becomes 0, which turns busy waiting off so a
  // locked database fails at once; values above INT_MAX become INT_MAX.
  sqlite3_busy_timeout(raw, milliseconds < 0         ? 0
                            : milliseconds > INT_MAX ? INT_MAX
                                                     : static_cast<int>(milliseconds));
  return database;
}

core::Status execute(Database& database, std::string_view sql) {
  // The copy supplies the terminating zero that sqlite3_exec needs and a string_view need not
  // have.
  const std::string terminated(sql);
  if (sqlite3_exec(database.handle(), terminated.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
    return core::ok_status();
  }
  // The message is read before the rollback, which would otherwise replace the connection's last
  // error.
  core::Error failure{database.error_text()};
  database.rollback_if_open();
  return failure;
}

Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized first; sqlite3_finalize ignores a null statement, so
    // an empty target is fine.
    sqlite3_finalize(statement_);
    connection_ = std::exchange(other.connection_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

core::Result<Statement> prepare(Database& database, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The byte length lets sql lack a terminating zero; only its first statement is compiled, since
  // the tail pointer is not asked for.
  const int rc = sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()),
                                    &raw, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = library_text(database.handle(), rc);
    sqlite3_finalize(raw);
    return core::make_error(std::move(text));
  }
  return Statement(database.handle(), raw);
}

core::Status Statement::bound(int rc) {
  if (rc == SQLITE_OK) return core::ok_status();
  return core::make_error(library_text(connection_, rc));
}

core::Status Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind NULL rather than an empty text. No destructor:
  // the text is not copied (see the class comment).
  const char* bytes = text.data() != nullptr ? text.data() : "";
  return bound(sqlite3_bind_text(statement_, index, bytes, static_cast<int>(text.size()), nullptr));
}

core::Status Statement::bind_int64(int index, std::int64_t value) {
  return bound(sqlite3_bind_int64(statement_, index, value));
}

core::Status Statement::bind_null(int index) { return bound(sqlite3_bind_null(statement_, index)); }

core::Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  // Any other code, such as a busy database after the timeout or a constraint failure, becomes an
  // error with the connection's text.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::make_error(library_text(connection_, rc));
}

void Statement::reset() noexcept {
  // Reset rewinds but keeps bindings, so clear_bindings is needed to set every parameter back to
  // NULL.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string Statement::type_error(int index, std::string_view wanted) const {
  const char* name = sqlite3_column_name(statement_, index);
  // For example, "column size holds text, not an integer".
  return "column " + std::string(name != nullptr ? name : "?") + " holds " +
         std::string(type_name(sqlite3_column_type(statement_, index))) + ", not " +
         std::string(wanted);
}

core::Result<std::int64_t> Statement::column_int64(int index) const {
  // The stored type is checked first, so a stored 3.5 or '12' fails rather than being converted by
  // sqlite3_column_int64.
  if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) {
    return core::make_error(type_error(index, "an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

core::Result<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) {
    return core::make_error(type_error(index, "text"));
  }
  // The pointer is fetched before the byte count, so the count measures this UTF-8 form.
  const unsigned char* text = sqlite3_column_text(statement_, index);
  const int length = sqlite3_column_bytes(statement_, index);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

core::Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // Only NULL becomes an empty optional; any other non-text value still fails through column_text
  // with its type message.
  if (sqlite3_column_type(statement_, index) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  core::Result<std::string> text = column_text(index);
  if (!text) return text.take_error();
  return std::optional<std::string>(std::move(*text));
}

}  // namespace morvek::store
