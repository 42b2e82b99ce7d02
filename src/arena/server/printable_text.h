// Client texts made safe for one log line: control characters show as '?',
// so a name with a line break cannot forge a line of the log.
#pragma once

#include <string>
#include <string_view>

std::string printableText(std::string_view text);
