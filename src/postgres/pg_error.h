// The one exception the PostgreSQL layer throws: the server's or the client
// library's message, the five-character SQLSTATE when the server sent one,
// and whether the connection was lost (a restarted or unreachable server),
// so that callers can tell "retry on a new connection" from "this query is
// wrong" or "this row already exists".
#pragma once

#include <stdexcept>
#include <string>

class PgError : public std::runtime_error {
 public:
  PgError(const std::string& message, std::string sqlstate, bool connectionLost)
      : std::runtime_error(message),
        sqlstate_(std::move(sqlstate)),
        connectionLost_(connectionLost) {}

  const std::string& sqlstate() const { return sqlstate_; }
  bool connectionLost() const { return connectionLost_; }

  bool uniqueViolation() const { return sqlstate_ == "23505"; }
  // A serialization failure or a deadlock: the transaction may simply be
  // run again.
  bool retryable() const;

 private:
  std::string sqlstate_;
  bool connectionLost_;
};
