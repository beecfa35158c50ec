# How large the distance correlation of two independent samples is by
# chance: the V-statistic dCor is positive for every finite sample, and
# clearly so for small n. For two independent standard normal samples of n
# observations (one column each, and five columns each), the mean, median
# and 95% quantile of dCor over many draws.
#
#   Rscript bench/null-dcor.R [output directory, default bench/results]
#
# Writes <output>/null-dcor.txt. About a minute.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

set.seed(20261217)
draws <- 4000
rows <- list()
for (p in c(1L, 5L)) {
  for (n in c(10L, 20L, 32L, 50L, 100L, 200L, 500L, 1000L)) {
    values <- vapply(seq_len(draws), function(i) {
      dcor(matrix(rnorm(n * p), n, p), matrix(rnorm(n * p), n, p))
    }, 0)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, p = p, mean = mean(values), median = stats::median(values),
      q95 = unname(stats::quantile(values, 0.95)))
  }
}
table <- do.call(rbind, rows)
lines <- c(
  sprintf("dCor of two independent standard normal samples (p columns each), %d draws per row", draws),
  sprintf("R %s, Valtorn %s, %s", getRversion(), utils::packageVersion("Valtorn"),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  sprintf("%6s %3s %8s %8s %8s", "n", "p", "mean", "median", "q95"),
  sprintf("%6d %3d %8.3f %8.3f %8.3f", table$n, table$p, table$mean, table$median, table$q95))
writeLines(lines, file.path(out_dir, "null-dcor.txt"))
writeLines(lines)
