# Thin wrapper over CMake presets so that a fresh machine needs one command.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
# How long `make fuzz` runs each fuzz target, and each one's share of `make test`.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 4
DEMO_HTTP ?= 8080
# Where `make install` puts the programs and their files.
PREFIX ?= /usr/local

.PHONY: all deps build format-check test asan test-asan fuzz-build fuzz test-fuzz test-cluster soak demo bench install package clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# Every C++ source as clang-format writes it (warnings already fail the build).
format-check: deps
	@scripts/check-format

# The format check, the suite, then the suite again under the sanitizers,
# then a short run of every fuzz target, then a tournament plan on a one-node
# Slurm cluster.
test: build format-check
	@ctest --preset default -j $(JOBS) $(CTEST_ARGS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-cluster

# A tournament plan as a Slurm job array on a one-node cluster that the
# script sets up on 127.0.0.1 and takes down again (about 15 s, most of it
# the scheduler's cycle; the tasks run side by side, one core each), then
# two ladder servers on one PostgreSQL database with workers, two of them a
# Slurm job array, and a forging worker caught by replay (about 15 s).
test-cluster: build
	@tests/cluster/run-slurm-test build
	@tests/cluster/run-ladder-slurm-test build

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test-asan: asan
	@ctest --preset asan -j $(JOBS) $(CTEST_ARGS)

# The fuzz targets, in their own clang configuration.
fuzz-build: deps
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DROBOT_FUZZ=ON \
		-DROBOT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz --target fuzz_targets -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS; any crash, leak or sanitizer report fails.
fuzz: fuzz-build
	@JOBS=$(JOBS) fuzz/run build-fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	@JOBS=$(JOBS) fuzz/run build-fuzz $(FUZZ_TEST_SECONDS)

# The arena under load and faults for 60 s: 200 robots, 500 hostile connections.
soak: build
	@ARENA_SOAK=1 build/arena_load_test

# A match of the sample robots on free ports, ending with the standings.
demo: build
	@echo "Watch the match at http://127.0.0.1:$(DEMO_HTTP)/ (replay it: build/arena --replay build/demo.jsonl --http $(DEMO_HTTP))"
	@build/arena --match examples/scanner.js examples/hunter.js examples/evader.js \
		--time-limit 30 --seed 1 --robot-port 0 --graphics-port 0 \
		--http $(DEMO_HTTP) --record build/demo.jsonl

# Release build, then every benchmark; writes BENCHMARKS.md.
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@bench/run

# PREFIX/bin/robot, PREFIX/bin/arena, PREFIX/share/robot-combat, man pages
# (DESTDIR, when set, is put in front of PREFIX).
install: build
	@cmake --install build --prefix $(PREFIX)

# The Debian package, build/robot-combat_VERSION_ARCH.deb.
package: build
	@cd build && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@echo "Package: $$(ls -t build/*.deb | head -n 1)"

clean:
	rm -rf build build-asan build-release build-fuzz
