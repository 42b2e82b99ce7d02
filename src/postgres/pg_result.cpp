// Typed reads of a result's text values.
#include "postgres/pg_result.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "postgres/pg_error.h"
#include "postgres/pg_types.h"

namespace {

// Reads values out of a libpq result, checking before converting. The typed reads test the
// position with check(), then the column's type, and then fetch the characters through text(),
// which refuses NULL. Every failure is thrown as a PgError built here, with no SQLSTATE and the
// connection not marked lost, so it is not retryable.
PgError readError(const std::string& message) {
  return PgError(message, "", false);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int PgResult::rows() const {
  // An object without a result has 0 rows and 0 columns, so check() refuses every position before
  // libpq is given a null pointer.
  return result_ ? PQntuples(result_.get()) : 0;
}

int PgResult::columns() const {
  return result_ ? PQnfields(result_.get()) : 0;
}

// Names are compared exactly, case included, and the first match wins when two columns share a
// name. A result without rows still has its columns, so the lookup works there too.
int PgResult::column(std::string_view name) const {
  for (int c = 0; c < columns(); ++c) {
    if (name == PQfname(result_.get(), c)) return c;
  }
  throw readError("the result has no column \"" + std::string(name) + "\"");
}

std::int64_t PgResult::affected() const {
  if (!result_) return 0;
  const char* text = PQcmdTuples(result_.get());
  // PQcmdTuples gives an empty string for commands that count no rows, such as CREATE TABLE; those
  // report 0.
  return *text ? std::strtoll(text, nullptr, 10) : 0;
}

void PgResult::check(int row, int column) const {
  if (row < 0 || row >= rows() || column < 0 || column >= columns()) {
    throw readError("no value at row " + std::to_string(row) + ", column " +
                    std::to_string(column) + " of a result of " + std::to_string(rows()) +
                    " rows and " + std::to_string(columns()) + " columns");
  }
}

bool PgResult::isNull(int row, int column) const {
  check(row, column);
  return PQgetisnull(result_.get(), row, column) != 0;
}

// The view points into memory owned by the result and is valid only while this PgResult holds it.
// The position is checked by isNull().
std::string_view PgResult::text(int row, int column) const {
  if (isNull(row, column)) {
    throw readError(std::string("column \"") + PQfname(result_.get(), column) + "\" is NULL");
  }
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          PQgetlength(result_.get(), row, column));
}

// Does not check the column itself; the typed reads call check() first.
Oid PgResult::type(int column) const {
  return PQftype(result_.get(), column);
}

void PgResult::wrongType(int column, const char* wanted) const {
  throw readError(std::string("column \"") + PQfname(result_.get(), column) + "\" (type " +
                  std::to_string(type(column)) + ") is not " + wanted);
}

template <>
std::int64_t PgResult::get<std::int64_t>(int row, int column) const {
  check(row, column);
  Oid t = type(column);
  if (t != pg_type::kInt8 && t != pg_type::kInt4 && t != pg_type::kInt2) {
    wrongType(column, "an integer");
  }
  std::string_view value = text(row, column);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text must be used up: "12a" stops at the "a" and is refused, as is a number beyond
  // 64 bits.
  if (error != std::errc() || end != value.data() + value.size()) {
    throw readError("\"" + std::string(value) + "\" is not an integer");
  }
  return number;
}

template <>
int PgResult::get<int>(int row, int column) const {
  // Reads at full width first, so a bigint of 3000000000 is reported as too large for a 32-bit int
  // instead of being cut down.
  std::int64_t number = get<std::int64_t>(row, column);
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    throw readError(std::to_string(number) + " does not fit an int");
  }
  return static_cast<int>(number);
}

template <>
double PgResult::get<double>(int row, int column) const {
  check(row, column);
  Oid t = type(column);
  if (t != pg_type::kFloat8 && t != pg_type::kFloat4 && t != pg_type::kNumeric &&
      t != pg_type::kInt8 && t != pg_type::kInt4 && t != pg_type::kInt2) {
    wrongType(column, "a number");
  }
  // strtod needs a terminated string, hence the copy. The three special spellings are matched
  // first, in the form the server writes them.
  std::string value(text(row, column));
  if (value == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (value == "Infinity") return std::numeric_limits<double>::infinity();
  if (value == "-Infinity") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(value.c_str(), &end);
  // ERANGE covers both ends of the range. "1e400" becomes infinite and is refused, while "1e-400"
  // underflows to zero or close to it and is accepted.
  if (end != value.c_str() + value.size() || (errno == ERANGE && std::isinf(number))) {
    throw readError("\"" + value + "\" is not a number");
  }
  return number;
}

template <>
bool PgResult::get<bool>(int row, int column) const {
  check(row, column);
  if (type(column) != pg_type::kBool) wrongType(column, "a boolean");
  // The server writes a boolean as "t" or "f", unlike the "true" and "false" sent for parameters.
  return text(row, column) == "t";
}

template <>
std::string PgResult::get<std::string>(int row, int column) const {
  check(row, column);
  Oid t = type(column);
  if (t != pg_type::kText && t != pg_type::kVarchar && t != pg_type::kBpchar) {
    wrongType(column, "text");
  }
  return std::string(text(row, column));
}

std::string PgResult::bytes(int row, int column) const {
  check(row, column);
  if (type(column) != pg_type::kBytea) wrongType(column, "bytea");
  // The text form of bytea is "\x" and two hex digits a byte (the server's
  // default bytea_output).
  std::string_view value = text(row, column);
  // An empty bytea is just "\x", of length 2, and passes. The even length guarantees that value[i
  // + 1] exists in the loop below.
  if (value.size() < 2 || value[0] != '\\' || value[1] != 'x' || value.size() % 2 != 0) {
    throw readError("bytea value not in hex form");
  }
  std::string out;
  // Half the length less one for the prefix: "\x4a6f" has 6 characters and gives 2 bytes.
  out.reserve(value.size() / 2 - 1);
  for (std::size_t i = 2; i < value.size(); i += 2) {
    int high = hexDigit(value[i]);
    int low = hexDigit(value[i + 1]);
    if (high < 0 || low < 0) throw readError("bytea value not in hex form");
    // For "4a" this is 4 * 16 + 10 = 74.
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}
