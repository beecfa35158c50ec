# The test of independence by random projections, dcov_test(method =
# "projection"), and through it the two-sample energy test of
# energy_test(method = "projection"). The statistic is n times the
# projection estimate of dCov^2 (R/projection.R); its null law is a gamma
# law shifted to three moments, as in the gamma method (R/null-distribution.R),
# with moments of the projection statistic derived in the article
# vignettes/projections.Rmd:
#
# - Given the directions, the statistic is C_p C_q / K times the sum of
#   Gamma_k / n = sum_ij A^k_ij B^k_pi(i)pi(j) / n over the projections,
#   and a re-pairing pi of the rows permutes the rows of every projection
#   of y alike. Its mean over the re-pairings is the mean of the exact
#   permutation means of the projections (centred_moments()).
# - Its variance is (1 / K^2) sum_kl Cov(Gamma_k, Gamma_l) / n^2. The K
#   terms k = l are the exact permutation variances of the projections.
#   A term k != l is the covariance of two quadratic forms, which the
#   derivation of centred_moments() gives with each sum of squares of a
#   matrix replaced by the same sum of products of the two (D_A^2 by
#   D_A D_A', D2_A by sum_i A_ii A'_ii, F_A by sum_{i != j} A_ij A'_ij).
#   Each of its terms is a product of a part of x's matrices and a part of
#   y's, and the directions of x and y are independent, so its mean over
#   the directions is the formula at the means of those parts, which the
#   two projections of x and of y of each task estimate without bias.
#   The K (K - 1) off-diagonal terms are replaced by that mean.
# - The skewness is that of the limit of the exact statistic (the gamma
#   method's, limit_skewness()): the mean over the directions of the
#   projected centred matrices is A / C_p, so the kernel of the projection
#   statistic, sum_k A^k x B^k / K, has mean A x B / (C_p C_q), from which
#   it departs by O(1 / sqrt(K)). The eigenvalues of the subsample give
#   its shape; the remainders they miss come from the estimates of T and
#   of the distance variance that the projections give.

# The test of dcov_test() by projections on the complete checked samples
# x and y (NULL for an NA test), written into its `result`.
projection_test_result <- function(result, pair, projections, subsample, call) {
  result$parameter <- c(projections = projections, shape = NA_real_, scale = NA_real_,
                        location = NA_real_)
  if (is.null(pair)) return(result)
  x <- pair$x
  y <- pair$y
  n <- nrow(x)
  result$n <- n
  if (!all(is.finite(x)) || !all(is.finite(y))) {
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(result)
  }
  if (factorial(n) <= enumeration_limit) {
    # Few enough re-pairings to take every one, of the samples themselves.
    return(independence_result(result, x, y, default_block_size, "gamma", 0L, subsample, "pairs", call))
  }
  test <- projection_independence_test(x, y, projections, subsample, call)
  warn_heavy_tails(test$variance_ratio, "projection", call)
  result$statistic[] <- test$statistic
  result$estimate[] <- test$estimate
  result$p.value <- test$p.value
  result$parameter[] <- c(projections, test$law)
  result$null <- test$null
  result
}

# The projection test of two checked samples of finite values and more
# than 8 rows: the statistic n dCov^2 (estimate) and dCor (estimate), both
# at the samples' own scale, the p-value, the gamma law (shape, scale and
# location, at the samples' scale), the null mean and variance, and the
# ratio of warn_heavy_tails().
projection_independence_test <- function(x, y, projections, subsample, call) {
  n <- nrow(x)
  sums <- projection_sums(x, y, projections, with_pairs = TRUE, call)
  moments <- projection_moments(sums)
  s <- sums$stats
  values <- projected_statistic(s[, 1L], s[, 2L], s[, 3L], s[, 4L], n, "V")
  observed <- n * mean(values)
  correlation <- as.vector(unclass(projected_correlation(sums, "V")))
  out <- list(statistic = times_power_of_two(sums$constant * observed, sums$back),
              estimate = sqrt(max(correlation, 0)), p.value = 1, law = rep(NA_real_, 3L),
              null = c(mean = times_power_of_two(sums$constant * moments[["mean"]], sums$back),
                       variance = times_power_of_two(sums$constant^2 * moments[["variance"]],
                                                     2L * sums$back)),
              variance_ratio = moments[["ratio"]])
  if (!(moments[["variance"]] > 1e-12 * moments[["mean"]]^2)) return(out)
  rows <- subsample_rows(n, subsample, task_seeds(1L)[[1L]])
  law <- gamma_law(moments[["mean"]], moments[["variance"]],
                   limit_skewness(projected_parts(x, sums, "x", rows), projected_parts(y, sums, "y", rows)))
  p <- stats::pgamma(observed - law$location, shape = law$shape, scale = law$scale, lower.tail = FALSE)
  out$p.value <- floor_p_value(p, x, y)
  out$law <- c(law$shape, times_power_of_two(sums$constant * law$scale, sums$back),
               times_power_of_two(sums$constant * law$location, sums$back))
  out
}

