#!/usr/bin/env bash
# The native-code checks of a built package tarball, each against a build of
# its own in a private library (never the system site library, never ~/.R).
# The builds, each with dev/trust/Makevars.NAME:
#
#   gcc        g++ with R's flags and -Wall: no warning from the package's code
#   clang      clang++ at -Wall -Wextra: no warning from the package's code
#   avx        g++ with the AVX-512 path off (AVX is the widest code that runs)
#   sse2       g++ with every run-time processor check answering no (the SSE2
#              code runs)
#   portable   g++ with __SSE2__ undefined (neither SSE2 nor AVX code is built)
#   lanes      g++ with the lane-parallel walk on its portable lane type of
#              eight plain doubles
#   asan       g++ with AddressSanitizer + UndefinedBehaviorSanitizer (built by
#              the asan step)
#
# and the checks:
#
#   asan       the test suite under the sanitizers reports nothing
#   asan-fuzz  the fuzz runs (native routines, then the exported functions)
#              under the sanitizers report nothing
#   valgrind   the kernel tests and the few R-level test files named in
#              dev/trust/valgrind-tests, and a shorter fuzz run of the native
#              routines, under valgrind memcheck (g++ build): no error, no leak
#              with the package on its stack. Memcheck is here for what the
#              sanitizers cannot see, reads of uninitialised memory, and that
#              is a matter of the native code: these runs reach every native
#              line the whole test suite reaches (`bash dev/valtorn.sh
#              coverage` shows it). The rest of the R-level suite would take
#              memcheck through R's interpreter for 15 minutes and more and
#              reach no other native line; it runs under the sanitizers.
#   clang-tests  the test suite against the clang build
#   exact      all seven builds return the same doubles on the table of inputs
#              of dev/trust/exact.R, bit for bit, and those of the record
#              dev/trust/expected-doubles.txt (builds that are missing are
#              built first)
#   memory     dcor of n = 100,000 raises the peak resident memory by < 50 MB,
#              through the native routine and through dcor() with the pair
#              pass; dcor() by sorting at n = 1,000,000 by < 400 MB
#
#   bash dev/trust/run.sh TARBALL [STEP ...]     (default: every build and every check)
#
# The steps are taken in order by two workers side by side (the builds
# before the checks that need them); each step's output is printed whole when
# it ends, with its time, and the summary gives every step's seconds. A step
# that fails, or a worker that dies, fails the run.
#
# Called by `bash dev/valtorn.sh trust`, which installs the tools first.
# Environment: VALTORN_TRUST_DIR (work directory, default /tmp/valtorn-trust;
# dev/valtorn.sh puts it beside its build), VALTORN_TRUST_JOBS (workers,
# default 2; 1 runs the steps one after another),
# VALTORN_FUZZ_COUNT (calls under the sanitizers, default 10000),
# VALTORN_INTERFACE_FUZZ_COUNT (calls of the exported functions under the
# sanitizers, default 5000),
# VALTORN_VALGRIND_FUZZ_COUNT (calls under valgrind, default 1000),
# VALTORN_VALGRIND_TESTS (test files run under valgrind, a regular expression
# on their names without "test-" and ".R", "!REGEX" for all but those; default
# the line of dev/trust/valgrind-tests; empty for all),
# VALTORN_FUZZ_SEED (default: the fuzz script's own).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
steps=("$@")
# The longest checks first, each after the build it needs: valgrind and the
# sanitizers take most of the time and run side by side.
[ ${#steps[@]} -eq 0 ] && steps=(gcc asan valgrind asan-fuzz clang clang-tests avx sse2 portable lanes exact memory)

work=${VALTORN_TRUST_DIR:-/tmp/valtorn-trust}
jobs=${VALTORN_TRUST_JOBS:-2}
fuzz_count=${VALTORN_FUZZ_COUNT:-10000}
interface_fuzz_count=${VALTORN_INTERFACE_FUZZ_COUNT:-5000}
valgrind_fuzz_count=${VALTORN_VALGRIND_FUZZ_COUNT:-1000}
valgrind_tests=${VALTORN_VALGRIND_TESTS-$(grep -v '^#' "$here/valgrind-tests" | head -n 1)}
seed_args=()
[ -n "${VALTORN_FUZZ_SEED:-}" ] && seed_args=(--seed "$VALTORN_FUZZ_SEED")
mkdir -p "$work"

# Rcpp's headers are read as system headers in the warning builds.
RCPP_INCLUDE=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
export RCPP_INCLUDE
libasan=$(gcc -print-file-name=libasan.so)
tests="$root/tests/testthat"

# Every pass and failure is a line of $work/results ("passed|NAME|DETAIL" or
# "FAILED|NAME|DETAIL"), written by whichever worker runs the step: short
# appends to one file, so the lines of two workers never mix.
pass() { echo "passed|$1|${2:-}" >>"$work/results"; echo "== $1: passed${2:+ ($2)}"; }
fail() { echo "FAILED|$1|${2:-}" >>"$work/results"; echo "== $1: FAILED${2:+ ($2)}"; }
stage() { echo; echo "== $1"; }

# The builds, in the order the exact step lists them.
builds=(gcc clang avx sse2 portable lanes asan)

compiler_of() {
  case $1 in
    gcc) echo "g++" ;;
    clang) echo "clang++" ;;
    avx) echo "g++, AVX-512 path off" ;;
    sse2) echo "g++, processor checks answering no" ;;
    portable) echo "g++, SSE2 and AVX code off" ;;
    lanes) echo "g++, portable lanes" ;;
    asan) echo "g++ -fsanitize=address,undefined" ;;
  esac
}

