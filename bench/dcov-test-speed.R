# dcov_test() on a small sample against the least any permutation test in
# R can do: n = 50, one column each, R = 999 permutations, against a bare
# loop of 999 calls of sample.int(50) and 999 .Calls of the native pass
# (the full pass of dCov^2 on prepared matrices, each time the same y: the
# loop draws the permutations and makes the passes, and nothing else).
#
#   Rscript bench/dcov-test-speed.R [output directory, default bench/results]
#
# Run it with the package installed from the checkout (R_LIBS=DIR). Writes
# <output>/dcov-test-speed.txt. Each run times dcov_test() and the bare loop
# one after the other in the same process (processor time, byte-compiled
# loops, as bench/overhead.R does), and the ratio is taken within the run;
# the figures are medians over the runs. energy::dcov.test() with the same
# R is timed too, when energy is installed, for scale. About a minute.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

elapsed <- function(f) {
  f <- compiler::cmpfun(f)
  gc(FALSE)
  cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
  start <- cpu()
  f()
  cpu() - start
}

n <- 50L
R <- 999L
runs <- 21L
set.seed(50)
x <- rnorm(n)
y <- x + rnorm(n)
X <- matrix(x, ncol = 1L)
Y <- matrix(y, ncol = 1L)
routine <- getNativeSymbolInfo("_Valtorn_dcov2_full_cpp", "Valtorn")
stopifnot(identical(dcov2(x, y), .Call(routine, X, Y)))
has_energy <- requireNamespace("energy", quietly = TRUE)

# Each run makes `calls` calls of each, so that the processor clock (a few
# milliseconds fine) divides the time of one call finely.
calls <- 10L
times <- t(vapply(seq_len(runs), function(r) {
  test <- elapsed(function() for (k in seq_len(calls)) dcov_test(x, y, R = R))
  bare <- elapsed(function() for (k in seq_len(calls)) for (i in seq_len(R)) {
    sample.int(n)
    .Call(routine, X, Y)
  })
  peer <- if (has_energy) elapsed(function() for (k in seq_len(calls)) energy::dcov.test(x, y, R = R)) else NA_real_
  c(test = test, bare = bare, energy = peer) / calls
}, c(test = 0, bare = 0, energy = 0)))

processor <- function() {
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  model <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  if (is.na(model)) "unknown processor" else model
}
lines <- c(
  sprintf("dcov_test(x, y, R = %d), n = %d, one column each, against a bare loop of %d sample.int(%d) and %d .Calls of the pass",
          R, n, R, n, R),
  sprintf("%s, %d cores (shared with other work); R %s, Valtorn %s, %s", processor(),
          parallel::detectCores(), getRversion(), utils::packageVersion("Valtorn"),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  sprintf("processor time per call, medians of %d runs (ratios: medians of the per-run ratios)", runs),
  "",
  sprintf("  dcov_test()         %7.2f ms", 1000 * median(times[, "test"])),
  sprintf("  bare loop           %7.2f ms", 1000 * median(times[, "bare"])),
  sprintf("  ratio               %7.2fx   (limit 1.5x)", median(times[, "test"] / times[, "bare"])),
  if (has_energy) c(
    sprintf("  energy::dcov.test() %7.2f ms", 1000 * median(times[, "energy"])),
    sprintf("  dcov_test() / energy %6.2fx", median(times[, "test"] / times[, "energy"]))))
writeLines(lines, file.path(out_dir, "dcov-test-speed.txt"))
writeLines(lines)
