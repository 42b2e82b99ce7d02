// Running the real client against the test server: a script that connects
// first, the server's replies by command, and the requests it recorded in a
// compact text form ("18 d60", "29 i7 i8 i9", "4 ''") that tables compare.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/client_run.h"
#include "support/test_server.h"

struct RobotRun {
  ClientRun run;
  std::vector<TestRequest> requests;
  // The requests as text, one entry each, in order.
  std::vector<std::string> sent() const;
};

// Runs port.js (the server's prelude) and s.js, whose first line connects to
// the server and whose later lines are `script`; a failure on the first line
// of `script` is reported as s.js:2.
RobotRun runConnected(TestServer& server, const std::string& script,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// One request as text: the command, then each value as i<int>, d<double> or
// '<string>'. A payload that does not decode to its last byte ends in " !".
std::string describe(const TestRequest& request);

// A robot response: the empty error text, then `values`.
Message_t okPayload(const TestValues& values = {});
TestReply okReply(const TestValues& values = {});

// A successful response of the layout of each command, with fixed values:
// command 1 (10.5, 20.5), 2 -> 42, 7 -> 1000, 16 -> (3, 4), 22 and 23 -> no
// records, 28 -> 1, 30 -> 5, 31 -> (0, "", ""), the other getters 1.5.
TestReply successReply(const TestRequest& request);
