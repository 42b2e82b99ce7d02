// Runs a connecting script through the real binary and renders what the test
// server recorded.
#include "robot/robot_run.h"

#include <cstdio>

// Pairs a client run with what the server saw of it, and builds the replies such a server gives.
// runConnected generates the two scripts, waits for the client to finish and keeps the recorded
// requests beside its output; sent() then turns them into text through describe. In the other
// direction okPayload encodes plain values, okReply wraps them as a reply, and successReply
// chooses the values by command.
std::vector<std::string> RobotRun::sent() const {
  std::vector<std::string> texts;
  for (const TestRequest& request : requests) texts.push_back(describe(request));
  return texts;
}

RobotRun runConnected(TestServer& server, const std::string& script,
                      std::chrono::milliseconds timeout) {
  ClientOptions options;
  options.timeout = timeout;
  RobotRun result;
  result.run = runClient({"port.js", "s.js"},
                         {{"port.js", server.prelude()},
                          {"s.js", "robot.connect('127.0.0.1', PORT);\n" + script + "\n"}},
                         options);
  // Read after runClient has waited for the client to exit, so the list covers the whole run.
  result.requests = server.requests();
  return result;
}

std::string describe(const TestRequest& request) {
  std::string text = std::to_string(request.command);
  for (const TestValue& value : request.values) {
    if (const int32_t* i = std::get_if<int32_t>(&value)) {
      text += " i" + std::to_string(*i);
    } else if (const double* d = std::get_if<double>(&value)) {
      char number[32];
      // 17 significant digits keep any two different finite doubles apart, and %g drops trailing
      // zeros, so 60.0 becomes "d60". The longest result, with sign and three-digit exponent, fits
      // in 32 bytes.
      std::snprintf(number, sizeof number, "%.17g", *d);
      text += " d" + std::string(number);
    } else {
      text += " '" + std::get<std::string>(value) + "'";
    }
  }
  if (!request.wellFormed) text += " !";
  return text;
}

Message_t okPayload(const TestValues& values) {
  Message_t payload;
  payload.appendString("");
  for (const TestValue& value : values) {
    if (const int32_t* i = std::get_if<int32_t>(&value)) {
      payload.appendInt(*i);
    } else if (const double* d = std::get_if<double>(&value)) {
      payload.appendDouble(*d);
    } else {
      payload.appendString(std::get<std::string>(value));
    }
  }
  return payload;
}

TestReply okReply(const TestValues& values) {
  return TestReply::values(okPayload(values));
}

TestReply successReply(const TestRequest& request) {
  switch (request.command) {
    case 1: {
      Message_t size;  // command 1 has no error text
      size.appendDouble(10.5);
      size.appendDouble(20.5);
      return TestReply::values(size);
    }
    case 2:
      // The literal's type picks the encoding: 42 goes through appendInt, 3.0 through
      // appendDouble. Writing 3 for 3.0 would change the reply's layout.
      return okReply({42});
    case 7:
      return okReply({1000});
    case 16:
      return okReply({3.0, 4.0});
    case 22:
    case 23:
      return okReply({0});
    case 28:
      return okReply({1});
    case 30:
      return okReply({5});
    case 31:
      return okReply({0, std::string(), std::string()});
    case 15:
    case 17:
    case 20:
    case 24:
    case 25:
    case 27:
      return okReply({1.5});
    default:
      return okReply();
  }
}
