#!/usr/bin/env bash
# Development entry point. Every command installs what it needs first (from
# Debian's packages), so each works on a fresh Debian machine and again on a
# machine that already has everything.
#
#   bash dev/valtorn.sh example   install the package, print statistics of a data set shipped with R
#   bash dev/valtorn.sh check     R CMD build + R CMD check --no-manual (runs the test suite)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

debian_packages=(r-base-dev r-cran-rcpp r-cran-cli r-cran-testthat r-cran-roxygen2 r-cran-energy r-cran-future r-cran-future.apply r-cran-knitr r-cran-rmarkdown pandoc qpdf)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the listed Debian packages that are missing (apt-get update first).
need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build_dir="${VALTORN_BUILD_DIR:-$root/check}"

build() {
  rm -rf "$build_dir" && mkdir -p "$build_dir"
  (cd "$build_dir" && R CMD build "$root" >build.log 2>&1) || { cat "$build_dir/build.log"; exit 1; }
  ls "$build_dir"/Valtorn_*.tar.gz
}

# Fails on any ERROR or WARNING of R CMD check; NOTEs are listed.
check_tarball() {
  local tarball=$1; shift
  local status=0
  (cd "$build_dir" && R CMD check --no-manual "$@" "$tarball") || status=$?
  local log="$build_dir/Valtorn.Rcheck/00check.log"
  if [ $status -ne 0 ] || grep -qE '\.\.\. (ERROR|WARNING)' "$log"; then
    [ -f "$build_dir/Valtorn.Rcheck/tests/testthat.Rout.fail" ] && tail -n 60 "$build_dir/Valtorn.Rcheck/tests/testthat.Rout.fail"
    echo "R CMD check failed" >&2
    return 1
  fi
  grep -E '^Status:' "$log"
}

case "${1:-}" in
  deps)
    need "${debian_packages[@]}"
    ;;
  example)
    need "${debian_packages[@]}"
    tarball=$(build)
    R CMD INSTALL --no-multiarch "$tarball" >"$build_dir/install.log" 2>&1 || { cat "$build_dir/install.log"; exit 1; }
    Rscript -e '
      library(Valtorn)
      cat("Old Faithful: eruption length vs waiting time, n =", nrow(faithful), "\n")
      cat("  dCov^2 =", format(dcov2(faithful$eruptions, faithful$waiting), digits = 10), "\n")
      cat("  dCor   =", format(dcor(faithful$eruptions, faithful$waiting), digits = 10), "\n")
      set.seed(1)
      print(dcov_test(faithful$eruptions, faithful$waiting, R = 999))
      print(adcf(diff(log(EuStockMarkets[, "DAX"])), lag_max = 10, plot = FALSE))'
    ;;
  check)
    need "${debian_packages[@]}"
    tarball=$(build)
    check_tarball "$tarball"
    ;;
  *)
    sed -n '2,8p' "$0"
    exit 2
    ;;
esac
