# Thin wrapper over CMake presets; every target installs what it lacks first.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

.PHONY: all deps build test test-asan demo bench fuzz windows check-windows check-format package-windows install package clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake --preset dev -B $(BUILD_DIR)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake --preset asan -B $(ASAN_DIR)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) -j $(JOBS) --output-on-failure

# Only what the demo runs: the program and the sandbox, not the test suite.
demo: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel quorvel-sandbox
	scripts/demo.sh $(BUILD_DIR)

bench: build
	@scripts/install-deps.sh bench
	scripts/bench.sh $(BUILD_DIR)

fuzz:
	@scripts/install-deps.sh fuzz
	scripts/fuzz.sh

# build-mingw/quorvel.exe: stand-alone, cross-built with mingw-w64.
windows:
	scripts/build-windows.sh

# quorvel.exe packaged and the packages checked, the Windows platform tests
# run under wine, then the MSI installed under wine and the quorvel.exe on
# its PATH end to end against the sandbox, then upgraded and uninstalled.
check-windows: deps
	scripts/check-windows.sh

# Lists the C and C++ files clang-format 14 would change; fails if any.
check-format:
	scripts/check-format.sh

# build-mingw/quorvel-<version>-windows-x64.zip and .msi, and build-mingw/manifests/
# (winget, Scoop).
package-windows:
	scripts/package-windows.sh

install: build
	cmake --install $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-release build-bench build-fuzz build-mingw
