// What the ladder accepts as text: script files (valid UTF-8, no NUL, within
// the size limits; an encoded script as the client runs it) and names of
// players and robots (short, and safe in a URL and a page without escaping
// tricks). Each check gives the message that the uploader sees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ladder/storage/storage.h"

namespace ladder {

struct UploadLimits {
  size_t fileBytes = 256 * 1024;   // one script file
  size_t totalBytes = 512 * 1024;  // all the files of a version
  size_t files = 8;
};

// Empty when `name` is a valid player or robot name: 1 to 64 of the letters
// A-Z a-z, the digits, '_', '-' and '.', not starting with '.'.
std::string nameProblem(std::string_view name, const char* what);

// Empty when `text` is valid UTF-8 without NUL; otherwise where it fails:
// "robot.js: not UTF-8 at line 3, column 7 (byte 0xff)".
std::string scriptTextProblem(const std::string& fileName, std::string_view text);

// Empty when the files of an upload pass every check above and the limits.
// An encoded script (its first character '#') must be the only file, since
// the files of a version run as one script.
std::string uploadProblem(const std::vector<ScriptFile>& files, const UploadLimits& limits);

// The hash that names a version: SHA-256 over each file's name and content,
// both with their lengths, so that no two different uploads share it.
std::string versionHash(const std::vector<ScriptFile>& files);

// The one script that a version runs as: its files in order.
std::string joinedScript(const std::vector<ScriptFile>& files);

}  // namespace ladder
