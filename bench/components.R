# Size and power of dcov_serial_test(components = TRUE), beside
# dcov_serial_test() of the whole vector and the Ljung-Box test of each
# component (Box.test(), Bonferroni over the components).
#
# Run from the package root, with Valtorn installed:
#   nice -n 10 Rscript bench/components.R [replications [copies]] > bench/results/components.txt
#
# Series of n = 200 time points with two components, lags 1 to 5, R
# row-shuffled copies per permutation test (199 by default), level 5%:
#   iid-normal   rows i.i.d. normal with correlation 0.7 between components;
#   iid-square   rows i.i.d., second component the square of the first plus
#                noise (dependent, uncorrelated);
#   cross-mean   x1 i.i.d. normal, x2[t] = 0.3 x1[t - 1] + e[t];
#   cross-vol    x1 i.i.d. normal, x2[t] = sqrt(0.2 + 0.8 x1[t - 1]^2) e[t].
# In the last two each component alone is i.i.d., so only the dependence
# that crosses components and lags departs from the null.
suppressMessages(library(Valtorn))
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 200L
n <- 200L
lag_max <- 5L
R <- if (length(args) > 1L) as.integer(args[2]) else 199L
alpha <- 0.05

scenarios <- list(
  "iid-normal" = function() {
    z <- matrix(rnorm(2 * n), n)
    cbind(z[, 1], 0.7 * z[, 1] + sqrt(1 - 0.49) * z[, 2])
  },
  "iid-square" = function() {
    x1 <- rnorm(n)
    cbind(x1, x1^2 + 0.5 * rnorm(n))
  },
  "cross-mean" = function() {
    x1 <- rnorm(n + 1)
    cbind(x1[-1], 0.3 * x1[-(n + 1)] + rnorm(n))
  },
  "cross-vol" = function() {
    x1 <- rnorm(n + 1)
    cbind(x1[-1], sqrt(0.2 + 0.8 * x1[-(n + 1)]^2) * rnorm(n))
  }
)

one <- function(x) {
  box <- vapply(seq_len(ncol(x)), function(i) {
    stats::Box.test(x[, i], lag = lag_max, type = "Ljung-Box")$p.value
  }, 0)
  c(components = dcov_serial_test(x, lag_max = lag_max, R = R, components = TRUE)$p.value,
    vector = dcov_serial_test(x, lag_max = lag_max, R = R)$p.value,
    box = min(1, ncol(x) * min(box)))
}

cat(sprintf("processor: %s\n", sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                                     value = TRUE)[1])))
cat(sprintf("R %s, Valtorn %s; n = %d, lags 1 to %d, R = %d copies, level %.2f, %d replications\n\n",
            getRversion(), packageVersion("Valtorn"), n, lag_max, R, alpha, reps))
cat(sprintf("%-11s %12s %12s %12s   (rejection rate; binomial s.e. at 0.05: %.3f)\n",
            "scenario", "components", "vector", "Box (Bonf.)", sqrt(alpha * (1 - alpha) / reps)))
started <- proc.time()
for (name in names(scenarios)) {
  set.seed(2026)
  p <- t(vapply(seq_len(reps), function(r) one(scenarios[[name]]()), numeric(3)))
  rate <- colMeans(p <= alpha)
  cat(sprintf("%-11s %12.3f %12.3f %12.3f\n", name, rate[1], rate[2], rate[3]))
}
cat(sprintf("\nCPU time: %.0f s (user + system)\n", sum((proc.time() - started)[c(1, 2)])))
