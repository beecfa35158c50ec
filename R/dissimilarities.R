# Distance matrices as input: a "dist" object stands for its dissimilarities,
# never for the numbers it stores. Its O(n^2) memory is already spent, so
# the statistics are computed in R from the full matrices; a sample given
# by coordinates next to one is turned into its Euclidean distance matrix
# (through the same embedding of categorical and date columns as the pass
# uses, so its distances are those the pass would form).

is_dissimilarity <- function(x) inherits(x, "dist")

# A distance matrix made from a "dist" object or from coordinates carries
# this attribute, so that the U-statistics tell it from coordinates.
is_distance_matrix <- function(x) isTRUE(attr(x, "distances"))

# A "dist" object checked and made a full symmetric matrix with a zero
# diagonal.
dissimilarity_matrix <- function(d, arg, call) {
  size <- attr(d, "Size")
  if (!is.numeric(d) && !is.logical(d)) {
    argument_error(sprintf(
      "`%s` is a \"dist\" object whose values are not numbers but %s.", arg, describe(unclass(d))),
      call)
  }
  if (!is.numeric(size) || length(size) != 1L || is.na(size) ||
      length(d) != size * (size - 1) / 2) {
    argument_error(sprintf(
      "`%s` is a \"dist\" object whose length does not match its size: %d values for %s observations.",
      arg, length(d), format(size)), call)
  }
  if (size < 2L) argument_error(sprintf("`%s` has fewer than two observations.", arg), call)
  m <- matrix(0, size, size)
  m[lower.tri(m)] <- as.double(d)
  m <- m + t(m)
  if (any(m < 0, na.rm = TRUE)) {
    argument_error(sprintf("`%s` has a negative dissimilarity.", arg), call)
  }
  attr(m, "distances") <- TRUE
  m
}

# The Euclidean distance matrix of a checked sample.
coordinate_distances <- function(x) {
  m <- as.matrix(stats::dist(x))
  dimnames(m) <- NULL
  attr(m, "distances") <- TRUE
  m
}

# A named list of samples (x, y, and z for the partial statistics), each
# checked; when one is a "dist" object, all are distance matrices. Every
# sample has the same number of observations, or it is an argument error
# naming the first two that differ.
checked_samples <- function(samples, call) {
  given <- vapply(samples, is_dissimilarity, TRUE)
  out <- lapply(names(samples), function(arg) {
    s <- samples[[arg]]
    if (given[[arg]]) dissimilarity_matrix(s, arg, call) else as_sample(s, arg, call)
  })
  names(out) <- names(samples)
  sizes <- vapply(out, nrow, 0L)
  if (any(sizes != sizes[1L])) {
    k <- which(sizes != sizes[1L])[1L]
    argument_error(sprintf(
      "`%s` and `%s` must have the same number of observations, not %d and %d.",
      names(out)[1L], names(out)[k], sizes[1L], sizes[k]), call)
  }
  if (any(given)) {
    for (arg in names(out)[!given]) {
      if (anyNA(out[[arg]])) {
        argument_error(sprintf(
          "`%s` has a missing value; with a \"dist\" object among the samples, none may be missing.",
          arg), call)
      }
      out[[arg]] <- coordinate_distances(out[[arg]])
    }
  }
  out
}

sample_size <- function(s) nrow(s)

# The missing-value rule for a list of checked samples, as complete_pair()
# applies it to two: the samples with the incomplete observations dropped,
# or NULL when the value is NA. A missing dissimilarity has no observation
# to drop (it belongs to a pair), so with "everything" it gives NA and with
# any other rule it is an argument error.
complete_samples <- function(samples, use, call) {
  missing <- vapply(samples, anyNA, TRUE)
  if (!any(missing)) return(samples)
  if (use == "everything") return(NULL)
  if (any(vapply(samples, is_distance_matrix, TRUE))) {
    argument_error(sprintf(
      "A \"dist\" object has a missing value; only `use = \"everything\"` (giving NA) applies to it."),
      call)
  }
  if (use == "all.obs") {
    argument_error(sprintf('%s has a missing value, and `use` is "all.obs".',
                           paste0("`", names(samples)[missing][1L], "`")), call)
  }
  keep <- do.call(stats::complete.cases, unname(samples))
  if (!any(keep)) {
    if (use == "complete.obs") {
      argument_error(sprintf("%s have no complete observation.",
                             paste0("`", names(samples), "`", collapse = ", ")), call)
    }
    return(NULL)
  }
  lapply(samples, function(s) s[keep, , drop = FALSE])
}

