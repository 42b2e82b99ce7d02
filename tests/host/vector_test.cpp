// The Vector class as scripts see it.
#include "support/client_run.h"

namespace {

// Checks what scripts can observe of the built-in Vector class by running small scripts in the
// client and comparing the lines they print. script() turns a name, a source text and the expected
// lines into a ClientCase, the table holds one such row per behaviour, and the single
// parameterized test hands each row to expectClientCase(). A new behaviour needs only a new row.
class VectorCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(VectorCases, Output) {
  expectClientCase(GetParam());
}

// Appends quit() on a line of its own, so a source that ends in a line comment cannot swallow it.
// The rows differ only in name, source and expected lines.
ClientCase script(std::string name, std::string source, std::vector<std::string> expected) {
  return {
      std::move(name), {{"s.js", std::move(source) + "\nquit();"}}, {}, std::move(expected), 0, ""};
}

// Sources are adjacent literals joined without line breaks, so each statement needs its own
// semicolon. In the garbage collection row, i % 1000 == 0 holds for 0 to 19000, which keeps 20
// vectors, and keep[7] is the one made at i = 7000.
const ClientCase kVectorCases[] = {
    script("Construction",
           "var a = new Vector(3, 4), b = new Vector('2', true), c = new Vector(undefined, null);"
           "print([a.x, a.y, b.x, b.y, c.x, c.y].join());",
           {"3,4,2,1,NaN,0"}),
    script("SettersConvert",
           "var v = new Vector(0, 0); v.x = '5'; v.y = 'abc'; print(v.x + ' ' + v.y);", {"5 NaN"}),
    script("ClassShape",
           "var v = new Vector(1, 2); var keys = []; for (var k in v) keys.push(k);"
           "print(Vector.length); print(String(v)); print(keys.join());"
           "print(Object.getPrototypeOf(v) === Vector.prototype);",
           {"2", "[object Vector]", "x,y", "true"}),
    script("WrongCountStopsSilently",
           "try { new Vector(1); } catch (e) { print('caught'); } finally { print('finally'); }",
           {}),
    script("ThreeArgumentsStopSilently", "print('a'); new Vector(1, 2, 3); print('b');", {"a"}),
    script("FailedConversionKeepsOrigin",
           "var v = new Vector({ valueOf() { throw 1; } }, 2); print(v.x + ' ' + v.y);", {"0 0"}),
    script("FailedSetterKeepsValue",
           "var v = new Vector(1, 2); try { v.x = { valueOf() { throw new Error('no'); } }; } "
           "catch (e) { print(e.message); } print(v.x);",
           {"no", "1"}),
    script("PlainCallIsATypeError",
           "try { Vector(1, 2); } catch (e) { print(e instanceof TypeError); }", {"true"}),
    script("AccessorsOnNonVectorsThrow",
           "var o = Object.create(Vector.prototype); var n = 0;"
           "try { o.x; } catch (e) { if (e instanceof TypeError) n++; }"
           "try { Vector.prototype.y = 1; } catch (e) { if (e instanceof TypeError) n++; }"
           "print(n);",
           {"2"}),
    script("PrototypeMethodsReachAllVectors",
           "Vector.prototype.len = function() { return Math.hypot(this.x, this.y); };"
           "print(new Vector(3, 4).len());",
           {"5"}),
    script("SurvivesGarbageCollection",
           "var keep = []; for (var i = 0; i < 20000; i++) { var v = new Vector(i, -i); "
           "if (i % 1000 == 0) keep.push(v); }"
           "for (var j = 0; j < 300000; j++) { var junk = { a: [j, j] }; }"
           "print(keep.length + ' ' + keep[7].x + ' ' + keep[7].y);",
           {"20 7000 -7000"}),
};

INSTANTIATE_TEST_SUITE_P(Vector, VectorCases, ::testing::ValuesIn(kVectorCases), clientCaseName);

}  // namespace
