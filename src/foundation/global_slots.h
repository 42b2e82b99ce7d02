// Reserved slots of the global object. The prototypes of the native classes
// live here so native code can make instances without a rooted copy of its
// own: the global traces them for as long as it lives.
#pragma once

#include <js/Object.h>
#include <jsapi.h>

#include <cstdint>

enum GlobalSlot : uint32_t {
  kVectorPrototypeSlot,
  kSensedRobotPrototypeSlot,
  kSensedMunitionPrototypeSlot,
  kDiagnosticsSlot,  // the diagnostics mode's record (diagnostics.h), when it is on
  kGlobalSlotCount
};

inline void setClassPrototype(JSContext* cx, GlobalSlot slot, JSObject* prototype) {
  JS::SetReservedSlot(JS::CurrentGlobalOrNull(cx), slot, JS::ObjectValue(*prototype));
}

// Null until the class has been registered.
inline JSObject* classPrototype(JSContext* cx, GlobalSlot slot) {
  JS::Value v = JS::GetReservedSlot(JS::CurrentGlobalOrNull(cx), slot);
  return v.isObject() ? &v.toObject() : nullptr;
}
