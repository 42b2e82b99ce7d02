// Prelude text and client names.
#include "arena/match/prelude.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "arena/world/printable_text.h"

// Builds the text of a client's prelude and picks the address and name it is given. The host and
// name pass through scriptStringLiteral, whose escapes keep a quote, backslash or line break from
// ending the literal early; bytes from 0x80 up are copied, so UTF-8 survives. The ports are
// numbers and go in bare.
std::string scriptStringLiteral(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      // A newline becomes \x0a: two digits even for small values, as the script's \x escape needs.
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string makePrelude(const PreludeValues& values) {
  return "// Written by the arena for this match: where the arena listens.\n"
         "var ARENA_HOST = " +
         scriptStringLiteral(values.host) +
         ";\n"
         "var ARENA_ROBOT_PORT = " +
         std::to_string(values.robotPort) +
         ";\n"
         "var ARENA_GRAPHICS_PORT = " +
         std::to_string(values.graphicsPort) +
         ";\n"
         "var ARENA_CLIENT_NAME = " +
         scriptStringLiteral(values.clientName) + ";\n";
}

std::string connectHostFor(const std::string& listenAddress) {
  if (listenAddress.empty() || listenAddress == "0.0.0.0") return "127.0.0.1";
  // The client speaks IPv4; a dual-stack wildcard also takes IPv4 links.
  if (listenAddress == "::") return "127.0.0.1";
  return listenAddress;
}

std::vector<std::string> clientNames(const std::vector<std::string>& scripts) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& script : scripts) {
    std::string base = std::filesystem::path(script).stem().string();
    for (char& c : base) {
      unsigned char u = static_cast<unsigned char>(c);
      // Brackets go too, because the log puts the name between them.
      if (u <= 0x20 || u == 0x7f || c == '[' || c == ']') c = '_';
    }
    // What the loop leaves of C1 and direction controls shows escaped.
    base = printableText(base);
    if (base.empty()) base = "robot";
    std::string name = base;
    // Generated names count as taken: a/bot.js, b/bot.js and bot-2.js give bot, bot-2 and bot-2-2.
    for (int n = 2; taken.count(name); ++n) name = base + "-" + std::to_string(n);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}