# install NAME: builds the tarball with dev/trust/Makevars.NAME into
# $work/lib-NAME; the log is $work/install-NAME.log. The sanitizer build is
# not test-loaded: its library cannot be loaded into an R without the
# sanitizer runtime preloaded.
install() {
  local name=$1 extra=()
  [ "$name" = asan ] && extra=(--no-test-load)
  rm -rf "$work/lib-$name" && mkdir -p "$work/lib-$name"
  R_MAKEVARS_USER="$here/Makevars.$name" R CMD INSTALL --no-multiarch "${extra[@]}" \
    --library="$work/lib-$name" "$tarball" >"$work/install-$name.log" 2>&1
}

# Fails on a failed install or on any compiler warning in its log. Writes
# the outcome (ok or failed) to the build's claim, for the worker that waits.
make_build() {
  local name=$1 compiler outcome=failed
  compiler=$(compiler_of "$name")
  stage "$name: build with $compiler"
  if ! install "$name"; then
    tail -n 40 "$work/install-$name.log"
    fail "$name" "install failed"
  else
    outcome=ok
    grep -E '^(g\+\+|clang\+\+)' "$work/install-$name.log" | sed 's/^/   /'
    local warnings
    warnings=$(grep -cE 'warning:' "$work/install-$name.log")
    if [ "$warnings" -ne 0 ]; then
      grep -E -A3 'warning:' "$work/install-$name.log"
      fail "$name" "$warnings compiler warnings"
    else
      pass "$name" "built without warnings by $compiler"
    fi
  fi
  echo "$outcome" >"$work/claims/$name/outcome"
}

# A build is made once per run, by the worker that claims it first (an
# atomic mkdir); a worker that needs it meanwhile waits for its outcome, or
# takes it as failed if the claiming worker is gone.
claim() { mkdir "$work/claims/$1" 2>/dev/null && echo "$BASHPID" >"$work/claims/$1/owner"; }
await_build() {
  local dir="$work/claims/$1" owner
  while [ ! -f "$dir/outcome" ]; do
    owner=$(cat "$dir/owner" 2>/dev/null || true)
    if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null && [ ! -f "$dir/outcome" ]; then
      echo failed >"$dir/outcome"
    fi
    sleep 1
  done
}

# The build step NAME: made now unless this run has made it already (or
# another worker is making it, which reports it).
build_step() { if claim "$1"; then make_build "$1"; fi; }

# The build NAME for a check: made now unless this run has made it, or is
# making it, or a build of an earlier run is in the work directory.
need_lib() {
  if claim "$1"; then
    if [ -d "$work/lib-$1/Valtorn" ]; then echo ok >"$work/claims/$1/outcome"; else make_build "$1"; fi
  fi
  await_build "$1"
  [ -d "$work/lib-$1/Valtorn" ]
}

