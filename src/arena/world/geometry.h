// Plane vectors and angle arithmetic of the arena: angles in radians,
// counter-clockwise from the positive x axis.
#pragma once

#include <cmath>

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator*(Vec2 a, double s) {
  return {a.x * s, a.y * s};
}
inline double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
inline double lengthSquared(Vec2 a) {
  return dot(a, a);
}
inline Vec2 unitVector(double angle) {
  return {std::cos(angle), std::sin(angle)};
}

// The angle in [0, 2π).
double normalizeAngle(double angle);
// The angle in (-π, π].
double signedAngle(double angle);
// One step from `current` toward `target` the short way, at most `maxStep`
// radians; a half-turn goes counter-clockwise. Result in [0, 2π).
double turnToward(double current, double target, double maxStep);
// `current` moved toward `target` by at most `maxStep`.
double approach(double current, double target, double maxStep);

// First point of the segment from `start` along `delta` (t in [0, 1]) within
// `radius` of `centre`, as its t; negative when the segment misses.
double segmentDiscHit(Vec2 start, Vec2 delta, Vec2 centre, double radius);
