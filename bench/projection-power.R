# Power of dcov_test(method = "projection") (default projections) beside
# the exact test by the spectral method, at n = 500 and 2000 with 5 columns
# on each side, on four alternatives: y depends linearly on one coordinate
# of x, quadratically, through a sine, and through all coordinates at once
# (each column of y a noisy product of two columns of x, a dependence
# without a linear part that no single pair of coordinates carries
# strongly). The noise is set so that the exact test's power lies between
# the extremes at n = 500.
#
#   Rscript bench/projection-power.R [output directory, default bench/results] [--quick]
#           [--n=N1,N2] [--sets=S] [--append]
#
# --n runs only the sizes given, --sets sets the data sets per cell (fewer
# give the wider Monte-Carlo errors printed beside each rate), --append adds
# the rows to an existing results file instead of starting a new one.
#
# Run it with the package installed from the checkout, under nice on a
# shared machine. Writes <output>/projection-power.txt: the rejection rates
# at alpha = 0.05 of both tests on the same data sets, each with its
# Monte-Carlo standard error, and their difference with the standard error
# of a difference of paired rates. About half an hour.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
option <- function(name) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) as.integer(strsplit(sub(".*=", "", given[1L]), ",")[[1L]]) else NULL
}
append <- "--append" %in% args
out_file <- file.path(out_dir, "projection-power.txt")
lines <- if (append && file.exists(out_file)) c(readLines(out_file), "") else character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}

p <- 5L
sets <- if (!is.null(option("sets"))) option("sets") else if (quick) 30L else 400L
alternatives <- list(
  linear = function(x, e) { e[, 1] <- 0.15 * x[, 1] + e[, 1]; e },
  quadratic = function(x, e) { e[, 1] <- 0.35 * x[, 1]^2 + e[, 1]; e },
  sine = function(x, e) { e[, 1] <- 0.5 * sin(2 * x[, 1]) + e[, 1]; e },
  spread = function(x, e) 0.3 * x * x[, c(2:p, 1)] + e)
say("Power of dcov_test(method = \"projection\") (default projections) and of the spectral method,")
say("%d columns on each side, alpha = 0.05, %d data sets per cell", p, sets)
say("Valtorn %s; %s; %s", packageVersion("Valtorn"), R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("%-10s %5s %18s %18s %18s", "dependence", "n", "projection", "spectral", "difference")
sizes <- if (!is.null(option("n"))) option("n") else c(500L, 2000L)
for (n in sizes) {
  for (name in names(alternatives)) {
    rejected <- t(vapply(seq_len(sets), function(s) {
      set.seed(10000 * n + s)
      x <- matrix(rnorm(n * p), n, p)
      y <- alternatives[[name]](x, matrix(rnorm(n * p), n, p))
      c(dcov_test(x, y, method = "projection")$p.value, dcov_test(x, y, method = "spectral")$p.value) <= 0.05
    }, c(TRUE, TRUE)))
    rates <- colMeans(rejected)
    se <- sqrt(rates * (1 - rates) / sets)
    difference <- rejected[, 1] - rejected[, 2]
    say("%-10s %5d %18s %18s %18s", name, n, sprintf("%.3f (%.3f)", rates[1], se[1]),
        sprintf("%.3f (%.3f)", rates[2], se[2]),
        sprintf("%+.3f (%.3f)", mean(difference), sd(difference) / sqrt(sets)))
  }
}
