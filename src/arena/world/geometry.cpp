// Angle normalisation, turning and the segment test used for munition hits.
#include "arena/world/geometry.h"

double normalizeAngle(double angle) {
  double a = std::fmod(angle, kTwoPi);
  if (a < 0.0) a += kTwoPi;
  // fmod of a tiny negative angle plus 2π rounds to 2π itself.
  if (a >= kTwoPi) a = 0.0;
  return a;
}

double signedAngle(double angle) {
  double a = normalizeAngle(angle);
  if (a > kPi) a -= kTwoPi;
  return a;
}

double turnToward(double current, double target, double maxStep) {
  const double diff = signedAngle(target - current);
  if (std::fabs(diff) <= maxStep) return normalizeAngle(target);
  return normalizeAngle(current + (diff > 0.0 ? maxStep : -maxStep));
}

double approach(double current, double target, double maxStep) {
  if (current < target) return current + maxStep >= target ? target : current + maxStep;
  if (current > target) return current - maxStep <= target ? target : current - maxStep;
  return target;
}

double segmentDiscHit(Vec2 start, Vec2 delta, Vec2 centre, double radius) {
  const Vec2 offset = start - centre;
  const double c = lengthSquared(offset) - radius * radius;
  if (c <= 0.0) return 0.0;
  const double a = lengthSquared(delta);
  if (a == 0.0) return -1.0;
  const double b = 2.0 * dot(delta, offset);
  if (b >= 0.0) return -1.0;  // moving away from the centre while outside
  const double discriminant = b * b - 4.0 * a * c;
  if (discriminant < 0.0) return -1.0;
  const double t = (-b - std::sqrt(discriminant)) / (2.0 * a);
  return t <= 1.0 ? t : -1.0;
}
