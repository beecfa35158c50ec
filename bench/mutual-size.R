# Size and power of mutual_independence_test(), on the shared two-core
# machine (AMD EPYC), run with nice -n 10:
#
#   Rscript bench/mutual-size.R size METHOD N SETS   # appends to bench/results/mutual-size.txt
#   Rscript bench/mutual-size.R power SETS           # writes bench/results/mutual-power.txt
#   Rscript bench/mutual-size.R same N D LAW SETS    # appends to bench/results/mutual-size-same.txt
#
# Size: rejection rates under mutual independence at alpha = 0.05 and
# 0.01, of `SETS` data sets per cell, for n = N, d = 3 and 5 variables,
# each normal, discrete (uniform on 0..3, many ties) or t with 3 degrees of
# freedom; the total multivariance by METHOD ("gamma", the default, or
# "permutation" with R = 99, which is exact at both levels). Each cell
# gives its Monte Carlo standard error sqrt(alpha (1 - alpha) / SETS) and
# whether the rate lies within 0.7 alpha to 1.4 alpha or 2.5 standard
# errors of alpha, and how many data sets gave the heavy-tail warning (the
# rates count their p-values as they are).
#
# Same: for one cell of the gamma method, the same data sets again (the
# same seed and the same calls), with the p-value of 3999 relabellings of
# each beside the gamma p-value: whether a cell outside its band is so by
# the method or by its sample of data sets, on which the exact test then
# rejects as often.
#
# Power: X, Y independent fair signs, Z = X Y + N(0, 0.1^2), n = 100: the
# share of data sets where the mutual test (total multivariance, default
# method) rejects at 0.05, and where dcor_matrix(test = TRUE) (spectral
# method, Holm's adjustment) rejects any pair at 0.05.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(TRUE)
draw <- list(normal = function(n) rnorm(n), discrete = function(n) sample(0:3, n, TRUE),
             t3 = function(n) rt(n, 3))
if (args[1] == "size") {
  method <- args[2]
  n <- as.integer(args[3])
  sets <- as.integer(args[4])
  lines <- character()
  for (d in c(3L, 5L)) for (law in names(draw)) {
    set.seed(1000 * n + 10 * d + match(law, names(draw)))
    started <- proc.time()[["elapsed"]]
    warned <- 0L
    p <- vapply(seq_len(sets), function(s) {
      x <- vapply(seq_len(d), function(k) draw[[law]](n), numeric(n))
      withCallingHandlers(
        if (method == "permutation") mutual_independence_test(x, R = 99, pairwise = FALSE)$p.value else
          mutual_independence_test(x, pairwise = FALSE)$p.value,
        valtorn_heavy_tails = function(w) {
          warned <<- warned + 1L
          invokeRestart("muffleWarning")
        })
    }, 0)
    cell <- vapply(c(0.05, 0.01), function(alpha) {
      rate <- mean(p <= alpha)
      se <- sqrt(alpha * (1 - alpha) / sets)
      ok <- (rate >= 0.7 * alpha && rate <= 1.4 * alpha) || abs(rate - alpha) <= 2.5 * se
      sprintf("%.4f (se %.4f, %s)", rate, se, if (ok) "within" else "OUTSIDE")
    }, "")
    line <- sprintf("%-11s n = %4d  d = %d  %-8s  sets = %4d  alpha .05: %s  alpha .01: %s  warned %d  (%.0f s)",
                    method, n, d, law, sets, cell[1], cell[2], warned,
                    proc.time()[["elapsed"]] - started)
    cat(line, "\n")
    lines <- c(lines, line)
  }
  cat(lines, file = "bench/results/mutual-size.txt", sep = "\n", append = TRUE)
}
if (args[1] == "power") {
  sets <- as.integer(args[2])
  set.seed(2024)
  hits <- vapply(seq_len(sets), function(s) {
    x <- sample(c(-1, 1), 100, TRUE)
    y <- sample(c(-1, 1), 100, TRUE)
    data <- cbind(x, y, z = x * y + rnorm(100, sd = 0.1))
    mutual <- mutual_independence_test(data)$p.value <= 0.05
    pairs <- dcor_matrix(data, test = TRUE)
    c(mutual, any(attr(pairs, "p.adjusted") <= 0.05, na.rm = TRUE))
  }, c(TRUE, TRUE))
  lines <- c(sprintf("# %s: %d data sets, n = 100, X, Y fair signs, Z = XY + N(0, 0.1^2), alpha = 0.05", date(), sets),
             sprintf("mutual_independence_test() (total multivariance, gamma) rejects: %.3f", mean(hits[1, ])),
             sprintf("dcor_matrix(test = TRUE) (spectral, Holm) rejects some pair: %.3f", mean(hits[2, ])))
  cat(lines, sep = "\n")
  writeLines(lines, "bench/results/mutual-power.txt")
}
if (args[1] == "same") {
  n <- as.integer(args[2])
  d <- as.integer(args[3])
  law <- args[4]
  sets <- as.integer(args[5])
  ns <- asNamespace("Valtorn")
  set.seed(1000 * n + 10 * d + match(law, names(draw)))
  data <- vector("list", sets)
  gamma <- vapply(seq_len(sets), function(s) {
    x <- vapply(seq_len(d), function(k) draw[[law]](n), numeric(n))
    data[[s]] <<- x
    suppressWarnings(mutual_independence_test(x, pairwise = FALSE)$p.value)
  }, 0)
  set.seed(1)
  permuted <- vapply(data, function(x) {
    vars <- lapply(seq_len(d), function(k) ns$multivariance_variable(x[, k, drop = FALSE]))
    orders <- c(list(NULL), lapply(seq_len(d - 1L), function(k) t(replicate(3999, sample.int(n)))))
    replicates <- ns$relabelled_multivariances(vars, "total", 2L, orders)
    observed <- ns$multivariance_value(vars, "total", 2L)
    mean(c(replicates, observed) >= observed - 1e-12)
  }, 0)
  line <- sprintf(paste("n = %d  d = %d  %-8s  sets = %d  gamma rejects %.4f (.05) %.4f (.01);",
                        "3999 relabellings of the same data sets reject %.4f (.05) %.4f (.01)"),
                  n, d, law, sets, mean(gamma <= 0.05), mean(gamma <= 0.01),
                  mean(permuted <= 0.05), mean(permuted <= 0.01))
  cat(line, "\n")
  cat(line, file = "bench/results/mutual-size-same.txt", sep = "\n", append = TRUE)
}
