# What the R layer costs on small samples: dcor() against the routine it
# reaches, called through its routine_caller() (a function whose body is
# the bare .Call) on samples already prepared as the routine takes them
# (double matrices with their dimensions set), and dcor_matrix() against
# the sum of those calls on prepared columns.
#
#   bash bench/overhead.sh [output directory]     (installs the checkout first)
#   Rscript bench/overhead.R [output directory, default bench/results]
#
# Run it with the package installed from the checkout (for instance
# R CMD INSTALL --library=DIR . and R_LIBS=DIR). Writes
# <output>/overhead.txt. Each figure is the median of several runs; each
# run times the function and the bare calls one after the other in the same
# process, and its ratio is taken within the run, so that a machine shared
# with other work moves both sides of a ratio together. Times are processor
# times. About a minute.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# Processor time (user and system) of a call of `f`, a function without
# arguments that makes the calls to be timed in a loop. On a machine shared
# with other work, the wall-clock time of a few microseconds per call
# includes the waits for a core, which the processor time leaves out. The
# loops are byte-compiled, as the loops of a package or of a function a
# user writes are.
elapsed <- function(f) {
  f <- compiler::cmpfun(f)
  gc(FALSE)
  cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
  start <- cpu()
  f()
  cpu() - start
}

# dcor() of two one-column samples of n observations. With the default
# block of 128 rows, a sample of up to 128 observations is one full pass.
single <- function(n, calls = 5000L, runs = 15L) {
  set.seed(n)
  x <- rnorm(n)
  y <- x + rnorm(n)
  X <- matrix(x, ncol = 1L)
  Y <- matrix(y, ncol = 1L)
  routine <- Valtorn:::routine_caller("dcor", "paired", "full")
  stopifnot(identical(dcor(x, y), routine(x = X, y = Y)))
  runs <- t(vapply(seq_len(runs), function(r) {
    interface <- elapsed(function() for (i in seq_len(calls)) dcor(x, y))
    bare <- elapsed(function() for (i in seq_len(calls)) routine(x = X, y = Y))
    c(interface = interface, bare = bare) / calls
  }, c(interface = 0, bare = 0)))
  c(interface = median(runs[, "interface"]), bare = median(runs[, "bare"]),
    ratio = median(runs[, "interface"] / runs[, "bare"]))
}

# dcor_matrix() of p one-column variables of n rows: p (p - 1) / 2 passes.
# The routine's calls take the columns prepared beforehand.
matrix_case <- function(n = 100L, p = 120L, runs = 7L) {
  set.seed(p)
  x <- matrix(rnorm(n * p), n, p)
  columns <- lapply(seq_len(p), function(j) x[, j, drop = FALSE])
  cells <- which(upper.tri(diag(p)), arr.ind = TRUE)
  first <- cells[, 1L]
  second <- cells[, 2L]
  routine <- Valtorn:::routine_caller("dcor", "paired", "full")
  m <- dcor_matrix(x)
  stopifnot(identical(m[cells], vapply(seq_len(nrow(cells)), function(t)
    routine(x = columns[[first[t]]], y = columns[[second[t]]]), 0)))
  runs <- t(vapply(seq_len(runs), function(r) {
    interface <- elapsed(function() dcor_matrix(x))
    bare <- elapsed(function() {
      for (t in seq_along(first)) routine(x = columns[[first[t]]], y = columns[[second[t]]])
    })
    c(interface = interface, bare = bare)
  }, c(interface = 0, bare = 0)))
  c(interface = median(runs[, "interface"]), bare = median(runs[, "bare"]),
    ratio = median(runs[, "interface"] / runs[, "bare"]), pairs = nrow(cells))
}

options(valtorn.progress = FALSE)
s20 <- single(20L)
s100 <- single(100L)
mat <- matrix_case()

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
us <- function(v) sprintf("%8.1f us", 1e6 * v)
lines <- c(
  "Cost of the R layer on small samples: processor time per call, medians of several runs (ratio: median of the per-run ratios)",
  sprintf("%s, %d cores (shared with other work); R %s, Valtorn %s, %s", cpu,
          parallel::detectCores(), getRversion(), utils::packageVersion("Valtorn"),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  "dcor(x, y), one column each, against its routine's caller on prepared matrices",
  sprintf("%8s %11s %11s %7s", "n", "dcor()", "caller", "ratio"),
  sprintf("%8d %s %s %6.2fx", 20L, us(s20[["interface"]]), us(s20[["bare"]]), s20[["ratio"]]),
  sprintf("%8d %s %s %6.2fx", 100L, us(s100[["interface"]]), us(s100[["bare"]]), s100[["ratio"]]),
  "",
  sprintf(paste("dcor_matrix() of 120 variables x 100 rows (%d pairs) against the sum of",
                "its routine's calls on prepared columns"), mat[["pairs"]]),
  sprintf("%17s %11s %7s", "dcor_matrix()", "calls", "ratio"),
  sprintf("%15.1f ms %8.1f ms %6.2fx", 1e3 * mat[["interface"]], 1e3 * mat[["bare"]], mat[["ratio"]]))
writeLines(lines, file.path(out_dir, "overhead.txt"))
writeLines(lines)
