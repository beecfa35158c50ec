# The spectral and gamma null distributions of the energy statistic, for
# two samples and for three or more groups.

# The spectral and gamma methods for two samples: the distance covariance
# test of the pooled sample against its 0/1 label, by the same method. Its
# statistic n dCov^2 is N dCov^2(z, l), and T = N^3 dCov^2(z, l) / (2 n1 n2)
# (see ?energy_distance), so T is that statistic times
# c = N^2 / (2 n1 n2), and E = T N / (n1 n2). The p-value does not change
# with the factor; the gamma law's scale and location and the null mean
# scale by c, its variance by c^2. Heavy tails of the pooled sample draw the
# warning of dcov_test() (warn_heavy_tails(); the ratio does not change with
# c either), with `call` the user's.
energy_null_method <- function(result, z, codes, block, method, subsample, algorithm = "pairs",
                               call = NULL) {
  label <- matrix(as.double(codes == 2L), ncol = 1L)
  test <- independence_test(z, label, block, method, subsample = subsample, algorithm = algorithm)
  n <- nrow(z)
  n1 <- sum(codes == 1L)
  n2 <- n - n1
  factor <- n / n1 * (n / n2) / 2
  statistic <- test$statistic * factor
  result$statistic[] <- statistic
  result$estimate[] <- statistic / n1 * (n / n2)
  result$p.value <- test$p.value
  parameter <- test$parameter
  if (method == "gamma") parameter[c("scale", "location")] <- parameter[c("scale", "location")] * factor
  result$parameter <- parameter
  if (!is.null(test$null)) {
    result$null <- c(mean = test$null[["mean"]] * factor,
                     variance = test$null[["variance"]] * factor * factor)
  }
  warn_heavy_tails(test$variance_ratio, method, call)
  result
}

# The spectral and gamma methods for three or more groups (see the section
# "Methods" of ?energy_test for the derivation). The statistic is
# T = sum_uv a_uv C_g(u)g(v) for the matrix C of group_coefficients(), and
# as the rows of C weighted by the group sizes sum to zero, the N x N
# matrix B_uv = C_g(u)g(v) has zero row sums, so that T = sum_uv A_uv B_uv
# with the double-centred distance matrix A of the pooled sample: a
# re-pairing statistic of two centred matrices, whose exact moments
# centred_moments() gives from the pair sums of the pooled sample and the
# closed-form sums of B. The shape comes from the products of the
# eigenvalues of -A / N (from a subsample) and the k - 1 nonzero
# eigenvalues of -B, those of -diag(sqrt(n)) C diag(sqrt(n)). The
# variance_ratio() of A and B tells when heavy tails of the pooled sample
# make the shape wrong, as for two samples, and draws the same warning
# (bench/results/heavy-tails-energy.txt), with `call` the user's.
ksample_null_method <- function(result, z, codes, sizes, block, method, subsample, algorithm = "pairs",
                                call = NULL) {
  n <- nrow(z)
  energy <- energy_pass(z, sizes, block, algorithm)
  result <- observed_energy(result, energy, codes)
  observed <- attr(result, "observed")
  attr(result, "observed") <- NULL
  rows <- subsample_rows(n, subsample, task_seeds(1L)[[1L]])
  parts <- null_parts(z, block, method, rows, algorithm)
  group_moment_method(result, observed, parts, rows, sizes, codes, method, energy$shift, z, call)
}

# The rest of ksample_null_method() once the statistic `observed` (at the
# scale of the passes, which `shift` scales back) and the null_parts() of
# the pooled sample (from the subsample `rows`) are known: the exact
# moments, the p-value and the gamma law's parameters, written into
# `result`. `sample` is the pooled sample (or its distance matrix) for the
# floor of the p-value.
group_moment_method <- function(result, observed, parts, rows, sizes, codes, method, shift, sample,
                                call) {
  n <- length(codes)
  if (method == "spectral") result$parameter[] <- if (is.null(rows)) n else length(rows)
  # Below four rows the moments' denominators vanish; a pooled sample
  # without spread gives the same statistic under every relabelling.
  if (n < 4L || !(parts$sums$V > 0)) {
    result$p.value <- 1
    return(result)
  }
  coefficients <- group_coefficients(sizes)
  pooled_sums <- centred_sums(parts$sums)
  groups_sums <- group_sums(coefficients, sizes)
  moments <- centred_moments(pooled_sums, groups_sums, n)
  mean <- n * moments[["mean"]]
  variance <- n * n * moments[["variance"]]
  ratio <- variance_ratio(pooled_sums, groups_sums, n, moments[["variance"]])
  result$null <- c(mean = times_power_of_two(mean, shift),
                   variance = times_power_of_two(variance, 2L * shift))
  root <- sqrt(as.double(sizes))
  mu <- eigen(-coefficients * outer(root, root), symmetric = TRUE, only.values = TRUE)$values
  mu <- mu[mu > 1e-12 * max(mu)]
  approximation <- approximate_p_value(observed, mean, variance, method, parts,
                                       list(eigenvalues = mu, every_row = TRUE), sample, codes)
  result$p.value <- approximation$p.value
  if (method == "gamma" && !is.null(approximation$shape)) {
    result$parameter[] <- c(approximation$shape, times_power_of_two(approximation$scale, shift),
                            times_power_of_two(approximation$location, shift))
  }
  warn_heavy_tails(ratio, method, call)
  result
}

# The k x k matrix C of the k-sample statistic sum_uv a_uv C_g(u)g(v) for
# groups of the given sizes: C_ab = 1 / (n_a + n_b) between groups and
# C_aa = -sum_(b != a) n_b / (n_a (n_a + n_b)) within one, so that the
# weighted row sums sum_b n_b C_ab are zero.
group_coefficients <- function(sizes) {
  n <- as.double(sizes)
  coefficients <- 1 / outer(n, n, "+")
  diag(coefficients) <- 0
  diag(coefficients) <- -colSums(coefficients * n) / n
  coefficients
}

# The sums D = sum_u B_uu, D2 = sum_u B_uu^2 and F = sum_(u != v) B_uv^2 of
# the N x N matrix B_uv = C_g(u)g(v) for groups of the given sizes.
group_sums <- function(coefficients, sizes) {
  n <- as.double(sizes)
  within <- diag(coefficients)
  d2 <- sum(n * within^2)
  list(D = sum(n * within), D2 = d2, F = sum(outer(n, n) * coefficients^2) - d2)
}
