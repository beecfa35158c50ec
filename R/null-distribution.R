# The null distribution of n dCov^2 without permutations: its exact
# permutation mean and variance from sums over the pairs of each sample,
# and its shape from the eigenvalues of the double-centred distance matrix
# of a random subsample. The derivation is in the section "Methods" of
# ?dcov_test (R/dcov-test.R); the tests check the moments against every
# permutation of small samples.

# Rows of the subsample whose eigenvalues give the shape of the null in the
# spectral method when `subsample = NULL`: p-values well within the error of
# a permutation test, for a small part of the cost of the passes at large n
# (bench/results/defaults.md). Retune here and in the help of dcov_test().
default_subsample <- 400L

# The products of eigenvalues kept as single terms of the weighted sum of
# chi-squares; the smaller ones are lumped into one term (see
# spectral_terms()). More moved the p-value by less than 1e-7 and cost many
# times the integral's time (bench/results/defaults.md).
spectral_terms_kept <- 256L

# The pair sums of a checked sample (a double matrix of finite values, one
# row per observation), at the scale of the pass: the sample is multiplied
# by 2^exponent as paired_pass() multiplies it, so that the sums fit the
# statistic of a pass over the same sample. With a_ij = |x_i - x_j| and
# a_i = sum_j a_ij, the sums are T = sum_ij a_ij, Q = sum_ij a_ij^2,
# S = sum_i a_i^2, and the distance variance V = dCov^2(x, x); at the scale
# of the sample itself they are T 2^-e, Q 4^-e, S 4^-e and V 4^-e.
#
# Two passes give them (Q needs none):
#   - Q = 2 n sum_i |x_i - xbar|^2, from the sample's deviations in R;
#   - V is the pass of x with itself;
#   - T from the pass of x with the indicator e_k of one row k (1 at row k,
#     0 elsewhere): its distances are 1 for the 2 (n - 1) ordered pairs
#     that hold row k, so dCov^2(x, e_k) = 4 a_k / n^3 - 2 T / n^4 and
#     T = 2 n a_k - n^4 dCov^2(x, e_k) / 2, with a_k an O(n p) sum in R;
#   - S from V = Q / n^2 - 2 S / n^3 + T^2 / n^4.
# The error of T is that of the pass times n^4 / 2, relative to the terms
# of the pass (about a_k / n^2 and T / n^3), so it stays a few units of
# rounding of the pass relative to T as long as 2 n a_k is not much larger
# than T. Row k is the one nearest the mean: then a_k <= n |x_k - xbar| +
# sum_j |x_j - xbar| <= 2 sum_j |x_j - xbar|, while T >= n sum_j |x_j - xbar|
# (the mean distance from x_j is at least the distance to the mean), so
# 2 n a_k <= 4 T: the subtraction cancels at most two bits. An indicator
# scaled by a power of two would give the same digits; 1 is kept.
pair_sums <- function(x, block) {
  n <- nrow(x)
  exponent <- sample_exponent(x, n)
  x <- times_power_of_two(x, exponent)
  block <- pass_block(block, n)
  deviation <- x - rep(colMeans(x), each = n)
  squared <- rowSums(deviation^2)
  k <- which.min(squared)
  a_k <- sum(sqrt(rowSums((x - rep(x[k, ], each = n))^2)))
  indicator <- matrix(0, n, 1L)
  indicator[k] <- 1
  nn <- as.double(n)
  pass <- routine_caller("dcov2", "paired", if (is.null(block)) "full" else "block")
  d_k <- pass(x = x, y = indicator, block_size = block)
  total <- 2 * nn * a_k - nn^4 * d_k / 2
  v <- pass(x = x, y = x, block_size = block)
  q <- 2 * nn * sum(squared)
  s <- (nn * q + total^2 / nn - nn^3 * v) / 2
  list(n = n, T = total, Q = q, S = s, V = v, exponent = exponent)
}

# Sums of the double-centred distance matrix A of a sample, from its pair
# sums: D = sum_i A_ii, D2 = sum_i A_ii^2 and F = sum_{i != j} A_ij^2.
centred_sums <- function(sums) {
  n <- as.double(sums$n)
  d <- -sums$T / n
  d2 <- 4 * sums$S / n^2 - 3 * sums$T^2 / n^3
  list(D = d, D2 = d2, F = n^2 * sums$V - d2)
}

