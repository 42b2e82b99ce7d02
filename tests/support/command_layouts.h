// Test helpers over the command table's layouts: does a payload hold exactly
// a layout, and a payload built to one (every value a small default).
#pragma once

#include <cstdint>
#include <string>

#include "link/command_table.h"
#include "link/message.h"

// True when `m`, from its read position, holds `layout` and nothing more.
inline bool holdsOnly(Message_t& m, const char* layout, bool toEnd = true) {
  for (const char* kind = layout; *kind; ++kind) {
    int32_t integer = 0;
    double number = 0.0;
    std::string text;
    switch (*kind) {
      case 'i':
        if (!m.tryReadInt(integer)) return false;
        break;
      case 'd':
        if (!m.tryReadDouble(number)) return false;
        break;
      case 's':
        if (!m.tryReadString(text)) return false;
        break;
      case 'R':
      case 'M':
        if (!m.tryReadInt(integer) || integer < 0) return false;
        for (int32_t i = 0; i < integer; ++i) {
          if (!holdsOnly(m, *kind == 'R' ? kSensedRobotLayout : kSensedMunitionLayout, false)) {
            return false;
          }
        }
        break;
      default:
        return false;
    }
  }
  return !toEnd || m.remaining() == 0;
}

// Appends values of `layout`: integers 1, doubles 1.0, strings "x", lists empty.
inline void appendLayout(Message_t& m, const char* layout) {
  for (const char* kind = layout; *kind; ++kind) {
    switch (*kind) {
      case 'i':
        m.appendInt(1);
        break;
      case 'd':
        m.appendDouble(1.0);
        break;
      case 's':
        m.appendString("x");
        break;
      default:
        m.appendInt(0);  // an empty list
        break;
    }
  }
}

inline Message_t payloadOf(const char* layout) {
  Message_t m;
  appendLayout(m, layout);
  return m;
}

// The reply of a command that went well, in its row's layout.
inline Message_t replyOf(const CommandRow& row) {
  Message_t m;
  if (row.errorText) m.appendString("");
  appendLayout(m, row.reply);
  return m;
}
