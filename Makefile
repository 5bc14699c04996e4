# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

# A Node that scripts/setup.sh installed for an older system Node comes first.
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)

.PHONY: setup build run test test-cpp test-asan test-ui bench fuzz package format clean

setup:
	@scripts/setup.sh

build: setup
	@scripts/configure.sh $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test-all.sh $(BUILD) $(ASAN_BUILD)

# One tier of `make test` at a time.
test-cpp: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: setup
	@JOBS=$(JOBS) scripts/test-asan.sh $(ASAN_BUILD)

test-ui: build
	@scripts/test-ui.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

# Each fuzz target for DUZOZA_FUZZ_SECONDS (default 120) in build-fuzz/.
fuzz: setup
	@scripts/fuzz.sh

format: setup
	@scripts/format.sh

package: build
	@cd $(BUILD) && cpack -G TGZ

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