# The exact mean and variance of n dCov^2 over all n! re-pairings of the
# rows of y with those of x, for n >= 4 (at the product of the two samples'
# scales). Gamma = sum_ij A_ij B_pi(i)pi(j) is n^2 dCov^2 of a re-pairing;
# it splits into the diagonal part Gamma_1 and the off-diagonal part
# Gamma_2, whose moments over a uniform permutation follow from the
# probabilities that pi maps one, two, three or four distinct positions to
# given ones (1 / n, 1 / n_2, 1 / n_3, 1 / n_4 with falling factorials n_k).
permutation_moments <- function(sums_x, sums_y) {
  n <- as.double(sums_x$n)
  n2 <- n * (n - 1)
  n3 <- n2 * (n - 2)
  n4 <- n3 * (n - 3)
  a <- centred_sums(sums_x)
  b <- centred_sums(sums_y)
  mean1 <- a$D * b$D / n
  var1 <- (a$D2 - a$D^2 / n) * (b$D2 - b$D^2 / n) / (n - 1)
  mean2 <- a$D * b$D / n2
  square2 <- 2 * a$F * b$F / n2 + 4 * (a$D2 - a$F) * (b$D2 - b$F) / n3 +
    (a$D^2 - 4 * a$D2 + 2 * a$F) * (b$D^2 - 4 * b$D2 + 2 * b$F) / n4
  cross <- 2 * a$D2 * b$D2 / n2 + (2 * a$D2 - a$D^2) * (2 * b$D2 - b$D^2) / n3
  variance <- var1 + (square2 - mean2^2) + 2 * (cross - mean1 * mean2)
  c(mean = (mean1 + mean2) / n, variance = variance / n^2)
}

# The eigenvalues of -A_m / m for the double-centred distance matrix A_m of
# the rows `rows` of a sample (every row when NULL), at the scale of its
# pair sums; only the positive ones (A_m is negative semi-definite: the rest
# are zero up to rounding). An m x m matrix: O(m^2) memory, O(m^3) time.
distance_eigenvalues <- function(x, rows, exponent) {
  if (!is.null(rows)) x <- x[rows, , drop = FALSE]
  x <- times_power_of_two(x, exponent)
  m <- nrow(x)
  a <- as.matrix(stats::dist(x))
  row_means <- rowMeans(a)
  centred <- a - outer(row_means, row_means, "+") + mean(a)
  values <- eigen(-centred / m, symmetric = TRUE, only.values = TRUE)$values
  values[values > 1e-12 * max(values, 0)]
}

# The terms (weights w and degrees of freedom h) of the weighted sum of
# chi-squares sum_i h_i-df w_i chi^2 that approximates n dCov^2 under
# independence: sum_ij lambda_i mu_j Z_ij^2 for the eigenvalues lambda of
# -A / n and mu of -B / n.
#
# The exact sums enter twice beyond the affine map. With a subsample, the
# eigenvalues it misses (those beyond its m, and the error of its small
# ones) leave remainders r1 = sum lambda - sum lambda_hat = T / n^2 - ... and
# r2 = sum lambda^2 - sum lambda_hat^2 = V - ...; when both are positive they
# are added as one term r2 / r1 with r1^2 / r2 degrees of freedom, the scaled
# chi-square with their mean and variance (its size capped as below). Then
# the products of the two samples' terms are sorted and the largest `kept`
# are kept as they are; the rest, many small products, are lumped in the
# same way into one term with their sum and sum of squares.
spectral_terms <- function(parts_x, parts_y, kept = spectral_terms_kept) {
  side <- function(parts) {
    values <- parts$eigenvalues
    h <- rep(1, length(values))
    if (!parts$every_row) {
      r1 <- parts$sums$T / as.double(parts$sums$n)^2 - sum(values)
      r2 <- parts$sums$V - sum(values^2)
      if (r1 > 0 && r2 > 0) {
        # The missed eigenvalues are smaller than those the subsample
        # found; a remainder whose mean size r2 / r1 is larger comes from
        # the error of the leading ones (a sample with two or three
        # distinct values has only as many), not from a tail. Its size is
        # then capped at the smallest found, keeping its sum r1.
        size <- if (length(values)) min(r2 / r1, min(values)) else r2 / r1
        values <- c(values, size)
        h <- c(h, r1 / size)
      }
    }
    list(w = values, h = h)
  }
  a <- side(parts_x)
  b <- side(parts_y)
  w <- as.vector(outer(a$w, b$w))
  h <- as.vector(outer(a$h, b$h))
  if (length(w) > kept) {
    order <- order(w, decreasing = TRUE)
    rest <- order[-seq_len(kept)]
    r1 <- sum(h[rest] * w[rest])
    r2 <- sum(h[rest] * w[rest]^2)
    w <- c(w[order[seq_len(kept)]], r2 / r1)
    h <- c(h[order[seq_len(kept)]], r1^2 / r2)
  }
  list(w = w, h = h)
}

