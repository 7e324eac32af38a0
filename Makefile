# make run   installs what the engine needs, builds the engine and its web UI (nothing else), and
#            runs a simulation engine
# make test  installs what is missing, builds everything, and runs every test: the release build's
#            tests (the sanitizer builds are made beside them), the format and layering checks, the
#            tests under AddressSanitizer and UndefinedBehaviorSanitizer (debug preset) and under
#            ThreadSanitizer (tsan preset)
# make quick-test  the release build's tests without the slow ones (label slow: more than about
#                  20 s each, e.g. the soaks, the real-ssh installs, the window and most browser tests)
JOBS ?= $(shell nproc)

.PHONY: all setup setup-engine build test quick-test test-release test-debug test-tsan check-format run bench clean

all: build

setup:
	@scripts/setup

setup-engine:
	@scripts/setup --engine

# The release build's parts; `make run` configures it with the engine alone, and the first build
# of everything turns the rest on (the engine's objects are kept).
ENGINE_ONLY = -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_BUILD_DESKTOP=OFF
EVERYTHING = -DQUORVANE_BUILD_TESTS=ON -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_DESKTOP=ON

# $(call configure_and_build,preset)
define configure_and_build
	@test -f build/$(1)/build.ninja || cmake --preset $(1)
	@cmake --build build/$(1) -j $(JOBS)
endef
# The same as one shell command: $(call configure_and_build_sh,preset)
configure_and_build_sh = { test -f build/$(1)/build.ninja || cmake --preset $(1); } && cmake --build build/$(1) -j $(JOBS)

build: setup
	@if [ ! -f build/release/build.ninja ] || grep -q '^QUORVANE_BUILD_[A-Z]*:BOOL=OFF' build/release/CMakeCache.txt; then \
	  cmake --preset release $(EVERYTHING); fi
	@cmake --build build/release -j $(JOBS)

# The release build's tests wait on browsers and engines as much as they compute: the sanitizer
# builds run beside them at the lowest priority, on what the tests leave idle, and their output
# goes to build/sanitizer-builds.log (shown when they fail).
test: build
	@echo "Building the sanitizer builds beside the release build's tests (build/sanitizer-builds.log)"
	@( nice -n 19 sh -c '$(call configure_and_build_sh,debug) && $(call configure_and_build_sh,tsan)' \
	    > build/sanitizer-builds.log 2>&1 ) & builds=$$!; \
	  tests=0; (cd build/release && ctest --output-on-failure -j $(JOBS)) || tests=$$?; \
	  if ! wait $$builds; then tail -n 60 build/sanitizer-builds.log; \
	    echo "The sanitizer builds failed: build/sanitizer-builds.log has their output"; exit 1; fi; \
	  tail -n 1 build/sanitizer-builds.log; exit $$tests
	@$(MAKE) --no-print-directory check-format test-debug test-tsan

test-release: build
	@cd build/release && ctest --output-on-failure -j $(JOBS)

quick-test: build
	@cd build/release && ctest --output-on-failure -j $(JOBS) -LE slow

check-format: setup
	@scripts/check-format

test-debug: setup
	$(call configure_and_build,debug)
	@ctest --preset debug -j $(JOBS)

test-tsan: setup
	$(call configure_and_build,tsan)
	@ctest --preset tsan -j $(JOBS)

run: setup-engine
	@test -f build/release/build.ninja || cmake --preset release $(ENGINE_ONLY)
	@cmake --build build/release -j $(JOBS) --target quorvane-engine
	@scripts/run-simulation

bench: build
	@scripts/bench

clean:
	rm -rf build
