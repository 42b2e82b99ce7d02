// Runs the real client binary (build/robot) the way a player does: in a fresh
// temporary working directory holding librobot.js and the script files, with
// standard output captured and a time limit.
//
// Table-driven use: a test file lists ClientCase rows and runs each with
// expectClientCase; adding a case is adding a row.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ScriptFile {
  std::string name;
  std::string content;
};

struct ClientRun {
  std::string output;  // standard output and standard error, interleaved
  int status = -1;     // exit status, or 128 + signal when killed
  bool timedOut = false;
  long peakRssKb = 0;  // the client's peak resident set, sampled as it runs, in kB
  std::vector<std::string> lines() const;
};

struct ClientOptions {
  // Text of librobot.js in the working directory; the shipped library when
  // unset; no file at all when set to std::nullopt through noLibrary.
  std::optional<std::string> library;
  bool noLibrary = false;
  std::chrono::milliseconds timeout{20000};
};

// Runs the client with `args` (after the program name) in a new directory
// that holds `files`.
ClientRun runClient(const std::vector<std::string>& args, const std::vector<ScriptFile>& files,
                    const ClientOptions& options = {});

// Compares output lines with expected ones. An expected line that starts with
// "~" is a regular expression (ECMAScript syntax) the whole line must match.
::testing::AssertionResult linesMatch(const std::string& output,
                                      const std::vector<std::string>& expected);

struct ClientCase {
  std::string name;                   // test name: letters, digits, underscores
  std::vector<ScriptFile> files;      // written into the working directory
  std::vector<std::string> args;      // command line; the file names by default
  std::vector<std::string> expected;  // the output, line by line
  int status = 0;
  std::optional<std::string> library;  // librobot.js text; shipped one if unset
};

// Test names show the row's name instead of its bytes.
inline void PrintTo(const ClientCase& row, std::ostream* os) {
  *os << row.name;
}

// Runs one row: args default to the names of `files` in order.
void expectClientCase(const ClientCase& row);

// For INSTANTIATE_TEST_SUITE_P name generators.
std::string clientCaseName(const ::testing::TestParamInfo<ClientCase>& info);
