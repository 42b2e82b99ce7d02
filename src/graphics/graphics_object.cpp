// The graphics natives. Each converts its arguments in order, calls one
// operation of the graphics link and returns 0. A link failure becomes a
// script Error with the failure's text, as for the robot functions; no flag
// changes, so a script may catch it and go on.
#include "graphics/graphics_object.h"

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/friend/ErrorMessages.h>

#include <cstdio>
#include <string>

#include "classes/vector.h"
#include "foundation/connect_arguments.h"
#include "foundation/conversions.h"
#include "foundation/link_failure.h"
#include "foundation/native_guard.h"
#include "graphics/graphics_run_state.h"
#include "graphics/truncate_to_int32.h"
#include "host/run_context.h"
#include "link/graphics_link.h"
#include "link/protocol.h"

namespace {

// How a rejected point argument is described in the TypeError.
const char* describeValue(JS::HandleValue value) {
  if (value.isNull()) return "null";
  if (value.isUndefined()) return "undefined";
  if (value.isObject()) return JS::GetClass(&value.toObject())->name;
  if (value.isNumber()) return "number";
  if (value.isString()) return "string";
  if (value.isBoolean()) return "boolean";
  if (value.isSymbol()) return "symbol";
  return "bigint";
}

// A point argument: it must be a Vector, since only a Vector carries x and y.
// Fails with a TypeError naming the function and the argument otherwise.
[[nodiscard]] bool valueToPoint(JSContext* cx, const char* function, unsigned index,
                                JS::HandleValue value, JS::MutableHandleObject out) {
  JS::RootedObject obj(cx);
  if (!JS_ValueToObject(cx, value, &obj)) return false;
  if (!isVector(obj)) {
    std::string expected = "a Vector for argument " + std::to_string(index + 1);
    JS_ReportErrorNumberUTF8(cx, js::GetErrorMessage, nullptr, JSMSG_NOT_EXPECTED_TYPE, function,
                             expected.c_str(), describeValue(value));
    return false;
  }
  out.set(obj);
  return true;
}

// The closing integers, argument `first` onward; the first of them is the
// truncated number.
[[nodiscard]] bool convertClosing(JSContext* cx, const JS::CallArgs& args, unsigned first,
                                  double* truncated, ClosingInts* closing) {
  if (!JS::ToNumber(cx, args[first], truncated)) return false;
  for (unsigned i = 1; i < closing->size(); ++i) {
    if (!valueToInt32(cx, args[first + i], &(*closing)[i])) return false;
  }
  return true;
}

bool connect(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  std::string host = run.connectDefaults.host;
  int32_t port = run.connectDefaults.graphicsPort;
  if (!readConnectArguments(cx, args, &host, &port)) return false;
  if (!failureAsScriptError(cx, [&] { run.graphics.connect(host, port); })) return false;
  graphicsRunState(run).connected = true;
  args.rval().setInt32(0);
  return true;
}

bool circle(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  // Counted before the result is set: its slot holds the callee until then.
  if (graphicsRunState(run).connected && !argumentCountIs(cx, args, 7)) return silentStop();
  args.rval().setInt32(0);
  if (!graphicsRunState(run).connected) return true;
  int32_t shapeId;
  JS::RootedObject point(cx);
  double size, truncated;
  ClosingInts closing;
  if (!valueToInt32(cx, args[0], &shapeId) ||
      !valueToPoint(cx, "graphics.circle", 1, args[1], &point) ||
      !JS::ToNumber(cx, args[2], &size) || !convertClosing(cx, args, 3, &truncated, &closing)) {
    return false;
  }
  double x, y;
  readVector(cx, point, &x, &y);
  closing[0] = truncateToInt32(truncated);
  return failureAsScriptError(cx, [&] { run.graphics.circle(shapeId, x, y, size, closing); });
}

bool line(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  // Counted before the result is set: its slot holds the callee until then.
  if (graphicsRunState(run).connected && !argumentCountIs(cx, args, 7)) return silentStop();
  args.rval().setInt32(0);
  if (!graphicsRunState(run).connected) return true;
  int32_t shapeId;
  JS::RootedObject from(cx), to(cx);
  double truncated;
  ClosingInts closing;
  if (!valueToInt32(cx, args[0], &shapeId) ||
      !valueToPoint(cx, "graphics.line", 1, args[1], &from) ||
      !valueToPoint(cx, "graphics.line", 2, args[2], &to) ||
      !convertClosing(cx, args, 3, &truncated, &closing)) {
    return false;
  }
  double x1, y1, x2, y2;
  readVector(cx, from, &x1, &y1);
  readVector(cx, to, &x2, &y2);
  closing[0] = truncateToInt32(truncated);
  return failureAsScriptError(cx, [&] { run.graphics.line(shapeId, x1, y1, x2, y2, closing); });
}

bool rectangle(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  // Counted before the result is set: its slot holds the callee until then.
  if (graphicsRunState(run).connected && !argumentCountIs(cx, args, 9)) return silentStop();
  args.rval().setInt32(0);
  if (!graphicsRunState(run).connected) return true;
  int32_t shapeId;
  JS::RootedObject point(cx);
  double a, b, c, truncated;
  ClosingInts closing;
  if (!valueToInt32(cx, args[0], &shapeId) ||
      !valueToPoint(cx, "graphics.rectangle", 1, args[1], &point) ||
      !JS::ToNumber(cx, args[2], &a) || !JS::ToNumber(cx, args[3], &b) ||
      !JS::ToNumber(cx, args[4], &c) || !convertClosing(cx, args, 5, &truncated, &closing)) {
    return false;
  }
  double x, y;
  readVector(cx, point, &x, &y);
  closing[0] = truncateToInt32(truncated);
  return failureAsScriptError(cx, [&] { run.graphics.rectangle(shapeId, x, y, a, b, c, closing); });
}

bool remove(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  // Counted before the result is set: its slot holds the callee until then.
  if (graphicsRunState(run).connected && !argumentCountIs(cx, args, 1)) return silentStop();
  args.rval().setInt32(0);
  if (!graphicsRunState(run).connected) return true;
  int32_t shapeId;
  if (!valueToInt32(cx, args[0], &shapeId)) return false;
  return failureAsScriptError(cx, [&] { run.graphics.remove(shapeId); });
}

// Its one hook lets the diagnostics mode warn of members a script adds.
const JSClass graphicsClass = {"graphics", 0, &kMemberCheckingClassOps, nullptr, nullptr, nullptr};

// One entry per line, in the order scripts document them.
// clang-format off
const JSFunctionSpec graphicsFunctions[] = {
    JS_FN("connect", guardNative<connect>, 2, 0),
    JS_FN("circle", guardNative<circle>, 7, 0),
    JS_FN("line", guardNative<line>, 7, 0),
    JS_FN("rectangle", guardNative<rectangle>, 9, 0),
    JS_FN("remove", guardNative<remove>, 1, 0),
    JS_FS_END,
};
// clang-format on

const JSPropertySpec graphicsProperties[] = {
    JS_PS_END,
};

}  // namespace

JSObject* defineGraphicsObject(JSContext* cx, JS::HandleObject global) {
  // Start-up goes on after a failure here, so nothing may stay pending.
  auto fail = [cx](const char* message) -> JSObject* {
    JS_ClearPendingException(cx);
    std::printf("%s\n", message);
    return nullptr;
  };
  JS::RootedObject graphics(cx, JS_DefineObject(cx, global, "graphics", &graphicsClass,
                                                JSPROP_READONLY | JSPROP_PERMANENT));
  if (!graphics) return fail("Failed to create graphics object on global");
  if (!JS_DefineFunctions(cx, graphics, graphicsFunctions)) {
    return fail("Failed to define functions on graphics object");
  }
  if (!JS_DefineProperties(cx, graphics, graphicsProperties)) {
    return fail("Failed to define properties on graphics object");
  }
  return graphics;
}
