// A command-line check shared by every option that takes a real number: a
// range check alone lets NaN through (every comparison with it is false), and
// a NaN duration or rate reaches timers and loops as nonsense.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <stdexcept>
#include <string>

inline const CLI::Validator kFiniteNumber(
    [](std::string& text) -> std::string {
      try {
        return std::isfinite(std::stod(text)) ? std::string() : "not a finite number";
      } catch (const std::exception&) {
        return "not a number";
      }
    },
    "FINITE");
