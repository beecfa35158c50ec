#!/usr/bin/env bash
# Installs the package from this checkout into a temporary library and
# measures what its R layer costs on small samples (bench/overhead.R):
# dcor() at n = 20 and 100 against a bare call of its routine, and
# dcor_matrix() of 120 variables x 100 rows against its bare calls
# (bench/overhead.R); and whether the generated body of dcor() still pays
# against a plain function (bench/generated.R). About two minutes; writes
# bench/results/overhead.txt and generated.txt (or to the directory given).
#
#   bash bench/overhead.sh [output directory, default bench/results]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
lib=$(mktemp -d)
src=$(mktemp -d)
trap 'rm -rf "$lib" "$src"' EXIT
# Build from a copy so that no object files are left in src/.
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -xf - -C "$src"
R CMD INSTALL --no-test-load -l "$lib" "$src" >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript bench/overhead.R "$@"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript bench/generated.R "$@"