# P(W > q) for W = sum_i w_i chi^2_{h_i} (w > 0, h > 0): Imhof's integral,
# or the saddlepoint approximation of Lugannani and Rice (within a few
# percent) far in the tail, where the integral's absolute error would be a
# large part of the value, and where the integral would need too long a
# range (a sum of very few chi-squares, whose characteristic function
# decays slowly). A single
# term is a scaled chi-square. The weights are first scaled to sum 1 (with
# q), which changes nothing but the range of the numbers.
weighted_chisq_upper <- function(q, w, h) {
  total <- sum(h * w)
  w <- w / total
  q <- q / total
  if (q <= 0) return(1)
  if (length(w) == 1L) return(stats::pchisq(q / w, h, lower.tail = FALSE))
  p <- imhof_upper(q, w, h)
  if (is.na(p) || p < 1e-5) p <- saddlepoint_upper(q, w, h)
  # The saddlepoint formula can leave [0, 1] for an odd set of weights; the
  # caller then falls back on the moments alone.
  if (!is.finite(p) || p < 0 || p > 1) NA_real_ else p
}

# Imhof (1961): P(W > q) = 1/2 + (1/pi) int_0^Inf sin(theta(u)) / (u rho(u)) du
# with theta(u) = sum_i h_i atan(w_i u) / 2 - q u / 2 and
# rho(u) = prod_i (1 + w_i^2 u^2)^(h_i / 4). The integral is cut at a U
# beyond which the rest is below 1e-11, and integrated over pieces of four
# periods of sin(q u / 2) each, where stats::integrate() is reliable (over
# the infinite range at once it can return a wrong value without a
# warning). For any set J of terms rho(u) >= prod_J (w_i u)^(h_i / 2), so
# the rest is at most 1 / (pi k_J U^k_J prod_J w_i^(h_i / 2)) with
# k_J = sum_J h_i / 2 (Imhof's bound, for J the largest weights: the small
# ones would only loosen it); U is the smallest such cut over J. A sum of
# many chi-squares, the usual null of n dCov^2, needs a few pieces; a sum
# of very few (samples with two or three distinct values) decays so slowly
# that it would need thousands. At most 100 are taken; NA when the bound
# beyond them is still above 1e-9, and the saddlepoint is used instead.
imhof_upper <- function(q, w, h) {
  largest <- order(w, decreasing = TRUE)
  k <- cumsum(h[largest]) / 2
  log_scale <- cumsum(h[largest] * log(w[largest])) / 2
  log_upper <- (-log(1e-11 * pi * k) - log_scale) / k
  best <- which.min(log_upper)
  piece <- 16 * pi / q
  pieces <- ceiling(exp(min(log_upper[best], 50)) / piece)
  if (pieces > 100L) {
    pieces <- 100L
    bound <- -log(pi * k) - k * log(pieces * piece) - log_scale
    if (min(bound) > log(1e-9)) return(NA_real_)
  }
  integrand <- function(u) {
    wu <- outer(u, w)
    theta <- drop(atan(wu) %*% h) / 2 - q * u / 2
    rho <- exp(drop(log1p(wu^2) %*% h) / 4)
    out <- sin(theta) / (u * rho)
    # The limit at u = 0.
    out[u == 0] <- (sum(h * w) - q) / 2
    out
  }
  value <- tryCatch({
    sum(vapply(seq_len(pieces), function(i) {
      stats::integrate(integrand, (i - 1) * piece, i * piece, rel.tol = 1e-10,
                       abs.tol = 1e-13)$value
    }, 0))
  }, error = function(e) NA_real_)
  0.5 + value / pi
}

