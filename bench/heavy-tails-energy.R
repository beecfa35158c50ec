# Heavy tails in the energy test: how often the spectral and gamma methods
# of energy_test() warn of heavy tails, and the rejection rate of the
# spectral method under equal distributions, for two and three groups.
# Run from the repository root with Valtorn installed:
#
#   Rscript bench/heavy-tails-energy.R [output file] [data sets per cell]
#
# By default 400 data sets per cell and bench/results/heavy-tails-energy.txt
# (appended, one line per cell as it ends). Every group of a data set is
# drawn from the same distribution (the kind of the cell); the groups have
# equal sizes, or the unequal proportions 0.2 / 0.8 (two groups) and
# 0.1 / 0.3 / 0.6 (three), of a pooled sample of N observations.
#
# Each data set is tested by energy_test(method = "spectral"), and the
# warning of class "valtorn_heavy_tails" is caught and counted; "max r" is
# the largest ratio of the exact permutation variance of the statistic to
# the part a sum of chi-squares can carry (the internal variance_ratio(),
# computed here again from the pair sums as energy_test() computes it).
# sp.05 and sp.01 are the spectral rejection rates (percent) at 0.05 and
# 0.01: with 400 data sets their Monte-Carlo standard errors are 1.1 and
# 0.5 points.

suppressPackageStartupMessages(library(Valtorn))
ns <- asNamespace("Valtorn")
args <- commandArgs(trailingOnly = TRUE)
file <- if (length(args) >= 1) args[1] else "bench/results/heavy-tails-energy.txt"
sets <- if (length(args) >= 2) as.integer(args[2]) else 400L

kinds <- list(normal = rnorm, uniform = runif, exponential = rexp, cauchy = rcauchy)
layouts <- list(`2 equal` = c(1, 1), `2 unequal` = c(0.2, 0.8),
                `3 equal` = c(1, 1, 1), `3 unequal` = c(0.1, 0.3, 0.6))
totals <- c(30L, 100L, 300L)

processor <- function() {
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  model <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  if (is.na(model)) "unknown processor" else model
}
say <- function(...) {
  line <- sprintf(...)
  cat(line, "\n", sep = "", file = file, append = TRUE)
  cat(line, "\n", sep = "")
}
if (!file.exists(file)) {
  cat(sprintf(paste0("# Heavy tails in energy_test(): warning rate and spectral rejection rate (percent)\n",
                     "# %s, %s; R %s, Valtorn %s; ratio limit %.2f; %d data sets per cell\n"),
              processor(), format(Sys.time(), tz = "UTC", usetz = TRUE), getRversion(),
              utils::packageVersion("Valtorn"), ns$heavy_tail_ratio, sets), file = file)
  say("%-12s %-10s %5s %-12s %6s  %6s  %6s %6s  %7s  %5s", "sample", "groups", "N", "sizes",
      "sets", "warned", "sp.05", "sp.01", "max r", "CPU s")
}

# The variance ratio of the pooled sample z against groups of the given
# sizes: for two groups that of the distance covariance test of z against
# its 0/1 label (the path of energy_test()), for more that of the group
# matrix B_uv = C_g(u)g(v).
ratio_of <- function(z, sizes) {
  z <- as.matrix(z)
  n <- nrow(z)
  a <- ns$centred_sums(ns$pair_sums(z, 128L))
  b <- if (length(sizes) == 2L) {
    ns$centred_sums(ns$pair_sums(matrix(rep(c(0, 1), sizes)), 128L))
  } else {
    ns$group_sums(ns$group_coefficients(sizes), sizes)
  }
  ns$variance_ratio(a, b, n, ns$centred_moments(a, b, n)[["variance"]])
}

one_set <- function(kind, sizes) {
  z <- kinds[[kind]](sum(sizes))
  g <- rep(seq_along(sizes), sizes)
  warned <- FALSE
  p <- withCallingHandlers(energy_test(z, groups = g, method = "spectral")$p.value,
                           valtorn_heavy_tails = function(w) {
                             warned <<- TRUE
                             invokeRestart("muffleWarning")
                           })
  c(p, warned, ratio_of(z, sizes))
}

for (layout in names(layouts)) {
  for (total in totals) {
    share <- layouts[[layout]]
    sizes <- as.integer(round(total * share / sum(share)))
    sizes[length(sizes)] <- total - sum(sizes[-length(sizes)])
    for (kind in names(kinds)) {
      set.seed(7919 * total + 31 * length(sizes) + match(kind, names(kinds)))
      time <- system.time(res <- t(vapply(seq_len(sets), function(i) one_set(kind, sizes),
                                          numeric(3))))[["user.self"]]
      # The warning and the ratio must tell the same.
      stopifnot(all((res[, 3] > ns$heavy_tail_ratio) == (res[, 2] == 1)))
      say("%-12s %-10s %5d %-12s %6d  %6.1f  %6.2f %6.2f  %7.3g  %5.0f", kind, layout, total,
          paste(sizes, collapse = "/"), sets, 100 * mean(res[, 2]), 100 * mean(res[, 1] <= 0.05),
          100 * mean(res[, 1] <= 0.01), max(res[, 3]), time)
    }
  }
}
