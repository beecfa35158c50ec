# The sorting engine of one-column samples at large n: dcor() by sorting
# against the engine as it stood before it worked in pieces (kept in
# bench/sort-engine-old.R) and against dcortools::distcor(algorithm =
# "fast"), an O(n log n) implementation in C++; the growth from 10^6 to
# 10^7; the peak memory of dcor() at 10^7 in a fresh R process; the size of
# the pieces; and the crossovers of algorithm = "auto" (sort_crossover,
# R/algorithm.R) and of the U-statistics (ustat_sort_min, R/ustat.R).
#
#   Rscript bench/sort-engine.R [output directory, default bench/results] [--quick]
#
# Run it with the package installed from the checkout (R CMD INSTALL
# --library=DIR . and R_LIBS=DIR), under nice on a shared machine. dcortools
# is loaded from /work/lib-bench, where the development machine has it
# (it takes some 25 minutes to compile); its columns are left out when it
# is not there. Writes <output>/sort-engine.txt.
#
# Times are processor seconds (user and system) of this process. At each n
# the three implementations are called in turn, once to warm up and then
# `runs` times; a ratio is taken within one run and the figure given is the
# median over the runs, so that a machine shared with other work moves
# both of its sides together. Memory is the peak resident size (VmHWM) of
# a separate R process that makes two samples and one call. About an hour
# on the shared two-core machine, most of it at 10^7.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "sort-engine.txt")
source(file.path("bench", "sort-engine-old.R"))
peer <- suppressWarnings(suppressPackageStartupMessages(
  requireNamespace("dcortools", lib.loc = "/work/lib-bench", quietly = TRUE)))
ns <- asNamespace("Valtorn")

lines <- character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
timed <- function(f) {
  start <- cpu()
  f()
  cpu() - start
}
processor <- local({
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  name <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1L])
  flags <- grep("^flags", info, value = TRUE)[1L]
  sprintf("%s%s, %d cores", if (is.na(name)) "unknown processor" else name,
          if (!is.na(flags) && grepl("avx512f", flags)) " (AVX-512)" else "",
          parallel::detectCores())
})

say("The sorting engine of one-column samples: dcor(x, y, algorithm = \"sort\")")
say("Processor: %s; %s; Valtorn %s%s", processor, R.version.string, packageVersion("Valtorn"),
    if (peer) sprintf("; dcortools %s", utils::packageVersion("dcortools", lib.loc = "/work/lib-bench")) else
      "; dcortools not installed")
say("Date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")

# Times of the implementations in `calls` over `runs` runs after one
# warm-up call each: the matrix of processor seconds, a row per run.
run_times <- function(calls, runs) {
  for (f in calls) f()
  t(vapply(seq_len(runs), function(r) vapply(calls, timed, 0), numeric(length(calls))))
}

# 1. dcor() against the engine before and against dcortools.
say("1. dcor() of two dependent normal samples (y = x + noise), processor seconds, medians;")
say("   ratios are medians of the ratios within each run")
say("%9s %5s %9s %9s %9s %12s %12s %14s", "n", "runs", "sort", "before", "dcortools",
    "sort/before", "sort/dcort.", "|dCor diff|")
sizes <- if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7)
medians <- c()
for (n in sizes) {
  set.seed(1)
  x <- rnorm(n)
  y <- x + rnorm(n)
  runs <- if (n <= 1e5) 21L else if (n <= 1e6) 7L else 3L
  calls <- list(sort = function() Valtorn::dcor(x, y, algorithm = "sort"),
                before = if (n <= 1e6) function() old_dcor(x, y),
                dcortools = if (peer) function() dcortools::distcor(x, y, algorithm = "fast"))
  calls <- calls[!vapply(calls, is.null, TRUE)]
  times <- run_times(calls, runs)
  values <- vapply(calls, function(f) f(), 0)
  med <- apply(times, 2L, stats::median)
  ratio <- function(a, b) if (all(c(a, b) %in% colnames(times))) stats::median(times[, a] / times[, b]) else NA
  medians[as.character(n)] <- med[["sort"]]
  say("%9.0f %5d %9.3f %9s %9s %12s %12s %14.1e", n, runs, med[["sort"]],
      if ("before" %in% names(med)) sprintf("%.3f", med[["before"]]) else "-",
      if ("dcortools" %in% names(med)) sprintf("%.3f", med[["dcortools"]]) else "-",
      if (is.na(ratio("sort", "before"))) "-" else sprintf("%.2f", ratio("sort", "before")),
      if (is.na(ratio("sort", "dcortools"))) "-" else sprintf("%.2f", ratio("sort", "dcortools")),
      max(abs(values - values[["sort"]])))
}
if (all(c("1e+06", "1e+07") %in% names(medians))) {
  say("10^7 against 10^6, medians of the rows above: %.1f times the time (n log n alone: %.1f)",
      medians[["1e+07"]] / medians[["1e+06"]], 10 * log(1e7) / log(1e6))
}
if (!quick) {
  # The growth measured within runs: each run times three calls at 10^6
  # and one at 10^7, one after the other.
  set.seed(2)
  x6 <- rnorm(1e6)
  y6 <- x6 + rnorm(1e6)
  x7 <- rnorm(1e7)
  y7 <- x7 + rnorm(1e7)
  times <- run_times(list(small = function() for (i in 1:3) dcor(x6, y6, algorithm = "sort"),
                          large = function() dcor(x7, y7, algorithm = "sort")), 5L)
  say("10^7 against 10^6 within runs (5 runs of 3 calls at 10^6 and one at 10^7): %.1f times the time",
      stats::median(3 * times[, "large"] / times[, "small"]))
  rm(x6, y6, x7, y7)
}
say("")

