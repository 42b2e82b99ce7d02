// Values the server reports, turned into script values in one way everywhere:
// doubles are canonicalised first, since a peer's NaN bit pattern must never
// be taken for a boxed engine value, and a vector the engine cannot make
// reads as null with nothing left pending, as the getters still succeed.
#pragma once

#include <jsapi.h>

#include "classes/vector.h"

inline JS::Value reportedNumber(double value) {
  return JS::CanonicalizedDoubleValue(value);
}

inline JS::Value reportedVector(JSContext* cx, double x, double y) {
  JSObject* vector = makeVector(cx, JS::CanonicalizeNaN(x), JS::CanonicalizeNaN(y));
  if (!vector) JS_ClearPendingException(cx);
  return JS::ObjectOrNullValue(vector);
}