# Runs R with the ASan runtime preloaded and the sanitizer build first on the
# library path. R itself leaks by design, so leak detection is off.
asan_r() {
  LD_PRELOAD="$libasan" ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS="$work/lib-asan" "$@"
}

sanitizer_reports() { grep -cE 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$1"; }

# Builds dev/trust/canary.c with the given Makevars into $work/canary-NAME.
canary_lib() {
  local name=$1 dir="$work/canary-$1"
  rm -rf "$dir" && mkdir -p "$dir" && cp "$here/canary.c" "$dir/"
  (cd "$dir" && R_MAKEVARS_USER="$here/Makevars.$name" R CMD SHLIB -o canary.so canary.c >build.log 2>&1) \
    || { cat "$dir/build.log"; return 1; }
  echo "$dir/canary.so"
}

step_asan() {
  need_lib asan || { fail asan "no sanitizer build"; return; }

  stage "asan: the sanitizers catch deliberate faults"
  local so ok=1
  so=$(canary_lib asan) || ok=0
  if [ $ok -eq 1 ]; then
    asan_r Rscript -e "dyn.load('$so'); .Call('canary_use_after_free')" >"$work/canary-asan.out" 2>&1
    grep -q 'ERROR: AddressSanitizer: heap-use-after-free' "$work/canary-asan.out" || ok=0
    asan_r Rscript -e "dyn.load('$so'); .Call('canary_signed_overflow', .Machine\$integer.max)" >"$work/canary-ubsan.out" 2>&1
    grep -q 'runtime error: signed integer overflow' "$work/canary-ubsan.out" || ok=0
  fi
  [ $ok -eq 1 ] && pass asan-canary "use after free and signed overflow both reported" \
    || { fail asan-canary "the sanitizers did not report a deliberate fault"; return; }

  stage "asan: test suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  local log="$work/asan-tests.log" status=0
  asan_r Rscript "$here/run-tests.R" "$tests" asan >"$log" 2>&1 || status=$?
  tail -n 1 "$log"
  local reports
  reports=$(sanitizer_reports "$log")
  if [ $status -ne 0 ] || [ "$reports" -ne 0 ]; then
    tail -n 60 "$log"
    fail "asan-tests" "exit $status, $reports sanitizer reports"
  else
    pass "asan-tests" "0 sanitizer reports"
  fi
}

# The fuzz runs under the sanitizers: a step of their own, so that a second
# worker can take them while the test suite runs.
step_asan_fuzz() {
  need_lib asan || { fail asan-fuzz "no sanitizer build"; return; }
  local target count log status reports
  for target in native interface; do
    count=$fuzz_count
    [ $target = interface ] && count=$interface_fuzz_count
    stage "asan: $count fuzzed calls ($target) under the sanitizers"
    log="$work/asan-fuzz-$target.log"; status=0
    asan_r Rscript "$here/fuzz.R" --target $target --count "$count" "${seed_args[@]}" \
      --journal "$work/asan-fuzz-$target.journal" >"$log" 2>&1 || status=$?
    head -n 40 "$log"
    reports=$(sanitizer_reports "$log")
    if [ $status -ne 0 ] || [ "$reports" -ne 0 ]; then
      echo "last call started: $(cat "$work/asan-fuzz-$target.journal" 2>/dev/null)" >&2
      tail -n 60 "$log"
      fail "asan-fuzz-$target" "exit $status, $reports sanitizer reports"
    else
      pass "asan-fuzz-$target" "$count calls, 0 sanitizer reports"
    fi
  done
}

# Runs an R script under valgrind memcheck with the g++ build; one log file
# per process in $work/valgrind-NAME.*.log.
valgrind_r() {
  local name=$1; shift
  rm -f "$work/valgrind-$name".*.log
  R_LIBS="$work/lib-gcc" R -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=none --show-leak-kinds=definite,indirect,possible --track-origins=yes --num-callers=30 --log-file=$work/valgrind-$name.%p.log" \
    --vanilla --no-echo -f "$@"
}

# Prints the number of memcheck errors and of leak records whose stack
# passes through the package, over all logs of a run; R's own leaks and those
# of other packages are left out.
valgrind_findings() {
  local errors=0 leaks=0 f e l
  for f in "$work/valgrind-$1".*.log; do
    e=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$f" | tail -n 1)
    errors=$((errors + ${e:-0}))
    l=$(awk '/are (definitely|indirectly|possibly) lost in loss record/ {inrec = 1; hit = 0; next}
             inrec && /== *$/ {if (hit) n++; inrec = 0; next}
             inrec && /Valtorn|(kernels|init)\.cpp|(valtorn|lanes|distances|traversal)\.h/ {hit = 1}
             END {if (inrec && hit) n++; print n + 0}' "$f")
    leaks=$((leaks + l))
  done
  echo "$errors $leaks"
}

step_valgrind() {
  need_lib gcc || { fail valgrind "no g++ build"; return; }

  stage "valgrind: memcheck catches a deliberate fault"
  local so ok=1 status=0
  so=$(canary_lib gcc) || ok=0
  if [ $ok -eq 1 ]; then
    echo "dyn.load('$so'); invisible(.Call('canary_use_after_free'))" >"$work/canary-valgrind.R"
    valgrind_r canary "$work/canary-valgrind.R" >/dev/null 2>&1 || status=$?
    [ $status -ne 0 ] && grep -q 'Invalid read of size 4' "$work"/valgrind-canary.*.log || ok=0
  fi
  [ $ok -eq 1 ] && pass valgrind-canary "use after free reported" \
    || { fail valgrind-canary "valgrind did not report a deliberate fault"; return; }

  local run errors leaks
  for run in tests fuzz; do
    status=0
    if [ $run = tests ]; then
      stage "valgrind: test suite under memcheck${valgrind_tests:+ (files: $valgrind_tests)}"
      valgrind_r tests "$here/run-tests.R" --args "$tests" valgrind ${valgrind_tests:+"$valgrind_tests"} >"$work/valgrind-tests.out" 2>&1 || status=$?
    else
      stage "valgrind: $valgrind_fuzz_count fuzzed calls under memcheck"
      valgrind_r fuzz "$here/fuzz.R" --args --count "$valgrind_fuzz_count" "${seed_args[@]}" >"$work/valgrind-fuzz.out" 2>&1 || status=$?
    fi
    grep -E '^(valgrind|fuzz):' "$work/valgrind-$run.out"
    read -r errors leaks <<<"$(valgrind_findings "$run")"
    grep -h -E 'definitely lost:|indirectly lost:|possibly lost:' "$work/valgrind-$run".*.log | sed 's/^==[0-9]*== *//' | sort | uniq -c | sed 's/^/   R processes: /'
    if [ $status -ne 0 ] || [ "$errors" -ne 0 ] || [ "$leaks" -ne 0 ]; then
      grep -h -B2 -A30 -E 'Invalid|uninitialised|Mismatched|lost in loss record' "$work/valgrind-$run".*.log | head -n 120
      fail "valgrind-$run" "exit $status, $errors memcheck errors, $leaks leaks through the package"
    else
      pass "valgrind-$run" "0 memcheck errors, 0 leaks through the package"
    fi
  done
}

step_clang_tests() {
  need_lib clang || { fail clang-tests "no clang build"; return; }
  stage "clang-tests: test suite against the clang build"
  local log="$work/clang-tests.log" status=0
  R_LIBS="$work/lib-clang" Rscript "$here/run-tests.R" "$tests" clang >"$log" 2>&1 || status=$?
  tail -n 1 "$log"
  if [ $status -ne 0 ]; then tail -n 60 "$log"; fail clang-tests; else pass clang-tests; fi
}

step_exact() {
  stage "exact: every build returns the same doubles as every other and as the record"
  local build status files=() all=0
  for build in "${builds[@]}"; do
    need_lib "$build" || { all=1; echo "   $build: no build"; continue; }
    local log="$work/exact-$build.log" out="$work/doubles-$build.txt"
    status=0
    if [ "$build" = asan ]; then
      asan_r Rscript "$here/exact.R" write "$out" >"$log" 2>&1 || status=$?
      [ "$(sanitizer_reports "$log")" -eq 0 ] || status=1
    else
      R_LIBS="$work/lib-$build" Rscript "$here/exact.R" write "$out" >"$log" 2>&1 || status=$?
    fi
    echo "   $build: $(tail -n 1 "$log")"
    if [ $status -ne 0 ]; then head -n 40 "$log"; all=1; continue; fi
    files+=("$build=$out")
  done
  status=0
  Rscript "$here/exact.R" compare "$here/expected-doubles.txt" "${files[@]}" >"$work/exact-compare.log" 2>&1 || status=$?
  sed 's/^/   /' "$work/exact-compare.log"
  [ $status -eq 0 ] || all=1
  if [ $all -eq 0 ]; then
    pass exact "${#files[@]} builds agree with each other and with the record"
  else
    fail exact
  fi
}

step_memory() {
  need_lib gcc || { fail memory "no g++ build"; return; }
  stage "memory: peak resident memory of dcor at n = 100,000 (pairs) and 1,000,000 (sort)"
  local via status all=0
  for via in native interface sort; do
    status=0
    R_LIBS="$work/lib-gcc" Rscript "$here/memory.R" $via >"$work/memory-$via.log" 2>&1 || status=$?
    cat "$work/memory-$via.log"
    [ $status -eq 0 ] || all=1
  done
  if [ $all -eq 0 ]; then pass memory "rise below 50 MB (pairs) and 400 MB (sort)"; else fail memory; fi
}

run_step() {
  case $1 in
    gcc | clang | avx | sse2 | portable | lanes) build_step "$1" ;;
    asan) step_asan ;;
    asan-fuzz) step_asan_fuzz ;;
    valgrind) step_valgrind ;;
    clang-tests) step_clang_tests ;;
    exact) step_exact ;;
    memory) step_memory ;;
  esac
}

