// Encoded script files: the drawing that carries them, the decoder on
// hand-made inputs, and `robot encode` with the loader through the real binary.
#include "host/encoded_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "host/encoded_picture.h"
#include "support/client_run.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRows = 34;
constexpr size_t kColumns = 75;
constexpr size_t kSlots = 894;

// Runs the library encoder on `content` and returns what it wrote.
std::string encodeInProcess(const std::string& content) {
  fs::path path = fs::temp_directory_path() / ("encode-" + std::to_string(::getpid()) + ".js");
  std::ofstream(path, std::ios::binary) << content;
  std::FILE* out = std::tmpfile();
  // Also runs while tests are registered, before any test has started.
  if (!out || !encodeScript(path.c_str(), out)) throw std::runtime_error("cannot encode");
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  fs::remove(path);
  return text;
}

// The four symbols, in value order, as the encoder writes them: the byte 0x1B
// is the 2-bit groups 0, 1, 2, 3.
std::string alphabet() {
  std::string text = encodeInProcess("\x1B");
  std::string symbols;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\n') symbols.push_back(text[i]);
  }
  return symbols;
}

// Symbols for a string of 2-bit digits, e.g. "0110".
std::string symbols(const std::string& digits) {
  static const std::string kAlphabet = alphabet();
  std::string out;
  for (char d : digits) out.push_back(kAlphabet.at(static_cast<size_t>(d - '0')));
  return out;
}

// The four symbols of one byte, highest bits first.
std::string byteSymbols(unsigned char byte) {
  std::string digits;
  for (int shift = 6; shift >= 0; shift -= 2)
    digits.push_back(static_cast<char>('0' + ((byte >> shift) & 3)));
  return symbols(digits);
}

std::string textSymbols(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += byteSymbols(c);
  return out;
}

// `encoded` with spaces, line breaks and other characters outside the
// alphabet put after every character.
std::string reflow(const std::string& encoded) {
  static const std::string kAlphabet = alphabet();
  std::vector<std::string> fillers;
  for (std::string filler : {" ", "\n", "\r\n", "\t", "  \n   ", ".", "#", "Z", "~ ~"}) {
    if (filler.find_first_of(kAlphabet) == std::string::npos) fillers.push_back(filler);
  }
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) out += encoded[i] + fillers[i % fillers.size()];
  return out;
}

size_t countSymbols(const std::string& encodedBody) {
  return static_cast<size_t>(std::count_if(encodedBody.begin(), encodedBody.end(),
                                           [](char c) { return c != ' ' && c != '\n'; }));
}

TEST(EncodePicture, ThirtyFourRowsOfSeventyFiveWithAllSlots) {
  std::string picture(encodePicture, kEncodePictureSize);
  ASSERT_EQ(picture.size(), kRows * (kColumns + 1));
  for (size_t row = 0; row < kRows; ++row) {
    std::string line = picture.substr(row * (kColumns + 1), kColumns + 1);
    EXPECT_EQ(line.back(), '\n') << "row " << row;
    line.pop_back();
    EXPECT_EQ(line.find_first_not_of(" #"), std::string::npos) << "row " << row << ": " << line;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(picture.begin(), picture.end(), '#')), kSlots);
}

TEST(EncodeAlphabet, FourDistinctPrintableSymbols) {
  std::string symbolsInOrder = alphabet();
  ASSERT_EQ(symbolsInOrder.size(), 4u);
  EXPECT_EQ(std::set<char>(symbolsInOrder.begin(), symbolsInOrder.end()).size(), 4u);
  for (char c : symbolsInOrder) EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(c))) << c;
}

struct DecodeCase {
  std::string name;
  std::string encoded;
  std::string expected;
};

// Test listings show the row name instead of the bytes.
void PrintTo(const DecodeCase& row, std::ostream* os) {
  *os << row.name;
}

class DecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCases, Decodes) {
  EXPECT_EQ(decodeScript(GetParam().encoded), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecodeCases,
    ::testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"MarkerOnly", "#", ""},
        DecodeCase{"MarkerAndNewline", "#\n", ""},
        DecodeCase{"TwoBytes", "#\n" + textSymbols("ok"), "ok"},
        DecodeCase{"SecondCharacterNotNewline", "#Q" + textSymbols("ok"), "ok"},
        // Were the first two characters read, these symbols would shift every group.
        DecodeCase{"FirstTwoCharactersAreSymbols", symbols("12") + textSymbols("ok"), "ok"},
        DecodeCase{"FirstCharacterIsNotMarker", "x\n" + textSymbols("ok"), "ok"},
        DecodeCase{"Reflowed", "#\n" + reflow(textSymbols("print('ok');")), "print('ok');"},
        DecodeCase{"TrailingSpacesAfterLastSymbol", "#\n" + textSymbols("ok") + "   \n\n", "ok"},
        DecodeCase{"ZeroByteDropped", "#\n" + textSymbols("a") + symbols("0000") + textSymbols("b"),
                   "ab"},
        DecodeCase{"HighByteDropped",
                   "#\n" + textSymbols("a") + symbols("2000") + symbols("3333") + textSymbols("b"),
                   "ab"},
        // 01 then missing 00 00: 0x40.
        DecodeCase{"CutOffGroupKeepsItsByte", "#\n" + textSymbols("a") + symbols("1"), "a@"},
        // 01 10 11, then a missing 00: 0x6C.
        DecodeCase{"CutOffGroupOfThree", "#\n" + textSymbols("a") + symbols("123"), "al"},
        DecodeCase{"CutOffGroupGivingZeroDropped", "#\n" + textSymbols("a") + symbols("00"), "a"},
        DecodeCase{"CutOffGroupGivingHighByteDropped", "#\n" + textSymbols("a") + symbols("2"),
                   "a"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(EncodeScript, FailedWriteIsNotSuccess) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  fs::path path = fs::temp_directory_path() / ("encode-full-" + std::to_string(::getpid()));
  std::ofstream(path) << "print('hello');\n";
  EXPECT_FALSE(encodeScript(path.c_str(), full));
  std::fclose(full);
  fs::remove(path);
}

// `robot encode NAME` on a file holding `content`.
ClientRun encodeWithBinary(const std::string& content) {
  return runClient({"encode", "script.js"}, {{"script.js", content}});
}

// Every character that is not picture background, turned back into a slot.
std::string asPicture(const std::string& encodedBody) {
  std::string shape = encodedBody;
  for (char& c : shape) {
    if (c != ' ' && c != '\n') c = '#';
  }
  return shape;
}

TEST(EncodeMode, EmptyFileGivesMarkerOnly) {
  ClientRun encoded = encodeWithBinary("");
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.output, "#\n");
  // As the last file it is an empty script that succeeded: the event loop runs.
  ClientRun run = runClient({"a.js", "empty.js"},
                            {{"a.js", "setTimeout(function () { print('loop'); quit(); }, 0);"},
                             {"empty.js", encoded.output}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"loop"}));
}

struct EncodeFailureCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> expected;
};

// Test listings show the row name instead of the bytes.
void PrintTo(const EncodeFailureCase& row, std::ostream* os) {
  *os << row.name;
}

class EncodeFailures : public ::testing::TestWithParam<EncodeFailureCase> {};

