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
#   - Q from the sample's deviations from its median in R (pair_square_sum());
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
  q <- pair_square_sum(x)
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
  centred_moments(centred_sums(sums_x), centred_sums(sums_y), sums_x$n)
}

# The same from the sums D, D2 and F of two n x n matrices A and B whose
# rows sum to zero (centred_sums() of two samples, or of any such pair):
# the mean and variance of Gamma / n for Gamma = sum_ij A_ij B_pi(i)pi(j).
centred_moments <- function(a, b, n) {
  n <- as.double(n)
  n2 <- n * (n - 1)
  n3 <- n2 * (n - 2)
  n4 <- n3 * (n - 3)
  mean1 <- a$D * b$D / n
  var1 <- (a$D2 - a$D^2 / n) * (b$D2 - b$D^2 / n) / (n - 1)
  mean2 <- a$D * b$D / n2
  square2 <- 2 * a$F * b$F / n2 + 4 * (a$D2 - a$F) * (b$D2 - b$F) / n3 +
    (a$D^2 - 4 * a$D2 + 2 * a$F) * (b$D^2 - 4 * b$D2 + 2 * b$F) / n4
  cross <- 2 * a$D2 * b$D2 / n2 + (2 * a$D2 - a$D^2) * (2 * b$D2 - b$D^2) / n3
  variance <- var1 + (square2 - mean2^2) + 2 * (cross - mean1 * mean2)
  c(mean = (mean1 + mean2) / n, variance = variance / n^2)
}

# Heavy tails: when the spectral and gamma methods cannot be trusted.
#
# The exact permutation variance of n dCov^2 has a leading part that a
# weighted sum of chi-squares carries, 2 F_A F_B / (n_2 n^2) (the first term
# of E Gamma_2^2 in permutation_moments(): the off-diagonal products taken
# as if independent, as in a Gaussian quadratic form), and the rest, from
# the diagonals and the rows of A and B. Where the distances are spread
# over many rows the rest is a small part of order 1 / n. Where a few
# outlying rows carry most of the distances, as in samples with heavy
# tails, the rest dominates: the re-pairings of those few rows with each
# other decide the statistic, its permutation distribution is lumpy and
# skewed, with a far larger variance than any sum of chi-squares with these
# eigenvalues, and the shape of the spectral and gamma methods is wrong
# (with Cauchy samples they rejected 2.3 times too often at the 1 % level
# at n = 30, and two thirds as often as they should at the 5 % level at
# n = 300).
#
# The ratio of the exact variance to that leading part measures it.
# Measured (bench/heavy-tails.R, results in bench/results/heavy-tails.txt):
# for normal and uniform samples it stayed below 1.6, for exponential ones
# of one or three columns above 2.2 in 3 to 4 % of the data sets at
# n = 30, below 1 % at n = 50 and never at n = 100; for Cauchy, lognormal
# (sigma = 2) and Pareto (index 1) samples above 2.2 in more than 90 % of
# the data sets from n = 30 on, and more often as n grows.
heavy_tail_ratio <- 2.2

# The ratio above for two n x n matrices A and B with zero row sums, from
# their sums D, D2 and F (centred_sums() of two samples, or group_sums() of
# the groups of the k-sample test), and the exact variance of
# Gamma / n = sum_ij A_ij B_pi(i)pi(j) / n as centred_moments() gives it
# (Inf when the leading part vanishes: every distance is on a few rows).
variance_ratio <- function(a, b, n, variance) {
  n <- as.double(n)
  leading <- 2 * a$F * b$F / (n * (n - 1)) / n^2
  if (!(leading > 0)) return(Inf)
  variance / leading
}

