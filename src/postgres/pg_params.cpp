// The wire form of each parameter type.
#include "postgres/pg_params.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "postgres/pg_error.h"

namespace {

// Turns C++ values into PgParam records, nearly all through this helper, which pairs a text with
// its type number. Integers end up in the signed 64-bit overload. Bytes and NULL build their
// record directly, as neither is sent as text.
PgParam textOf(std::string text, Oid type) {
  PgParam param;
  param.value = std::move(text);
  param.type = type;
  return param;
}

}  // namespace

PgParam pgParam(std::int64_t value) {
  return textOf(std::to_string(value), pg_type::kInt8);
}

PgParam pgParam(std::uint64_t value) {
  // A bigint is signed: 9223372036854775807 passes, while one more would turn negative in the cast
  // below.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw PgError("parameter " + std::to_string(value) + " does not fit a bigint", "", false);
  }
  return pgParam(static_cast<std::int64_t>(value));
}

PgParam pgParam(double value) {
  if (std::isnan(value)) return textOf("NaN", pg_type::kFloat8);
  if (std::isinf(value)) return textOf(value > 0 ? "Infinity" : "-Infinity", pg_type::kFloat8);
  // The shortest text that reads back as the same double.
  char buffer[64];
  // 0.1 gives "0.1". The shortest form of a double is far below 64 characters, so the buffer
  // cannot run out.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return textOf(std::string(buffer, end), pg_type::kFloat8);
}

PgParam pgParam(bool value) {
  return textOf(value ? "true" : "false", pg_type::kBool);
}

PgParam pgParam(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    throw PgError("text parameter holds a NUL character", "", false);
  }
  return textOf(std::string(value), pg_type::kText);
}

PgParam pgParam(PgBytes value) {
  PgParam param;
  param.value = std::string(value.data);
  param.type = pg_type::kBytea;
  // Binary form sends the bytes as they are with their length, so zero bytes need no escaping.
  param.binary = true;
  return param;
}

PgParam pgParam(std::nullopt_t) {
  return PgParam{};
}
