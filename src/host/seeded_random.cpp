// xoshiro256** seeded through splitmix64; 53 random bits make a double in [0, 1).
#include "host/seeded_random.h"

#include <js/PropertyAndElement.h>

#include "host/native_guard.h"

namespace {

class SeededRandom {
 public:
  void seed(uint64_t value) {
    for (uint64_t& word : state_) word = splitmix64(value);
  }

  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t next() {
    const uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  uint64_t state_[4] = {1, 2, 3, 4};
};

// The process has one global object, so one generator serves it.
SeededRandom& generator() {
  static SeededRandom random;
  return random;
}

bool mathRandom(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setDouble(generator().unit());
  return true;
}

}  // namespace

bool replaceMathRandom(JSContext* cx, JS::HandleObject global, uint64_t seed) {
  JS::RootedValue mathValue(cx);
  if (!JS_GetProperty(cx, global, "Math", &mathValue) || !mathValue.isObject()) return false;
  JS::RootedObject math(cx, &mathValue.toObject());
  generator().seed(seed);
  return JS_DefineFunction(cx, math, "random", guardNative<mathRandom>, 0, 0) != nullptr;
}
