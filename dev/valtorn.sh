#!/usr/bin/env bash
# Development entry point. Every command installs what it needs first (from
# Debian's packages), so each works on a fresh Debian machine and again on a
# machine that already has everything.
#
#   bash dev/valtorn.sh deps      install R and the packages that building, the tests and the benchmark need
#                                 (multivariance from CRAN, the rest from Debian)
#   bash dev/valtorn.sh example   install the package, print statistics of a data set shipped with R
#   bash dev/valtorn.sh check     R CMD build + R CMD check --as-cran, offline (runs the test suite)
#   bash dev/valtorn.sh trust     check, and beside it the native-code checks of dev/trust/run.sh:
#                                 sanitizers, valgrind, clang, fuzzing, the same doubles from eight
#                                 builds (g++, clang, AVX-limited, SSE2-only, portable, portable
#                                 lanes, -O0, sanitizers), peak memory
#   bash dev/valtorn.sh memory    only the peak-memory check (dcor at n = 100,000)
#   bash dev/valtorn.sh site      the pkgdown site in site/ (offline; not committed), no KaTeX error
#   bash dev/valtorn.sh coverage  line coverage of R/ and src/ (covr) and the lines no test reaches
#
# VALTORN_BUILD_DIR names the directory of the build (default: check/ here).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

debian_packages=(r-base-dev r-cran-rcpp r-cran-cli r-cran-testthat r-cran-roxygen2 r-cran-energy r-cran-future r-cran-future.apply r-cran-knitr r-cran-rmarkdown pandoc qpdf)

# What R CMD check --as-cran needs beyond that: HTML Tidy to validate the
# HTML help, checkbashisms for the configure script, LaTeX for the PDF manual.
check_packages=(tidy devscripts texlive-latex-base texlive-latex-recommended texlive-latex-extra texlive-fonts-recommended)
# The native-code checks: a second compiler and valgrind (the sanitizer
# runtimes come with g++).
trust_packages=(clang valgrind)
# Line coverage (gcov comes with g++).
coverage_packages=(r-cran-covr)
# The documentation site: pkgdown, and the maths and icons it serves from
# the site itself (KaTeX, Font Awesome); the other scripts of the site are
# in pkgdown/assets/vendor. Chromium renders every page to count the KaTeX
# errors, and takes the screenshots that show the pages.
site_packages=(r-cran-pkgdown libjs-katex fonts-font-awesome chromium)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The multivariance package, with which the tests compare the distance
# multivariance, is not packaged by Debian: its dependencies abind and
# igraph come from Debian's packages, and it and microbenchmark from CRAN
# (the first mirror of R's own list, the cloud mirror), only when it is
# missing.
need_multivariance() {
  need r-cran-abind r-cran-igraph
  if ! Rscript -e 'quit(status = !requireNamespace("multivariance", quietly = TRUE))' >/dev/null 2>&1; then
    as_root Rscript -e 'utils::chooseCRANmirror(graphics = FALSE, ind = 1, local.only = TRUE)
      install.packages(c("microbenchmark", "multivariance"))'
  fi
}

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

# R CMD check --as-cran without a network: the incoming checks that query
# CRAN are switched off, and the PDF manual is set in Times because Debian
# ships the Inconsolata LaTeX package only inside the 500 MB texlive-fonts-extra.
# Fails on any ERROR or WARNING, and on any NOTE except the one check that
# needs a network connection to pass (the clock check of file timestamps).
network_notes='checking for future file timestamps'
check_tarball() {
  local tarball=$1; shift
  local status=0
  (cd "$build_dir" && _R_CHECK_CRAN_INCOMING_REMOTE_=false R_RD4PDF="times,hyper" \
    R CMD check --as-cran "$@" "$tarball") || status=$?
  local log="$build_dir/Valtorn.Rcheck/00check.log"
  # The status line counts every ERROR, WARNING and NOTE (some are logged on
  # a line of their own, without the "..." of their check).
  local summary notes allowed
  summary=$(grep -E '^Status:' "$log" || echo "Status: no status line")
  notes=$(echo "$summary" | sed -n 's/.* \([0-9]*\) NOTEs*.*/\1/p')
  allowed=$(grep -cE "($network_notes) \.\.\. (\[.*\] )?NOTE" "$log" || true)
  if [ $status -ne 0 ] || ! echo "$summary" | grep -qE '^Status: (OK|[0-9]+ NOTEs?)$' \
     || [ "${notes:-0}" -gt "$allowed" ]; then
    [ -f "$build_dir/Valtorn.Rcheck/tests/testthat.Rout.fail" ] && tail -n 60 "$build_dir/Valtorn.Rcheck/tests/testthat.Rout.fail"
    grep -B1 -A6 -E '(ERROR|WARNING|NOTE)$' "$log" | grep -vE "^\* .* \.\.\. OK$" >&2 || true
    echo "R CMD check failed: $summary (NOTEs allowed, needing a network: $allowed)" >&2
    return 1
  fi
  grep -E '^Status:' "$log"
}

