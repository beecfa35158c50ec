# When a parallel plan pays: dcov_test() under the default sequential plan
# against future::plan(multisession, workers = 2), for a few sample sizes.
# The workers are started, and have loaded Valtorn, before anything is
# timed; they find the package on the library path that R_LIBS gives them
# (a worker is a fresh R process and sees only the libraries it is told of).
#
#   Rscript bench/parallel.R [output directory, default bench/results]
#
# Writes <output>/parallel.txt: medians of three calls of each. A few
# minutes on two cores.
suppressPackageStartupMessages({
  library(Valtorn)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
options(valtorn.progress = FALSE)

cases <- data.frame(n = c(1000L, 5000L, 20000L), R = c(199L, 199L, 49L))
runs <- 3L
time_of <- function(n, R) {
  set.seed(n)
  x <- rnorm(n)
  y <- x + rnorm(n)
  median(vapply(seq_len(runs), function(i) {
    system.time(suppressMessages(dcov_test(x, y, R = R)))[["elapsed"]]
  }, 0))
}

plan(sequential)
sequential_time <- mapply(time_of, cases$n, cases$R)

plan(multisession, workers = 2)
started <- system.time(future.apply::future_lapply(1:2, function(i) {
  requireNamespace("Valtorn")
}))[["elapsed"]]
parallel_time <- mapply(time_of, cases$n, cases$R)
plan(sequential)

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
lines <- c(
  sprintf("dcov_test(x, y, R), one column each: sequential plan against multisession with 2 workers"),
  sprintf("%s, %d cores (shared with other work); R %s, Valtorn %s, %s", cpu,
          parallel::detectCores(), getRversion(), utils::packageVersion("Valtorn"),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  sprintf("Starting the two workers and loading Valtorn in them (not included below): %.1f s", started),
  "",
  sprintf("%6s %5s %14s %16s %8s", "n", "R", "sequential (s)", "2 workers (s)", "ratio"),
  sprintf("%6d %5d %14.2f %16.2f %7.2fx", cases$n, cases$R, sequential_time, parallel_time,
          sequential_time / parallel_time),
  "",
  "ratio: sequential time over parallel time (above 1: the workers pay)")
writeLines(lines, file.path(out_dir, "parallel.txt"))
writeLines(lines)
