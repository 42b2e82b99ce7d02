// Outcomes of the robot commands: an error text (empty on success) and the
// command's value, plus the error texts the robot protocol uses.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// An outcome's error text: empty, or one of the fixed texts below. It only
// points at text that lasts for the whole run, so a refused command, the
// most common answer to a confused client, allocates nothing.
class ErrorText {
 public:
  ErrorText() = default;
  // `text` must outlive the outcome: a literal or one of the errors below.
  ErrorText(const char* text) : text_(text ? text : "") {}

  bool empty() const { return *text_ == '\0'; }
  const char* c_str() const { return text_; }
  operator std::string_view() const { return text_; }
  operator std::string() const { return text_; }

  friend bool operator==(const ErrorText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator!=(const ErrorText& a, std::string_view b) { return a.text_ != b; }
  friend std::ostream& operator<<(std::ostream& out, const ErrorText& e) { return out << e.text_; }

 private:
  const char* text_ = "";
};

struct Status {
  ErrorText error;
  bool ok() const { return error.empty(); }
};

template <typename T>
struct Result {
  ErrorText error;
  T value{};
  bool ok() const { return error.empty(); }
  static Result failure(ErrorText text) { return Result{text, T{}}; }
  static Result success(T v) { return Result{ErrorText(), std::move(v)}; }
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
// In a match, refused robots: one from a link that holds no slot, and a
// second one for a slot.
inline constexpr const char* kNoSlot =
    "This match's robots come from its slots: join your slot first";
inline constexpr const char* kSlotHasRobot =
    "This slot already has its robot: one robot per slot for the whole match";
// "Unknown command N" is built where the code is known.
}  // namespace errors
