// The ladder's server-rendered pages, made from the same JSON that /api/
// serves: the leaderboard, a robot's page (versions, an SVG chart of its
// rating history, head-to-head, recent matches) and a match's page (slots,
// outcomes, the replay link). No script: the same strict content-security
// policy as the tournament's report.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ladder {

// The policy every page carries, as a header and in the page.
constexpr const char* kPagePolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

std::string leaderboardPage(const nlohmann::json& board, const nlohmann::json& status);
// The same page from its part that depends on the board alone (the table
// and the capped not-significant list), which a server makes once per
// refit, and the counts of the moment.
std::string leaderboardTable(const nlohmann::json& board);
std::string leaderboardPage(const nlohmann::json& board, const nlohmann::json& status,
                            const std::string& table);
// One page of the not-significant pairs, from /api/leaderboard/not-significant.
std::string notSignificantPage(const nlohmann::json& page);
std::string robotPage(const nlohmann::json& robot);
std::string matchPage(const nlohmann::json& match);
std::string errorPage(unsigned status, const std::string& message);

// The rating-history chart alone (an <svg> element); empty history: a note.
std::string ratingChart(const nlohmann::json& history);

}  // namespace ladder
