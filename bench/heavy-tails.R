# Heavy tails: rejection rates under independence of the spectral and gamma
# methods of dcov_test(), and how often they warn that the tails make them
# unreliable. Run from the repository root with Valtorn installed:
#
#   Rscript bench/heavy-tails.R [cells] [output file] [data sets per cell]
#
# cells is "heavy" (the heavy-tailed cells with their p-values), "light"
# (the warning rate alone, from the pair sums, for normal, uniform and
# exponential samples), "earlier" (a reduced rerun of the cells of
# pvalues-size-*.txt at n = 30) or a comma-separated list of cells written
# kind:n:what, what being "size" (p-values and warning) or "warn" (warning
# rate alone). By default 2000 data sets per cell; both samples of a data
# set are of the same kind and independent. Results go to
# bench/results/heavy-tails.txt (appended, one line per cell as it ends).
#
# Each cell is judged at alpha = 0.05 and 0.01, for each method: "ok" when
# the rejection rate lies within [0.7 alpha, 1.4 alpha] or within 2.5
# Monte-Carlo standard errors sqrt(alpha (1 - alpha) / sets) of alpha;
# "warned" when it does not but the method warned on at least 90 % of the
# cell's data sets; "FAILS" otherwise. The columns "quiet" give the
# rejection rates of the spectral method among the data sets without a
# warning. The spectral and gamma p-values of a data set come from the same
# pair sums (the internal null_parts() and independence_test(), which
# dcov_test() calls), and the warning is the one dcov_test() gives: the
# exact permutation variance above heavy_tail_ratio times its leading part.

suppressPackageStartupMessages(library(Valtorn))
ns <- asNamespace("Valtorn")
args <- commandArgs(trailingOnly = TRUE)
cells <- if (length(args) >= 1) args[1] else "heavy"
file <- if (length(args) >= 2) args[2] else "bench/results/heavy-tails.txt"
sets <- if (length(args) >= 3) as.integer(args[3]) else 2000L

kinds <- list(
  cauchy = function(n) rcauchy(n),
  `t1-3col` = function(n) matrix(rt(3 * n, 1), n, 3),
  t2 = function(n) rt(n, 2),
  lognormal2 = function(n) rlnorm(n, 0, 2),
  pareto1 = function(n) 1 / runif(n),
  normal = function(n) rnorm(n),
  uniform = function(n) runif(n),
  exponential = function(n) rexp(n),
  `exp-3col` = function(n) matrix(rexp(3 * n), n, 3),
  t3 = function(n) rt(n, 3),
  discrete = function(n) sample(c(0.1, 0.3, 0.7), n, TRUE),
  `normal-3col` = function(n) matrix(rnorm(3 * n), n, 3))

presets <- list(
  heavy = c("cauchy:30:size", "cauchy:100:size", "cauchy:300:size", "cauchy:1000:warn",
            "t1-3col:30:size", "t1-3col:100:size", "t1-3col:1000:warn",
            "t2:30:size", "t2:100:size", "t2:300:size", "t2:1000:size",
            "lognormal2:30:size", "lognormal2:100:size", "lognormal2:300:size", "lognormal2:1000:size",
            "pareto1:30:size", "pareto1:100:size", "pareto1:1000:warn"),
  light = c(outer(c("normal", "uniform", "exponential", "exp-3col"), c(30, 50, 100, 300, 1000),
                  paste, "warn", sep = ":")),
  earlier = c("normal:30:size", "t3:30:size", "discrete:30:size", "normal-3col:30:size"))
cells <- if (cells %in% names(presets)) presets[[cells]] else strsplit(cells, ",")[[1]]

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
  cat(sprintf("# Heavy tails: rejection rates under independence (percent) and warning rate\n# %s, %s; R %s, Valtorn %s; ratio limit %.2f\n",
              processor(), format(Sys.time(), tz = "UTC", usetz = TRUE), getRversion(),
              utils::packageVersion("Valtorn"), ns$heavy_tail_ratio), file = file)
  say("%-12s %5s %5s %5s  %6s %6s  %6s %6s  %6s  %6s %6s  %6s  %-14s", "sample", "n", "sets",
      "CPU s", "sp.05", "sp.01", "gam.05", "gam.01", "warned", "quiet5", "quiet1", "max r",
      "verdict sp|gam")
}

# The two p-values and the variance ratio of one data set.
one_set <- function(x, y, p_values) {
  x <- as.matrix(x)
  y <- as.matrix(y)
  n <- nrow(x)
  if (!p_values) {
    sx <- ns$pair_sums(x, 128L)
    sy <- ns$pair_sums(y, 128L)
    v <- ns$permutation_moments(sx, sy)[["variance"]]
    return(c(NA, NA, ns$variance_ratio(ns$centred_sums(sx), ns$centred_sums(sy), n, v)))
  }
  rows <- ns$subsample_rows(n, 400L)
  px <- ns$null_parts(x, 128L, "spectral", rows)
  py <- ns$null_parts(y, 128L, "spectral", rows)
  sp <- ns$independence_test(x, y, 128L, "spectral", parts_x = px, parts_y = py, in_task = TRUE)
  gam <- ns$independence_test(x, y, 128L, "gamma", parts_x = px, parts_y = py, in_task = TRUE)
  c(sp$p.value, gam$p.value, if (is.null(sp$variance_ratio)) 0 else sp$variance_ratio)
}

verdict <- function(rate, warned, a, sets) {
  se <- sqrt(a * (1 - a) / sets)
  if ((rate >= 0.7 * a && rate <= 1.4 * a) || abs(rate - a) <= 2.5 * se) "ok" else
    if (warned >= 0.9) "warned" else "FAILS"
}

for (cell in cells) {
  parts <- strsplit(cell, ":")[[1]]
  kind <- parts[1]
  n <- as.integer(parts[2])
  p_values <- parts[3] == "size"
  set.seed(7919 * n + match(kind, names(kinds)))
  time <- system.time(res <- t(vapply(seq_len(sets), function(i) {
    one_set(kinds[[kind]](n), kinds[[kind]](n), p_values)
  }, numeric(3))))[["user.self"]]
  warn <- res[, 3] > ns$heavy_tail_ratio
  rate <- function(j, a, keep = TRUE) mean(res[keep, j] <= a)
  if (p_values) {
    v <- vapply(1:2, function(j) paste(verdict(rate(j, .05), mean(warn), .05, sets),
                                       verdict(rate(j, .01), mean(warn), .01, sets), sep = "/"), "")
    say("%-12s %5d %5d %5.0f  %6.2f %6.2f  %6.2f %6.2f  %6.1f  %6.2f %6.2f  %6.2g  %s", kind, n, sets, time,
        100 * rate(1, .05), 100 * rate(1, .01), 100 * rate(2, .05), 100 * rate(2, .01),
        100 * mean(warn), 100 * rate(1, .05, !warn), 100 * rate(1, .01, !warn),
        max(res[, 3]), paste(v, collapse = " | "))
  } else {
    say("%-12s %5d %5d %5.0f  %6s %6s  %6s %6s  %6.1f  %6s %6s  %6.2g  %s", kind, n, sets, time,
        "-", "-", "-", "-", 100 * mean(warn), "-", "-", max(res[, 3]),
        if (kind %in% c("normal", "uniform", "exponential", "exp-3col"))
          (if (mean(warn) <= 0.05) "rare (<= 5 %)" else "TOO OFTEN") else
          (if (mean(warn) >= 0.9) "warned" else "not warned"))
  }
}