# The mean and variance over the re-pairings of n / K times the sum of the
# projections' dCov^2 (at the scale of projection_sums(), without C_p C_q),
# the variance with its off-diagonal terms replaced by their mean over the
# directions (see the top of this file); and the ratio of that variance to
# the part a weighted sum of chi-squares carries (variance_ratio()).
projection_moments <- function(sums) {
  s <- sums$stats
  n <- sums$n
  own <- function(i, t, sq, q) {
    centred_sums(list(n = n, T = s[[i, t]], S = s[[i, sq]],
                      V = v_statistic(s[[i, q]], s[[i, t]], s[[i, t]], s[[i, sq]], n)))
  }
  rows <- seq_len(nrow(s))
  combined_moments(lapply(rows, own, 3L, 5L, 7L), lapply(rows, own, 4L, 6L, 8L),
                   mean_bilinear(sums$pairs_x, n), mean_bilinear(sums$pairs_y, n), n)
}

# The moments of projection_moments() from the centred_sums() of each
# projection of x (`a`, a list) and of y (`b`), and the mean sums of
# products of two projections of each (`between_a`, `between_b`).
combined_moments <- function(a, b, between_a, between_b, n) {
  k <- length(a)
  each <- t(vapply(seq_len(k), function(i) {
    c(centred_moments(a[[i]], b[[i]], n), leading = a[[i]]$F * b[[i]]$F)
  }, numeric(3L)))
  between <- centred_moments(between_a, between_b, n)[["variance"]]
  variance <- (sum(each[, "variance"]) + k * (k - 1) * between) / k^2
  nn <- as.double(n)
  leading <- 2 * (sum(each[, "leading"]) + k * (k - 1) * between_a$F * between_b$F) /
    (k^2 * nn * (nn - 1) * nn^2)
  c(mean = mean(each[, "mean"]), variance = variance, ratio = variance / leading)
}

# The means over the tasks of the sums of products of two projections'
# centred matrices A and A', from each task's S1, S3, T and T' of the two
# projections (rows of `pairs`): D_A D_A' = T T' / n^2 (given as D, its
# negative square root, as centred_moments() squares it),
# D2 = sum_i A_ii A'_ii = 4 S3 / n^2 - 3 T T' / n^3 and
# F = sum_{i != j} A_ij A'_ij = n^2 dCov^2 - D2.
mean_bilinear <- function(pairs, n) {
  nn <- as.double(n)
  product <- pairs[, 3L] * pairs[, 4L]
  d2 <- 4 * pairs[, 2L] / nn^2 - 3 * product / nn^3
  f <- nn^2 * v_statistic(pairs[, 1L], pairs[, 3L], pairs[, 4L], pairs[, 2L], n) - d2
  list(D = -sqrt(mean(product)) / nn, D2 = mean(d2), F = mean(f))
}

