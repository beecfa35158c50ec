# Benchmark of the ten native routines against the matrix-based package
# `energy`. Run from the repository root with Valtorn installed (see
# bench/run.sh, which installs it into a temporary library first):
#
#   Rscript bench/benchmark.R [output directory] [--quick]
#
# Prints, and writes to <output>/table.txt, one row per routine, n and p = q:
# the median time, ns per visited pair (m^2 for a full pass, (m^2 + sum of
# squared block lengths) / 2 for a blocked one, m = n - lag), the peak memory
# above the R process before the call, and for n <= 4000 the time of energy's
# equivalent and the ratio. Then, when bench/run.sh has installed the builds
# without the lane walk and limited to AVX, ns per visited pair of the
# blocked passes in all three (<output>/lanes.txt); a block-size sweep of the
# blocked passes at n = 20000 (<output>/sweep.txt) and two log-log plots
# (<output>/time.png, <output>/sweep.png).
#
# Every measurement runs in a fresh Rscript process, so its peak memory
# (VmHWM of /proc/self/status, reset just before the call) is its own; it
# includes about 2.4 MB that R's heap takes up again after the garbage
# collection before the call. Timings are medians of several runs (five up
# to n = 4000, three at n = 20000, one at n = 100000, where a full pass with
# p = 10 takes about 40 s). energy runs only up to n = 4000:
# it stores n x n matrices (over 1 GB at n = 4000, tens of GB at
# n = 100000). The whole run takes about a quarter of an hour.

args <- commandArgs(trailingOnly = TRUE)

