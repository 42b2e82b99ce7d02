// The type numbers (OIDs) of PostgreSQL's built-in types that parameters are
// sent as and result columns are checked against. They are fixed by the
// server's catalogue; the client library's headers do not carry them.
#pragma once

#include <postgres_ext.h>

namespace pg_type {
inline constexpr Oid kUnknown = 0;  // let the server infer it from the query
inline constexpr Oid kBool = 16;
inline constexpr Oid kBytea = 17;
inline constexpr Oid kInt8 = 20;
inline constexpr Oid kInt2 = 21;
inline constexpr Oid kInt4 = 23;
inline constexpr Oid kText = 25;
inline constexpr Oid kFloat4 = 700;
inline constexpr Oid kFloat8 = 701;
inline constexpr Oid kBpchar = 1042;
inline constexpr Oid kVarchar = 1043;
inline constexpr Oid kNumeric = 1700;
}  // namespace pg_type
