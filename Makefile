# A thin layer over the CMake presets.
.PHONY: all build run notice test deps clean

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

clean:
	rm -rf build build-sanitize
