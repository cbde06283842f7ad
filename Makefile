# Thin wrapper over CMake. `make demo` and `make test` install missing build
# dependencies first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test test-clang test-arm64 build-arm64 deb-arm64 demo bench install-user deb clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with clang-14 in its own build directory (the
# compiler is chosen when that directory is first configured).
test-clang:
	CC=clang-14 CXX=clang++-14 $(MAKE) test BUILD=build-clang CMAKE_FLAGS="$(CMAKE_FLAGS) -DORBASIL_BENCH=OFF"

# aarch64: cross-built with Debian's g++-aarch64-linux-gnu into build-arm64,
# the whole suite run under qemu-aarch64. On an arm64 machine `make test`
# builds natively with the same CMake files. No benchmarks: under the
# emulator they would time qemu.
ARM64_BUILD ?= build-arm64
ARM64_CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DORBASIL_BENCH=OFF

build-arm64:
	@scripts/install-deps.sh --arm64
	cmake -S . -B $(ARM64_BUILD) $(ARM64_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ARM64_BUILD) -j $(JOBS)

test-arm64: build-arm64
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)

# The arm64 Debian package, in $(ARM64_BUILD).
deb-arm64: build-arm64
	cd $(ARM64_BUILD) && cpack -G DEB

demo: build
	@scripts/demo.sh $(BUILD)

bench: build
	$(BUILD)/bench/orbasil-bench

install-user: build
	install -D -m 755 $(BUILD)/Orbasil.so $(HOME)/.vst/Orbasil.so
	install -d $(HOME)/.lv2/orbasil.lv2
	install -m 644 $(BUILD)/lib/lv2/orbasil.lv2/*.ttl $(HOME)/.lv2/orbasil.lv2/
	install -m 755 $(BUILD)/lib/lv2/orbasil.lv2/orbasil.so $(HOME)/.lv2/orbasil.lv2/
	install -D -m 755 $(BUILD)/lib/clap/Orbasil.clap $(HOME)/.clap/Orbasil.clap
	cd $(BUILD)/lib/vst3 && find Orbasil.vst3 -type f -exec install -D -m 755 {} $(HOME)/.vst3/{} \;

# The Debian package (VST, LV2 bundle, orbasil-render) in $(BUILD).
deb: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
