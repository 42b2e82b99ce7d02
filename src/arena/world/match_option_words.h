// How each option of a match's record is written back as words. The
// declaration of an option that every match of a tournament inherits
// registers here, beside its declaration, how its value is written; a
// tournament's matchArguments and the round-trip test of the options follow
// the registered list, so a new match option needs no list of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

class MatchOptionWords {
 public:
  // Appends the option's words for the value its declaration is bound to;
  // nothing when the value is one the option does not write (a choice left
  // to the match, an option that applies only with another).
  using Writer = std::function<void(std::vector<std::string>& words)>;

  struct Entry {
    std::string name;  // "--time-limit"
    Writer write;
    bool flag = false;   // takes no value
    std::string sample;  // a value away from the default, where no number serves
  };

  void add(std::string name, Writer write, bool flag = false, std::string sample = {}) {
    entries_.push_back({std::move(name), std::move(write), flag, std::move(sample)});
  }

  const std::vector<Entry>& entries() const { return entries_; }

  // Every registered option's words, in declaration order.
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (const Entry& entry : entries_) entry.write(out);
    return out;
  }

 private:
  std::vector<Entry> entries_;
};
