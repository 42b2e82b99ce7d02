// One connection to a PostgreSQL server, opened from a libpq connection URI
// (postgresql://user@host:port/database?...). Every query with values goes
// through exec(sql, values...), which binds each value as a parameter ($1,
// $2, ...) with PQexecParams; runScript() runs several statements of the
// program's own fixed SQL (schema migrations) and takes no values. Errors
// are thrown as PgError. Not shared between threads: one per thread.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/pg_error.h"
#include "postgres/pg_params.h"
#include "postgres/pg_result.h"

class PgConnection {
 public:
  // Connects; throws PgError (connectionLost) when the server cannot be
  // reached or refuses the connection.
  explicit PgConnection(const std::string& uri);
  ~PgConnection();
  PgConnection(PgConnection&& other) noexcept;
  PgConnection& operator=(PgConnection&& other) noexcept;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  template <typename... Values>
  PgResult exec(std::string_view sql, const Values&... values) {
    return execParams(sql, std::vector<PgParam>{pgParam(values)...});
  }
  PgResult execParams(std::string_view sql, const std::vector<PgParam>& params);

  // Several statements in one string, in one implicit transaction unless
  // the script has its own BEGIN/COMMIT. Only for the program's fixed SQL.
  void runScript(std::string_view sql);

  // Whether the connection still stands, as last seen by the client library.
  bool connected() const;
  // Statements that succeeded on this connection so far: a caller that sees
  // the count unchanged after a lost connection knows nothing of its work
  // reached the server, so the work may be run again elsewhere.
  std::uint64_t completedStatements() const { return completed_; }

  // Drops the connection and opens it again with the same URI (after a
  // server restart); throws PgError when the server is still away.
  void reconnect();

 private:
  void open();
  void close();
  PgError errorOf(PGresult* result) const;

  std::string uri_;
  PGconn* conn_ = nullptr;
  std::uint64_t completed_ = 0;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() ran, so an
// exception between the two leaves nothing half done.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection, std::string_view begin = "BEGIN");
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;

  void commit();

 private:
  PgConnection& connection_;
  bool open_ = true;
};