# The double-centred matrix of a distance matrix.
double_centred <- function(a) {
  r <- rowMeans(a)
  a - outer(r, r, "+") + mean(r)
}

# dCov^2 (the V-statistic) or dCor of two samples of which one at least is
# a "dist" object. For Euclidean distances this is the value of the pass up
# to rounding. For other dissimilarities the double-centred matrices need
# not be negative semi-definite: dCov^2 can then be negative, and is
# returned as it is; the distance variances, sums of squares, cannot, and
# dCor is the square root of dCov^2 over their geometric mean when that is
# positive and 0 otherwise, as energy::dcor() gives.
dissimilarity_statistic <- function(x, y, use, statistic, call) {
  use <- check_use(use, call)
  samples <- complete_samples(checked_samples(list(x = x, y = y), call), use, call)
  if (is.null(samples)) return(NA_real_)
  # An infinite dissimilarity, like an infinite coordinate, makes the
  # statistic NaN.
  if (!all(is.finite(samples$x)) || !all(is.finite(samples$y))) return(NaN)
  centred_statistic(double_centred(samples$x), double_centred(samples$y), statistic)
}

# dCov^2 or dCor of two double-centred matrices.
centred_statistic <- function(a, b, statistic) {
  v <- mean(a * b)
  if (statistic == "dcov2") return(v)
  vxx <- mean(a * a)
  vyy <- mean(b * b)
  if (!(vxx > 0) || !(vyy > 0)) return(0)
  r <- v / sqrt(vxx * vyy)
  if (r > 0) min(sqrt(r), 1) else 0
}

# The eigenvalues of -A / m for the double-centred matrix A of an m x m
# distance matrix `a`, as distance_eigenvalues() gives them for coordinates
# (the positive ones), once A is found negative semi-definite within its
# rounding; otherwise an argument error about the "dist" object `arg`.
#
# The spectral and gamma methods take these eigenvalues as the weights of
# a sum of chi-squares, which needs them of one sign. Dissimilarities of
# negative type (Euclidean distances and their powers up to 2, Manhattan
# distances, the discrete metric, Gower's, and sums of such) give a
# negative semi-definite A; others need not. A computed A carries
# rounding: each entry is a dissimilarity less two row means and plus the
# mean, each mean a sum of m terms, so it is off by at most (m + 3) units
# u of the largest dissimilarity, and the whole matrix by m times that in
# norm; the symmetric eigensolver adds at most about m u times its largest
# eigenvalue. So a largest eigenvalue up to
# m u ((m + 3) max a + max |lambda|) is zero within rounding (Manhattan
# distances of iris gave 4e-14, against a bound of 3.7e-11), and one above
# it is refused.
negative_type_eigenvalues <- function(a, arg, call) {
  m <- nrow(a)
  lambda <- eigen(double_centred(a), symmetric = TRUE, only.values = TRUE)$values
  bound <- m * (.Machine$double.eps / 2) * ((m + 3) * max(a) + max(abs(lambda)))
  if (lambda[1L] > bound) {
    argument_error(sprintf(paste(
      "`%s` is a \"dist\" object whose double-centred dissimilarities are not negative",
      "semi-definite (an eigenvalue of %s, beyond the %s that rounding can make): they are not",
      "of negative type, so the spectral and gamma methods, which need them of one sign, do not",
      "apply. Use method = \"permutation\"."), arg, format(signif(lambda[1L], 3)),
      format(signif(bound, 3))), call)
  }
  values <- -lambda / m
  values[values > 1e-12 * max(values, 0)]
}

