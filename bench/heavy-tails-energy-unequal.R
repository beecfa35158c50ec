# Heavy tails in energy_test() with groups of unequal sizes, where the
# warning of heavy tails comes: rejection rates (percent) of the spectral
# and gamma methods under equal distributions, the share of data sets
# warned, and the spectral rates among the data sets without the warning
# ("quiet"). Run from the repository root with Valtorn installed:
#
#   nice -n 5 Rscript bench/heavy-tails-energy-unequal.R [data sets per cell]
#
# (2000 by default; Monte-Carlo standard errors 0.49 and 0.22 points at
# alpha = 0.05 and 0.01). Output on the standard output, one line per cell;
# the lines are kept in bench/results/heavy-tails-energy.txt. Groups of
# proportions 0.2 / 0.8 and 0.1 / 0.3 / 0.6 of N observations, every group
# from the same distribution: Cauchy, Pareto (index 1), lognormal
# (sigma = 2).
suppressMessages(library(Valtorn))
args <- commandArgs(TRUE)
sets <- if (length(args)) as.integer(args[1]) else 2000L
kinds <- list(cauchy = rcauchy, pareto1 = function(n) 1/runif(n), lognormal2 = function(n) rlnorm(n, 0, 2))
layouts <- list(`2 unequal` = c(0.2, 0.8), `3 unequal` = c(0.1, 0.3, 0.6))
for (kind in names(kinds)) for (lay in names(layouts)) for (N in c(30L, 100L, 300L)) {
  sizes <- round(N * layouts[[lay]]); sizes[length(sizes)] <- N - sum(sizes[-length(sizes)])
  g <- rep(seq_along(sizes), sizes)
  set.seed(N * 31 + nchar(kind) + length(sizes))
  res <- t(replicate(sets, {
    z <- kinds[[kind]](N); w <- 0
    p <- withCallingHandlers(c(energy_test(z, groups = g, method = "spectral")$p.value,
                               energy_test(z, groups = g, method = "gamma")$p.value),
      valtorn_heavy_tails = function(c) { w <<- 1; invokeRestart("muffleWarning") })
    c(p, w)
  }))
  r <- function(j, a, keep = TRUE) 100 * mean(res[keep, j] <= a)
  q <- res[, 3] == 0
  cat(sprintf("%-11s %-10s N=%4d sets=%d warned %5.1f | sp %5.2f %5.2f gam %5.2f %5.2f | quiet sp %5.2f %5.2f\n",
              kind, lay, N, sets, 100 * mean(res[, 3] > 0), r(1, .05), r(1, .01), r(2, .05), r(2, .01), r(1, .05, q), r(1, .01, q)))
}
