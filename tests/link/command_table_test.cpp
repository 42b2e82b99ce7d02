// The command table against the texts written by hand beside it: every
// member that sends a command is declared for the script's object in the
// type declarations, and the match commands' table in docs/match-link.md
// gives each command's code and layouts as the table does.
#include "link/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body of `interface NAME { ... }` in a declarations file.
std::string interfaceBody(const std::string& text, const std::string& name) {
  const size_t start = text.find("interface " + name + " {");
  if (start == std::string::npos) return "";
  const size_t end = text.find("\n}", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(CommandTable, EveryScriptMemberIsDeclared) {
  const std::string declarations = fileText(std::string(SOURCE_DIR) + "/types/robot.d.ts");
  ASSERT_FALSE(declarations.empty());
  const std::string robot = interfaceBody(declarations, "Robot");
  const std::string graphics = interfaceBody(declarations, "Graphics");
  ASSERT_FALSE(robot.empty());
  ASSERT_FALSE(graphics.empty());
  for (const CommandRow& row : kCommandTable) {
    if (row.member == nullptr) continue;
    const std::string& body = row.link == CommandLink::Graphics ? graphics : robot;
    const std::regex declared("\\n\\s*(readonly\\s+)?" + std::string(row.member) + "\\s*[(:]");
    EXPECT_TRUE(std::regex_search(body, declared))
        << row.name << ": " << row.member << " is not declared";
  }
}

// "int slot, string token, double client seconds" -> "isd"; "turn state" -> "T".
std::string layoutOfWords(const std::string& words) {
  std::string layout;
  std::istringstream in(words);
  std::string word;
  while (in >> word) {
    if (word == "int") layout += 'i';
    if (word == "double") layout += 'd';
    if (word == "string") layout += 's';
    if (word == "state") layout += 'T';  // "turn state"
  }
  return layout;
}

TEST(CommandTable, MatchLinkDocumentGivesTheTablesLayouts) {
  const std::string text = fileText(std::string(SOURCE_DIR) + "/docs/match-link.md");
  const std::regex line("\\n\\| (\\d+) \\| ([^|]+) \\| ([^|]+) \\| ([^|]+) \\|");
  int documented = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    const int32_t code = std::stoi((*it)[1]);
    const CommandRow* row = findCommand(CommandLink::Match, code);
    ASSERT_NE(row, nullptr) << "code " << code << " is not a match command";
    EXPECT_EQ(layoutOfWords((*it)[3]), row->request) << row->name;
    EXPECT_EQ(layoutOfWords((*it)[4]), std::string(row->errorText ? "s" : "") + row->reply)
        << row->name;
    ++documented;
  }
  int rows = 0;
  for (const CommandRow& row : kCommandTable) rows += row.link == CommandLink::Match;
  EXPECT_EQ(documented, rows);
}

}  // namespace
