// The mode's record rides in a reserved slot of the global, so that every
// native and hook of that global finds it without reaching up a floor, and
// the check costs one slot read on paths that are failing anyway.
#include "foundation/diagnostics.h"

#include <js/CharacterEncoding.h>
#include <js/Object.h>
#include <js/SavedFrameAPI.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <cstdio>
#include <cstring>

#include "foundation/global_slots.h"
#include "link/command_table.h"

namespace {

bool endsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string utf8(JSContext* cx, JSString* text) {
  if (!text) return "";
  JS::RootedString rooted(cx, text);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
  return chars ? chars.get() : "";
}

// The engine's own self-hosted frames (Array.prototype.forEach, ...) are no
// place a player could look at.
constexpr JS::SavedFrameSelfHosted kSkipEngineFrames = JS::SavedFrameSelfHosted::Exclude;

// "file:line" of the innermost frame outside librobot.js, or of the
// innermost frame when all of them are the library's.
std::string callerPlace(JSContext* cx) {
  std::string place;
  JS::RootedObject frame(cx);
  if (JS::CaptureCurrentStack(cx, &frame, JS::StackCapture(JS::MaxFrames(32)))) {
    while (frame) {
      JS::RootedString source(cx);
      uint32_t line = 0;
      JS::GetSavedFrameSource(cx, nullptr, frame, &source, kSkipEngineFrames);
      JS::GetSavedFrameLine(cx, nullptr, frame, &line, kSkipEngineFrames);
      std::string file = utf8(cx, source);
      std::string here = (file.empty() ? "(unknown)" : file) + ":" + std::to_string(line);
      if (place.empty()) place = here;
      if (!endsWith(file, "librobot.js")) return here;
      JS::RootedObject parent(cx);
      JS::GetSavedFrameParent(cx, nullptr, frame, &parent, kSkipEngineFrames);
      frame = parent;
    }
  }
  JS_ClearPendingException(cx);
  return place.empty() ? "(unknown):0" : place;
}

// "robot.throttle": the object's class name and the property's.
std::string memberName(JSContext* cx, JS::HandleObject obj, JS::HandleId id) {
  std::string member = "[symbol]";
  if (id.isString()) {
    member = utf8(cx, id.toString());
  } else if (id.isInt()) {
    member = std::to_string(id.toInt());
  }
  return std::string(JS::GetClass(obj)->name) + "." + member;
}

// The script's name of a native: "robot.taunt", "graphics.circle", "print".
std::string scriptName(JSContext* cx, const JS::CallArgs& args) {
  // A native that has set its result has overwritten its callee.
  if (!args.calleev().isObject()) return "the function";
  JSFunction* fun = JS_GetObjectFunction(&args.callee());
  std::string name = fun ? utf8(cx, JS_GetFunctionId(fun)) : "";
  if (name.empty()) return "the function";
  for (const CommandRow& row : kCommandTable) {
    if (!row.member || name != row.member) continue;
    if (row.link == CommandLink::Robot) return "robot." + name;
    if (row.link == CommandLink::Graphics) return "graphics." + name;
  }
  return args.isConstructing() ? "new " + name : name;
}

}  // namespace

void enableDiagnostics(JSContext* cx, ScriptDiagnostics* diagnostics,
                       std::initializer_list<JSObject*> checked) {
  for (JSObject* object : checked) {
    if (!object) continue;
    JS::RootedObject obj(cx, object);
    JS::RootedIdVector ids(cx);
    if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) {
      JS_ClearPendingException(cx);
      continue;
    }
    for (size_t i = 0; i < ids.length(); ++i) {
      diagnostics->knownMembers.insert(memberName(cx, obj, ids[i]));
    }
  }
  JS::SetReservedSlot(JS::CurrentGlobalOrNull(cx), kDiagnosticsSlot, JS::PrivateValue(diagnostics));
}

ScriptDiagnostics* diagnosticsOf(JSContext* cx) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  if (!global) return nullptr;
  JS::Value v = JS::GetReservedSlot(global, kDiagnosticsSlot);
  return v.isUndefined() ? nullptr : static_cast<ScriptDiagnostics*>(v.toPrivate());
}

void reportStoppedCall(JSContext* cx, const JS::CallArgs& args, const std::string& expected) {
  ScriptDiagnostics* diagnostics = diagnosticsOf(cx);
  if (!diagnostics) return;
  const std::string name = scriptName(cx, args);
  const std::string place = callerPlace(cx);
  JS_ClearPendingException(cx);
  // A timer repeats its stop at every run: once per place is enough.
  if (!diagnostics->reportedStops.insert(place + " " + name).second) return;
  std::printf("%s: %s expects %s, got %u; the call was stopped\n", place.c_str(), name.c_str(),
              expected.c_str(), args.length());
}

bool warnUnknownMember(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleValue) {
  ScriptDiagnostics* diagnostics = diagnosticsOf(cx);
  if (!diagnostics) return true;
  std::string name = memberName(cx, obj, id);
  if (diagnostics->knownMembers.count(name)) return true;
  if (!diagnostics->warnedMembers.insert(name).second) return true;
  std::printf("%s: warning: %s is not a member of %s, so the arena never sees it (a typo?)\n",
              callerPlace(cx).c_str(), name.c_str(), JS::GetClass(obj)->name);
  JS_ClearPendingException(cx);
  return true;
}

const JSClassOps kMemberCheckingClassOps = {warnUnknownMember, nullptr, nullptr, nullptr, nullptr,
                                            nullptr,           nullptr, nullptr, nullptr, nullptr};
