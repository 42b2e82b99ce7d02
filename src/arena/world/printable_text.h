// Client texts made safe for a terminal: every text a robot controls (its
// prints, its name and owner, its taunts, its last error line) goes through
// printableText before it is written to the arena's log or a table. Control
// characters show escaped, so a robot can neither drive the player's terminal
// (clear the screen, set the window title, write the clipboard) nor forge a
// line of the log with a line break or a carriage return; bidirectional
// controls show escaped too, so a name cannot reverse the text after it.
#pragma once

#include <string>
#include <string_view>

// `text` with C0 controls, DEL and bytes that are not UTF-8 as "\xNN", and
// C1 controls and the bidirectional and line-separating format characters as
// "\uNNNN"; every other character, ASCII or not, as it is.
std::string printableText(std::string_view text);
