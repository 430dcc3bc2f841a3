# A thin layer over the CMake presets and the scripts in scripts/.
.PHONY: all build programs run notice windows test deps sanitize fuzz package format format-check lint bench bench-build screenshots check clean

# The targets share build directories; make's own parallelism adds nothing to
# ninja's.
.NOTPARALLEL:

all: build

# Everything, the tests too.
build:
	cmake --preset default
	cmake --build --preset default

# The two programs alone, with nothing but the compiler and the build tools.
programs:
	cmake --preset run >/dev/null
	cmake --build --preset run

# Ctrl-C ends a program with status 255, its DOS Ctrl-Break. The shell and
# make get the same interrupt: the shell's trap keeps it alive (a trap, unlike
# an ignored signal, does not pass to the program), the shell reports 255 as
# the program's outcome and succeeds, and make, its recipe done, then ends
# quietly. Any other status is reported and fails.
define run_program
	@trap : INT; status=0; $(1) || status=$$?; \
	case $$status in \
	  0) ;; \
	  255) echo "$(notdir $(1)) ended by Ctrl-C (status 255)" ;; \
	  *) echo "$(notdir $(1)) ended with status $$status" >&2; exit $$status ;; \
	esac
endef

run: programs
	$(call run_program,./build-run/creditme)

notice: programs
	$(call run_program,./build-run/intronotice)

deps:
	bash scripts/install-test-deps

# The Windows programs and the zip of the kit, cross-compiled with MinGW-w64
# into build-windows/.
windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows --target creditme intronotice windows_zip

# Both suites; the Linux one's Wine road test runs the Windows programs, and
# the Windows one runs under Wine.
test: deps build windows
	cmake --build --preset windows
	ctest --preset default
	ctest --preset windows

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
