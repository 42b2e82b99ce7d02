// What printableText makes of the texts a robot controls: every character a
// terminal acts on shows escaped, everything else stays as it was.
#include "arena/world/printable_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The texts are std::string rather than const char* because one of them holds a NUL in its middle;
// that row passes its length of 8, or the text would end at the NUL.
struct Case {
  const char* what;
  std::string text;
  std::string shown;
};

TEST(PrintableText, EscapesWhatATerminalActsOnAndKeepsTheRest) {
  // Some literals are split because a \x escape in C++ takes in all the hex digits that follow: in
  // one piece, \x9b and the 2 after it would be read as one number.
  const std::vector<Case> cases = {
      {"plain ASCII", "hunter: aiming at 3", "hunter: aiming at 3"},
      {"clear screen and home", "a\x1b[2J\x1b[Hb", "a\\x1b[2J\\x1b[Hb"},
      {"window title (OSC 0)", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clipboard (OSC 52)", "\x1b]52;c;cm0gLXJmIH4=\x1b\\", "\\x1b]52;c;cm0gLXJmIH4=\\x1b\\"},
      {"CSI as C1 U+009B",
       "x\xc2\x9b"
       "2Jy",
       "x\\u009b2Jy"},
      {"other C1: NEL and OSC", "\xc2\x85\xc2\x9d", "\\u0085\\u009d"},
      {"carriage return mid-line", "mine\r[hunter] I give up", "mine\\x0d[hunter] I give up"},
      {"line feed, tab, NUL and DEL", std::string("a\nb\tc\0d\x7f", 8), "a\\x0ab\\x09c\\x00d\\x7f"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "evil",
       "\\u202eevil"},
      {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9",
       "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"valid non-ASCII kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa4\x96",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa4\x96"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"a cut sequence at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a backslash stays", "C:\\robots\\x1b", "C:\\robots\\x1b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = printableText(c.text);
    // Since a backslash is kept, a text that spells out \x1b itself shows the same as a real ESC;
    // the second call relies on this to leave its input alone.
    EXPECT_EQ(shown, c.shown);
    // Escaping what is already escaped changes nothing, so texts may pass
    // through it on more than one way to the terminal.
    EXPECT_EQ(printableText(shown), shown);
    // The byte must be unsigned: where char is signed, the bytes of a kept character such as é
    // would be negative and fail the comparison. This loop catches only single-byte controls; C1
    // characters in their two-byte form are left to the exact comparison above.
    for (unsigned char byte : shown) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << int(byte);
  }
}

}  // namespace
