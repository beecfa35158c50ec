#!/usr/bin/env bash
# Installs the package from this checkout into a temporary library and runs
# the benchmark (bench/benchmark.R). Needs R, Rcpp and energy (bash
# dev/valtorn.sh deps installs them).
#
#   bash bench/run.sh [output directory, default bench/results] [--quick]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
lib=$(mktemp -d)
src=$(mktemp -d)
trap 'rm -rf "$lib" "$src"' EXIT
# Build from a copy so that no object files are left in src/.
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -xf - -C "$src"
R CMD INSTALL --no-test-load -l "$lib" "$src" >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript bench/benchmark.R "$@"