# Lugannani and Rice (1980) for W: with the cumulant generating function
# K(s) = -sum h log(1 - 2 w s) / 2 and the saddlepoint s solving K'(s) = q,
# P(W > q) = 1 - Phi(z) + phi(z) (1 / r - 1 / z), z = sign(s) sqrt(2 (s q - K(s))),
# r = s sqrt(K''(s)). Its relative error stays small far into the tail.
saddlepoint_upper <- function(q, w, h) {
  cgf <- function(s) -sum(h * log1p(-2 * w * s)) / 2
  slope <- function(s) sum(h * w / (1 - 2 * w * s))
  mean <- sum(h * w)
  # At the mean z and r vanish; the limit is 1/2 - kappa_3 / (6 sqrt(2 pi) kappa_2^(3/2)).
  if (abs(q - mean) < 1e-6 * mean) {
    return(0.5 - 8 * sum(h * w^3) / (6 * sqrt(2 * pi) * (2 * sum(h * w^2))^1.5))
  }
  top <- 1 / (2 * max(w))
  # K'(s) rises from 0 (s to -infinity; K'(s) <= sum h / (-2 s) for s < 0)
  # through the mean at s = 0 to infinity at 1 / (2 max w).
  interval <- if (q > mean) c(0, top * (1 - 1e-15)) else c(-sum(h) / (2 * q) - 1, 0)
  s <- stats::uniroot(function(s) slope(s) - q, interval, tol = 1e-14 * top)$root
  curvature <- sum(2 * h * w^2 / (1 - 2 * w * s)^2)
  z <- sign(s) * sqrt(max(2 * (s * q - cgf(s)), 0))
  r <- s * sqrt(curvature)
  stats::pnorm(z, lower.tail = FALSE) + stats::dnorm(z) * (1 / r - 1 / z)
}

# The rows of the subsample of the spectral method: NULL (every row) when
# m >= n, otherwise m rows drawn from the random number stream `seed` (a
# stream of task_seeds()), or from the current stream when `seed` is NULL
# (inside a task that already has its own stream).
subsample_rows <- function(n, m, seed = NULL) {
  if (m >= n) return(NULL)
  draw <- function(i) sort(sample.int(n, m))
  if (is.null(seed)) return(draw(1L))
  run_tasks(1L, draw, list(seed), future = FALSE)[[1L]]
}

# What the moment methods need of one sample: its pair sums and, for the
# spectral method, the eigenvalues of the subsample `rows`.
null_parts <- function(x, block, method, rows = NULL, algorithm = "pairs") {
  sums <- if (algorithm == "sort") sort_pair_sums(x) else pair_sums(x, block)
  parts <- list(sums = sums, every_row = is.null(rows))
  if (method == "spectral" && sums$V > 0) {
    parts$eigenvalues <- distance_eigenvalues(x, rows, sums$exponent)
  }
  parts
}