# The null_parts() of a distance matrix `a`, for the spectral and gamma
# methods: the pair sums straight from the matrix (T = sum a_ij,
# Q = sum a_ij^2, S = sum_i a_i^2 for the row sums a_i, and
# V = dCov^2(a, a), the mean square of the double-centred matrix) and the
# eigenvalues of the subsample `rows` (every row when NULL), checked for
# their sign by negative_type_eigenvalues().
dissimilarity_parts <- function(a, rows, arg, call) {
  r <- rowSums(a)
  centred <- double_centred(a)
  sums <- list(n = nrow(a), T = sum(r), Q = sum(a * a), S = sum(r * r),
               V = mean(centred * centred), exponent = 0L)
  parts <- list(sums = sums, every_row = is.null(rows))
  if (sums$V > 0) {
    parts$eigenvalues <- negative_type_eigenvalues(if (is.null(rows)) a else a[rows, rows], arg, call)
  }
  parts
}

# dcov_test() with a "dist" object among the samples, by `method` with the
# checked `R` and `subsample`: the permutation test on the double-centred
# matrices (re-pairing the rows of y permutes the rows and columns of its
# distance matrix, and double centring commutes with that, so a replicate
# is n mean(A * B[pi, pi]) with B centred once), or the spectral and gamma
# methods from the matrices' own sums, for dissimilarities of negative
# type. At most 8 observations take every re-pairing (every_repairing()),
# as dcov_test() does with coordinates. An infinite dissimilarity gives a
# NaN statistic and no p-value, as an infinite coordinate does.
dissimilarity_test <- function(x, y, R, use, method, subsample, data_name, call) {
  use <- check_use(use, call)
  result <- htest_result("n dCov^2", method_parameter(method, R),
                         sprintf("Distance covariance test of independence (%s)",
                                 method_description(method, R)),
                         data_name, estimate = c(dCor = NA_real_), replicates = NULL)
  samples <- complete_samples(checked_samples(list(x = x, y = y), call), use, call)
  if (is.null(samples)) return(not_run(result, method))
  n <- nrow(samples$x)
  result$n <- n
  if (!all(is.finite(samples$x)) || !all(is.finite(samples$y))) {
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(not_run(result, method))
  }
  a <- double_centred(samples$x)
  b <- double_centred(samples$y)
  observed <- n * mean(a * b)
  result$statistic[] <- observed
  result$estimate[] <- centred_statistic(a, b, "dcor")
  test <- if (factorial(n) <= enumeration_limit) {
    every_repairing(a, b)
  } else if (method == "permutation") {
    replicates <- unlist(run_tasks(R, function(i) {
      order <- sample.int(n)
      n * mean(a * b[order, order])
    }, task_seeds(R), label = "Permutation test"))
    list(p.value = permutation_p_value(observed, replicates, n), replicates = replicates,
         parameter = c(replicates = R))
  } else {
    rows <- subsample_rows(n, subsample, task_seeds(1L)[[1L]])
    parts_x <- dissimilarity_parts(samples$x, rows, "x", call)
    parts_y <- dissimilarity_parts(samples$y, rows, "y", call)
    moment_test(list(), observed, n, parts_x, parts_y, method, subsample, 0L, samples$x, samples$y)
  }
  if (factorial(n) <= enumeration_limit) {
    result$method <- sprintf("Distance covariance test of independence (%s)",
                             method_description("exact", factorial(n)))
  }
  result[c("parameter", "p.value")] <- test[c("parameter", "p.value")]
  result["replicates"] <- list(test$replicates)
  if (!is.null(test$null)) result$null <- test$null
  warn_heavy_tails(test$variance_ratio, method, call)
  result
}

