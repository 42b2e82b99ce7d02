// The kinds of a client's end are listed once, in kClientResults; the texts
// written by hand beside it name the same kinds: the guide's table of
// results, and the viewer's stylesheet, which marks every end that is not
// healthy.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "arena/match/client_outcome.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

TEST(OutcomeKinds, EveryNameReadsBackAsItsKind) {
  for (ClientResult result : kClientResults) {
    EXPECT_EQ(resultNamed(resultName(result)), result) << resultName(result);
  }
  EXPECT_FALSE(resultNamed("stuck in a loop"));
}

TEST(OutcomeKinds, TheGuidesTableListsEveryEnd) {
  const std::string guide = fileText(std::string(SOURCE_DIR) + "/docs/scripting.md");
  ASSERT_FALSE(guide.empty());
  // Rows of the results table: "| `kind` | meaning |".
  std::set<std::string> expected;
  for (ClientResult result : kClientResults) {
    if (result != ClientResult::Running) expected.insert(resultName(result));
  }
  const std::string table = guide.substr(guide.find("| result | meaning |"));
  EXPECT_EQ(matches(table.substr(0, table.find("\n\n")), "\\n\\| `([a-z-]+)` \\|"), expected);
}

TEST(OutcomeKinds, TheViewerMarksEveryEndThatIsNotHealthy) {
  const std::string css = fileText(std::string(SOURCE_DIR) + "/web/viewer.css");
  ASSERT_FALSE(css.empty());
  std::set<std::string> expected;
  for (ClientResult result : kClientResults) {
    if (!healthyResult(result)) expected.insert(resultName(result));
  }
  EXPECT_EQ(matches(css, "data-result=\"([a-z-]+)\""), expected);
}

}  // namespace