# Every help topic must appear in the reference index of _pkgdown.yml, or
# the site fails to build; pkgdown::check_pkgdown() says which are missing.
# Checked where pkgdown is installed (bash dev/valtorn.sh site installs it).
check_site_index() {
  if Rscript -e 'quit(status = !requireNamespace("pkgdown", quietly = TRUE))' >/dev/null 2>&1; then
    Rscript -e 'pkgdown::check_pkgdown()' || { echo "_pkgdown.yml: see above" >&2; exit 1; }
  else
    echo "(pkgdown is not installed: _pkgdown.yml not checked)"
  fi
}

# Every function of R/ is defined once: R CMD check does not see a name
# defined in two files, and the file collated last silently wins.
check_unique_definitions() {
  local twice
  twice=$(cd "$root/R" && grep -ho '^[A-Za-z_.][A-Za-z0-9_.]* <- ' ./*.R | sort | uniq -d)
  if [ -n "$twice" ]; then
    echo "R/: defined in more than one place:" >&2
    for name in $(echo "$twice" | sed 's/ <- $//'); do
      (cd "$root/R" && grep -n "^$name <- " ./*.R) >&2
    done
    exit 1
  fi
}

# Counts the KaTeX errors on every page of the site, in one headless
# Chromium: a page of the build directory loads each page of the site in a
# frame (file:// frames may be read only with the browser's same-origin
# rule switched off, which is harmless for our own files) and lists, per
# page, the elements KaTeX marked as errors. It marks them two ways: a
# formula it cannot parse becomes an element of class katex-error, and a
# command it does not know (\code, say) is set in its error colour, which
# its MathML copy gives as mathcolor="#cc0000". Fails on any error, and
# when a page could not be read or holds no formula set by KaTeX although
# it has maths.
check_katex() {
  local harness profile report pages
  harness="$build_dir/katex-check.html"
  profile=$(mktemp -d)
  report=$(mktemp)
  pages=$(cd "$root/site" && find . -name '*.html' | sort | sed 's|^\./||')
  {
    printf '<!DOCTYPE html><html><body><pre id="out"></pre><script>\n'
    printf 'var root = "file://%s/site/", pages = [\n' "$root"
    printf '"%s",\n' $pages
    cat <<'JS'
];
var out = document.getElementById("out");
pages.forEach(function (page) {
  var frame = document.createElement("iframe");
  frame.onload = function () {
    setTimeout(function () {
      var d = frame.contentDocument, line;
      if (!d || !d.body) {
        line = "unread";
      } else {
        var errors = d.querySelectorAll(".katex-error, [mathcolor='#cc0000']").length;
        var raw = /\\\(|\$\$/.test(d.body.innerText) && !d.querySelector(".katex");
        line = raw ? "unset" : String(errors);
      }
      out.textContent += line + " " + page + "\n";
    }, 500);
  };
  frame.src = root + page;
  document.body.appendChild(frame);
});
JS
    printf '</script></body></html>\n'
  } >"$harness"
  timeout 300 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-web-security --allow-file-access-from-files --virtual-time-budget=60000 \
    --user-data-dir="$profile" --dump-dom "file://$harness" 2>/dev/null |
    sed -n '/<pre id="out">/,/<\/pre>/p' | sed 's/<[^>]*>//g' | grep -v '^$' >"$report" || true
  rm -rf "$profile"
  local expected found errors
  expected=$(echo "$pages" | wc -l)
  found=$(wc -l <"$report")
  errors=$(awk '$1 != "0"' "$report")
  rm -f "$report"
  if [ -n "$errors" ] || [ "$found" -ne "$expected" ]; then
    echo "KaTeX errors (count, page; unread: no page, unset: maths left as text):" >&2
    echo "$errors" >&2
    echo "$found of $expected pages reported" >&2
    return 1
  fi
  echo "KaTeX: no error on $found pages"
}

case "${1:-}" in
  deps)
    need "${debian_packages[@]}"
    need_multivariance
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
    need "${debian_packages[@]}" "${check_packages[@]}"
    need_multivariance
    check_unique_definitions
    check_site_index
    tarball=$(build)
    check_tarball "$tarball"
    ;;
  trust)
    need "${debian_packages[@]}" "${check_packages[@]}" "${trust_packages[@]}"
    need_multivariance
    check_unique_definitions
    started=$SECONDS
    tarball=$(build)
    echo "== R CMD build: $((SECONDS - started)) s"
    # R CMD check and the native-code checks share nothing but the tarball
    # (the check works in Valtorn.Rcheck, the others in trust/), so they run
    # side by side; the check's output is printed when both are done.
    (
      from=$SECONDS
      status=0
      check_tarball "$tarball" >"$build_dir/check.out" 2>&1 || status=$?
      echo "$status $((SECONDS - from))" >"$build_dir/check.status"
    ) &
    check_job=$!
    trust_status=0
    VALTORN_TRUST_DIR="${VALTORN_TRUST_DIR:-$build_dir/trust}" bash "$root/dev/trust/run.sh" "$tarball" || trust_status=$?
    wait "$check_job" || true
    read -r check_status check_seconds <"$build_dir/check.status" 2>/dev/null || { check_status=1; check_seconds=?; }
    echo
    echo "== R CMD check --as-cran (beside the native-code checks): $check_seconds s"
    cat "$build_dir/check.out"
    echo
    echo "== trust: R CMD check $([ "$check_status" -eq 0 ] && echo passed || echo FAILED)," \
      "native-code checks $([ "$trust_status" -eq 0 ] && echo passed || echo FAILED), $((SECONDS - started)) s in all"
    [ "$check_status" -eq 0 ] && [ "$trust_status" -eq 0 ]
    ;;
  memory)
    need "${debian_packages[@]}"
    tarball=$(build)
    VALTORN_TRUST_DIR="${VALTORN_TRUST_DIR:-$build_dir/trust}" bash "$root/dev/trust/run.sh" "$tarball" memory
    ;;
  site)
    # The package is installed from its tarball into a library of the build,
    # so that the examples and the article run the package as users get it;
    # pkgdown is told there is no network (no CRAN lookups for the sidebar).
    need "${debian_packages[@]}" "${site_packages[@]}"
    check_site_index
    tarball=$(build)
    mkdir -p "$build_dir/site-library"
    R CMD INSTALL --no-multiarch --library="$build_dir/site-library" "$tarball" >"$build_dir/site-install.log" 2>&1 ||
      { cat "$build_dir/site-install.log"; exit 1; }
    R_LIBS="$build_dir/site-library${R_LIBS:+:$R_LIBS}" Rscript -e '
      options(pkgdown.internet = FALSE)
      pkgdown::build_site(install = FALSE, new_process = FALSE, preview = FALSE, devel = FALSE)'
    # What pkgdown/templates/head.html loads from the site itself: KaTeX
    # and Font Awesome from Debian's packages, and the search index as a
    # script, which a page opened from the disk can load (see
    # pkgdown/assets/offline.js).
    rm -rf site/katex site/font-awesome && mkdir -p site/font-awesome
    cp -rL /usr/share/javascript/katex site/katex
    cp -rL /usr/share/fonts-font-awesome/css /usr/share/fonts-font-awesome/fonts site/font-awesome/
    { printf 'window.valtornSearchIndex = '; cat site/search.json; printf ';\n'; } >site/search-index.js
    # No page may load anything from a network.
    if grep -rlE '<(script|link)[^>]* (src|href)="(https?:)?//' site --include='*.html'; then
      echo "the pages above load scripts or style sheets from a network" >&2
      exit 1
    fi
    check_katex
    echo "$root/site/index.html"
    ;;
  coverage)
    need "${debian_packages[@]}" "${coverage_packages[@]}"
    mkdir -p "$build_dir"
    Rscript "$root/dev/coverage.R" "$build_dir/coverage.txt"
    echo "(report written to $build_dir/coverage.txt)"
    ;;
  *)
    # The command lines of the header above.
    sed -n '/^#   bash dev\/valtorn.sh/,/^#$/s/^# \{0,1\}//p' "$0" | sed '$d'
    exit 2
    ;;
esac
