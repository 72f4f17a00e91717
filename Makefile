# Front door. `make demo` runs the program against a local platform stand-in;
# `make test` runs every test suite. Both install what is missing first.
# `make package` builds the Debian package into the build directory.

BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_GEN  = cmake -S . -G Ninja -Wno-dev

.PHONY: deps build package test test-native test-sanitize test-page test-sim demo run bench fuzz clean

deps:
	scripts/install-deps

build:
	$(CMAKE_GEN) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

package: build
	cmake --build $(BUILD) --target package

test: deps
	scripts/test-all

demo: deps build
	scripts/demo

run: build
	$(BUILD)/velk-zuzo

bench: deps
	scripts/bench

fuzz: deps
	scripts/fuzz

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