# What limit_skewness() needs of one sample (`side` "x" or "y" of
# projection_sums()): the eigenvalues of the subsample `rows` of the
# sample, scaled as the projections were, and the sample's T and distance
# variance estimated from the projections (C T of the projections, C^2
# times the dCov^2 of each task's two projections), from which
# spectral_side() takes the remainders the subsample misses.
projected_parts <- function(x, sums, side, rows) {
  n <- sums$n
  pairs <- sums[[paste0("pairs_", side)]]
  exponent <- sample_exponent(x, n)
  constant <- projection_constant(ncol(x))
  variance <- constant^2 * mean(v_statistic(pairs[, 1L], pairs[, 3L], pairs[, 4L], pairs[, 2L], n))
  parts <- list(sums = list(n = n, T = constant * mean(c(pairs[, 3L], pairs[, 4L])), V = variance),
                every_row = is.null(rows))
  if (variance > 0) parts$eigenvalues <- distance_eigenvalues(x, rows, exponent)
  parts
}

# The projection method for the tests of the samples in `pair`: an error
# when both have one column (the spectral and gamma methods sort those)
# or when `block_size` or `algorithm` was given (`pass_given`): they
# choose the pair pass, which the projection method does not make.
check_projection_pair <- function(pair, pass_given, call) {
  if (ncol(pair$x) == 1L && ncol(pair$y) == 1L) {
    argument_error(paste('method = "projection" needs a sample of several columns: for two samples of',
                         'one column the spectral and gamma methods sort them, exactly.'), call)
  }
  if (pass_given) {
    argument_error(paste('`block_size` and `algorithm` choose the pair pass, which method = "projection"',
                         'does not make: each projection is sorted.'), call)
  }
}

# The error of method = "projection" where it does not apply: a "dist"
# object (`where` is "dist"), or a test other than those of dcov_test()
# and energy_test() on coordinates.
projection_method_elsewhere <- function(where, call) {
  if (identical(where, "dist")) {
    argument_error(paste('method = "projection" needs the observations: a "dist" object holds only',
                         'their distances, which cannot be projected.'), call)
  }
  fn <- if (is.call(call) && is.symbol(call[[1L]])) as.character(call[[1L]]) else "this function"
  argument_error(sprintf(paste('method = "projection" applies to dcov_test() and energy_test() of',
                               'samples of several columns, not to %s().'), fn), call)
}

# energy_test(method = "projection") for two groups: the projection test of
# the pooled sample against its 0/1 label (a sample of one column, not
# projected), whose statistic is the energy statistic over
# c = N^2 / (2 n1 n2), as in energy_null_method(): the statistic, the
# estimate, the gamma law's scale and location and the null mean scale by
# c, the null variance by c^2, and the p-value does not change.
projection_energy_method <- function(result, z, codes, sizes, projections, subsample, call) {
  if (length(sizes) > 2L) return(projection_ksample_method(result, z, codes, sizes, projections, subsample, call))
  label <- matrix(as.double(codes == 2L), ncol = 1L)
  test <- projection_independence_test(z, label, projections, subsample, call)
  n <- nrow(z)
  factor <- n / sizes[[1L]] * (n / sizes[[2L]]) / 2
  result$statistic[] <- test$statistic * factor
  result$estimate[] <- result$statistic[[1L]] / sizes[[1L]] * (n / sizes[[2L]])
  result$p.value <- test$p.value
  result$parameter[] <- c(projections, test$law * c(1, factor, factor))
  result$null <- c(mean = test$null[["mean"]] * factor, variance = test$null[["variance"]] * factor^2)
  warn_heavy_tails(test$variance_ratio, "projection", call)
  result
}

