// What a Vector is, as the accessors and the constructor decide it: which
// receivers count as vectors, and how components are converted. Each row runs
// twice in one script, once before and once after the probing code has run
// hot, because compiled code reads x and y without calling the accessors and
// must agree with them.
#include "support/client_run.h"

namespace {

struct BrandCase {
  std::string name;
  std::string setup;     // statements run once, before the probes
  std::string probe;     // statements that return the printed result
  std::string expected;  // what the probe prints, cold and hot alike
};

void PrintTo(const BrandCase& row, std::ostream* os) {
  *os << row.name;
}

// Runs `probe` in a function: once cold, then up to 30,000 times while the
// engine compiles it, printing the first result that differs from the cold
// one (or the cold one again). Exceptions print as their type and message.
std::string probeScript(const BrandCase& row) {
  return "var getX = Object.getOwnPropertyDescriptor(Vector.prototype, 'x').get;\n"
         "var setY = Object.getOwnPropertyDescriptor(Vector.prototype, 'y').set;\n"
         "class Sub extends Vector { sum() { return this.x + this.y; } }\n"
         "var log = [];\n"
         "function logged(name, value) {\n"
         "  return { valueOf() { log.push(name); return value; } };\n"
         "}\n"
         "function throwing() { return { valueOf() { throw new Error('no'); } }; }\n" +
         row.setup +
         "\nfunction probe() {\n"
         "  try { return String((function () { " +
         row.probe +
         " })()); }\n"
         "  catch (e) { return e instanceof Error ? e.name + ': ' + e.message : 'threw ' + e; }\n"
         "}\n"
         "var cold = probe(), hot = cold;\n"
         "for (var i = 0; i < 30000 && hot === cold; i++) hot = probe();\n"
         "print(cold); print(hot);\n"
         "quit();\n";
}

class VectorBrand : public ::testing::TestWithParam<BrandCase> {};

TEST_P(VectorBrand, ColdAndHotAgree) {
  ClientRun run = runClient({"s.js"}, {{"s.js", probeScript(GetParam())}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {GetParam().expected, GetParam().expected}));
}

// Compiled reads of x skip the getter; they must still notice when the
// getter or the vector's prototype changes under them.
TEST(VectorBrand, CompiledReadsFollowRedefinitions) {
  ClientRun run = runClient(
      {"s.js"}, {{"s.js",
                  "var v = new Vector(1, 2);\n"
                  "function f(o) { return o.x; }\n"
                  "var s = 0; for (var i = 0; i < 20000; i++) s += f(v);\n"
                  "Object.defineProperty(Vector.prototype, 'x', { get() { return 42; } });\n"
                  "var t = 0; for (var i = 0; i < 20000; i++) t += f(v);\n"
                  "Object.setPrototypeOf(v, { x: 7 });\n"
                  "print(s + ' ' + t + ' ' + f(v));\n"
                  "quit();\n"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"20000 840000 7"}));
}

// A conversion that throws leaves (0, 0); one that stops the run without an
// exception (here a nested wrong-count construction) stops it here too.
TEST(VectorBrand, StopInsideAConversionStopsTheRun) {
  ClientRun run =
      runClient({"s.js"}, {{"s.js",
                            "print('before');\n"
                            "try { new Vector({ valueOf() { new Vector(1); return 1; } }, 2); }\n"
                            "catch (e) { print('caught'); }\n"
                            "print('after');\n"
                            "quit();\n"}});
  EXPECT_TRUE(linesMatch(run.output, {"before"}));
}

const std::string kIncompatibleX = "TypeError: Vector.prototype.x called on incompatible object";
const std::string kIncompatibleY = "TypeError: Vector.prototype.y called on incompatible object";

#define R(text) "return " text

INSTANTIATE_TEST_SUITE_P(
    Receivers, VectorBrand,
    ::testing::Values(
        BrandCase{"MadeByScript", "var v = new Vector(3, 4);", R("v.x + ',' + v.y"), "3,4"},
        BrandCase{"MadeByTheClient", "var v = robot.position;", R("v.x + ',' + v.y"), "0,0"},
        BrandCase{"Subclass", "var v = new Sub('3', '4');",
                  R("v.sum() + ' ' + (v instanceof Vector)"), "7 true"},
        BrandCase{"ConstructedWithAnotherPrototype",
                  "var v = Reflect.construct(Vector, [5, 6], Object);",
                  R("v.x + ' ' + getX.call(v)"), "undefined 5"},
        BrandCase{"InheritsFromThePrototype", "var o = Object.create(Vector.prototype);", R("o.x"),
                  kIncompatibleX},
        BrandCase{"ThePrototypeItself", "", R("Vector.prototype.x"), kIncompatibleX},
        BrandCase{"InheritsFromAVector", "var o = Object.create(new Vector(1, 2));", R("o.x"),
                  kIncompatibleX},
        BrandCase{"ProxyOfAVector", "var p = new Proxy(new Vector(1, 2), {});", R("p.x"),
                  kIncompatibleX},
        BrandCase{"LookAlike", "var o = {x: 1, y: 2};", R("getX.call(o)"), kIncompatibleX},
        BrandCase{"Primitive", "", R("getX.call(5)"),
                  "TypeError: Vector.prototype.x called on incompatible value"},
        BrandCase{"SetterOnThePrototypeItself", "", "Vector.prototype.y = 1;", kIncompatibleY},
        BrandCase{"SetterOnALookAlike", "var o = {x: 1, y: 2};", R("setY.call(o, 3)"),
                  kIncompatibleY},
        BrandCase{"MixedReceiversAtOneSite",
                  "var all = [new Vector(1, 2), Object.create(Vector.prototype), "
                  "new Sub(3, 4), new Proxy(new Vector(5, 6), {})];",
                  R("all.map(function (o) { try { return o.x; } catch (e) { return e.name; } })"),
                  "1,TypeError,3,TypeError"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Conversions, VectorBrand,
    ::testing::Values(
        BrandCase{"Numbers", "", "var v = new Vector(1.5, -2); " R("v.x + ',' + v.y"), "1.5,-2"},
        BrandCase{"StringAndBoolean", "", "var v = new Vector('2', true); " R("v.x + ',' + v.y"),
                  "2,1"},
        BrandCase{"UndefinedAndNull", "",
                  "var v = new Vector(undefined, null); " R("v.x + ',' + v.y"), "NaN,0"},
        BrandCase{"FirstThrowsLeavesOrigin", "",
                  "var v = new Vector(throwing(), logged('y', 2)); " R(
                      "v.x + ',' + v.y + ' ' + log.length"),
                  "0,0 0"},
        BrandCase{"SecondThrowsLeavesOrigin", "",
                  "var v = new Vector(7, throwing()); " R("v.x + ',' + v.y"), "0,0"},
        BrandCase{"BigIntLeavesOrigin", "", "var v = new Vector(1n, 2); " R("v.x + ',' + v.y"),
                  "0,0"},
        BrandCase{"SymbolLeavesOrigin", "",
                  "var v = new Vector(Symbol(), 2); " R("v.x + ',' + v.y"), "0,0"},
        BrandCase{"ConvertedInOrder", "",
                  "log = []; var v = new Vector(logged('x', 1), logged('y', 2)); " R(
                      "v.x + ',' + v.y + ' ' + log"),
                  "1,2 x,y"},
        BrandCase{"SubclassConverts", "",
                  "log = []; var v = new Sub(logged('x', 1), '2'); " R("v.sum() + ' ' + log"),
                  "3 x"},
        BrandCase{"PlainCallIsRefused", "", R("Vector(1, 2)"),
                  "TypeError: calling a builtin Vector constructor without new is forbidden"},
        BrandCase{"PlainCallConvertsNothing", "",
                  "log = []; try { Vector(logged('x', 1), 2); } catch (e) {} " R("log.length"),
                  "0"},
        BrandCase{"SetterConverts", "var v = new Vector(0, 0);",
                  "log = []; v.x = '5'; v.y = logged('y', 8); " R(
                      "typeof v.x + v.x + ',' + v.y + ' ' + log"),
                  "number5,8 y"},
        BrandCase{"SetterNaN", "var v = new Vector(0, 0);", "v.y = 'abc'; " R("v.y"), "NaN"},
        BrandCase{"ThrowingSetterKeepsValue", "var v = new Vector(1, 2);",
                  "try { v.x = throwing(); } catch (e) {} try { v.y = 1n; } catch (e) {} " R(
                      "v.x + ',' + v.y"),
                  "1,2"},
        BrandCase{"SetThenReadInOneFunction", "var v = new Vector(0, 0);",
                  "v.x = 1; var a = v.x; v.x = 2; var b = v.x; v.x = '3'; " R("a + b + v.x"), "6"},
        BrandCase{"FreshObjectsFromTheClient", "",
                  "var a = robot.position, b = robot.position; a.x = 5; " R(
                      "(a !== b) + ' ' + b.x + ' ' + robot.position.x"),
                  "true 0 0"}),
    [](const auto& info) { return info.param.name; });

#undef R

}  // namespace
