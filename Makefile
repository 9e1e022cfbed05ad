# Everything a newcomer needs: `make demo` and `make test` set up, build and run.
PYTHON := .venv/bin/python
NATIVE_BUILD := build/native
NATIVE_BENCH_BUILD := build/bench-native
JOBS ?= 2
# A recipe that pipes a test run into `tail` fails when the tests fail.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

.PHONY: all setup demo test test-format format test-native test-python test-clang test-types check-sanitize bench bench-native fuzz clean

all: setup

setup:
	@bash scripts/setup.sh

demo: setup
	$(PYTHON) examples/demo.py

test: setup test-format test-native test-clang test-types test-python

test-native:
	@$(PYTHON) -m cmake -S . -B $(NATIVE_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) \
	  -DPython_EXECUTABLE=$(abspath $(PYTHON)) -DORVEK_BUILD_MODULE=OFF -DORVEK_BUILD_TESTS=ON >/dev/null
	@$(PYTHON) -m cmake --build $(NATIVE_BUILD) -j $(JOBS)
	@cd $(NATIVE_BUILD) && $(abspath .venv/bin/ctest) --output-on-failure -j $(JOBS) | tail -n 3

# The C++ sources follow .clang-format, checked with one pinned formatter (Debian's
# clang-format-14, installed by the set-up); `make format` rewrites them in place.
CLANG_FORMAT := clang-format-14
FORMATTED = $(shell git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/native/*.cpp' 'tests/native/*.hpp' \
  'bench/native/*.cpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
test-format:
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMATTED)
	@echo "clang-format: $(words $(FORMATTED)) files follow .clang-format"

format:
	$(CLANG_FORMAT) -i $(FORMATTED)

# The parsing core also compiles with Debian's clang 14, the compiler of the fuzzer.
test-clang:
	@for f in src/core/*.cpp src/types/*.cpp src/io/*.cpp src/parser/*.cpp fuzz/*.cpp; do \
	  clang++-14 -std=c++20 -fsyntax-only -Wall -Wextra -Isrc $$f || exit 1; done
	@echo "clang 14: parsing core compiles"

# The type stubs shipped in the wheel (python/orvek_core-stubs), checked against the module
# installed in .venv: stubtest compares names, kinds and defaults with the runtime; mypy
# checks the types through typical calls. The set-up reinstalls an edited stub first.
test-types: setup
	$(PYTHON) -m mypy.stubtest orvek_core
	$(PYTHON) -m mypy --strict --warn-unreachable tests/typing/check_orvek_core.py

# One libFuzzer target per parsing entry, FUZZ_SECONDS (default 60) each; any finding fails.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/build.sh

test-python:
	$(PYTHON) -m pytest -q tests

# The native tests and the whole Python suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, from their own build in build/sanitize.
check-sanitize: setup
	@JOBS=$(JOBS) bash scripts/check_sanitize.sh

bench: setup
	$(PYTHON) bench/run.py

# The native benchmarks (bench/native, Google Benchmark) in a Release build of their own;
# BENCH_ARGS passes options on, e.g. BENCH_ARGS=--benchmark_filter=avx2.
BENCH_ARGS ?=
bench-native: setup
	@$(PYTHON) -m cmake -S . -B $(NATIVE_BENCH_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath .venv/bin/ninja) \
	  -DPython_EXECUTABLE=$(abspath $(PYTHON)) -DORVEK_BUILD_MODULE=OFF -DORVEK_BUILD_BENCH=ON >/dev/null
	@$(PYTHON) -m cmake --build $(NATIVE_BENCH_BUILD) -j $(JOBS)
	$(NATIVE_BENCH_BUILD)/orvek_native_bench $(BENCH_ARGS)

clean:
	rm -rf build .venv
