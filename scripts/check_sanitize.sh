#!/usr/bin/env bash
# Runs the native tests and the whole pytest suite against a build of orvek_core with
# AddressSanitizer and UndefinedBehaviorSanitizer (`make check-sanitize`).
#
# The sanitized module lives in build/sanitize only and goes first on PYTHONPATH; it is
# never installed into .venv, where a later `make test` would load it without the
# runtime preloaded. Any sanitizer report, failing test or crash fails the run. Reports
# go to files under build/sanitize/logs, because pytest's capture swallows what a dying
# process writes to its stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python="$root/.venv/bin/python"
build="$root/build/sanitize"
site="$build/site"  # what goes on PYTHONPATH: the sanitized modules, nothing else
logs="$build/logs"
jobs="${JOBS:-2}"

fail() {
  echo "check-sanitize: $*" >&2
  exit 1
}

# ---- build ---------------------------------------------------------------------------
# -O1 with line tables: what the sanitizers recommend, readable reports, and a build
# five times quicker than -O2 -g (pocketfft's templates alone take minutes there).
"$python" -m cmake -S . -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$root/.venv/bin/ninja" \
  -DPython_EXECUTABLE="$python" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DORVEK_SANITIZE=ON -DORVEK_BUILD_MODULE=ON -DORVEK_BUILD_TESTS=ON >/dev/null
"$python" -m cmake --build "$build" -j "$jobs"

module="$build/orvek_core.abi3.so"
[ -f "$module" ] || fail "$module was not built"
rm -rf "$site"
mkdir -p "$site"
ln -s "$module" "$site/"
# The orvek package runs from its sources, beside the sanitized builds of its own
# native modules (every other extension module of this build tree).
if [ -d python/orvek ]; then
  cp -R python/orvek "$site/orvek"
  find "$site/orvek" -name '*.so' -delete
  find "$build" -maxdepth 1 -name '*.so' ! -name 'orvek_core.abi3.so' -exec cp {} "$site/orvek/" \;
fi

# ---- the runtime ---------------------------------------------------------------------
# The interpreter is not instrumented: the module's ASan runtime must be loaded first,
# ahead of everything, and it must be the very runtime that the module was linked with.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
asan_runtime=$("${compiler:-g++}" -print-file-name=libasan.so)
[ -f "$asan_runtime" ] || fail "the compiler names no ASan runtime ($asan_runtime)"
linked_runtime=$(ldd "$module" | awk '/libasan/ { print $3 }')
[ -n "$linked_runtime" ] || fail "$module is not linked with the ASan runtime"
[ "$(realpath "$linked_runtime")" = "$(realpath "$asan_runtime")" ] ||
  fail "$module uses $linked_runtime, the compiler names $asan_runtime"
# The C++ runtime comes right after it: ASan intercepts __cxa_throw and finds the real
# one only if libstdc++ is already loaded when the runtime starts (the interpreter
# itself does not link it).
cxx_runtime=$(ldd "$module" | awk '/libstdc\+\+/ { print $3 }')
[ -f "$cxx_runtime" ] || fail "$module is not linked with a shared libstdc++"

rm -rf "$logs"
mkdir -p "$logs"
# No float-divide-by-zero anywhere (0/0 must give NaN); every other report halts.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
# A hostile size must become an error, not an abort: malloc returns null instead.
asan_common="allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1"

# A report is any log line but the allocator's note that it refused a size and
# returned null (allocator_may_return_null), which the code under test then turns into
# an ordinary error: that is the behaviour under test, not a fault.
refusal='^==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$'
reports() {
  local report
  for report in "$logs"/*; do
    [ -e "$report" ] || continue
    grep -Evq "$refusal" "$report" && return 0
  done
  return 1
}
show_reports() {
  local report
  for report in "$logs"/*; do
    [ -e "$report" ] || continue
    echo "==== $report" >&2
    cat "$report" >&2
  done
}

# ---- native tests --------------------------------------------------------------------
# Natively linked, so leaks are checked too.
status=0
ASAN_OPTIONS="$asan_common:detect_leaks=1:log_path=$logs/asan" "$build/orvek_native_tests" \
  --gtest_brief=1 || status=$?
if [ "$status" != 0 ] || reports; then
  show_reports
  fail "native tests failed (exit status $status)"
fi

# ---- the Python suite ----------------------------------------------------------------
# PYTHONMALLOC=malloc sends Python's own objects through ASan's allocator too. The
# interpreter keeps much of its memory until exit, so leaks are not checked here.
# ORVEK_SANITIZED=1 makes tests/conftest.py skip what cannot run under the sanitizers.
run_python() {
  env ORVEK_SANITIZED=1 PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}" PYTHONMALLOC=malloc \
    LD_PRELOAD="$asan_runtime:$cxx_runtime${LD_PRELOAD:+:$LD_PRELOAD}" \
    ASAN_OPTIONS="$asan_common:detect_leaks=0:log_path=$logs/asan" "$python" "$@"
}
loaded=$(run_python -c 'import orvek_core; print(orvek_core.__file__)')
[ "$(realpath "$loaded")" = "$(realpath "$module")" ] || fail "the interpreter loads $loaded, not $module"

status=0
run_python -m pytest -q -p no:cacheprovider tests || status=$?
if [ "$status" != 0 ] || reports; then
  show_reports
  fail "the Python suite failed under the sanitizers (exit status $status)"
fi
refused=$(cat "$logs"/* 2>/dev/null | grep -Ec "$refusal" || true)
echo "check-sanitize: no sanitizer report ($refused oversized allocations refused as intended)"