# ---------------------------------------------------------------------------
# Worker: one measurement in this process, printed as one line of
# "key=value" fields.
if (length(args) && args[1] == "--cell") {
  kv <- strsplit(args[-1], "=", fixed = TRUE)
  cell <- setNames(lapply(kv, `[`, 2), vapply(kv, `[`, "", 1))
  n <- as.integer(cell$n)
  p <- as.integer(cell$p)
  reps <- as.integer(cell$reps)
  block <- as.integer(cell$block)
  lag <- 1L
  set.seed(n + p)
  x <- matrix(rnorm(n * p), n, p)
  y <- matrix(x + rnorm(n * p), n, p)
  # Peak resident memory in MB; writing 5 to clear_refs resets the peak to
  # the current resident size (Linux 4.0 and later).
  hwm <- function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  reset_hwm <- function() try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  if (cell$what == "energy") {
    suppressPackageStartupMessages(library(energy))
    seg <- function(x, rows) x[rows, , drop = FALSE]
    f <- switch(cell$stat,
      dcov2 = function(x, y) energy::dcov(x, y)^2,
      dcor = function(x, y) energy::dcor(x, y),
      dcov2_lag = function(x, y) energy::dcov(seg(x, -nrow(x)), seg(x, -1))^2,
      dacov = function(x, y) energy::dcov(seg(x, -nrow(x)), seg(x, -1)),
      dcor_lag = function(x, y) energy::dcor(seg(x, -nrow(x)), seg(x, -1)))
  } else if (cell$what == "interface") {
    suppressPackageStartupMessages(library(Valtorn))
    f <- switch(cell$stat,
      dcov2 = function(x, y) Valtorn::dcov2(x, y),
      dcor = function(x, y) Valtorn::dcor(x, y))
  } else {
    suppressPackageStartupMessages(library(Valtorn))
    # The routine of the table row for the statistic (a name ending in _lag,
    # and dacov, are of a series) and the pass, called as a bare .Call.
    lagged <- grepl("_lag$", cell$stat) || cell$stat == "dacov"
    routine <- Valtorn:::routine_caller(sub("_lag$", "", cell$stat),
                                        if (lagged) "lagged" else "paired", cell$what)
    f <- function(x, y) routine(x = x, y = y, lag = lag, block_size = block)
  }
  # One call on the first ten rows first, so that the peak below is that of
  # the computation and not of loading code.
  f(x[1:10, , drop = FALSE], y[1:10, , drop = FALSE])
  # A run repeats the call until it has taken at least 0.2 s, so that short
  # calls are timed well above the clock's resolution.
  now <- function() proc.time()[["elapsed"]]
  timed_run <- function() {
    calls <- 0
    start <- now()
    repeat {
      f(x, y)
      calls <- calls + 1
      if (now() - start >= 0.2) break
    }
    (now() - start) / calls
  }
  # The peak of one call over the process before it; then the timed runs,
  # for which that call counts when one long run is asked for.
  invisible(gc())
  reset_hwm()
  before <- hwm()
  first <- system.time(f(x, y), gcFirst = FALSE)[["elapsed"]]
  peak <- hwm() - before
  times <- if (reps == 1 && first >= 0.2) first else vapply(seq_len(reps), function(r) timed_run(), 0)
  cat(sprintf("time=%.7f peak=%.1f\n", median(times), peak))
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# Driver.
quick <- "--quick" %in% args
args <- setdiff(args, "--quick")
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
rscript <- file.path(R.home("bin"), "Rscript")

# One measurement in a fresh process; `lib`, when given, is a library with
# another build of the package, searched first.
run_cell <- function(..., lib = NULL) {
  fields <- list(...)
  cmd_args <- c(shQuote(script), "--cell", paste0(names(fields), "=", unlist(fields)))
  env <- if (is.null(lib)) character() else paste0("R_LIBS=", paste(c(lib, .libPaths()), collapse = ":"))
  res <- system2(rscript, cmd_args, stdout = TRUE, env = env)
  line <- grep("^time=", res, value = TRUE)
  if (!length(line)) stop("measurement failed: ", paste(res, collapse = "\n"))
  v <- as.numeric(regmatches(line, gregexpr("[0-9.]+", line))[[1]])
  c(time = v[1], peak = v[2])
}

# Pairs visited by one pass over m positions (block NA: the full pass).
visited <- function(m, block) Valtorn:::visited_pairs(m, if (is.na(block)) NULL else block)

suppressPackageStartupMessages(library(Valtorn))
block <- as.integer(Sys.getenv("VALTORN_BENCH_BLOCK", Valtorn:::default_block_size))

stats <- c("dcov2", "dcor", "dcov2_lag", "dacov", "dcor_lag")
sizes <- if (quick) c(1000, 4000) else c(1000, 4000, 20000, 100000)
dims <- c(1, 10)
reps_for <- function(n) if (n <= 4000) 5L else if (n <= 20000) 3L else 1L
energy_reps <- function(n) if (n <= 1000) 5L else 3L

cat(sprintf("Valtorn %s, energy %s, %s, blocked passes with block_size = %d\n",
            packageVersion("Valtorn"), packageVersion("energy"), R.version.string, block))
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
cat(sub("^model name\\s*:\\s*", "CPU: ", cpu), "\n\n")

printed <- character()
emit <- function(line) {
  cat(line, "\n", sep = "")
  printed <<- c(printed, line)
}
emit(sprintf("%-16s %7s %3s %10s %8s %9s %10s %8s",
             "routine", "n", "p", "time (s)", "ns/pair", "peak (MB)", "energy (s)", "ratio"))
data <- NULL
energy_time <- list()
for (p in dims) {
  for (n in sizes) {
    for (stat in stats) {
      e <- NULL
      if (n <= 4000) {
        e <- run_cell(what = "energy", stat = stat, n = n, p = p, reps = energy_reps(n),
                      block = 0)
        energy_time[[paste(stat, n, p)]] <- e
      }
      for (what in c("full", "block")) {
        name <- paste0(stat, "_", what)
        m <- if (stat %in% c("dcov2", "dcor")) n else n - 1
        b <- if (what == "full") NA else block
        r <- run_cell(what = what, stat = stat, n = n, p = p, reps = reps_for(n),
                      block = if (is.na(b)) 0 else b)
        emit(sprintf("%-16s %7d %3d %10.5f %8.2f %9.1f %10s %8s", name, n, p, r[["time"]],
                     r[["time"]] / visited(m, b) * 1e9, r[["peak"]],
                     if (is.null(e)) "-" else sprintf("%.3f", e[["time"]]),
                     if (is.null(e)) "-" else sprintf("%.0fx", e[["time"]] / r[["time"]])))
        data <- rbind(data, data.frame(stat = stat, what = what, n = n, p = p,
                                       time = r[["time"]], peak = r[["peak"]]))
      }
      if (!is.null(e)) {
        emit(sprintf("%-16s %7d %3d %10.5f %8s %9.1f   (energy's equivalent)",
                     paste0("energy:", stat), n, p, e[["time"]], "", e[["peak"]]))
      }
    }
  }
}
writeLines(printed, file.path(out_dir, "table.txt"))

# ---------------------------------------------------------------------------
# The distance correlation through the R interface with its default block
# size: against energy::dcor at n = 4000, and alone at n = 100000 (p = 1).
emit("")
iface <- list()
for (n in intersect(c(4000, 100000), sizes)) {
  r <- run_cell(what = "interface", stat = "dcor", n = n, p = 1, reps = reps_for(n), block = 0)
  e <- energy_time[[paste("dcor", n, 1)]]
  iface[[as.character(n)]] <- r
  emit(sprintf("Valtorn::dcor(x, y), n = %d, p = q = 1: %.5f s, peak %.1f MB above the R process%s",
               n, r[["time"]], r[["peak"]],
               if (is.null(e)) "" else sprintf("; energy::dcor %.3f s, %.0fx faster",
                                               e[["time"]], e[["time"]] / r[["time"]])))
}
per_pair <- function(d) {
  m <- ifelse(d$stat %in% c("dcov2", "dcor"), d$n, d$n - 1)
  d$time / mapply(visited, m, ifelse(d$what == "full", NA, block)) * 1e9
}
n_mid <- max(sizes[sizes <= 20000])
at <- data[data$n == n_mid & data$p == 1, ]
cov <- at$stat %in% c("dcov2", "dcov2_lag", "dacov")
emit(sprintf("n = %d, p = q = 1: dCov^2 routines at most %.2f ns per visited pair, correlations at most %.2f",
             n_mid, max(per_pair(at)[cov]), max(per_pair(at)[!cov])))
at10 <- data[data$n == n_mid & data$p == 10, ]
emit(sprintf("n = %d, p = q = 10: %.2f to %.2f ns per visited pair",
             n_mid, min(per_pair(at10)), max(per_pair(at10))))
writeLines(printed, file.path(out_dir, "table.txt"))

# ---------------------------------------------------------------------------
# The lane walk: ns per visited pair of the blocked passes in this build
# (block pairs side by side in vector lanes: 8 with AVX-512F, 4 with AVX),
# in a build without the lane walk (VALTORN_NO_LANES: the scalar walk of
# every block pair, with AVX where the processor has it) and, at p = q = 1,
# in a build limited to AVX (VALTORN_NO_AVX512: 4 lanes), all in this run.
# bench/run.sh installs the two other builds and names their libraries.
lane_libs <- c(no_lanes = Sys.getenv("VALTORN_BENCH_LIB_NO_LANES"),
               avx_limited = Sys.getenv("VALTORN_BENCH_LIB_AVX_LIMITED"))
if (all(nzchar(lane_libs))) {
  lane_n <- if (quick) 4000L else 20000L
  flags <- strsplit(grep("^flags", readLines("/proc/cpuinfo"), value = TRUE)[1], "[ \t:]+")[[1]]
  lane_lines <- c(
    sprintf("Blocked passes with and without the lane walk, n = %d, block_size = %d: ns per visited pair",
            lane_n, block),
    sprintf("%s; AVX-512F: %s, AVX: %s", sub("^model name\\s*:\\s*", "CPU: ", cpu),
            if ("avx512f" %in% flags) "yes" else "no", if ("avx" %in% flags) "yes" else "no"),
    sprintf("%-16s %3s %8s %9s %7s %10s %7s", "routine", "p", "lanes", "no lanes", "gain",
            "AVX lanes", "gain"))
  cat("\n", lane_lines, sep = "\n")
  for (p in dims) {
    for (stat in stats) {
      m <- if (stat %in% c("dcov2", "dcor")) lane_n else lane_n - 1
      ns_per_pair <- function(lib) {
        r <- run_cell(what = "block", stat = stat, n = lane_n, p = p, reps = reps_for(lane_n),
                      block = block, lib = lib)
        r[["time"]] / visited(m, block) * 1e9
      }
      on <- ns_per_pair(NULL)
      off <- ns_per_pair(lane_libs[["no_lanes"]])
      avx <- if (p == 1) ns_per_pair(lane_libs[["avx_limited"]]) else NA
      line <- sprintf("%-16s %3d %8.2f %9.2f %6.2fx %10s %7s", paste0(stat, "_block"), p, on, off,
                      off / on, if (is.na(avx)) "-" else sprintf("%.2f", avx),
                      if (is.na(avx)) "-" else sprintf("%.2fx", off / avx))
      cat(line, "\n", sep = "")
      lane_lines <- c(lane_lines, line)
    }
  }
  lane_lines <- c(lane_lines, "gain: time without the lane walk over time with it (AVX lanes: of the AVX-limited build)")
  writeLines(lane_lines, file.path(out_dir, "lanes.txt"))
}

# ---------------------------------------------------------------------------
# Time against n, log-log: distance correlation, full and blocked, and energy.
png(file.path(out_dir, "time.png"), width = 900, height = 650, res = 110)
plot(NULL, log = "xy", xlim = range(sizes), ylim = c(1e-4, 1e3),
     xlab = "n (observations)", ylab = "median time (s)",
     main = "Distance correlation: time against n")
cols <- c(full = "firebrick", block = "steelblue", energy = "darkgreen")
for (p in dims) {
  lty <- if (p == 1) 1 else 2
  for (what in c("full", "block")) {
    d <- data[data$stat == "dcor" & data$what == what & data$p == p, ]
    lines(d$n, d$time, type = "b", pch = 19, col = cols[[what]], lty = lty)
  }
  en <- sizes[sizes <= 4000]
  et <- vapply(en, function(n) energy_time[[paste("dcor", n, p)]][["time"]], 0)
  lines(en, et, type = "b", pch = 17, col = cols[["energy"]], lty = lty)
}
legend("topleft", bty = "n",
       legend = c("Valtorn full pass", sprintf("Valtorn blocked (block_size = %d)", block),
                  "energy::dcor", "p = q = 1", "p = q = 10"),
       col = c(cols, "black", "black"), lty = c(1, 1, 1, 1, 2), pch = c(19, 19, 17, NA, NA))
invisible(dev.off())

# ---------------------------------------------------------------------------
# Block-size sweep at n = 20000: time of the blocked passes against
# block_size, and of the full pass for comparison.
sweep_n <- if (quick) 4000L else 20000L
sweep_blocks <- c(8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192)
sweep_cases <- list(c(stat = "dcor", p = 1), c(stat = "dcov2", p = 1),
                    c(stat = "dcor", p = 10))
# The default block size must suit processors with AVX only too.
if (nzchar(Sys.getenv("VALTORN_BENCH_LIB_AVX_LIMITED"))) {
  sweep_cases <- c(sweep_cases, list(c(stat = "dcor", p = 1, build = "avx_limited")))
}
cat(sprintf("\nBlock-size sweep, n = %d: median time (s) of the blocked pass\n", sweep_n))
sweep <- list()
for (case in sweep_cases) {
  stat <- case[["stat"]]
  p <- as.integer(case[["p"]])
  avx_only <- isTRUE(case["build"] == "avx_limited")
  lib <- if (avx_only) Sys.getenv("VALTORN_BENCH_LIB_AVX_LIMITED") else NULL
  t <- vapply(sweep_blocks, function(b) {
    run_cell(what = "block", stat = stat, n = sweep_n, p = p, reps = 3, block = b, lib = lib)[["time"]]
  }, 0)
  full <- run_cell(what = "full", stat = stat, n = sweep_n, p = p, reps = 3, block = 0,
                   lib = lib)[["time"]]
  sweep[[sprintf("%s p=%d%s", stat, p, if (avx_only) " AVX" else "")]] <-
    list(stat = stat, p = p, time = t, full = full)
}
sweep_header <- sprintf("%-12s %s %8s", "block_size",
                        paste(sprintf("%14s", names(sweep)), collapse = ""), "")
sweep_lines <- c(sweep_header, vapply(seq_along(sweep_blocks), function(k) {
  sprintf("%-12d %s", sweep_blocks[k],
          paste(vapply(sweep, function(s) sprintf("%14.4f", s$time[k]), ""), collapse = ""))
}, ""), sprintf("%-12s %s", "full pass",
                paste(vapply(sweep, function(s) sprintf("%14.4f", s$full), ""), collapse = "")))
cat(sweep_lines, sep = "\n")
writeLines(sweep_lines, file.path(out_dir, "sweep.txt"))

png(file.path(out_dir, "sweep.png"), width = 900, height = 650, res = 110)
rel <- lapply(sweep, function(s) s$time / min(s$time))
plot(NULL, log = "x", xlim = range(sweep_blocks), ylim = c(1, max(unlist(rel))),
     xlab = "block_size", ylab = "time / best time",
     main = sprintf("Blocked pass, n = %d: time against block size", sweep_n))
for (k in seq_along(rel)) lines(sweep_blocks, rel[[k]], type = "b", pch = 19, col = k)
legend("top", bty = "n", legend = names(sweep), col = seq_along(rel), lty = 1, pch = 19)
invisible(dev.off())
cat("\nWrote", file.path(out_dir, c("table.txt", "sweep.txt", "time.png", "sweep.png")), sep = "\n  ")
