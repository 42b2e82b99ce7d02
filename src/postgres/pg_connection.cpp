// Opening, querying and closing a connection through libpq.
#include "postgres/pg_connection.h"

#include <utility>

namespace {

// The server's notices (e.g. "relation already exists, skipping") would go
// to standard error; a service keeps its own log.
void ignoreNotice(void*, const char*) {}

// Strips the trailing newlines and spaces that libpq puts at the end of its messages. A null
// message becomes an empty string, which errorOf() takes as a sign to look elsewhere for a text.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PgConnection::PgConnection(const std::string& uri) : uri_(uri) {
  open();
}

PgConnection::~PgConnection() {
  close();
}

// Taking the handle with std::exchange leaves `other` with null, so PQfinish runs once for it. The
// moved-from object counts as not connected, and its queries throw.
PgConnection::PgConnection(PgConnection&& other) noexcept
    : uri_(std::move(other.uri_)),
      conn_(std::exchange(other.conn_, nullptr)),
      completed_(other.completed_) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
  // Without this test a self-assignment would close the very connection it is about to keep.
  if (this != &other) {
    close();
    uri_ = std::move(other.uri_);
    conn_ = std::exchange(other.conn_, nullptr);
    completed_ = other.completed_;
  }
  return *this;
}

void PgConnection::open() {
  conn_ = PQconnectdb(uri_.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // PQconnectdb returns an object even for a failed attempt, and the error text belongs to it.
    // The text is therefore copied before close() frees the object.
    std::string message = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
    close();
    throw PgError("cannot connect to the database: " + message, "", true);
  }
  PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
  // The forms that PgResult reads, whatever the server's defaults: UTF-8
  // text, bytea in hex, doubles in the shortest text that reads back exactly.
  runScript(
      "SET client_encoding TO 'UTF8'; SET bytea_output TO 'hex'; SET extra_float_digits TO 1");
}

void PgConnection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

bool PgConnection::connected() const {
  return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

// The count in completed_ carries on across this call, and the settings script in open() adds one
// to it. Compare it only with a value taken after the connection was opened.
void PgConnection::reconnect() {
  close();
  open();
}

// Falls back on the connection's message when the result is null or has no text of its own. The
// texts are copied into the PgError, so the caller can clear `result` straight afterwards.
PgError PgConnection::errorOf(PGresult* result) const {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = result ? trimmed(PQresultErrorMessage(result)) : "";
  if (message.empty()) message = trimmed(conn_ ? PQerrorMessage(conn_) : "not connected");
  return PgError(message, state ? state : "", !connected());
}

PgResult PgConnection::execParams(std::string_view sql, const std::vector<PgParam>& params) {
  if (!conn_) throw PgError("not connected to the database", "", true);
  // Four parallel arrays, one entry per parameter, as PQexecParams expects. The value pointers
  // point into `params`, which must stay unchanged until the call returns; a null pointer means
  // SQL NULL.
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const PgParam& param : params) {
    types.push_back(param.type);
    values.push_back(param.value ? param.value->data() : nullptr);
    lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
    formats.push_back(param.binary ? 1 : 0);
  }
  // A string_view need not end in a NUL, and libpq reads the query as a C string. The closing 0 in
  // the call below asks for results in text form, which PgResult parses.
  std::string text(sql);
  PGresult* raw = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), types.data(),
                               values.data(), lengths.data(), formats.data(), 0);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    PgError error = errorOf(raw);
    PQclear(raw);
    throw error;
  }
  ++completed_;
  return PgResult(raw);
}

// PQexec stops at the first statement that fails and otherwise returns the last statement's
// result. A script that succeeds adds one to completed_, however many statements it holds.
void PgConnection::runScript(std::string_view sql) {
  if (!conn_) throw PgError("not connected to the database", "", true);
  std::string text(sql);
  PGresult* raw = PQexec(conn_, text.c_str());
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    PgError error = errorOf(raw);
    PQclear(raw);
    throw error;
  }
  PQclear(raw);
  ++completed_;
}

// If BEGIN throws, the object was never constructed, so its destructor does not run and no
// ROLLBACK is sent.
PgTransaction::PgTransaction(PgConnection& connection, std::string_view begin)
    : connection_(connection) {
  connection_.runScript(begin);
}

PgTransaction::~PgTransaction() {
  if (!open_) return;
  try {
    connection_.runScript("ROLLBACK");
  } catch (const PgError&) {
    // A lost connection has rolled the transaction back already.
  }
}

void PgTransaction::commit() {
  // Cleared before COMMIT is sent, so a COMMIT that throws is not followed by a ROLLBACK from the
  // destructor.
  open_ = false;
  connection_.runScript("COMMIT");
}
