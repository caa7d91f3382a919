# Entry points for people: `make demo`, `make test`, `make run`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build test demo run bench fuzz sanitize clean

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

run: build
	VELTRIS_HELP_DIR=$(CURDIR)/assets $(BUILD)/veltris

# Benchmarks of the receive path, on a virtual screen so that painting is real.
bench: build
	xvfb-run -a -s "-screen 0 1280x800x24" $(BUILD)/bench/transcript-bench

# Fuzzing with libFuzzer (clang), each target for FUZZ_SECONDS.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/install-deps.sh --fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# serial channel and hand-off tests under ThreadSanitizer.
sanitize: deps
	scripts/sanitize.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
