# Whether the generated bodies of dcov2() and dcor() still pay: dcor() (its
# body written by two_sample_function(), with the statistic and the bare
# .Call()s of its routines in line) against the same function written
# plainly, as a short function that hands its arguments to a shared one,
# which reaches the routine through routine_caller(). Both make the same
# checks and give the same value (checked below).
#
#   Rscript bench/generated.R [output directory, default bench/results]
#
# Run it with the package installed from the checkout (R CMD INSTALL
# --library=DIR . and R_LIBS=DIR). Writes <output>/generated.txt. Each run
# times both functions one after the other in the same process; the figures
# are medians of the runs, the ratio the median of the per-run ratios.
# Times are processor times. About a minute.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# The plain function: the body of two_sample_body with the statistic as an
# argument and the routine reached through routine_caller().
plain <- local({
  paired_statistic <- function(x, y, block_size, use, statistic, call) {
    if (is.double(x) && !is.object(x) && is.null(dim(x)) && length(x)) {
      dim(x) <- c(length(x), 1L)
    } else {
      x <- as_sample(x, "x", call)
    }
    if (is.double(y) && !is.object(y) && is.null(dim(y)) && length(y)) {
      dim(y) <- c(length(y), 1L)
    } else {
      y <- as_sample(y, "y", call)
    }
    n <- dim(x)[1L]
    if (n != dim(y)[1L]) check_paired(x, y, call)
    if (!is.character(use) || length(use) != 1L || is.na(use) || use != "everything") {
      use <- check_use(use, call)
    }
    block <- if (is.null(block_size)) default_block_size else check_block_size(block_size, call)
    mx <- max(-min(x), max(x))
    my <- max(-min(y), max(y))
    larger <- max(mx, my)
    if (is.na(larger)) {
      pair <- complete_pair(list(x = x, y = y), use, call)
      if (is.null(pair)) return(NA_real_)
      x <- pair$x
      y <- pair$y
      n <- dim(x)[1L]
    }
    if (as.double(n) * n > 1e10 || !is.null(getOption("valtorn.long_work_pairs"))) {
      announce_long_work(visited_pairs(n, block), call)
    }
    if (!is.na(larger) && larger < 0x1p100 && min(mx, my) >= 0x1p-100) {
      full <- block >= n
      value <- routine_caller(statistic, "paired", if (full) "full" else "block")(
        x = x, y = y, block_size = if (!full) as.integer(block))
      if (statistic == "dcor") return(if (is.nan(value)) 0 else if (value > 1) 1 else value)
      return(if (value < 0) 0 else value)
    }
    two_sample_statistic(x, y, block, statistic, n)
  }
  environment(paired_statistic) <- asNamespace("Valtorn")
  paired_statistic <- compiler::cmpfun(paired_statistic)
  compiler::cmpfun(function(x, y, block_size = NULL, use = "everything") {
    paired_statistic(x, y, block_size, use, "dcor", sys.call())
  })
})

elapsed <- function(f) {
  f <- compiler::cmpfun(f)
  gc(FALSE)
  cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
  start <- cpu()
  f()
  cpu() - start
}

compare <- function(n, calls = 5000L, runs = 15L) {
  set.seed(n)
  x <- rnorm(n)
  y <- x + rnorm(n)
  stopifnot(identical(dcor(x, y), plain(x, y)))
  runs <- t(vapply(seq_len(runs), function(r) {
    generated <- elapsed(function() for (i in seq_len(calls)) dcor(x, y))
    written <- elapsed(function() for (i in seq_len(calls)) plain(x, y))
    c(generated = generated, plain = written) / calls
  }, c(generated = 0, plain = 0)))
  c(generated = median(runs[, "generated"]), plain = median(runs[, "plain"]),
    ratio = median(runs[, "plain"] / runs[, "generated"]))
}

options(valtorn.progress = FALSE)
cases <- lapply(c(20L, 100L), compare)

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
us <- function(v) sprintf("%8.1f us", 1e6 * v)
lines <- c(
  "dcor() with its generated body against the same function written plainly (through routine_caller())",
  "processor time per call, medians of 15 runs of 5000 calls (ratio: median of the per-run ratios)",
  sprintf("%s, %d cores (shared with other work); R %s, Valtorn %s, %s", cpu,
          parallel::detectCores(), getRversion(), utils::packageVersion("Valtorn"),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  sprintf("%8s %11s %11s %15s", "n", "generated", "plain", "plain/generated"),
  vapply(seq_along(cases), function(k) {
    v <- cases[[k]]
    sprintf("%8d %s %s %14.2fx", c(20L, 100L)[k], us(v[["generated"]]), us(v[["plain"]]), v[["ratio"]])
  }, ""))
writeLines(lines, file.path(out_dir, "generated.txt"))
writeLines(lines)