TEST_P(EncodeFailures, PrintAndStatusOne) {
  ClientRun run = runClient(GetParam().args, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(linesMatch(run.output, GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    EncodeMode, EncodeFailures,
    ::testing::Values(
        EncodeFailureCase{"NoFileName",
                          {"encode"},
                          {"~Usage: .*robot \\[libscript\\.js, \\.\\.\\.\\] robot\\.js",
                           "~ +.*robot encode script\\.js"}},
        EncodeFailureCase{
            "MissingFile", {"encode", "missing.js"}, {"Unable to open script file 'missing.js'"}},
        EncodeFailureCase{"Directory", {"encode", "."}, {"Unable to open script file '.'"}}),
    [](const ::testing::TestParamInfo<EncodeFailureCase>& info) { return info.param.name; });

TEST(EncodeMode, EveryByteFrom1To127RoundTrips) {
  std::string bytes;
  for (int c = 1; c < 128; ++c) bytes.push_back(static_cast<char>(c));
  // The bytes sit in a comment, which keeps them raw; the function's source
  // text hands them back to the script. "*/" and "/*" do not occur in them.
  std::string script = "function carrier() {/*" + bytes +
                       "*/}\n"
                       "var s = String(carrier);\n"
                       "var body = s.slice(s.indexOf('/*') + 2, s.lastIndexOf('*/'));\n"
                       "var sum = 0;\n"
                       "for (var i = 0; i < body.length; i++)\n"
                       "  sum = (sum * 31 + body.charCodeAt(i)) % 1000003;\n"
                       "print(body.length + ' ' + sum);\n"
                       "quit();\n";
  long sum = 0;
  for (unsigned char c : bytes) sum = (sum * 31 + c) % 1000003;

  ClientRun encoded = encodeWithBinary(script);
  ASSERT_EQ(encoded.status, 0);
  ASSERT_EQ(encoded.output.substr(0, 2), "#\n");
  EXPECT_EQ(decodeScript(encoded.output), script);

  ClientRun run = runClient({"robot.js"}, {{"robot.js", encoded.output}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"127 " + std::to_string(sum)}));
}

struct NonAsciiCase {
  std::string name;
  std::string script;
  std::string expected;  // the one line the encoder prints
};

void PrintTo(const NonAsciiCase& row, std::ostream* os) {
  *os << row.name;
}

class EncoderRefuses : public ::testing::TestWithParam<NonAsciiCase> {};

// A byte the format cannot carry: its place is reported, the run fails and
// nothing of the script is written (a cut-short encoding would run as a
// different script).
TEST_P(EncoderRefuses, FirstByteOf128OrMoreWithItsPlace) {
  ClientRun encoded = encodeWithBinary(GetParam().script);
  EXPECT_EQ(encoded.status, 1);
  EXPECT_EQ(encoded.output, GetParam().expected + "\n");

  fs::path path = fs::temp_directory_path() / ("encode-refused-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << GetParam().script;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(encodeScript(path.c_str(), out));
  EXPECT_EQ(std::ftell(out), 0L);
  std::fclose(out);
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    EncodeMode, EncoderRefuses,
    ::testing::Values(
        NonAsciiCase{
            "Byte128", "print(1)\x80print(2)",
            "script.js:1:9: cannot encode byte 0x80: encoded scripts carry only 7-bit ASCII"},
        NonAsciiCase{
            "Byte200", "print(1)\xC8print(2)",
            "script.js:1:9: cannot encode byte 0xC8: encoded scripts carry only 7-bit ASCII"},
        NonAsciiCase{
            "Byte255AtStart", "\xFF",
            "script.js:1:1: cannot encode byte 0xFF: encoded scripts carry only 7-bit ASCII"},
        NonAsciiCase{
            "AccentInStringOnThirdLine", "var a = 1;\n\nvar s = \"caf\xC3\xA9\";\n",
            "script.js:3:13: cannot encode byte 0xC3: encoded scripts carry only 7-bit ASCII"},
        NonAsciiCase{
            "PiInCommentAfterTab", "// \t\xCF\x80\n",
            "script.js:1:5: cannot encode byte 0xCF: encoded scripts carry only 7-bit ASCII"}),
    [](const ::testing::TestParamInfo<NonAsciiCase>& info) { return info.param.name; });

TEST(EncodeMode, ZeroByteIsLost) {
  // Left in, the zero byte would be an illegal character in the source.
  ClientRun encoded = encodeWithBinary(std::string("print(1);\0print(2);", 19));
  ASSERT_EQ(encoded.status, 0);
  ClientRun run =
      runClient({"a.js", "quit.js"}, {{"a.js", encoded.output}, {"quit.js", "quit();"}});
  EXPECT_TRUE(linesMatch(run.output, {"1", "2"}));
}

TEST(EncodeMode, LongScriptWrapsAroundThePicture) {
  std::string script = "var total = 0;\n";
  int expected = 0;
  for (int i = 1; script.size() < 700; ++i) {
    script += "total += " + std::to_string(i) + ";\n";
    expected += i;
  }
  script += "print(total);\nquit();\n";

  ClientRun encoded = encodeWithBinary(script);
  ASSERT_EQ(encoded.status, 0);
  std::string body = encoded.output.substr(2);
  // More than two copies of the drawing, continued slot by slot, ending right
  // after the last symbol.
  size_t slots = 4 * script.size();
  ASSERT_GT(slots, 2 * kSlots);
  std::string picture(encodePicture, kEncodePictureSize);
  std::string repeated = picture + picture + picture + picture;
  EXPECT_EQ(asPicture(body), repeated.substr(0, body.size()));
  EXPECT_EQ(static_cast<size_t>(std::count(repeated.begin(), repeated.begin() + body.size(), '#')),
            slots);
  EXPECT_EQ(countSymbols(body.substr(body.size() - 1)), 1u);

  ClientRun run = runClient({"robot.js"}, {{"robot.js", encoded.output}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {std::to_string(expected)}));
}

TEST(EncodeMode, ErrorsGiveLinesOfTheDecodedText) {
  ClientRun encoded = encodeWithBinary("var a = 1;\n\nnoSuchName;\n");
  ASSERT_EQ(encoded.status, 0);
  ClientRun run =
      runClient({"enc.js", "quit.js"}, {{"enc.js", encoded.output}, {"quit.js", "quit();"}});
  EXPECT_TRUE(linesMatch(run.output, {"enc.js:3: ReferenceError: noSuchName is not defined"}));

  ClientRun syntax = encodeWithBinary("var a = 1;\nvar b = ;\n");
  ClientRun compile =
      runClient({"enc.js", "quit.js"}, {{"enc.js", syntax.output}, {"quit.js", "quit();"}});
  EXPECT_TRUE(
      linesMatch(compile.output, {"~enc\\.js:2: SyntaxError: .*", "Compile error in script."}));
}

}  // namespace
