// Cost of one arena tick with N robots that move, sense and fire, at a fixed
// density (one robot per 100 x 100 units), so the figures show how the cost
// grows with N. "Commands" includes each robot's sensing and steering
// commands of that tick; "Tick" times the world's step alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "arena/world/world.h"

namespace {

struct Crowd {
  explicit Crowd(int robots) : world(configFor(robots)) {
    for (int i = 0; i < robots; ++i) {
      const RobotId link = world.createRobot().value;
      world.purchaseEngine(link, {60, 2});
      world.purchaseSensor(link, {250, kPi / 2, 2});
      world.purchaseBattery(link, {1000});
      world.purchaseSolarPanel(link, {2});
      // Tiny damage keeps the crowd alive for the whole run while every hit
      // is still found and applied.
      world.purchaseWeapon(link, {0.001, 200, 0.5, 250});
      world.enterSimulation(link);
      links.push_back(link);
    }
    for (int t = 0; t < 100; ++t) step();  // fill the field with munitions
  }

  static WorldConfig configFor(int robots) {
    WorldConfig c;
    c.fieldWidth = c.fieldHeight = std::sqrt(static_cast<double>(robots)) * 100.0;
    c.seed = 7;
    c.timeLimit = 0;
    return c;
  }

  // What a simple robot script does each tick.
  void commands() {
    for (size_t i = 0; i < links.size(); ++i) {
      const RobotId link = links[i];
      const auto seen = world.getSensedRobots(link);
      if (!seen.ok()) continue;
      sensed += seen.value.size();
      world.setThrottle(link, 80);
      if (!seen.value.empty()) {
        const Vec2 me = world.getPosition(link).value;
        world.setOrientation(link, std::atan2(seen.value[0].y - me.y, seen.value[0].x - me.x));
        world.fireWeapon(link);
      } else {
        world.setSensor(link, world.getSensor(link).value + 0.5);
        world.setOrientation(link, world.getOrientation(link).value + 0.3);
      }
    }
  }

  void step() {
    commands();
    world.tick();
    world.takeEvents();
  }

  World world;
  std::vector<RobotId> links;
  size_t sensed = 0;
};

void BM_CommandsAndTick(benchmark::State& state) {
  Crowd crowd(static_cast<int>(state.range(0)));
  crowd.sensed = 0;
  for (auto _ : state) crowd.step();
  state.counters["munitions"] = static_cast<double>(crowd.world.munitions().size());
  state.counters["sensedPerRobot"] =
      static_cast<double>(crowd.sensed) / (state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

void BM_Tick(benchmark::State& state) {
  Crowd crowd(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    crowd.commands();
    crowd.world.takeEvents();
    state.ResumeTiming();
    crowd.world.tick();
  }
  state.counters["munitions"] = static_cast<double>(crowd.world.munitions().size());
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_CommandsAndTick)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Tick)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
