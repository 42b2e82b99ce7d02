// The Vector script class: a 2-D point, size or direction with components x and y,
// held in the object itself (two reserved slots, no heap record).
#pragma once

#include <jsapi.h>

extern const JSClass vectorClass;

// Registers Vector on the global object. Returns the prototype, or null.
[[nodiscard]] JSObject* initVectorClass(JSContext* cx, JS::HandleObject global);

// A new Vector sharing Vector.prototype with script-made ones; null when the
// engine cannot make it.
[[nodiscard]] JSObject* makeVector(JSContext* cx, double x, double y);

// The components of `obj`, which the caller has checked to be a Vector
// (isVector).
void readVector(JSContext* cx, JSObject* obj, double* x, double* y);

bool isVector(JSObject* obj);
