// What a viewer page may send to a match started with --control: the four
// requests with values in bounds, and nothing else.
#include "arena/viewer/page_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each row is parsed on its own by parseControlRequest, which gives an empty optional for a text
// it refuses. The refused rows cover a value out of bounds, of the wrong type or absent, an
// unknown action, a lost type field, another kind of message, and text that is not a complete JSON
// object.
TEST(PageControl, OnlyTheFourRequestsWithValuesInBoundsAreRead) {
  using Action = ControlRequest::Action;
  // The defaults are expectations too: an accepted row that names only its action also requires
  // ticks 0 and speed 0.0, so a value the action does not use must stay zero.
  struct Case {
    std::string text;
    bool read;
    Action action = Action::Pause;
    int ticks = 0;
    double speed = 0.0;
  };
  // Ticks are pinned at both edges: 1 and 60000 are read, 0 and 60001 refused. Speed is looser:
  // 0.25 and 1000 are read, 0 and 1e9 refused.
  const std::vector<Case> cases = {
      {R"({"type":"control","action":"pause"})", true, Action::Pause},
      {R"({"type":"control","action":"resume"})", true, Action::Resume},
      {R"({"type":"control","action":"step","ticks":1})", true, Action::Step, 1},
      {R"({"type":"control","action":"step","ticks":60000})", true, Action::Step, 60000},
      {R"({"type":"control","action":"speed","speed":0.25})", true, Action::Speed, 0, 0.25},
      {R"({"type":"control","action":"speed","speed":1000})", true, Action::Speed, 0, 1000.0},
      {R"({"type":"control","action":"step","ticks":0})", false},
      {R"({"type":"control","action":"step","ticks":-3})", false},
      {R"({"type":"control","action":"step","ticks":60001})", false},
      {R"({"type":"control","action":"step","ticks":1.5})", false},
      {R"({"type":"control","action":"step"})", false},
      {R"({"type":"control","action":"speed","speed":0})", false},
      {R"({"type":"control","action":"speed","speed":1e9})", false},
      {R"({"type":"control","action":"speed","speed":"2"})", false},
      {R"({"type":"control","action":"tick"})", false},
      {R"({"type":"control","action":5})", false},
      {R"({"type":"control"})", false},
      {R"({"action":"pause"})", false},
      {R"({"command":"setThrottle","value":100})", false},
      {R"(["pause"])", false},
      {"pause", false},
      {"", false},
      {R"({"type":"control","action":"pause")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto request = parseControlRequest(c.text);
    // A mismatch ends the whole test here, so the rows after it do not run; the trace names the
    // text that failed.
    ASSERT_EQ(request.has_value(), c.read);
    if (!request) continue;
    EXPECT_EQ(request->action, c.action);
    EXPECT_EQ(request->ticks, c.ticks);
    // Exact comparison works because 0, 0.25 and 1000 are all exact as doubles.
    EXPECT_EQ(request->speed, c.speed);
  }
}
