// The rows a query returned, read by type: each read checks the column's
// type (an integer read of a text column is an error, not a zero) and that
// the value is not NULL, unless read as std::optional. Values arrive in the
// server's text form and are converted here; bytea columns come back as the
// raw bytes.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}

  int rows() const;
  int columns() const;
  // The column's number by name; throws PgError when the result has none.
  int column(std::string_view name) const;
  // Rows a command changed (UPDATE, DELETE, INSERT), or returned.
  std::int64_t affected() const;

  bool isNull(int row, int column) const;
  // T: std::int64_t, int, double, bool, std::string. Throws PgError on a
  // NULL, a column of another type or a value out of T's range.
  template <typename T>
  T get(int row, int column) const;
  template <typename T>
  T get(int row, std::string_view name) const {
    return get<T>(row, column(name));
  }
  // NULL as nullopt.
  template <typename T>
  std::optional<T> optional(int row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    return get<T>(row, column);
  }
  template <typename T>
  std::optional<T> optional(int row, std::string_view name) const {
    return optional<T>(row, column(name));
  }
  // A bytea column's bytes.
  std::string bytes(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  void check(int row, int column) const;
  std::string_view text(int row, int column) const;
  Oid type(int column) const;
  [[noreturn]] void wrongType(int column, const char* wanted) const;

  std::unique_ptr<PGresult, Clear> result_;
};

template <>
std::int64_t PgResult::get<std::int64_t>(int row, int column) const;
template <>
int PgResult::get<int>(int row, int column) const;
template <>
double PgResult::get<double>(int row, int column) const;
template <>
bool PgResult::get<bool>(int row, int column) const;
template <>
std::string PgResult::get<std::string>(int row, int column) const;
