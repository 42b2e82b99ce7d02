// Conversions that keep the old engine's observable results on the current one.
#include "foundation/conversions.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/friend/ErrorMessages.h>

#include <cmath>
#include <cstring>

// Numbers go through the engine's ToNumber and text through its ToString, so converting an object
// can run script. On failure the bool functions return false and leave `out` untouched;
// valueToInt32OrZero clears the exception and yields 0.
bool valueToInt32(JSContext* cx, JS::HandleValue value, int32_t* out) {
  double d;
  if (!JS::ToNumber(cx, value, &d)) return false;
  // Halves round upward: 2.5 gives 3, -2.5 gives -2.
  double rounded = std::floor(d + 0.5);
  // Tested before the cast, which is undefined out of range: 2147483647.4 passes, 2147483647.5
  // rounds to 2147483648 and fails.
  if (std::isnan(d) || !(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
    JS::RootedString shown(cx, JS::ToString(cx, value));
    std::string text;
    if (!shown || !stringToBytes(cx, shown, &text)) {
      // A failure while describing the value gives way to the TypeError below.
      JS_ClearPendingException(cx);
      text = "value";
    }
    JS_ReportErrorNumberUTF8(cx, js::GetErrorMessage, nullptr, JSMSG_CANT_CONVERT_TO, text.c_str(),
                             "an integer");
    return false;
  }
  *out = static_cast<int32_t>(rounded);
  return true;
}

int32_t valueToInt32OrZero(JSContext* cx, JS::HandleValue value) {
  int32_t n = 0;
  if (!valueToInt32(cx, value, &n)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  return n;
}

bool stringToBytes(JSContext* cx, JS::HandleString str, std::string* out) {
  JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx, str);
  if (!utf8) return false;
  out->assign(utf8.get(), std::strlen(utf8.get()));
  return true;
}

bool valueToBytes(JSContext* cx, JS::HandleValue value, std::string* out) {
  // Rooted because encoding can trigger a collection.
  JS::RootedString str(cx, JS::ToString(cx, value));
  return str && stringToBytes(cx, str, out);
}
