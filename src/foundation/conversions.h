// Script value conversions shared by every native.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <string>

// The classic integer conversion: rounds to nearest (floor(d + 0.5)) and fails
// with a TypeError for NaN, infinities and values beyond the 32-bit range,
// instead of wrapping modulo 2^32 as ECMAScript's ToInt32 does.
[[nodiscard]] bool valueToInt32(JSContext* cx, JS::HandleValue value, int32_t* out);

// valueToInt32 for the callers that treat an unconvertible value as 0: the
// exception, if any, is cleared.
int32_t valueToInt32OrZero(JSContext* cx, JS::HandleValue value);

// String conversion to UTF-8 bytes, cut at the first zero character, which is
// how strings reach the server and the console.
[[nodiscard]] bool valueToBytes(JSContext* cx, JS::HandleValue value, std::string* out);

// The bytes of an already converted string, cut at the first zero character.
[[nodiscard]] bool stringToBytes(JSContext* cx, JS::HandleString str, std::string* out);
