# Thin wrapper over CMake presets so that a fresh machine needs one command.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: all deps build test asan test-asan demo bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

test: build
	@ctest --preset default -j $(JOBS) $(CTEST_ARGS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test-asan: asan
	@ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

# A match of the sample robots on free ports, ending with the standings.
demo: build
	@build/arena --match examples/scanner.js examples/hunter.js examples/evader.js \
		--time-limit 30 --seed 1 --robot-port 0 --graphics-port 0

# Release build, then every benchmark; writes BENCHMARKS.md.
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@bench/run

clean:
	rm -rf build build-asan build-release