# The test of independence of two checked samples x and y (double matrices
# of finite values with the same rows) by `method`: "permutation" with R
# re-pairings, "gamma" or "spectral" (with `subsample` rows). It returns the
# statistic n dCov^2 and the distance correlation as they are reported, the
# p-value, the htest's parameter, the permutation replicates (NULL for the
# other methods), and for the other methods the exact permutation mean and
# variance of the statistic (`null`). The statistic is compared with its
# null distribution at the scale of the pass.
#
# parts_x and parts_y are null_parts() of the samples when the caller
# already has them (dcor_matrix() computes them once per variable); the
# subsample is then the one they were made with. With in_task = TRUE the
# call runs inside a task with its own random number stream, from which the
# replicates and the subsample are drawn; otherwise each comes from streams
# of task_seeds(). The estimate is NULL for the permutation method, whose
# callers make the dCor pass themselves; the other methods take it from the
# three dCov^2 values they have.
independence_test <- function(x, y, block, method, R = 999L, subsample = default_subsample,
                              parts_x = NULL, parts_y = NULL, in_task = FALSE,
                              algorithm = "pairs") {
  n <- nrow(x)
  pass <- statistic_pass(x, y, block, "dcov2", algorithm)
  shift <- attr(pass, "shift")
  observed <- n * pass()
  out <- list(statistic = each_times_power_of_two(observed, shift), p.value = NA_real_,
              parameter = NULL, replicates = NULL, null = NULL, estimate = NULL)
  if (method == "permutation") {
    replicate <- function(i) n * pass(sample.int(n))
    replicates <- if (in_task) vapply(seq_len(R), replicate, 0) else
      unlist(run_tasks(R, replicate, task_seeds(R), label = "Permutation test"))
    out$parameter <- c(replicates = R)
    out$p.value <- permutation_p_value(observed, replicates, n)
    out$replicates <- each_times_power_of_two(replicates, shift)
    return(out)
  }
  if (is.null(parts_x) || is.null(parts_y)) {
    rows <- if (method == "spectral") subsample_rows(n, subsample, if (!in_task) task_seeds(1L)[[1L]])
    parts_x <- null_parts(x, block, method, rows, algorithm)
    parts_y <- null_parts(y, block, method, rows, algorithm)
  }
  vx <- parts_x$sums$V
  vy <- parts_y$sums$V
  out$estimate <- if (vx > 0 && vy > 0) min(sqrt(observed / n / sqrt(vx * vy)), 1) else 0
  out$parameter <- switch(method, gamma = c(shape = NA_real_, scale = NA_real_),
                          spectral = c(subsample = as.double(if (parts_x$every_row) n else
                            min(subsample, n))))
  # Below four rows the moments' denominators vanish; a sample without
  # spread gives the same statistic under every re-pairing.
  if (n < 4L || !(vx > 0) || !(vy > 0)) {
    out$p.value <- 1
    return(out)
  }
  moments <- permutation_moments(parts_x$sums, parts_y$sums)
  out$null <- c(mean = times_power_of_two(moments[["mean"]], shift),
                variance = times_power_of_two(moments[["variance"]], 2L * shift))
  mean <- moments[["mean"]]
  variance <- moments[["variance"]]
  # Every re-pairing gives the same statistic when the variance is zero; the
  # formula leaves rounding of the order of the mean's square times the
  # unit of rounding there.
  if (!(variance > 1e-12 * mean^2)) {
    out$p.value <- 1
    return(out)
  }
  shape <- mean^2 / variance
  scale <- variance / mean
  if (method == "gamma") {
    out$parameter[] <- c(shape, times_power_of_two(scale, shift))
    out$p.value <- stats::pgamma(observed, shape = shape, scale = scale, lower.tail = FALSE)
    return(out)
  }
  terms <- spectral_terms(parts_x, parts_y)
  # A subsample whose rows are all alike has no eigenvalue to give; with no
  # remainder either (rounding can leave none) there is no shape but the
  # moments', the gamma law's.
  if (!length(terms$w)) {
    out$p.value <- stats::pgamma(observed, shape = shape, scale = scale, lower.tail = FALSE)
    return(out)
  }
  # The weighted sum W mapped affinely onto the exact mean and variance:
  # the statistic t lies as many standard deviations above the mean as
  # q = E W + sd(W) (t - mean) / sqrt(variance) lies above E W.
  w_mean <- sum(terms$h * terms$w)
  w_sd <- sqrt(2 * sum(terms$h * terms$w^2))
  q <- w_mean + w_sd * (observed - mean) / sqrt(variance)
  out$p.value <- weighted_chisq_upper(q, terms$w, terms$h)
  if (is.na(out$p.value)) {
    out$p.value <- stats::pgamma(observed, shape = shape, scale = scale, lower.tail = FALSE)
  }
  out
}
