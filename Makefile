# Entry points for people: `make demo`, `make test`, `make run`, `make package`, `make bench`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The demo builds quietly into $(BUILD)/demo-build.log; VERBOSE=1 shows it all.
ifeq ($(VERBOSE),1)
QUIET :=
else
QUIET := > $(BUILD)/demo-build.log 2>&1 || { tail -n 40 $(BUILD)/demo-build.log; exit 1; }
endif

.PHONY: deps build test demo run package bench fuzz sanitize clean

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Only what the demo runs: the program and the scale simulator.
demo: deps
	@mkdir -p $(BUILD)
	@echo "Building Veltris and the scale simulator (log: $(BUILD)/demo-build.log)..."
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } $(QUIET)
	@cmake --build $(BUILD) -j $(JOBS) --target veltris scale-sim $(QUIET)
	@scripts/demo.sh $(BUILD)

# The program on the real serial ports, in a folder of its own (run/).
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target veltris
	mkdir -p run && cd run && $(CURDIR)/$(BUILD)/veltris

# A Debian package: $(BUILD)/veltris_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# Benchmarks of the receive path: the window maximised under openbox on a
# private Xvfb, as users see it.
bench: deps
	cmake -S . -B $(BUILD) -DVELTRIS_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target transcript-bench
	$(BUILD)/bench/transcript-bench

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