# The warning of a test whose variance_ratio() exceeds heavy_tail_ratio:
# it names the cause, the method and the remedy. `method` is "spectral" or
# "gamma".
warn_heavy_tails <- function(ratio, method, call) {
  if (is.null(ratio) || !(ratio > heavy_tail_ratio)) return(invisible(FALSE))
  message <- paste0(
    "A few extreme observations carry most of the distances (heavy tails): the exact ",
    "permutation variance of the statistic is ", format(signif(ratio, 2)), " times the ",
    "part that a sum of chi-squares can carry, and the ", method, " p-value may be too ",
    "small or too large by a wide margin. Use method = \"permutation\".")
  warning(warningCondition(message, class = "valtorn_heavy_tails", call = call))
  invisible(TRUE)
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

# The terms of one sample in the weighted sum of spectral_terms(): its
# eigenvalues (weights w, each with one degree of freedom h) and, for a
# subsample, the remainder of the eigenvalues it misses as one term.
spectral_side <- function(parts) {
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
# chi-square with their mean and variance (spectral_side()). Then
# the products of the two samples' terms are sorted and the largest `kept`
# are kept as they are; the rest, many small products, are lumped in the
# same way into one term with their sum and sum of squares.
spectral_terms <- function(parts_x, parts_y, kept = spectral_terms_kept) {
  a <- spectral_side(parts_x)
  b <- spectral_side(parts_y)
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

# The skewness of the weighted sum sum_ij lambda_i mu_j Z_ij^2 of
# spectral_terms(), from the terms of each sample without the products:
# its cumulants are kappa_r = 2^(r - 1) (r - 1)! sum_ij (lambda_i mu_j)^r,
# and each sum of products is the product of the two samples' sums, so the
# skewness kappa_3 / kappa_2^(3/2) is
# 2 sqrt(2) (sum lambda^3 / (sum lambda^2)^(3/2)) (sum mu^3 / (sum mu^2)^(3/2)),
# at most 2 sqrt(2), that of a single chi-square. NA when a sample has no
# term (a subsample whose rows are all alike, with no remainder).
limit_skewness <- function(parts_x, parts_y) {
  ratio <- function(side) sum(side$h * side$w^3) / sum(side$h * side$w^2)^1.5
  a <- spectral_side(parts_x)
  b <- spectral_side(parts_y)
  if (!length(a$w) || !length(b$w)) return(NA_real_)
  2 * sqrt(2) * ratio(a) * ratio(b)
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

# The smallest p-value that a test by re-pairing can give on these samples,
# and the floor of the p-values that do without permutations. A re-pairing
# test (re-pairing the rows of y with those of x, or relabelling a pooled
# sample x with the labels y) counts the observed pairs among the re-pairings
# at least as extreme, so its exact p-value is at least the probability that
# a uniformly random re-pairing gives back the observed pairs as a multiset.
# With classes of equal rows (distance 0: interchangeable in every statistic),
# r_c rows of x in class c, m_v rows of y in class v and n_cv observed pairs
# of the two, that probability is
#
#   prod_c r_c! prod_v m_v! / (n! prod_cv n_cv!)
#
# (the re-pairings that give back the observed pairs: a class of y for each
# row of x with the observed counts, prod_c r_c! / prod_v n_cv!, then a row
# of that class, prod_v m_v!). Without ties it is 1 / n!; for two groups of
# n1 and n2 labels of distinct values, 1 / choose(n, n1); for k groups,
# one over the multinomial coefficient. An approximation of the null
# (spectral, gamma) can fall below it in the far tail of a tiny sample;
# `p` is raised to it. x and y: matrices, data frames or vectors (a factor
# of labels, say) with the same rows and no missing value.
floor_p_value <- function(p, x, y) {
  x_class <- row_classes(x)
  y_class <- row_classes(y)
  n <- length(x_class)
  pair_class <- row_classes(cbind(x_class, y_class))
  counts <- function(class) tabulate(class, max(class, 0L))
  log_floor <- sum(lfactorial(counts(x_class))) + sum(lfactorial(counts(y_class))) -
    lfactorial(n) - sum(lfactorial(counts(pair_class)))
  # Raised by a few units of rounding, so that the rounding of the
  # logarithms cannot leave it below the exact share.
  max(p, exp(log_floor) * (1 + 1e-12))
}

# The class of each row of a sample: rows with equal values in every
# column share a class (1, 2, ... in order of first appearance). match() on
# the values compares them exactly (0 and -0 are one value, as their
# distance is 0).
row_classes <- function(x) {
  x <- as.matrix(x)
  n <- nrow(x)
  class <- rep(1, n)
  for (j in seq_len(ncol(x))) {
    column <- x[, j]
    code <- match(column, unique(column))
    # At most n classes and n codes: the key stays an exact double.
    key <- class * (n + 1) + code
    class <- match(key, unique(key))
  }
  as.integer(class)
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
  if (method != "permutation" && sums$V > 0) {
    parts$eigenvalues <- distance_eigenvalues(x, rows, sums$exponent)
  }
  parts
}

# Samples of at most 8 rows have at most 8! = 40,320 re-pairings: every
# method gives the exact permutation p-value from all of them
# (exact_independence_test()), in about 0.04 s at n = 8, instead of an
# approximation or a sample of re-pairings.
enumeration_limit <- 40320

# All permutations of 1..n, one per row (the identity first).
all_permutations <- function(n) {
  if (n <= 1L) return(matrix(seq_len(n), 1L, n))
  rest <- all_permutations(n - 1L)
  do.call(rbind, lapply(seq_len(n), function(k) cbind(k, rest + (rest >= k))))
}

# The exact permutation test of two symmetric n x n double-centred
# matrices a and b (n! no more than enumeration_limit): the statistic
# n dCov^2 = sum_ij A_ij B_pi(i)pi(j) / n of every re-pairing pi of the rows
# and columns of b with those of a, computed in R for all n! re-pairings at
# once, in one fixed order, the identity (the observed pairing) first; the
# p-value is the share of them that reach the identity's, ties counted with
# the tolerance of permutation_p_value(), and the htest's parameter their
# number.
every_repairing <- function(a, b) {
  n <- nrow(a)
  perms <- all_permutations(n)
  # Both matrices are symmetric: the diagonal, then each pair i < j twice.
  diagonal <- numeric(nrow(perms))
  for (i in seq_len(n)) diagonal <- diagonal + a[i, i] * b[(perms[, i] - 1L) * n + perms[, i]]
  off <- numeric(nrow(perms))
  for (j in seq_len(n)[-1L]) {
    for (i in seq_len(j - 1L)) off <- off + a[i, j] * b[(perms[, j] - 1L) * n + perms[, i]]
  }
  replicates <- (diagonal + 2 * off) / n
  list(replicates = replicates, p.value = permutation_p_value(replicates[1L], replicates[-1L], n),
       parameter = c(permutations = as.double(nrow(perms))))
}

# The exact permutation test of independence of two checked samples x and y
# (double matrices of finite values with the same n rows, n! no more than
# enumeration_limit): every_repairing() of their double-centred distance
# matrices A and B, made from the samples scaled as the pass scales them.
# The statistics of the re-pairings agree with the passes to a few units of
# rounding; the observed one is compared as computed among them. The
# statistic reported is the pass's, by `algorithm` (see statistic_pass()).
exact_independence_test <- function(x, y, block, algorithm = "pairs") {
  pass <- statistic_pass(x, y, block, "dcov2", algorithm)
  shift <- attr(pass, "shift")
  scaled <- prepared_pair(x, y, block, "dcov2")
  centred <- function(v) {
    d <- as.matrix(stats::dist(v))
    row_means <- rowMeans(d)
    d - outer(row_means, row_means, "+") + mean(d)
  }
  test <- every_repairing(centred(scaled$x), centred(scaled$y))
  back <- function(v) if (shift == 0L) v else each_times_power_of_two(v, shift)
  list(statistic = back(nrow(x) * pass()), p.value = test$p.value, parameter = test$parameter,
       replicates = back(test$replicates))
}

# The test of independence of two checked samples x and y (double matrices
# of finite values with the same rows) by `method`: "permutation" with R
# re-pairings, "gamma" or "spectral" (with `subsample` rows). It returns the
# statistic n dCov^2 and the distance correlation as they are reported, the
# p-value, the htest's parameter, the permutation replicates (NULL for the
# other methods), and for the other methods the exact permutation mean and
# variance of the statistic (`null`) and their variance_ratio() (NULL when
# the p-value is 1 without them). The statistic is compared with its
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
              parameter = NULL, replicates = NULL, null = NULL, estimate = NULL,
              variance_ratio = NULL)
  if (method == "permutation") {
    replicate <- function(i) pass(sample.int(n))
    finite <- FALSE
    if (algorithm == "pairs") {
      # At small n the R layer around a pass costs as much as the pass, so
      # each replicate calls the routine on the prepared samples itself,
      # and the replicates get what pass() gives each value afterwards, at
      # once: a negative rounding of 0 is 0 (sound_value(); the scale is
      # the pass's, so nothing is scaled).
      prepared <- prepared_pair(x, y, block, "dcov2")
      caller <- prepared$caller
      px <- prepared$x
      py <- prepared$y
      routine_block <- prepared$block
      finite <- prepared$finite
      replicate <- function(i) caller(x = px, y = py[sample.int(n), , drop = FALSE],
                                      block_size = routine_block)
    }
    values <- if (in_task) vapply(seq_len(R), replicate, 0) else
      unlist(run_tasks(R, replicate, task_seeds(R), label = "Permutation test"))
    if (finite) values[!is.na(values) & values < 0] <- 0
    replicates <- n * values
    out$parameter <- c(replicates = R)
    out$p.value <- permutation_p_value(observed, replicates, n)
    out$replicates <- if (shift == 0L) replicates else each_times_power_of_two(replicates, shift)
    return(out)
  }
  if (is.null(parts_x) || is.null(parts_y)) {
    rows <- subsample_rows(n, subsample, if (!in_task) task_seeds(1L)[[1L]])
    parts_x <- null_parts(x, block, method, rows, algorithm)
    parts_y <- null_parts(y, block, method, rows, algorithm)
  }
  moment_test(out, observed, n, parts_x, parts_y, method, subsample, shift, x, y)
}

# The rest of independence_test() for the spectral and gamma methods, once
# the null_parts() of both samples are known: the estimate from the three
# dCov^2 values, the htest's parameter, and the p-value from the exact
# permutation moments and the shape of the null. `out` is the result so
# far, with the statistic `observed` of n rows at the scale of the passes, which
# `shift` scales back; x and y are the samples, or their distance
# matrices, for the floor of the p-value.
moment_test <- function(out, observed, n, parts_x, parts_y, method, subsample, shift, x, y) {
  vx <- parts_x$sums$V
  vy <- parts_y$sums$V
  out$estimate <- if (vx > 0 && vy > 0) min(sqrt(observed / n / sqrt(vx * vy)), 1) else 0
  out$parameter <- switch(method, gamma = method_parameter("gamma"),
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
  out$variance_ratio <- variance_ratio(centred_sums(parts_x$sums), centred_sums(parts_y$sums), n,
                                       moments[["variance"]])
  approximation <- approximate_p_value(observed, moments[["mean"]], moments[["variance"]], method,
                                       parts_x, parts_y, x, y)
  out$p.value <- approximation$p.value
  if (method == "gamma" && !is.null(approximation$shape)) {
    out$parameter[] <- c(approximation$shape, times_power_of_two(approximation$scale, shift),
                         times_power_of_two(approximation$location, shift))
  }
  out
}

# The p-value of the spectral or gamma method for a statistic `observed`
# whose exact permutation mean and variance are given, with the gamma law's
# shape, scale and location (NULL when every permutation gives the same
# statistic). Both methods take their shape from the eigenvalues of
# parts_x and parts_y: the spectral method the weighted sum of chi-squares
# of their products (see spectral_terms()), the gamma method a gamma law
# shifted to have that sum's skewness (limit_skewness()) with the exact
# mean and variance. The p-value is raised to the floor of floor_p_value()
# for the samples x and y.
approximate_p_value <- function(observed, mean, variance, method, parts_x, parts_y, x, y) {
  # Every re-pairing gives the same statistic when the variance is zero; the
  # formula leaves rounding of the order of the mean's square times the
  # unit of rounding there.
  if (!(variance > 1e-12 * mean^2)) return(list(p.value = 1))
  law <- gamma_law(mean, variance, if (method == "gamma") limit_skewness(parts_x, parts_y))
  p <- stats::pgamma(observed - law$location, shape = law$shape, scale = law$scale,
                     lower.tail = FALSE)
  terms <- if (method == "spectral") spectral_terms(parts_x, parts_y)
  # A subsample whose rows are all alike has no eigenvalue to give; with no
  # remainder either (rounding can leave none) there is no shape but the
  # moments', the gamma law's.
  if (length(terms$w)) {
    # The weighted sum W mapped affinely onto the exact mean and variance:
    # the statistic t lies as many standard deviations above the mean as
    # q = E W + sd(W) (t - mean) / sqrt(variance) lies above E W.
    w_mean <- sum(terms$h * terms$w)
    w_sd <- sqrt(2 * sum(terms$h * terms$w^2))
    q <- w_mean + w_sd * (observed - mean) / sqrt(variance)
    spectral <- weighted_chisq_upper(q, terms$w, terms$h)
    if (!is.na(spectral)) p <- spectral
  }
  c(list(p.value = floor_p_value(p, x, y)), law)
}

# The gamma law with the given mean, variance and skewness, shifted to have
# all three (Pearson's type III): shape 4 / skewness^2, scale
# sqrt(variance / shape) and location mean - shape * scale. Without a
# skewness (NULL or NA) the unshifted law with the mean and variance, shape
# mean^2 / variance and location 0: its skewness, twice the coefficient of
# variation, is in the limit never more than that of the weighted sum of
# chi-squares that n dCov^2 follows ((sum w^2)^2 <= sum w sum w^3 by
# Cauchy-Schwarz), and mostly far less, so its upper tail is too light.
gamma_law <- function(mean, variance, skewness = NULL) {
  if (is.null(skewness) || is.na(skewness) || !(skewness > 0)) {
    return(list(shape = mean^2 / variance, scale = variance / mean, location = 0))
  }
  shape <- 4 / skewness^2
  scale <- sqrt(variance / shape)
  list(shape = shape, scale = scale, location = mean - shape * scale)
}
