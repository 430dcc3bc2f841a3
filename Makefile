# A thin layer over the CMake presets and the scripts in scripts/.
.PHONY: all build programs run notice windows test deps sanitize fuzz package format format-check lint bench bench-build screenshots check clean

# The targets share build directories; make's own parallelism adds nothing to
# ninja's.
.NOTPARALLEL:

all: build

# JOBS=N runs at most N compilers and N tests at once (make test JOBS=4);
# unset, the builds take ninja's default and the tests the presets' 8.
JOBS ?=
jobs = $(if $(JOBS),--parallel $(JOBS))

# Everything, the tests too.
build:
	cmake --preset default
	cmake --build --preset default $(jobs)

# The two programs alone, with nothing but the compiler and the build tools.
programs:
	cmake --preset run >/dev/null
	cmake --build --preset run $(jobs)

# make run and make notice build the programs as make programs does, saying
# nothing above the program's screen unless the build fails, and then run
# one; scripts/run-program tells how Ctrl-C and Ctrl-Z reach it and what
# make ends with.
define run_program
	@output=$$($(MAKE) --no-print-directory programs 2>&1) || \
	  { printf '%s\n' "$$output" >&2; exit 1; }
	@bash scripts/run-program $(1)
endef

run:
	$(call run_program,./build-run/creditme)

notice:
	$(call run_program,./build-run/intronotice)

deps:
	bash scripts/install-test-deps

# The Windows programs and the zip of the kit, cross-compiled with MinGW-w64
# into build-windows/.
windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows --target creditme intronotice windows_zip $(jobs)

# Both suites; the Linux one's Wine road test runs the Windows programs, and
# the Windows one runs under Wine.
test: deps build windows
	cmake --build --preset windows $(jobs)
	ctest --preset default $(jobs)
	ctest --preset windows $(jobs)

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

# The Linux files and, through the Windows build's compile commands, the
# Windows ones.
lint: deps
	cmake --preset default >/dev/null
	cmake --preset windows >/dev/null
	bash scripts/format --tidy

bench:
	bash scripts/run-bench

# The benchmark is no test, but it must keep building.
bench-build: deps
	cd bench && cmake --preset bench >/dev/null && cmake --build --preset bench

screenshots:
	bash scripts/make-screenshots

# Every check, the test suite last; CI runs this (.ci/run).
check: deps format-check lint package bench-build fuzz sanitize test

clean:
	rm -rf build build-windows build-run build-sanitize build-fuzz build-package build-bench build-docs