for step in "${steps[@]}"; do
  case $step in
    gcc | clang | avx | sse2 | portable | lanes | asan | asan-fuzz | valgrind | clang-tests | exact | memory) ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
  esac
done

# The steps are a queue, taken in order by $jobs workers; each step's output
# goes to a file of its own and is printed whole when the step ends, so the
# outputs of two workers never interleave. A step that needs a build another
# worker is making waits for it.
rm -rf "$work/claims" "$work/steps" && mkdir -p "$work/claims" "$work/steps"
: >"$work/results"
echo 0 >"$work/steps/next"
next_step() {
  (
    flock 9
    local i
    i=$(cat "$work/steps/next")
    echo $((i + 1)) >"$work/steps/next"
    echo "$i"
  ) 9>"$work/steps/lock"
}
worker() {
  local w=$1 i step from
  while i=$(next_step) && [ "$i" -lt ${#steps[@]} ]; do
    step=${steps[$i]}
    from=$SECONDS
    echo "-- $(date -u +%H:%M:%S) $step started (worker $w)"
    run_step "$step" >"$work/steps/$i.out" 2>&1 || echo "FAILED|$step|the step ended with status $?" >>"$work/results"
    echo "$step $((SECONDS - from)) $w" >"$work/steps/$i.time"
    ( flock 9; cat "$work/steps/$i.out"; echo "-- $(date -u +%H:%M:%S) $step done in $((SECONDS - from)) s" ) 9>"$work/steps/print"
  done
}

started=$SECONDS
echo "== native-code checks: ${#steps[@]} steps, $jobs worker(s)"
pids=()
for ((w = 1; w <= jobs; w++)); do
  worker "$w" &
  pids+=($!)
done
for ((w = 1; w <= jobs; w++)); do
  wait "${pids[$((w - 1))]}" || echo "FAILED|worker $w|ended with status $?" >>"$work/results"
done

echo
echo "== native-code checks done in $((SECONDS - started)) s"
echo "   seconds per step (worker):"
for ((i = 0; i < ${#steps[@]}; i++)); do
  if [ -f "$work/steps/$i.time" ]; then
    read -r step seconds w <"$work/steps/$i.time"
    printf '   %6d  %s (%s)\n' "$seconds" "$step" "$w"
  else
    echo "FAILED|${steps[$i]}|never ran" >>"$work/results"
  fi
done
npassed=$(grep -c '^passed|' "$work/results")
nfailed=$(grep -c '^FAILED|' "$work/results")
grep '^passed|' "$work/results" | sed 's/^passed|\([^|]*\)|\(.*\)$/   passed  \1 \2/'
grep '^FAILED|' "$work/results" | sed 's/^FAILED|\([^|]*\)|\(.*\)$/   FAILED  \1 \2/'
echo "trust: $npassed passed, $nfailed failed"
[ "$nfailed" -eq 0 ]
