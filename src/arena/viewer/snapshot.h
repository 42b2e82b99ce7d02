// What a viewer sees of the world at one moment, as one JSON object: the field,
// the match clock, every robot, munition and graphics shape, the deaths so far
// and, once the match is over, the standings. Built from read access alone, so
// it is tested without sockets and cannot change the simulation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

class World;

// The snapshot of `world` now. Robots that left before entering the
// simulation are omitted; destroyed ones stay, for the scoreboard.
nlohmann::json buildSnapshot(const World& world);

// One JSON text on one line. Texts from clients need not be valid UTF-8:
// invalid bytes become U+FFFD instead of failing the whole message.
std::string toJsonLine(const nlohmann::json& value);
