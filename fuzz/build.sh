#!/usr/bin/env bash
# Builds the parsing core once with Debian's clang 14 (libFuzzer coverage, address and
# undefined-behaviour sanitizers) as one library, links one fuzz target per parsing
# entry against it, and runs each for FUZZ_SECONDS (default 60) from the seed corpus
# that fuzz/seed_corpus.py writes. Any crash, sanitizer report, leak, timeout or
# exhausted memory limit fails the run; every target runs regardless, then the
# summary says which failed and where its log and reproducer are.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-2}
out=build/fuzz
targets=(fuzz_dzt fuzz_dzg fuzz_dt1 fuzz_mala fuzz_segy fuzz_grd fuzz_text)

# What the formats legitimately need: inputs are at most 64 KiB, and no reader
# allocates more than its input can back, except the MALA padding, which the MALA
# harness caps at 16 MiB. Every single allocation above 64 MiB is a finding.
limits=(-rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=65536 -timeout=10)

cxx=clang++-14
flags=(-std=c++20 -O1 -g -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all -Isrc)

# ---- the core library, compiled once -------------------------------------------------
rm -rf "$out/obj" && mkdir -p "$out/obj" "$out/bin" "$out/logs" "$out/artifacts"
sources=(src/core/*.cpp src/types/*.cpp src/io/*.cpp src/parser/*.cpp)
echo "fuzz: building the parsing core (${#sources[@]} sources) with $cxx"
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c \
  'o="$1/obj/$(echo "$2" | tr / _).o"; '"$cxx ${flags[*]}"' -fsanitize=fuzzer-no-link -c "$2" -o "$o"' \
  _ "$out" {}
rm -f "$out/libparsing_core.a"
ar rcs "$out/libparsing_core.a" "$out"/obj/*.o

# ---- one target per parsing entry ----------------------------------------------------
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} \
  "$cxx" "${flags[@]}" -fsanitize=fuzzer fuzz/{}.cpp "$out/libparsing_core.a" -o "$out/bin/{}"

python3 fuzz/seed_corpus.py "$out/corpus"

# ---- run ------------------------------------------------------------------------------
failed=()
for target in "${targets[@]}"; do
  log="$out/logs/$target.log"
  status=0
  "$out/bin/$target" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # A report that did not end the process still fails the run.
  if ((status == 0)) && grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
    status=1
  fi
  if ((status == 0)); then
    printf 'fuzz: %-10s %10s runs in %ss, corpus %s, ok\n' "$target" "${runs:-?}" "$seconds" \
      "$(ls "$out/corpus/$target" | wc -l)"
  else
    printf 'fuzz: %-10s FAILED (exit %s) after %s runs; log %s\n' "$target" "$status" "${runs:-?}" "$log"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -n 5 | sed 's/^/      /'
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets clean"
