// Outcomes of the robot commands: an error text (empty on success) and the
// command's value, plus the error texts the robot protocol uses.
#pragma once

#include <string>
#include <utility>

struct Status {
  std::string error;
  bool ok() const { return error.empty(); }
};

template <typename T>
struct Result {
  std::string error;
  T value{};
  bool ok() const { return error.empty(); }
  static Result failure(std::string text) { return Result{std::move(text), T{}}; }
  static Result success(T v) { return Result{std::string(), std::move(v)}; }
};

namespace errors {
inline constexpr const char* kNoRobot = "No robot created";
inline constexpr const char* kAlreadyCreated = "Robot already created";
inline constexpr const char* kDestroyed = "Robot destroyed";
inline constexpr const char* kNotEnoughMoney = "Not enough money";
inline constexpr const char* kInvalidPart = "Invalid part parameter";
inline constexpr const char* kPurchasesClosed = "Purchases are closed";
inline constexpr const char* kAlreadyEntered = "Already in the simulation";
inline constexpr const char* kMalformed = "Malformed request";
// "Unknown command N" is built where the code is known.
}  // namespace errors
