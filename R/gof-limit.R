# The limit distribution of the energy goodness-of-fit statistic of the
# normal family, for method = "limit" of energy_gof_test(): one column here,
# several below. The derivation is in vignette("goodness-of-fit"); in short:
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

# The p-value of the statistic `observed` of a normal sample of d columns
# by the limit law of the case that the given parameters make. Where the
# integral and the saddlepoint both fail (far below the mean of a law of
# many small terms, where the p-value is 1 to rounding), the shifted gamma
# law with the weighted sum's mean, variance and skewness.
normal_limit_p_value <- function(observed, given, d = 1L) {
  terms <- if (d == 1L) normal_limit_terms(is.null(given$mean), is.null(given$cov)) else
    normal_limit_terms_columns(d, is.null(given$mean), is.null(given$cov))
  p <- weighted_chisq_upper(observed, terms$w, terms$h)
  if (!is.na(p)) return(p)
  law <- gamma_law(sum(terms$h * terms$w), 2 * sum(terms$h * terms$w^2),
                   8 * sum(terms$h * terms$w^3) / (2 * sum(terms$h * terms$w^2))^1.5)
  stats::pgamma(observed - law$location, shape = law$shape, scale = law$scale, lower.tail = FALSE)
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

# Several columns. With Z standard normal in d dimensions and
# g(a) = E|a - Z|, the statistic with the parameters given is the V-statistic
# (1/n) sum_ij h(z_i, z_j) of the kernel h(a, b) = g(a) + g(b) - E|Z - Z'| - |a - b|,
# which tends to sum_k lambda_k Z_k^2 for the eigenvalues lambda_k of the
# operator H f(a) = E h(a, Z) f(Z). Estimating the mean and the covariance
# replaces H by (I - P) H (I - P), with P the projection (in L2 of the normal
# law) onto the scores of the estimated parameters: the coordinates z_j for
# the mean, the products z_j z_k - delta_jk for the covariance.
#
# h is invariant under rotations, so H maps the functions f(|a|) Y(a / |a|),
# Y a spherical harmonic of degree l, onto functions of the same form: the
# eigenvalues are those of one radial operator per degree l, each with the
# multiplicity of the harmonics of degree l,
# N(d, l) = choose(l + d - 1, d - 1) - choose(l + d - 3, d - 1). By the
# Funk-Hecke formula the radial kernel of degree l is
#   k_l(r, s) = int_-1^1 hbar(r, s, t) P_l(t) w(t) dt,
# with hbar the kernel at |a| = r, |b| = s and a.b = r s t, P_l the
# Gegenbauer polynomial of degree l scaled to P_l(1) = 1 and
# w(t) = c (1 - t^2)^((d - 3)/2) the density of the cosine of the angle
# between two random directions. Only -|a - b| depends on the angle, so for
# l >= 1 k_l is the coefficient of -sqrt(r^2 + s^2 - 2 r s t), and k_0 adds
# g(r) + g(s) - E|Z - Z'|. The scores lie in three degrees: the mean's in
# degree 1 with radial part r, the covariance's in degree 0 (r^2 - d, its
# trace) and degree 2 (r^2, the rest), so the projection takes one radial
# function out of each of these blocks.
#
# Numerically: the radial integrals by the trapezoidal rule on m points of
# (0, r_max], r_max the 1 - 1e-18 quantile of the chi law, against its
# density; the angular coefficients by Gauss-Legendre quadrature in
# v = sqrt(theta / pi) (the nodes gather where the angle is small, where
# sqrt(r^2 + s^2 - 2 r s cos theta) bends sharply for r near s). With two
# columns the radial kernels have a term (r - s)^2 log|r - s| and the
# eigenvalues of the grid converge as h^2; from three columns on as a high
# power of h. The values of m = 150 and 300 points are combined as
# (4 lambda_300 - lambda_150) / 3, as for one column. The sum and the sum of
# squares of all eigenvalues are known apart from the grid (the trace
# E|Z - Z'| and E h(Z, Z')^2 = 2d - 2 E g(Z)^2 + E|Z - Z'|^2, less the
# parts the projections take out of the three blocks), so the eigenvalues
# of the degrees above limit_degrees, and the small ones of each degree, are
# one scaled chi-square with their mean and variance.
limit_radial_points <- 150L
limit_degrees <- 20L
limit_angle_nodes <- 200L
limit_terms_kept_columns <- 60L

# The terms (weights w, degrees of freedom h) of the limit law of d columns
# with the mean and the covariance estimated or given, computed at their
# first use in a session (about a second each).
normal_limit_terms_columns <- function(d, mean_estimated, cov_estimated) {
  key <- paste(d, mean_estimated, cov_estimated)
  cached <- limit_terms_cache[[key]]
  if (!is.null(cached)) return(cached)
  coarse <- radial_blocks(d, limit_radial_points, mean_estimated, cov_estimated)
  fine <- radial_blocks(d, 2L * limit_radial_points, mean_estimated, cov_estimated)
  combine <- function(f) (4 * f(fine) - f(coarse)) / 3
  values <- combine(function(b) b$values)
  multiplicity <- coarse$multiplicity
  kept <- order(values, decreasing = TRUE)[seq_len(min(limit_terms_kept_columns, length(values)))]
  trace <- normal_mean_distance(d) - combine(function(b) b$trace_removed)
  squares <- coarse$squares - combine(function(b) b$squares_removed)
  w <- values[kept]
  h <- multiplicity[kept]
  r1 <- trace - sum(h * w)
  r2 <- squares - sum(h * w^2)
  terms <- list(w = w, h = h)
  if (r1 > 0 && r2 > 0) terms <- list(w = c(w, r2 / r1), h = c(h, r1^2 / r2))
  limit_terms_cache[[key]] <- terms
  terms
}

# The ten largest eigenvalues of the radial operator of each degree
# 0..limit_degrees on a grid of m points, with their multiplicities, and
# what the projections onto the scores take out of the trace and of the sum
# of squares (for a unit vector u of a block, u'Mu and 2|Mu|^2 - (u'Mu)^2,
# times the multiplicity); `squares`, E h(Z, Z')^2 of the kernel with the
# parameters given.
radial_blocks <- function(d, m, mean_estimated, cov_estimated) {
  r <- seq(0, sqrt(stats::qchisq(1e-18, d, lower.tail = FALSE)), length.out = m + 1L)[-1L]
  density <- exp((d - 1) * log(r) - r^2 / 2 - (d / 2 - 1) * log(2) - lgamma(d / 2))
  weights <- (r[2L] - r[1L]) * density
  weights[m] <- weights[m] / 2
  root <- sqrt(weights)
  coefficients <- angular_coefficients(r, d)
  g <- chi_mean(r^2 / 2, d)
  mean_distance <- normal_mean_distance(d)
  upper <- which(upper.tri(diag(m), diag = TRUE), arr.ind = TRUE)
  # E g(Z)^2 by adaptive quadrature: on the grid, whose first point is h
  # from 0, the trapezoidal rule would leave an error of order h^2 where
  # the integrand does not vanish to first order at 0 (two columns).
  square_mean <- stats::integrate(function(s) {
    chi_mean(s^2 / 2, d)^2 * exp((d - 1) * log(s) - s^2 / 2 - (d / 2 - 1) * log(2) - lgamma(d / 2))
  }, 0, r[m], rel.tol = 1e-12)$value
  out <- list(values = numeric(), multiplicity = numeric(), trace_removed = 0, squares_removed = 0,
              squares = 2 * d - 2 * square_mean + mean_distance^2)
  for (l in 0:limit_degrees) {
    kernel <- matrix(0, m, m)
    kernel[upper] <- -coefficients[, l + 1L]
    kernel[upper[, 2:1]] <- -coefficients[, l + 1L]
    if (l == 0L) kernel <- kernel + outer(g, g, "+") - mean_distance
    a <- kernel * outer(root, root)
    score <- if (l == 1L && mean_estimated) r else if (l == 0L && cov_estimated) r^2 - d else
      if (l == 2L && cov_estimated) r^2
    count <- if (l == 0L) 1 else choose(l + d - 1, d - 1) - choose(l + d - 3, d - 1)
    if (!is.null(score)) {
      u <- score * root
      u <- u / sqrt(sum(u * u))
      au <- drop(a %*% u)
      q <- sum(u * au)
      out$trace_removed <- out$trace_removed + count * q
      out$squares_removed <- out$squares_removed + count * (2 * sum(au * au) - q * q)
      a <- a - outer(au, u) - outer(u, au) + q * outer(u, u)
    }
    values <- eigen(a, symmetric = TRUE, only.values = TRUE)$values[1:10]
    out$values <- c(out$values, values)
    out$multiplicity <- c(out$multiplicity, rep(count, 10L))
  }
  out
}

# For the points r (a grid of radii) and the degrees 0..limit_degrees, the
# Funk-Hecke coefficients int sqrt(r_i^2 + r_j^2 - 2 r_i r_j t) P_l(t) w(t) dt
# of every pair i <= j (in the order of which(upper.tri(, diag = TRUE))),
# one column per degree. theta = pi v^2 with Gauss-Legendre nodes in v, in
# chunks of pairs.
angular_coefficients <- function(r, d) {
  nodes <- gauss_legendre(limit_angle_nodes)
  v <- (nodes$x + 1) / 2
  theta <- pi * v^2
  # w(t) dt = c sin(theta)^(d - 2) dtheta, c = Gamma(d/2) / (sqrt(pi) Gamma((d - 1)/2)).
  measure <- exp(lgamma(d / 2) - lgamma((d - 1) / 2)) / sqrt(pi) * sin(theta)^(d - 2) *
    pi * v * nodes$w
  t <- cos(theta)
  degrees <- limit_degrees
  p <- matrix(0, length(t), degrees + 1L)
  p[, 1L] <- 1
  p[, 2L] <- t
  for (l in seq_len(degrees - 1L)) {
    p[, l + 2L] <- ((2 * l + d - 2) * t * p[, l + 1L] - l * p[, l]) / (l + d - 2)
  }
  projector <- p * measure
  m <- length(r)
  upper <- which(upper.tri(diag(m), diag = TRUE), arr.ind = TRUE)
  out <- matrix(0, nrow(upper), degrees + 1L)
  for (start in seq.int(1L, nrow(upper), by = 4096L)) {
    rows <- start:min(nrow(upper), start + 4095L)
    ri <- r[upper[rows, 1L]]
    rj <- r[upper[rows, 2L]]
    distance <- sqrt(pmax(ri * ri + rj * rj - 2 * outer(ri * rj, t), 0))
    out[rows, ] <- distance %*% projector
  }
  out
}

# Gauss-Legendre nodes and weights on [-1, 1] (Golub and Welsch: the
# eigenvalues of the Jacobi matrix, and the squared first components of its
# eigenvectors).
gauss_legendre <- function(n) {
  i <- seq_len(n - 1L)
  jacobi <- matrix(0, n, n)
  jacobi[cbind(i, i + 1L)] <- i / sqrt(4 * i^2 - 1)
  jacobi[cbind(i + 1L, i)] <- i / sqrt(4 * i^2 - 1)
  decomposition <- eigen(jacobi, symmetric = TRUE)
  list(x = decomposition$values, w = 2 * decomposition$vectors[1L, ]^2)
}
