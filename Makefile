# A thin layer over the CMake presets and the scripts in scripts/.
.PHONY: all build run notice test deps sanitize fuzz package format format-check lint bench bench-build screenshots check clean

all: build

build:
	cmake --preset default
	cmake --build --preset default

run: build
	./build/creditme

notice: build
	./build/intronotice

deps:
	bash scripts/install-test-deps

test: deps build
	ctest --preset default

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	bash scripts/run-sanitized-tests

# libFuzzer on the file reader, key decoder and screen; FUZZ_SECONDS each.
FUZZ_SECONDS ?= 20
fuzz: deps
	bash scripts/run-fuzzers $(FUZZ_SECONDS)

package:
	bash scripts/check-package

format:
	bash scripts/format

format-check:
	bash scripts/format --check

lint:
	cmake --preset default >/dev/null
	bash scripts/format --tidy

bench:
	bash scripts/run-bench

# The benchmark is no test, but it must keep building.
bench-build:
	cmake -S bench -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench

screenshots:
	bash scripts/make-screenshots

# What CI runs: every check, the test suite last.
check: format-check lint package bench-build fuzz sanitize test

clean:
	rm -rf build build-sanitize build-fuzz build-package build-bench build-docs
