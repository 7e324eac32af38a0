# make run   installs what is missing, builds, and runs a simulation engine
# make test  installs what is missing, builds, and runs every test: the release build's tests,
#            the format and layering checks, the tests under AddressSanitizer and
#            UndefinedBehaviorSanitizer (debug preset) and under ThreadSanitizer (tsan preset)
# make quick-test  the release build's tests without the slow ones (label slow: more than about
#                  20 s each, e.g. the soaks, the real-ssh installs, the window and most browser tests)
JOBS ?= $(shell nproc)

.PHONY: all setup build test quick-test test-release test-debug test-tsan check-format run bench clean

all: build

setup:
	@scripts/setup

# $(call configure_and_build,preset)
define configure_and_build
	@test -f build/$(1)/build.ninja || cmake --preset $(1)
	@cmake --build build/$(1) -j $(JOBS)
endef

build: setup
	$(call configure_and_build,release)

test: test-release check-format test-debug test-tsan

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

run: build
	@scripts/run-simulation

bench: build
	@scripts/bench

clean:
	rm -rf build