# 2. Peak memory at 10^7 in a fresh process.
say("2. Peak resident memory (VmHWM) of a fresh R process that makes x and y and calls dcor()")
peak_of <- function(n, call) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Valtorn))",
    sprintf("set.seed(1); x <- rnorm(%.0f); y <- x + rnorm(%.0f)", n, n),
    "status <- function() readLines('/proc/self/status')",
    "kb <- function(field) as.numeric(gsub('[^0-9]', '', grep(paste0('^', field, ':'), status(), value = TRUE)))",
    "before <- kb('VmHWM')",
    sprintf("seconds <- system.time(invisible(%s))[['elapsed']]", call),
    "cat(before / 1024, kb('VmHWM') / 1024, seconds, '\\n')"), script)
  res <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.numeric(strsplit(trimws(res[length(res)]), " +")[[1L]])
}
for (n in if (quick) 1e6 else c(1e6, 1e7)) {
  p <- peak_of(n, "dcor(x, y, algorithm = 'sort')")
  say("n = %8.0f: %7.1f MB with the samples, %7.1f MB at the peak of dcor() (%.0f bytes per observation above)",
      n, p[1], p[2], (p[2] - p[1]) * 2^20 / n)
}
say("   dev/trust/memory.R sort 10000000 measures the rise of the peak during the call alone.")
say("")

# 3. The size of the pieces, and the groups whose pairs are compared.
say("3. The cross sum S1 (prepared samples) with pieces of 2^b positions, processor seconds, medians")
for (n in if (quick) 1e6 else c(1e6, 1e7)) {
  set.seed(3)
  x <- rnorm(n)
  y <- x + rnorm(n)
  bits <- if (quick) c(14L, 15L) else if (n < 1e7) 12:18 else 13:16
  px <- ns$sort_prepare(x)
  py <- ns$sort_prepare(y, ranks = TRUE)
  times <- run_times(lapply(bits, function(b) function() ns$sort_cross_prepared(px, py, piece_bits = b)),
                     if (quick) 3L else if (n < 1e7) 7L else 2L)
  med <- apply(times, 2L, stats::median)
  say("n = %.0e: %s", n, paste(sprintf("2^%d: %.3f", bits, med), collapse = "  "))
}
pair_bits <- ns$sort_pair_bits
set.seed(4)
x <- rnorm(1e6)
y <- x + rnorm(1e6)
px <- ns$sort_prepare(x)
py <- ns$sort_prepare(y, ranks = TRUE)
calls <- lapply(3:5, function(b) function() {
  utils::assignInNamespace("sort_pair_bits", b, "Valtorn")
  on.exit(utils::assignInNamespace("sort_pair_bits", pair_bits, "Valtorn"))
  ns$sort_cross_prepared(px, py)
})
med <- apply(run_times(calls, if (quick) 3L else 7L), 2L, stats::median)
say("n = 1e+06, pairs compared within groups of 2^b (the rounds below them): %s",
    paste(sprintf("2^%d: %.3f", 3:5, med), collapse = "  "))
rm(px, py)
say("")

# 4. The crossovers: dcor() by the pair pass against sorting, and the cross
# sum by sorting against the pass of the U-statistics.
say("4. Crossovers, medians of processor seconds per call")
say("%9s %10s %10s %8s %12s %12s %8s", "n", "dcor pairs", "dcor sort", "ratio", "U: pass", "U: sort S1", "ratio")
grid <- if (quick) c(4000, 8000) else c(2000, 4000, 5000, 5500, 6000, 6500, 7000, 7500, 8000, 10000, 12000, 16000, 32000)
for (n in grid) {
  set.seed(n)
  x <- rnorm(n)
  y <- rnorm(n)
  u <- ns$ustat_sample(matrix(x))
  v <- ns$ustat_sample(matrix(y))
  calls_per_run <- max(1L, as.integer(1e5 / n))
  repeated <- function(f) function() for (i in seq_len(calls_per_run)) f()
  times <- run_times(list(
    pairs = repeated(function() dcor(x, y, algorithm = "pairs")),
    sort = repeated(function() dcor(x, y, algorithm = "sort")),
    # The pass u_product() makes below ustat_sort_min, and the cross sum by
    # sorting it takes from it on, on the same prepared samples.
    u_pass = repeated(function() ns$routine_caller("dcov2", "paired", "block")(x = u$x, y = v$x, block_size = 128L)),
    u_sort = repeated(function() ns$sort_cross_prepared(u$sorted, v$sorted))), if (quick) 3L else 9L) / calls_per_run
  med <- apply(times, 2L, stats::median)
  say("%9.0f %10.5f %10.5f %8.2f %12.5f %12.5f %8.2f", n, med[["pairs"]], med[["sort"]],
      stats::median(times[, "pairs"] / times[, "sort"]), med[["u_pass"]], med[["u_sort"]],
      stats::median(times[, "u_pass"] / times[, "u_sort"]))
}
