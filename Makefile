# make run   installs what is missing, builds, and runs a simulation engine
# make test  installs what is missing, builds, and runs every test
BUILD_DIR := build/release
PRESET    := release
JOBS      ?= $(shell nproc)

.PHONY: all setup build test run bench clean

all: build

setup:
	@scripts/setup

build: setup
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@scripts/run-simulation

bench: build
	@scripts/bench

clean:
	rm -rf build
