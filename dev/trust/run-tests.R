# Runs the package's testthat suite against the Valtorn found first on the
# library path (a sanitizer, valgrind or clang build installed in a private
# library), and exits 1 if any test fails or errors.
#
#   R_LIBS=/tmp/some-library Rscript dev/trust/run-tests.R tests/testthat LABEL [FILTER]
#
# FILTER, a regular expression on the test file names without "test-" and
# ".R", keeps only the files that match; "!REGEX" keeps those that do not.
#
# The whole script is one top-level expression. Some tests fork R (parallel
# workers); a forked child that exits can move the offset of the script file
# it shares with this process, and R would then read part of the script a
# second time. With a single expression nothing is left to read.
local({
  args <- commandArgs(trailingOnly = TRUE)
  dir <- args[1]
  label <- if (length(args) > 1) args[2] else "tests"
  filter <- if (length(args) > 2 && nzchar(args[3])) args[3] else NULL
  invert <- !is.null(filter) && startsWith(filter, "!")
  if (invert) filter <- substring(filter, 2)

  # A cli progress bar appears once a loop has run for two seconds. Under the
  # sanitizers or valgrind the permutation loops run many times slower than
  # in R CMD check and would print bars where the tests expect silence.
  options(cli.progress_show_after = Inf)
  suppressPackageStartupMessages(library(testthat))
  suppressPackageStartupMessages(library(Valtorn))
  cat(sprintf("%s: Valtorn from %s%s\n", label, dirname(find.package("Valtorn")),
              if (is.null(filter)) "" else
                sprintf(", test files %smatching '%s'", if (invert) "not " else "", filter)))

  results <- as.data.frame(test_dir(dir, filter = filter, invert = invert, package = "Valtorn",
                                    load_package = "installed", reporter = "summary",
                                    stop_on_failure = FALSE))
  failed <- sum(results$failed) + sum(results$error)
  cat(sprintf("%s: %d expectations in %d tests, %d failed, %d skipped\n", label,
              sum(results$nb), nrow(results), failed, sum(results$skipped)))
  if (failed > 0) quit(status = 1)
})
