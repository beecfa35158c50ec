# The gamma method's shape: two moments against three. For one kind of
# sample and one n, under independence, the rejection rates (percent) at
# alpha = 0.05 and 0.01 of
#   g2   the gamma law with the exact permutation mean and variance alone
#        (the gamma method until it took the skewness);
#   g3   the gamma law shifted to the exact mean, the exact variance and the
#        skewness of the weighted sum of chi-squares, from the eigenvalues
#        alone (no remainder term);
#   g3t  the same with the subsample's remainder terms (the gamma method);
#   sp   the spectral method;
# all on the same data sets and pair sums, and the median skewness of the
# weighted sum against the skewness of g2 (twice its coefficient of
# variation). Run from the repository root with Valtorn installed:
#
#   Rscript bench/gamma-moments.R KIND N SETS
#
# KIND one of normal, t2, t3, n3 (three normal columns), exponential,
# discrete (0 to 3), uniform. One line on the standard output; the lines of
# 21 runs (n = 30, 100, 300, 2000 data sets each) are kept in
# bench/results/gamma-moments.txt.
suppressMessages(library(Valtorn))
ns <- asNamespace("Valtorn")
for (f in c("null_parts","permutation_moments","spectral_terms","weighted_chisq_upper","statistic_pass","subsample_rows")) assign(f, get(f, ns))
args <- commandArgs(TRUE)
kind <- args[1]; n <- as.integer(args[2]); sets <- as.integer(args[3])
draw <- switch(kind, normal = function() matrix(rnorm(n)), t2 = function() matrix(rt(n, 2)),
  t3 = function() matrix(rt(n, 3)), n3 = function() matrix(rnorm(3*n), n),
  exponential = function() matrix(rexp(n)), uniform = function() matrix(runif(n)),
  discrete = function() matrix(sample(0:3, n, TRUE)))
set.seed(7919 * n + nchar(kind))
out <- t(replicate(sets, {
  x <- draw(); y <- draw()
  rows <- if (n > 400) sort(sample.int(n, 400))
  px <- null_parts(x, 128L, "spectral", rows); py <- null_parts(y, 128L, "spectral", rows)
  obs <- n * Valtorn::dcov2(x, y, algorithm = "pairs")
  # at pass scale: recompute with exponent
  sx <- px$sums; sy <- py$sums
  obs <- obs * 2^(sx$exponent + sy$exponent)
  m <- permutation_moments(sx, sy); mu <- m[["mean"]]; v <- m[["variance"]]
  g2 <- pgamma(obs, shape = mu^2/v, scale = v/mu, lower.tail = FALSE)
  tm <- spectral_terms(px, py)
  wm <- sum(tm$h*tm$w); ws <- sqrt(2*sum(tm$h*tm$w^2))
  q <- wm + ws*(obs-mu)/sqrt(v)
  sp <- weighted_chisq_upper(q, tm$w, tm$h)
  # skewness of the limit from eigenvalues only (no remainder)
  lx <- px$eigenvalues; ly <- py$eigenvalues
  sk <- 2*sqrt(2) * sum(lx^3)/sum(lx^2)^1.5 * sum(ly^3)/sum(ly^2)^1.5
  sk_t <- 8*sum(tm$h*tm$w^3)/(2*sum(tm$h*tm$w^2))^1.5
  k <- 4/sk^2; th <- sqrt(v/k); shift <- mu - k*th
  g3 <- pgamma((obs - shift)/th, shape = k, lower.tail = FALSE)
  k2 <- 4/sk_t^2; th2 <- sqrt(v/k2); g3t <- pgamma((obs - (mu - k2*th2))/th2, shape = k2, lower.tail = FALSE)
  c(g2 = g2, g3 = g3, g3t = g3t, sp = sp, skew = sk, skew_g2 = 2*sqrt(v)/mu)
}))
rate <- function(p, a) 100 * mean(p <= a)
cat(sprintf("%-10s n=%4d sets=%d  .05: g2 %.2f g3 %.2f g3t %.2f sp %.2f | .01: g2 %.2f g3 %.2f g3t %.2f sp %.2f | skew %.2f vs g2 %.2f\n",
  kind, n, sets, rate(out[,"g2"],.05), rate(out[,"g3"],.05), rate(out[,"g3t"],.05), rate(out[,"sp"],.05),
  rate(out[,"g2"],.01), rate(out[,"g3"],.01), rate(out[,"g3t"],.01), rate(out[,"sp"],.01), median(out[,"skew"]), median(out[,"skew_g2"])))
