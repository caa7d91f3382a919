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

.PHONY: deps build test test-find-scale demo run package bench bench-chart fuzz sanitize clean windows test-windows

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/install-deps.sh --office
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -LE find-scale-all

# veltris --find-scale at every rate, framing and way of sending the
# simulator knows (72 cases, side by side).
test-find-scale: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L find-scale-all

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

# The weight-over-time chart through a simulated day (no X server).
bench-chart: deps
	cmake -S . -B $(BUILD) -DVELTRIS_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target chart-bench
	$(BUILD)/bench/chart-bench

# Fuzzing with libFuzzer (clang), each target for FUZZ_SECONDS.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/install-deps.sh --fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# serial channel and hand-off tests under ThreadSanitizer.
sanitize: deps
	scripts/sanitize.sh

# Windows: veltris.exe and its 64-bit installer, cross-built here with mingw-w64
# against Qt for Windows built once from Debian's source (scripts/build-qt-windows.sh,
# cached in ~/.cache/veltris). The artwork generator and the test tools are the
# Linux build's.
WIN_BUILD ?= build-windows
windows: deps
	@scripts/install-deps.sh --windows
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target artwork-gen null-modem
	qt=$$(scripts/build-qt-windows.sh) && \
	  { [ -f $(WIN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(WIN_BUILD) -G Ninja \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DVELTRIS_WINDOWS_QT=$$qt \
	    -DQt6_DIR=$$qt/lib/cmake/Qt6 -DVELTRIS_HOST_ARTWORK_GEN=$(CURDIR)/$(BUILD)/tools/artwork-gen \
	    -DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/tests/wine/run.sh; }
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cd $(WIN_BUILD) && cpack -G NSIS
	@ls -l $(WIN_BUILD)/bin/veltris.exe $(WIN_BUILD)/Veltris-*-win64-setup.exe

# The Windows build's tests under Wine, then the installed program under Wine
# on a virtual X server.
test-windows: windows
	scripts/test-windows.sh $(WIN_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(WIN_BUILD) build-asan build-tsan build-fuzz
