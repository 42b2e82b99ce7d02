// Vector: class record, accessors, constructor and finalizer side by side; the
// record lives in a reserved slot through PrivateData, as for every native class.
#include "classes/vector.h"

#include <js/Conversions.h>
#include <js/PropertySpec.h>

#include <memory>

#include "foundation/global_slots.h"
#include "foundation/native_guard.h"
#include "foundation/private_data.h"

namespace {

using VectorData = PrivateData<Vector_t>;

const JSClassOps vectorClassOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, VectorData::finalize,
    nullptr, nullptr, nullptr,
};

template <double Vector_t::*Component>
bool getComponent(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Vector_t* v =
      VectorData::fetchThis(cx, args, &vectorClass, Component == &Vector_t::x ? "x" : "y");
  if (!v) return false;
  // A peer-supplied NaN may carry any payload; only the canonical one is a number.
  args.rval().set(JS::CanonicalizedDoubleValue(v->*Component));
  return true;
}

template <double Vector_t::*Component>
bool setComponent(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Vector_t* v =
      VectorData::fetchThis(cx, args, &vectorClass, Component == &Vector_t::x ? "x" : "y");
  if (!v) return false;
  double value;
  if (!JS::ToNumber(cx, args.get(0), &value)) return false;
  v->*Component = value;
  args.rval().setUndefined();
  return true;
}

const JSPropertySpec vectorProperties[] = {
    JS_PSGS("x", guardNative<getComponent<&Vector_t::x>>, guardNative<setComponent<&Vector_t::x>>,
            JSPROP_ENUMERATE),
    JS_PSGS("y", guardNative<getComponent<&Vector_t::y>>, guardNative<setComponent<&Vector_t::y>>,
            JSPROP_ENUMERATE),
    // Keeps String(v) "[object Vector]", as the class name gives.
    JS_STRING_SYM_PS(toStringTag, "Vector", JSPROP_READONLY),
    JS_PS_END,
};

bool constructVector(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() != 2) return silentStop();
  JS::RootedObject obj(cx, newObjectForConstructor(cx, &vectorClass, args));
  if (!obj) return false;
  auto record = std::make_unique<Vector_t>();
  Vector_t* v = record.get();
  VectorData::attach(obj, std::move(record));
  double x, y;
  if (JS::ToNumber(cx, args[0], &x) && JS::ToNumber(cx, args[1], &y)) {
    v->x = x;
    v->y = y;
  } else {
    // A component that cannot be converted leaves (0, 0); the vector is still made.
    JS_ClearPendingException(cx);
  }
  args.rval().setObject(*obj);
  return true;
}

}  // namespace

const JSClass vectorClass = {
    "Vector",        JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &vectorClassOps, nullptr,
    nullptr,         nullptr,
};

JSObject* initVectorClass(JSContext* cx, JS::HandleObject global) {
  JSObject* prototype =
      JS_InitClass(cx, global, nullptr, &vectorClass, guardNative<constructVector>, 2,
                   vectorProperties, nullptr, nullptr, nullptr);
  if (prototype) setClassPrototype(cx, kVectorPrototypeSlot, prototype);
  return prototype;
}

JSObject* makeVector(JSContext* cx, double x, double y) {
  auto record = std::make_unique<Vector_t>();
  record->x = x;
  record->y = y;
  return newInstance(cx, &vectorClass, kVectorPrototypeSlot, std::move(record));
}

void readVector(JSContext*, JSObject* obj, double* x, double* y) {
  const Vector_t* v = JS::GetMaybePtrFromReservedSlot<Vector_t>(obj, VectorData::kSlot);
  *x = v->x;
  *y = v->y;
}

bool isVector(JSObject* obj) {
  return VectorData::holds(obj, &vectorClass);
}
