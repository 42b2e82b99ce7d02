// Private records of native classes. Every wrapped class uses these three
// operations, never the reserved slot by hand: attach a record once, fetch it
// with an instance check, free it in the finalizer.
#pragma once

#include <js/Object.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>

#include <memory>

#include "foundation/global_slots.h"

template <typename Record>
struct PrivateData {
  static constexpr size_t kSlot = 0;

  // Hands the record to the object, which frees it when collected.
  static void attach(JSObject* obj, std::unique_ptr<Record> record) {
    delete JS::GetMaybePtrFromReservedSlot<Record>(obj, kSlot);
    JS::SetReservedSlot(obj, kSlot, JS::PrivateValue(record.release()));
  }

  // The record of `obj`, or null with a TypeError pending when `obj` is not of
  // class `cls` or carries no record (a prototype, an object inheriting from one).
  [[nodiscard]] static Record* fetch(JSContext* cx, JS::HandleObject obj, const JSClass* cls,
                                     const char* member) {
    Record* record = (obj && JS::GetClass(obj) == cls)
                         ? JS::GetMaybePtrFromReservedSlot<Record>(obj, kSlot)
                         : nullptr;
    if (!record) {
      JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_INCOMPATIBLE_PROTO,
                                cls->name, member, "object");
    }
    return record;
  }

  // `this` of an accessor or method call, fetched as above.
  [[nodiscard]] static Record* fetchThis(JSContext* cx, const JS::CallArgs& args,
                                         const JSClass* cls, const char* member) {
    if (!args.thisv().isObject()) {
      JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_INCOMPATIBLE_PROTO,
                                cls->name, member, "value");
      return nullptr;
    }
    JS::RootedObject obj(cx, &args.thisv().toObject());
    return fetch(cx, obj, cls, member);
  }

  // True when `obj` is an instance of `cls` holding a record.
  static bool holds(JSObject* obj, const JSClass* cls) {
    return obj && JS::GetClass(obj) == cls &&
           JS::GetMaybePtrFromReservedSlot<Record>(obj, kSlot) != nullptr;
  }

  static void finalize(JS::GCContext*, JSObject* obj) {
    delete JS::GetMaybePtrFromReservedSlot<Record>(obj, kSlot);
  }
};

// A new instance of a registered native class, with the class's prototype
// (kept in a global slot), holding `record`. Null with an exception pending
// when the engine cannot make it.
template <typename Record>
[[nodiscard]] JSObject* newInstance(JSContext* cx, const JSClass* cls, GlobalSlot prototypeSlot,
                                    std::unique_ptr<Record> record) {
  JS::RootedObject prototype(cx, classPrototype(cx, prototypeSlot));
  if (!prototype) {
    JS_ReportErrorASCII(cx, "class %s is not registered", cls->name);
    return nullptr;
  }
  JSObject* obj = JS_NewObjectWithGivenProto(cx, cls, prototype);
  if (obj) PrivateData<Record>::attach(obj, std::move(record));
  return obj;
}

// `new C(...)` natives: refuses a plain call with a TypeError, and makes the
// object with the prototype of the constructor that was called.
[[nodiscard]] inline JSObject* newObjectForConstructor(JSContext* cx, const JSClass* cls,
                                                       const JS::CallArgs& args) {
  if (!args.isConstructing()) {
    JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_BUILTIN_CTOR_NO_NEW,
                              cls->name);
    return nullptr;
  }
  return JS_NewObjectForConstructor(cx, cls, args);
}