# energy_test(d, groups = g) for a "dist" object of the pooled sample,
# with `checked` the method and its counts (check_test_method()). The
# statistic comes from the group sums of the distance matrix: with S_ab the
# sum of the distances between groups a and b (within a group when a = b,
# its zero diagonal included, as in the pass), the energy distance of
# groups a and b is E_ab = 2 S_ab / (n_a n_b) - S_aa / n_a^2 - S_bb / n_b^2,
# and the statistic is the sum over the pairs of groups of
# n_a n_b / (n_a + n_b) E_ab. A replicate of the permutation test shuffles
# the labels: one O(n^2) sum by groups. The spectral and gamma methods are
# those of three or more groups with coordinates (group_moment_method(),
# which serves two groups as well), from the matrix's own sums, for
# dissimilarities of negative type (dissimilarity_parts()).
dissimilarity_energy_test <- function(d, y, groups, checked, use, data_name, call) {
  if (!is.null(y)) {
    argument_error(paste0("With a \"dist\" object `x`, give the group of each observation in `groups`, ",
                          "not a second sample `y`."), call)
  }
  if (is.null(groups)) {
    argument_error("`groups` must be given: the group of each observation of the \"dist\" object `x`.",
                   call)
  }
  method <- checked$method
  R <- checked$R
  use <- check_use(use, call)
  a <- dissimilarity_matrix(d, "x", call)
  pooled <- grouped_sample(matrix(0, nrow(a), 1L), groups, call)
  result <- htest_result("E-statistic", method_parameter(method, R),
                         sprintf("Energy test of equal distributions, %d samples (%s)",
                                 length(pooled$levels), method_description(method, R)),
                         data_name, estimate = NULL, replicates = NULL, sizes = NULL)
  pooled <- dissimilarity_groups(a, pooled, use, call)
  if (is.null(pooled)) return(not_run(result, method))
  a <- pooled$a
  codes <- pooled$codes
  n <- nrow(a)
  result$sizes <- pooled$sizes
  result$n <- n
  if (!all(is.finite(a))) {
    # An infinite dissimilarity, like an infinite coordinate, makes the
    # statistic NaN, and every replicate: none is run.
    result$statistic[] <- NaN
    return(not_run(result, method))
  }
  energy <- group_sum_statistic(a, pooled$sizes)
  distances <- energy$distances(codes)
  observed <- energy$statistic(codes)
  result$statistic[] <- observed
  result$distances <- pair_matrix(distances, pooled$levels)
  if (method != "permutation") {
    rows <- subsample_rows(n, checked$subsample, task_seeds(1L)[[1L]])
    parts <- dissimilarity_parts(a, rows, "x", call)
    return(group_moment_method(result, observed, parts, rows, pooled$sizes, codes, method, 0L, a,
                               call))
  }
  replicates <- unlist(run_tasks(R, function(i) energy$statistic(codes[sample.int(n)]),
                                 task_seeds(R), label = "Permutation test"))
  result$p.value <- permutation_p_value(observed, replicates, n)
  result$replicates <- replicates
  result
}

# The groups of a "dist" object under the missing-value rule `use`: the
# distance matrix `a` and the `pooled` groups of grouped_sample() with the
# observations of a missing group dropped, and the group sizes; NULL when
# the statistic is NA. A missing dissimilarity belongs to a pair, not to an
# observation that could be dropped: NA under "everything", an argument
# error under the other rules.
dissimilarity_groups <- function(a, pooled, use, call) {
  if (anyNA(a)) {
    if (use == "everything") return(NULL)
    argument_error(
      "A \"dist\" object has a missing value; only `use = \"everything\"` (giving NA) applies to it.", call)
  }
  pooled$z <- matrix(0, nrow(a), 1L)
  keep <- !is.na(pooled$codes)
  pooled <- complete_groups(pooled, use, sprintf("Group `%s` of `groups`", pooled$levels),
                            "`groups`", call)
  if (is.null(pooled)) return(NULL)
  pooled$a <- if (all(keep)) a else a[keep, keep]
  pooled$sizes <- stats::setNames(tabulate(pooled$codes, length(pooled$levels)), pooled$levels)
  pooled
}

# The energy statistic of a distance matrix `a` as functions of the group
# codes: `distances(codes)`, the energy distance of each pair of groups
# (energy_pairs()), and `statistic(codes)`, their sum weighted by
# n_a n_b / (n_a + n_b).
group_sum_statistic <- function(a, sizes) {
  pairs <- energy_pairs(length(sizes))
  first <- vapply(pairs, `[`, 0L, 1L)
  second <- vapply(pairs, `[`, 0L, 2L)
  na <- as.double(sizes[first])
  nb <- as.double(sizes[second])
  weights <- na * nb / (na + nb)
  distances <- function(codes) {
    s <- rowsum(t(rowsum(a, codes, reorder = TRUE)), codes, reorder = TRUE)
    2 * s[cbind(first, second)] / (na * nb) - s[cbind(first, first)] / (na * na) -
      s[cbind(second, second)] / (nb * nb)
  }
  list(distances = distances, statistic = function(codes) sum_in_order(weights * distances(codes)))
}
