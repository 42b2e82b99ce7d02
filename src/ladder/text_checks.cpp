// Checks of uploaded names and scripts.
#include "ladder/text_checks.h"

#include <cstdio>

#include "ladder/sha256.h"

namespace ladder {

// Checks names and uploaded scripts, hashes a version's files and joins them into one script. Each
// check returns the message for the first problem it meets, or an empty string when there is none.
// uploadProblem passes each file's content to scriptTextProblem, which walks it by the lengths
// that sequenceLength returns. versionHash and joinedScript check nothing, and both depend on the
// order of the files.
std::string nameProblem(std::string_view name, const char* what) {
  if (name.empty()) return std::string("the ") + what + " name is empty";
  if (name.size() > 64) return std::string("the ") + what + " name is longer than 64 bytes";
  if (name[0] == '.') return std::string("the ") + what + " name starts with '.'";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) {
      return std::string("the ") + what + " name may hold only letters, digits, '_', '-' and '.'";
    }
  }
  return {};
}

namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not a
// valid one (overlong forms, surrogates and code points past U+10FFFF too).
size_t sequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte alone; later bytes take the full 0x80 to 0xBF. After 0xE0 the low
  // bound rises because E0 9F BF would spell U+07FF, which fits in two bytes.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; testing here keeps the loop below within
  // the text.
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char c = byte(at + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
  }
  return length;
}

}  // namespace

std::string scriptTextProblem(const std::string& fileName, std::string_view text) {
  int line = 1, column = 1;
  for (size_t at = 0; at < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    char where[96];
    if (b == 0) {
      std::snprintf(where, sizeof where, "has a NUL byte at line %d, column %d", line, column);
      return fileName + ": " + where;
    }
    size_t length = sequenceLength(text, at);
    if (length == 0) {
      std::snprintf(where, sizeof where, "is not UTF-8 at line %d, column %d (byte 0x%02x)", line,
                    column, b);
      return fileName + ": " + where;
    }
    if (b == '\n') {
      line += 1;
      column = 1;
    } else {
      // Columns count code points, not bytes: a two-byte character moves the column by one but
      // `at` by two.
      column += 1;
    }
    at += length;
  }
  return {};
}

std::string uploadProblem(const std::vector<ScriptFile>& files, const UploadLimits& limits) {
  if (files.empty()) return "the upload holds no script";
  if (files.size() > limits.files) {
    return "the upload holds " + std::to_string(files.size()) + " files, more than " +
           std::to_string(limits.files);
  }
  size_t total = 0;
  for (const ScriptFile& file : files) {
    if (file.name.empty() || file.name.size() > 128 ||
        file.name.find_first_of("/\\") != std::string::npos || file.name[0] == '.') {
      return "a file name must be a plain name of at most 128 bytes";
    }
    // Size comes before the text scan, so an oversized file is refused without being read through.
    if (file.content.size() > limits.fileBytes) {
      return file.name + ": " + std::to_string(file.content.size()) + " bytes, more than the " +
             std::to_string(limits.fileBytes) + " a file may hold";
    }
    total += file.content.size();
    std::string problem = scriptTextProblem(file.name, file.content);
    if (!problem.empty()) return problem;
    if (files.size() > 1 && !file.content.empty() && file.content[0] == '#') {
      return file.name + ": an encoded script must be uploaded alone";
    }
  }
  // Tested after the loop, so a problem in a single file is reported ahead of the total.
  if (total > limits.totalBytes) {
    return "the files hold " + std::to_string(total) + " bytes, more than the " +
           std::to_string(limits.totalBytes) + " a version may hold";
  }
  return {};
}

std::string versionHash(const std::vector<ScriptFile>& files) {
  Sha256 hash;
  for (const ScriptFile& file : files) {
    for (const std::string* part : {&file.name, &file.content}) {
      // The length prefix marks where each part ends: "ab" then "c" hashes as "2:ab1:c", "a" then
      // "bc" as "1:a2:bc".
      std::string length = std::to_string(part->size()) + ":";
      hash.update(length);
      hash.update(*part);
    }
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : hash.digest()) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string joinedScript(const std::vector<ScriptFile>& files) {
  // A lone file is returned byte for byte, with no newline added.
  if (files.size() == 1) return files[0].content;
  std::string script;
  for (const ScriptFile& file : files) {
    script += file.content;
    // Keeps a file's last line, perhaps a // comment, from running into the next file's first.
    if (script.empty() || script.back() != '\n') script += '\n';
  }
  return script;
}

}  // namespace ladder
