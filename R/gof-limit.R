# The limit distribution of the energy goodness-of-fit statistic of one
# normal column, for method = "limit" of energy_gof_test(). The derivation is
# in vignette("goodness-of-fit"); in short:
#
# For the sample in standard units y_i with empirical distribution F_n and
# the standard normal Phi, the energy distance in one dimension is
# 2 int (F_n(t) - Phi(t))^2 dt, so T = n E_n = 2 int G_n(t)^2 dt for the
# process G_n = sqrt(n) (F_n - Phi). Under the hypothesis G_n tends to a
# Gaussian process G with covariance
#
#   K(s, t) = Phi(min(s, t)) - Phi(s) Phi(t)        (the parameters given)
#             - phi(s) phi(t)                        (the mean estimated)
#             - s t phi(s) phi(t) / 2                (the sd estimated),
#
# each estimated parameter taking out of G its component along the score
# of that parameter (z for the mean, (z^2 - 1) / 2 for the sd). So T tends to
# sum_k lambda_k Z_k^2 with lambda_k the eigenvalues of the operator
# f -> 2 int K(s, t) f(t) dt on the real line, and independent standard
# normal Z_k. Their sum, the trace 2 int K(t, t) dt, is 2 / sqrt(pi), less
# 1 / sqrt(pi) with the mean estimated and 1 / (4 sqrt(pi)) with the sd.
#
# The eigenvalues come from the matrix 2 h K(t_i, t_j) on the points
# t_i = (i - (m + 1) / 2) h of [-8.5, 8.5] (m odd; K is below 1e-17 beyond),
# the trapezoidal rule. K has a kink on its diagonal, and the eigenvalues of
# the grid differ from the operator's by c h^2 + O(h^4): halving h cut the
# differences by 4, and the values of m and 2m - 1 points combined as
# (4 lambda_fine - lambda_coarse) / 3 (Richardson) fall by 16 with each
# further halving. With m = 401 and 801 the leading eigenvalue is within
# 1.1e-7 of energy's table (energy::EVnormal), the tenth within 2.5e-5 and
# the twentieth within 3e-4; the next finer pair came 16 times closer, and
# p-values with 20 terms kept were within 1e-5 of those with 400
# (bench/results/gof-limit.txt). K is symmetric
# under t -> -t, so the matrix splits into the even and the odd functions,
# two problems of about m / 2 points. The first `limit_terms_kept` are kept;
# the rest, whose sum and sum of squares are known (the trace, and the sum
# of the squared entries of the matrix, again combined from both grids),
# are one scaled chi-square with their mean and variance, as for the
# spectral method of dcov_test().

# The grid sizes and the number of eigenvalues kept as terms of their own.
limit_grid_points <- 401L
limit_grid_end <- 8.5
limit_terms_kept <- 20L

# The terms (weights w and degrees of freedom h) of each case, computed at
# the first use in a session (about a tenth of a second each).
limit_terms_cache <- new.env(parent = emptyenv())

# The p-value of the statistic `observed` of a normal column by the limit
# law of the case that the given parameters make.
normal_limit_p_value <- function(observed, given) {
  terms <- normal_limit_terms(is.null(given$mean), is.null(given$cov))
  weighted_chisq_upper(observed, terms$w, terms$h)
}

# The terms of the limit law with the mean and the sd estimated or not.
normal_limit_terms <- function(mean_estimated, sd_estimated) {
  key <- paste(mean_estimated, sd_estimated)
  cached <- limit_terms_cache[[key]]
  if (!is.null(cached)) return(cached)
  coarse <- normal_limit_grid(limit_grid_points, mean_estimated, sd_estimated)
  fine <- normal_limit_grid(2L * limit_grid_points - 1L, mean_estimated, sd_estimated)
  kept <- seq_len(limit_terms_kept)
  values <- (4 * fine$values[kept] - coarse$values[kept]) / 3
  squares <- (4 * fine$squares - coarse$squares) / 3
  trace <- (2 - mean_estimated - sd_estimated / 4) / sqrt(pi)
  r1 <- trace - sum(values)
  r2 <- squares - sum(values^2)
  terms <- list(w = values, h = rep(1, length(values)))
  # The remainders are positive (about 0.025 and 5e-5 with 20 kept); a
  # remainder below the grid's error would have either sign.
  if (r1 > 0 && r2 > 0) terms <- list(w = c(values, r2 / r1), h = c(terms$h, r1^2 / r2))
  limit_terms_cache[[key]] <- terms
  terms
}

# The eigenvalues (in decreasing order) and the sum of the squared entries
# of the matrix A = 2 h K(t_i, t_j) of the kernel on m points (m odd). With
# c the middle point (t = 0) and j' the mirror image of j, the even
# functions have the orthonormal basis e_c and (e_j + e_j') / sqrt(2), j > c,
# in which A is A_jk + A_jk' (j, k > c), sqrt(2) A_jc and A_cc; the odd ones
# (e_j - e_j') / sqrt(2), in which it is A_jk - A_jk'.
normal_limit_grid <- function(m, mean_estimated, sd_estimated, end = limit_grid_end) {
  t <- seq(-end, end, length.out = m)
  h <- t[2L] - t[1L]
  p <- stats::pnorm(t)
  density <- stats::dnorm(t)
  kernel <- outer(p, p, pmin) - outer(p, p)
  if (mean_estimated) kernel <- kernel - outer(density, density)
  if (sd_estimated) kernel <- kernel - outer(t * density, t * density) / 2
  a <- 2 * h * kernel
  middle <- (m + 1L) %/% 2L
  upper <- (middle + 1L):m
  mirror <- m + 1L - upper
  even <- rbind(c(a[middle, middle], sqrt(2) * a[middle, upper]),
                cbind(sqrt(2) * a[upper, middle], a[upper, upper] + a[upper, mirror]))
  odd <- a[upper, upper] - a[upper, mirror]
  values <- c(eigen(even, symmetric = TRUE, only.values = TRUE)$values,
              eigen(odd, symmetric = TRUE, only.values = TRUE)$values)
  list(values = sort(values, decreasing = TRUE), squares = sum(a * a))
}
