# Speed and scale of the mutual independence tests (R/multivariance.R,
# R/mutual-test.R) against the multivariance and energy packages, processor
# seconds in one run (medians of the runs given), and the peak memory of
# the total multivariance at n = 50,000.
#
#   Rscript bench/mutual-speed.R speed   # results in bench/results/mutual-speed.txt
#   Rscript bench/mutual-speed.R scale   # results in bench/results/mutual-scale.txt
#   Rscript bench/mutual-speed.R values  # results in bench/results/mutual-values.txt
suppressPackageStartupMessages(library(Valtorn))
what <- commandArgs(TRUE)[1]
cpu <- function(expr) {
  t <- system.time(expr, gcFirst = TRUE)
  t[["user.self"]] + t[["sys.self"]]
}
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
out <- character()
say <- function(...) {
  line <- sprintf(...)
  cat(line, "\n")
  out <<- c(out, line)
}
if (what == "speed") {
  set.seed(1)
  x <- matrix(rnorm(2000 * 5), 2000, 5)
  ours <- replicate(3, cpu(mutual_independence_test(x)))
  peer <- replicate(2, cpu(multivariance::multivariance.test(x, type = "total")))
  say("n = 2000, d = 5 one-column variables, statistic and p-value without permutations")
  say("  mutual_independence_test(x) (gamma): %s s (median %.2f)", paste(round(ours, 2), collapse = ", "),
      median(ours))
  say("  multivariance::multivariance.test(x, type = \"total\") (Pearson): %s s (median %.2f)",
      paste(round(peer, 2), collapse = ", "), median(peer))
  say("  ratio %.3f", median(ours) / median(peer))
  set.seed(2)
  y <- matrix(rnorm(500 * 4), 500, 4)
  seq_perm <- replicate(3, cpu(mutual_independence_test(y, statistic = "sequential", R = 199)))
  total_perm <- replicate(3, cpu(mutual_independence_test(y, R = 199)))
  default <- replicate(3, cpu(mutual_independence_test(y)))
  energy <- replicate(3, cpu(energy::mutualIndep.test(y, R = 199)))
  say("n = 500, d = 4 one-column variables, R = 199")
  say("  energy::mutualIndep.test(y, R = 199): %s s (median %.2f)", paste(round(energy, 2), collapse = ", "),
      median(energy))
  say("  sequential statistic, 199 permutations: %s s (median %.2f), ratio %.3f",
      paste(round(seq_perm, 2), collapse = ", "), median(seq_perm), median(seq_perm) / median(energy))
  say("  total multivariance, 199 permutations: %s s (median %.2f), ratio %.3f",
      paste(round(total_perm, 2), collapse = ", "), median(total_perm), median(total_perm) / median(energy))
  say("  total multivariance, gamma (the default): %s s (median %.2f), ratio %.3f",
      paste(round(default, 2), collapse = ", "), median(default), median(default) / median(energy))
  writeLines(c(sprintf("# %s, %s", date(), sub("^model name\\s*:\\s*", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])), out),
             "bench/results/mutual-speed.txt")
}
if (what == "scale") {
  set.seed(3)
  n <- 50000
  x <- matrix(rnorm(n * 5), n, 5)
  gc(reset = TRUE)
  before <- peak_mb()
  seconds <- cpu(value <- dmultivariance(x))
  say("n = 50,000, d = 5 one-column normal variables: total multivariance %.6f", value)
  say("  %.1f processor seconds; peak resident memory %.0f MB, %.0f MB above the %.0f MB before the call",
      seconds, peak_mb(), peak_mb() - before, before)
  writeLines(c(sprintf("# %s, %s", date(), sub("^model name\\s*:\\s*", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])), out),
             "bench/results/mutual-scale.txt")
}
if (what == "values") {
  # The largest relative difference from multivariance (total, m = 2 and 3,
  # d) and from energy's sum of bcdcor() over R's data sets, one column per
  # variable and grouped columns (vec).
  data <- list(
    mtcars = list(mtcars[, c("mpg", "disp", "hp", "wt", "qsec")], c(1, 2, 2, 3, 4)),
    iris = list(iris[, 1:4], c(1, 1, 2, 2)), swiss = list(swiss, c(1, 1, 2, 3, 3, 4)),
    trees = list(trees, c(1, 2, 2)), airquality = list(na.omit(airquality)[, 1:4], c(1, 2, 3, 3)),
    USArrests = list(USArrests, c(1, 1, 2, 3)), stackloss = list(stackloss, c(1, 2, 2, 3)),
    attitude = list(attitude, c(1, 1, 2, 2, 3, 3, 4)))
  rel <- function(a, b) abs(a - b) / abs(b)
  for (name in names(data)) {
    x <- as.matrix(data[[name]][[1]])
    for (vec in list(seq_len(ncol(x)), data[[name]][[2]])) {
      d <- max(vec)
      r <- c(total = rel(dmultivariance(x, groups = vec), multivariance::total.multivariance(x, vec = vec)),
             m2 = rel(dmultivariance(x, groups = vec, type = "m"), multivariance::m.multivariance(x, vec = vec)),
             m3 = if (d >= 3) rel(dmultivariance(x, groups = vec, type = "m", m = 3),
                                  multivariance::m.multivariance(x, vec = vec, m = 3)) else NA,
             d = rel(dmultivariance(x, groups = vec, type = "d"), multivariance::multivariance(x, vec = vec)))
      seq_value <- if (all(vec == seq_len(ncol(x)))) {
        expected <- sum(vapply(seq_len(d - 1), function(k) energy::bcdcor(x[, k], x[, (k + 1):d]), 0))
        abs(mutual_independence_test(x, statistic = "sequential", pairwise = FALSE)$statistic - expected)
      } else NA
      say("%-11s vec %-14s total %.1e  m2 %.1e  m3 %.1e  d %.1e  sequential (absolute) %.1e", name,
          paste(vec, collapse = ""), r[["total"]], r[["m2"]], r[["m3"]], r[["d"]], seq_value)
    }
  }
  writeLines(c(sprintf("# %s: relative differences from multivariance %s, absolute from energy %s", date(),
                       packageVersion("multivariance"), packageVersion("energy")), out),
             "bench/results/mutual-values.txt")
}
