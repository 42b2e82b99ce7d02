// Encoded script files: a text picture whose drawing characters carry a
// script's bytes, two bits per character.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The script text held by an encoded file (its first two characters are
// skipped whatever they are). Never fails: stray characters are ignored.
std::string decodeScript(std::string_view bytes);

// Writes the encoded form of the named file to `out`. Prints
// "Unable to open script file 'NAME'" and returns false when the file cannot
// be opened (a directory included); also returns false when reading it or
// writing `out` fails part-way. A file holding a byte of 128 or more is not
// encoded at all: "NAME:LINE:COLUMN: cannot encode byte 0xHH..." goes to
// `err`, nothing to `out`, and the result is false.
bool encodeScript(const char* fileName, std::FILE* out = stdout, std::FILE* err = stderr);
