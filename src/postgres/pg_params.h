// Query parameters: every value a query uses travels apart from its text, as
// one PgParam each, so no value is ever spliced into SQL. pgParam() turns the
// C++ types the storage uses into the wire form: integers, doubles, booleans
// and text as text with their type named (the server then checks them),
// bytes as binary bytea, and std::nullopt or an empty std::optional as NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "postgres/pg_types.h"

struct PgParam {
  std::optional<std::string> value;  // nullopt: NULL
  Oid type = pg_type::kUnknown;
  bool binary = false;
};

// Bytes to send as bytea, e.g. a compressed recording or a hash; text stays
// text (a std::string is sent as text, never as bytes).
struct PgBytes {
  std::string_view data;
};

PgParam pgParam(std::int64_t value);
PgParam pgParam(std::uint64_t value);  // throws PgError above the int8 range
PgParam pgParam(double value);         // NaN and infinities as the server spells them
PgParam pgParam(bool value);
PgParam pgParam(std::string_view value);  // throws PgError on a NUL, which text cannot hold
PgParam pgParam(PgBytes value);
PgParam pgParam(std::nullopt_t);
inline PgParam pgParam(const PgParam& value) {
  return value;
}
inline PgParam pgParam(const std::string& value) {
  return pgParam(std::string_view(value));
}
inline PgParam pgParam(const char* value) {
  return pgParam(std::string_view(value));
}

// The other integer types go through the 64-bit ones, so that `int`, `long`
// and `size_t` all bind without a cast at the call.
template <typename T,
          typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
PgParam pgParam(T value) {
  if constexpr (std::is_signed_v<T>) {
    return pgParam(static_cast<std::int64_t>(value));
  } else {
    return pgParam(static_cast<std::uint64_t>(value));
  }
}

template <typename T>
PgParam pgParam(const std::optional<T>& value) {
  if (!value) return pgParam(std::nullopt);
  return pgParam(*value);
}
