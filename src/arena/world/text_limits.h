// Cutting client texts (names, owners, taunts) to their byte limits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The first at most `limit` bytes of `text`. When the cut would split a UTF-8
// sequence, the partial character is dropped too, so a valid UTF-8 text stays
// valid for logs and results files.
std::string cutText(std::string_view text, size_t limit);
