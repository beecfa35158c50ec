# The default number of projections: the power of dcov_test(method =
# "projection") against the number of projections K, on two alternatives
# where the dependence sits in one coordinate (quadratic) or is spread over
# all of them (products of pairs of coordinates), n = 500 and 5 columns on
# each side, beside the exact spectral test on the same data sets; and the
# processor time of a test at each K.
#
#   Rscript bench/projection-default.R [output directory, default bench/results] [--quick]
#
# Run it with the package installed from the checkout, under nice on a
# shared machine. Writes <output>/projection-default.txt. About ten minutes.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "projection-default.txt")
lines <- character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])

n <- 500L
p <- 5L
sets <- if (quick) 20L else 250L
ks <- c(10L, 25L, 50L, 100L, 200L)
alternatives <- list(
  quadratic = function(x, e) { e[, 1] <- 0.35 * x[, 1]^2 + e[, 1]; e },
  spread = function(x, e) 0.3 * x * x[, c(2:p, 1)] + e)
say("Power of dcov_test(method = \"projection\") against the number of projections K, n = %d, %d columns", n, p)
say("on each side, alpha = 0.05, %d data sets per alternative (the same for every K)", sets)
say("Valtorn %s; %s; %s", packageVersion("Valtorn"), R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("%-10s %s %10s", "dependence", paste(sprintf("%12s", paste("K =", ks)), collapse = ""), "spectral")
times <- matrix(NA_real_, 0L, length(ks))
for (name in names(alternatives)) {
  rejected <- matrix(NA, sets, length(ks) + 1L)
  for (s in seq_len(sets)) {
    set.seed(s)
    x <- matrix(rnorm(n * p), n, p)
    y <- alternatives[[name]](x, matrix(rnorm(n * p), n, p))
    t <- numeric(length(ks))
    for (k in seq_along(ks)) {
      start <- cpu()
      rejected[s, k] <- dcov_test(x, y, method = "projection", projections = ks[k])$p.value <= 0.05
      t[k] <- cpu() - start
    }
    times <- rbind(times, t)
    rejected[s, length(ks) + 1L] <- dcov_test(x, y, method = "spectral")$p.value <= 0.05
  }
  rates <- colMeans(rejected)
  say("%-10s %s %10.3f", name, paste(sprintf("%12.3f", rates[seq_along(ks)]), collapse = ""), rates[length(rates)])
}
say("(Monte-Carlo standard error of a rate: at most %.3f)", 0.5 / sqrt(sets))
say("%-10s %s", "seconds", paste(sprintf("%12.3f", apply(times, 2L, stats::median)), collapse = ""))
