#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD (see tests/fuzz/README.md).
#
#   run.sh BUILD check [SECONDS]   every committed seed and regression input, then SECONDS (default 5)
#                                  of fuzzing per target from them; what it finds is kept only in BUILD
#   run.sh BUILD long  [SECONDS]   SECONDS (default 180) per target, one target at a time, growing the
#                                  corpus kept in BUILD/fuzz-corpus
#
# FUZZ_TARGETS picks targets (default: all five); FUZZ_RUNS stops each after that many executions. FUZZ_PAUSE_FILE: while that file exists the running
# fuzzer is stopped (SIGSTOP) and resumed when it goes. Prints one line per target: executions,
# coverage (cov = edges, ft = features), corpus size and findings; exits non-zero on any finding.
set -uo pipefail

build=${1:?usage: run.sh BUILD check|long [SECONDS]}
mode=${2:?usage: run.sh BUILD check|long [SECONDS]}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)   # the render target changes its working folder
targets=${FUZZ_TARGETS:-state preset-file model-json preset-folder render-input}

case "$mode" in
  check) seconds=${3:-5} ;;
  long)  seconds=${3:-180} ;;
  *) echo "run.sh: unknown mode $mode" >&2; exit 2 ;;
esac

# The longest seed (a conditioned model) is 76 kB; state and preset blobs stay far below.
declare -A maxlen=([state]=4096 [preset-file]=4096 [model-json]=81920 [preset-folder]=2048 [render-input]=16384)
declare -A dict=([state]=state [preset-file]=state [model-json]=model-json [preset-folder]= [render-input]=render-input)

# The targets build their scratch folders under TMPDIR; a RAM file system keeps the folder target
# from waiting on the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0
for t in $targets; do
  exe="$build/tests/fuzz/fuzz-$t"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe not built" >&2
    failed=$((failed + 1))
    continue
  fi

  findings="$build/fuzz-findings/$t"
  mkdir -p "$findings"
  if [ "$mode" = long ]; then
    corpus="$build/fuzz-corpus/$t"
  else
    corpus=$(mktemp -d)
  fi
  mkdir -p "$corpus"
  log="$build/fuzz-$t.log"

  # libFuzzer's per-input timeout runs on the wall clock, so a stopped (paused) fuzzer would report
  # a timeout when resumed: with a pause file, allow the default 20 minutes instead of 20 s.
  timeout=20
  [ -n "${FUZZ_PAUSE_FILE:-}" ] && timeout=1200
  args=(-max_total_time="$seconds" -max_len="${maxlen[$t]}" -timeout="$timeout" -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$findings/" -close_fd_mask=1)
  [ -n "${dict[$t]}" ] && args+=(-dict="$here/dicts/${dict[$t]}.dict")
  [ -n "${FUZZ_RUNS:-}" ] && args+=(-runs="$FUZZ_RUNS")
  inputs=("$corpus" "$here/corpus/$t")
  [ -d "$here/regressions/$t" ] && inputs+=("$here/regressions/$t")

  nice -n 19 "$exe" "${args[@]}" "${inputs[@]}" > "$log" 2>&1 &
  pid=$!
  if [ -n "${FUZZ_PAUSE_FILE:-}" ]; then
    ( while kill -0 "$pid" 2>/dev/null; do
        if [ -e "$FUZZ_PAUSE_FILE" ]; then
          kill -STOP "$pid" 2>/dev/null
          while [ -e "$FUZZ_PAUSE_FILE" ]; do sleep 5; done
          kill -CONT "$pid" 2>/dev/null
        fi
        sleep 5
      done ) &
    watcher=$!
  fi
  wait "$pid"
  status=$?
  [ -n "${FUZZ_PAUSE_FILE:-}" ] && { kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; }
  # A target that aborts on a finding cannot remove its scratch folder itself.
  rm -rf "${TMPDIR:-/tmp}/brimstack3-fuzz-$t-$pid"

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<< "$last")
  crashes=$(grep -lE '^(==[0-9]+==ERROR|invariant broken|SUMMARY: (Address|Undefined|libFuzzer))' "$log" > /dev/null && echo 1 || echo 0)
  [ "$mode" = check ] && rm -rf "$corpus"

  if [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ]; then
    passed=$((passed + 1))
    printf 'fuzz %-14s ok      %10s execs  cov %6s  ft %6s  corpus %5s  findings 0\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  else
    failed=$((failed + 1))
    printf 'fuzz %-14s FAILED  %10s execs  cov %6s  ft %6s  findings in %s (log %s)\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings" "$log"
    grep -E 'invariant broken|ERROR: |SUMMARY:|^  ' "$log" | head -8 | sed 's/^/    /'
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
