# Speed and memory of the projections:
#
# 1. the exact pass over pairs and the projection estimate of dCov^2 (default
#    projections) with 10 columns on each side at n from 2000 up, for the
#    break-even n (the pass is timed up to n = 40000 and extrapolated by its
#    n^2 growth beyond);
# 2. dcov_test(method = "projection") at n = 10^6 with 10 columns on each
#    side against one exact dcov2(algorithm = "pairs") pass, whose time is
#    estimated from n = 40000 by the n^2 growth of its pairs (a full pass at
#    10^6 would take about a quarter of an hour here);
# 3. the same test under future::plan(multisession, workers = 2) against the
#    sequential plan, in elapsed time, with the workers started beforehand,
#    and the two p-values;
# 4. the estimate of dCov^2 at n = 10^7 with 5 columns on each side in a
#    fresh R process: its elapsed time and its peak resident memory (VmHWM)
#    beyond the process with the samples made.
#
#   Rscript bench/projection-speed.R [output directory, default bench/results] [--quick]
#
# Run it with the package installed from the checkout, under nice on a
# shared machine. Writes <output>/projection-speed.txt. Times are processor
# seconds of this process unless said otherwise. About an hour and a half
# (most of it the test at 10^6, twice, and the estimate at 10^7).
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "projection-speed.txt")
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
elapsed <- function(f) {
  start <- proc.time()[["elapsed"]]
  value <- f()
  list(time = proc.time()[["elapsed"]] - start, value = value)
}
processor <- local({
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  name <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1L])
  sprintf("%s, %d cores", if (is.na(name)) "unknown processor" else name, parallel::detectCores())
})
say("Speed and memory of the estimates and tests by random projections (default: %d projections)",
    Valtorn:::default_projections)
say("Processor: %s; Valtorn %s; %s; %s", processor, packageVersion("Valtorn"), R.version.string,
    format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")

samples <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  list(x = x, y = x[, c(2:p, 1)] * 0.1 + matrix(rnorm(n * p), n, p))
}

# 1. Break-even against the pass.
say("1. dcov2() by the exact pass over pairs and by projections, 10 columns on each side, processor seconds")
say("%9s %12s %12s %10s", "n", "pairs", "projection", "ratio")
pass_per_pair <- NA
for (n in if (quick) c(2000, 5000) else c(2000, 5000, 10000, 20000, 40000, 1e5, 1e6)) {
  d <- samples(n, 10L, n)
  pairs <- if (n <= 40000) {
    t <- stats::median(vapply(1:3, function(r) timed(function() dcov2(d$x, d$y, algorithm = "pairs")), 0))
    pass_per_pair <- t / n^2
    t
  } else {
    pass_per_pair * n^2
  }
  runs <- if (n <= 20000) 3L else 1L
  projection <- stats::median(vapply(seq_len(runs), function(r) {
    timed(function() dcov2(d$x, d$y, algorithm = "projection"))
  }, 0))
  say("%9.0f %12s %12.3f %10.2f", n, sprintf(if (n <= 40000) "%.3f" else "~%.1f (est.)", pairs), projection,
      projection / pairs)
}
say("   (pairs beyond 40000: the time per pair at 40000 times n^2)")
say("")

if (!quick) {
  # 2. The test at 10^6 against one exact pass. The same sequential run gives
  # the processor time here and the elapsed time of part 3, so the test at
  # 10^6 runs twice in all (sequential and two workers).
  n <- 1e6
  d <- samples(n, 10L, 7)
  old <- future::plan("sequential")
  set.seed(10)
  cpu_start <- cpu()
  sequential <- elapsed(function() dcov_test(d$x, d$y, method = "projection"))
  test_time <- cpu() - cpu_start
  small <- samples(40000, 10L, 9)
  pass_time <- stats::median(vapply(1:3, function(r) {
    timed(function() dcov2(small$x, small$y, algorithm = "pairs"))
  }, 0)) * (n / 40000)^2
  say("2. n = 10^6, 10 columns on each side: dcov_test(method = \"projection\") %.1f s; one exact pass", test_time)
  say("   estimated %.0f s (the pass at n = 40000 times (10^6 / 40000)^2): ratio %.3f", pass_time,
      test_time / pass_time)
  say("")

  # 3. Two workers against the sequential plan, elapsed time.
  if (requireNamespace("future.apply", quietly = TRUE)) {
    future::plan(future::multisession, workers = 2)
    invisible(future::value(future::future(NULL)))
    set.seed(10)
    parallel <- elapsed(function() dcov_test(d$x, d$y, method = "projection"))
    future::plan(old)
    say("3. n = 10^6, elapsed seconds: sequential %.1f, multisession with 2 workers %.1f: %.2f times faster;",
        sequential$time, parallel$time, sequential$time / parallel$time)
    say("   p-values %s and %s (%s)", format(sequential$value$p.value, digits = 17),
        format(parallel$value$p.value, digits = 17),
        if (identical(sequential$value$p.value, parallel$value$p.value)) "identical" else "DIFFERENT")
    say("   (elapsed time on a machine shared with other work: the workers compete for its two cores)")
    say("")
  }
  future::plan(old)
  rm(d)

  # 4. The estimate at 10^7, 5 columns each, in a fresh process.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Valtorn))",
    "set.seed(11); n <- 1e7",
    "x <- matrix(rnorm(n * 5), n); y <- x[, c(2:5, 1)] * 0.1 + matrix(rnorm(n * 5), n)",
    "kb <- function(field) as.numeric(gsub('[^0-9]', '', grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)))",
    "invisible(gc()); before <- kb('VmRSS')",
    "# The samples are made through temporaries larger than the samples, so the",
    "# peak is reset (Linux: 5 to clear_refs) once they are freed, and what the",
    "# call adds is its peak beyond the resident process with the samples.",
    "try(writeLines('5', '/proc/self/clear_refs'), silent = TRUE); start <- proc.time()",
    "e <- dcov2(x, y, algorithm = 'projection')",
    "t <- proc.time() - start",
    "cat(before / 1024, kb('VmHWM') / 1024, t[['elapsed']], t[['user.self']] + t[['sys.self']], as.numeric(e), attr(e, 'std.error'), '\\n')"),
    script)
  res <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  v <- as.numeric(strsplit(trimws(res[length(res)]), " +")[[1L]])
  say("4. n = 10^7, 5 columns on each side, dcov2(algorithm = \"projection\") in a fresh process:")
  say("   %.0f s elapsed (%.0f s processor); peak memory %.0f MB, of which %.0f MB resident with the samples made:",
      v[3], v[4], v[2], v[1])
  say("   %.0f MB beyond the data; estimate %.5g, standard error %.2g", v[2] - v[1], v[5], v[6])
}
