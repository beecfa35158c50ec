#!/usr/bin/env bash
# Installs the package from this checkout into a temporary library and runs
# the benchmark (bench/benchmark.R). Needs R, Rcpp and energy (bash
# dev/valtorn.sh deps installs them).
#
#   bash bench/run.sh [output directory, default bench/results] [--quick]
#
# Two more builds go into libraries of their own, for the comparison of the
# blocked pass with and without its lane walk in the same run: one with the
# lane walk off (VALTORN_NO_LANES: the scalar walk of every block pair) and
# one limited to AVX (VALTORN_NO_AVX512: four lanes where the processor has
# AVX-512). Their make variables are those of the native-code checks,
# dev/trust/Makevars.nolanes and dev/trust/Makevars.avx.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
lib=$(mktemp -d)
src=$(mktemp -d)
variants=$(mktemp -d)
trap 'rm -rf "$lib" "$src" "$variants"' EXIT
# Build from a copy so that no object files are left in src/.
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -xf - -C "$src"
R CMD INSTALL --no-test-load -l "$lib" "$src" >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }

# install_variant NAME MAKEVARS: the same sources compiled with
# dev/trust/Makevars.MAKEVARS into $variants/NAME.
install_variant() {
  local dir="$variants/$1"
  mkdir -p "$dir"
  R_MAKEVARS_USER="$root/dev/trust/Makevars.$2" R CMD INSTALL --preclean --no-test-load -l "$dir" "$src" >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log"; exit 1; }
}
install_variant no-lanes nolanes
install_variant avx-limited avx
export VALTORN_BENCH_LIB_NO_LANES="$variants/no-lanes" VALTORN_BENCH_LIB_AVX_LIMITED="$variants/avx-limited"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript bench/benchmark.R "$@"
