// What a viewer sees of the world at one moment, as one JSON object: the field,
// the match clock, every robot, munition and graphics shape, the deaths so far
// and, once the match is over, the standings. Built from read access alone, so
// it is tested without sockets and cannot change the simulation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "arena/world/shapes.h"

class World;

// Whether a snapshot lists every shape; the viewer's stream and recording
// send shapes as changes instead (board_cache.h).
enum class SnapshotShapes { kIncluded, kOmitted };

// The snapshot of `world` now. Robots that left before entering the
// simulation are omitted; destroyed ones stay, for the scoreboard.
nlohmann::json buildSnapshot(const World& world, SnapshotShapes shapes = SnapshotShapes::kIncluded);

// Every shape of `world`, by link and then id: a snapshot's "shapes".
nlohmann::json snapshotShapes(const World& world);

// One shape of a snapshot, as the snapshot lists it.
nlohmann::json shapeJson(GraphicsLinkId link, const Shape& shape);
// The same shape as one JSON text, exactly toJsonLine(shapeJson(...)), written
// straight out: the viewer writes one for every shape that changes.
std::string shapeText(GraphicsLinkId link, const Shape& shape);

// One JSON text on one line. Texts from clients need not be valid UTF-8:
// invalid bytes become U+FFFD instead of failing the whole message.
std::string toJsonLine(const nlohmann::json& value);