# energy_test(method = "projection") for k >= 3 groups. Each projection of
# the pooled sample gives the k-sample statistic T_k = sum_uv a_uv
# C_g(u)g(v) of the projected one-column sample and its energy distances
# between the groups (by one sort, energy_sort_pass()), and C_p times their
# mean estimates T and the distances. A relabelling permutes the rows of
# the fixed matrix B_uv = C_g(u)g(v) in every projection alike, so the
# moments are those of the dCov^2 test with B in place of y's projections
# (group_sums() of B, the same for each projection and for each pair of
# them), and the shape is the gamma method's for k samples: the products
# of the eigenvalues of the pooled sample's subsample with those of B
# (see group_moment_method()).
projection_ksample_method <- function(result, z, codes, sizes, projections, subsample, call) {
  n <- nrow(z)
  exponent <- sample_exponent(z, n)
  scaled <- times_power_of_two(z, exponent)
  pairs <- energy_pairs(length(sizes))
  tasks <- (projections + 1L) %/% 2L
  counts <- rep(2L, tasks)
  if (projections %% 2L) counts[tasks] <- 1L
  announce_projection_work(n, projections, TRUE, call)
  results <- run_tasks(tasks, function(t) {
    a1 <- projection_of(scaled, TRUE)
    a2 <- projection_of(scaled, TRUE)
    stats <- lapply(list(a1, a2)[seq_len(counts[[t]])], projected_energies, sizes, pairs, codes)
    list(stats = do.call(rbind, stats), pairs_x = projection_cross(a1, a2))
  }, task_seeds(tasks), label = "Projections")
  stats <- do.call(rbind, lapply(results, `[[`, "stats"))
  bilinear <- do.call(rbind, lapply(results, `[[`, "pairs_x"))
  coefficients <- group_coefficients(sizes)
  groups <- group_sums(coefficients, sizes)
  own <- lapply(seq_len(nrow(stats)), function(i) {
    centred_sums(list(n = n, T = stats[[i, "t"]], S = stats[[i, "s"]],
                      V = v_statistic(stats[[i, "q"]], stats[[i, "t"]], stats[[i, "t"]], stats[[i, "s"]], n)))
  })
  moments <- combined_moments(own, rep(list(groups), length(own)), mean_bilinear(bilinear, n), groups, n)
  constant <- projection_constant(ncol(z))
  back <- function(v, power = 1L) times_power_of_two(constant^power * v, -power * exponent)
  observed <- mean(stats[, "statistic"])
  mean <- n * moments[["mean"]]
  variance <- n * n * moments[["variance"]]
  result$statistic[] <- back(observed)
  result$distances <- pair_matrix(back(colMeans(stats[, -(1:4), drop = FALSE])), names(result$sizes))
  result$null <- c(mean = back(mean), variance = back(variance, 2L))
  if (!(variance > 1e-12 * mean^2)) {
    result$p.value <- 1
    return(result)
  }
  rows <- subsample_rows(n, subsample, task_seeds(1L)[[1L]])
  root <- sqrt(as.double(sizes))
  mu <- eigen(-coefficients * outer(root, root), symmetric = TRUE, only.values = TRUE)$values
  law <- gamma_law(mean, variance, limit_skewness(
    projected_parts(z, list(n = n, pairs_x = bilinear), "x", rows),
    list(eigenvalues = mu[mu > 1e-12 * max(mu)], every_row = TRUE)))
  p <- stats::pgamma(observed - law$location, shape = law$shape, scale = law$scale, lower.tail = FALSE)
  result$p.value <- floor_p_value(p, z, codes)
  result$parameter[] <- c(projections, law$shape, back(law$scale), back(law$location))
  warn_heavy_tails(moments[["ratio"]], "projection", call)
  result
}

# The k-sample statistic, the sums T, S and Q and the energy distances
# between the groups (in the order of energy_pairs()) of a prepared
# projection `a` of the pooled sample, whose rows belong to the groups
# `codes` of the given sizes: each pair's dCov^2 v against its label gives
# n_a n_b / m E_ab = (m / n_a) (m / n_b) m v / 2, whose sum is T, and
# E_ab = (m / n_a)^2 (m / n_b)^2 v / 2 (see energy_pass()).
projected_energies <- function(a, sizes, pairs, codes) {
  values <- energy_sort_pass(a$values, sizes, pairs)(codes)
  parts <- vapply(values, function(p) {
    ratio <- p[["m"]] / p[["a"]] * (p[["m"]] / p[["b"]])
    c(ratio * p[["m"]] * p[["v"]] / 2, ratio * ratio * p[["v"]] / 2)
  }, numeric(2L))
  c(statistic = sum_in_order(parts[1L, ]), t = sum(a$row_sums), s = sum(a$row_sums * a$row_sums),
    q = a$self_cross, parts[2L, ])
}
