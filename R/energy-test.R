# The energy test of equal distributions: the exported test, its choice of
# method and the permutation method.

#' Energy test of equal distributions
#'
#' `energy_test()` tests whether two or more samples come from the same
#' distribution, by the energy statistic of Szekely and Rizzo: with `y`,
#' the two samples `x` and `y`; with `groups`, the groups of the rows of
#' `x`. A small p-value says that they do not: the distributions differ,
#' in location, spread, shape or any other way (see "Reading the result").
#'
#' @details
#' **Reading the result.** A small p-value says that the samples (or the
#' groups) do not all come from the same distribution. The test sees any
#' difference, in location, spread or shape, and for several columns in
#' how the columns depend on each other, not only a difference of means as
#' [stats::t.test()] or [stats::oneway.test()] do. A large p-value says
#' that the data show no difference the test can see at these sizes, not
#' that the distributions are equal. How far apart the samples are is the
#' estimate, the energy distance \eqn{E} of [energy_distance()] (for three
#' or more groups, the matrix `distances`): like [dcor()], it is above zero
#' in every finite sample, so the p-value, not the estimate, says whether
#' it is more than noise.
#'
#' **The test.** For two samples of \eqn{n_1}{n1} and \eqn{n_2}{n2}
#' observations the statistic is
#' \eqn{T = \frac{n_1 n_2}{n_1 + n_2} E}{T = n1 n2 / (n1 + n2) E}; for
#' \eqn{k} groups it is the sum of this statistic over the
#' \eqn{k (k - 1) / 2} pairs of groups, as `energy::eqdist.etest()`
#' reports it. Large values speak against equal distributions.
#'
#' @section Methods:
#' `method = "permutation"` shuffles the group labels `R` times; the
#' p-value is \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)},
#' an exact test for any sizes. The replicates spread over the workers of
#' a [future::plan()], reproducibly under [set.seed()].
#'
#' `"spectral"` and `"gamma"` need no replicates: they take the exact
#' permutation mean and variance of \eqn{T} and the shape of its null
#' distribution from the eigenvalues of a subsample of `subsample` rows of
#' the pooled sample, as [dcov_test()] does, for two groups and for more.
#' The spectral method is the one for large samples and small p-values.
#'
#' `"projection"`, for samples of several columns too large for the
#' passes, estimates \eqn{T}{T} from sorted random projections of the
#' pooled sample and fits a gamma law to its relabelling moments, as
#' `dcov_test(method = "projection")` does.
#'
#' Groups with at most 10,000 distinct relabellings (five and six
#' observations have 462) are tested by every relabelling, whatever the
#' method ("exact" in the method line). When a few extreme observations
#' carry most of the distances, the spectral and gamma methods warn (class
#' `"valtorn_heavy_tails"`) and name the permutation method.
#'
#' The derivations and the measured sizes are in the article "How the
#' p-values are computed", `vignette("pvalues", package = "Valtorn")`.
#' `dcov_test(x, groups)` with three or more groups is a different test,
#' which weighs the groups otherwise and can be much less powerful against
#' a difference in one small group.
#'
#' @section Missing values:
#' With `use = "everything"` (the default) a missing value gives `NA`, and
#' with `"all.obs"` an error. `"complete.obs"` drops the observations with a
#' missing value, and with `groups` also those whose group is `NA`, and
#' fails when a sample or a group is left without observations;
#' `"na.or.complete"` and `"pairwise.complete.obs"` give `NA` then.
#'
#' @inheritParams energy_distance
#' @param x A sample: a numeric, logical, character or factor vector (one
#'   observation per element), a matrix (one observation per row), a data
#'   frame or a time series, as for [dcov2()]. With `y`, the first of the
#'   two samples; with `groups`, the observations of every group. Or a
#'   `"dist"` object of the pooled sample, with `groups`, as
#'   `energy::eqdist.etest()` takes one (see
#'   `vignette("dissimilarities", package = "Valtorn")`).
#' @param y `NULL`, or a second sample with the same number of columns as
#'   `x`, for the two-sample test. Give either `y` or `groups`.
#' @param R The number of permutation replicates, a whole number \eqn{\ge 1}.
#' @param algorithm `"auto"` (the default), `"pairs"` or `"sort"`: the
#'   statistic and replicates by passes or by sorting the pooled sample, as
#'   in [dcov2()].
#' @param method `"permutation"` (the default), `"spectral"`, `"gamma"` or
#'   `"projection"`; see the section "Methods". May be abbreviated.
#' @param subsample For `method = "spectral"`, `"gamma"` or `"projection"`,
#'   the number of rows of the pooled sample whose eigenvalues are used, as
#'   in [dcov_test()].
#' @param projections For `method = "projection"` only, the number of
#'   random projections, as in [dcov_test()].
#' @param use How to treat missing values, with the rules of [stats::cor()]
#'   applied to each sample: `"everything"` (the default) gives `NA`; see
#'   the section "Missing values". May be abbreviated.
#' @param groups `NULL`, or the group of each observation of `x`: a factor,
#'   or a character, logical or numeric vector whose distinct values are
#'   the groups, with one element per observation. Levels without
#'   observations are dropped; at least two groups must have observations.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{T}, named `"E-statistic"`;}
#'   \item{parameter}{the number of replicates `R`, or for the spectral and
#'     gamma methods the parameter [dcov_test()] reports (the gamma scale
#'     and location in units of \eqn{T}); for the exact test, the number
#'     of relabellings, named `relabellings`;}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{for two samples, the energy distance \eqn{E}, named
#'     `"energy distance"`;}
#'   \item{distances}{for three or more groups, the symmetric matrix of the
#'     energy distances between the groups;}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*}, or for
#'     the exact test the statistics of all relabellings;}
#'   \item{null}{for the spectral and gamma methods, the exact `mean` and
#'     `variance` of \eqn{T} over all assignments to the groups;}
#'   \item{sizes}{the number of observations in each sample or group;}
#'   \item{n}{the number of observations used;}
#'   \item{method, data.name}{descriptions of the test and the data.}
#'   With a missing value and `use = "everything"` the statistic and p-value
#'   are `NA` and no replicate is run; with an infinite value the statistic
#'   is `NaN` and the p-value `NA`.
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2004). Testing for equal
#'   distributions in high dimension. *InterStat* 5.
#' @template ref-sr2013-energy
#' @template ref-rs2010
#'
#' @seealso [energy_distance()], [dcov_test()].
#'
#' @examples
#' # Extra sleep under two drugs, and the same without permutations
#' extra <- split(sleep$extra, sleep$group)
#' set.seed(1)
#' energy_test(extra[[1]], extra[[2]], R = 199)
#' energy_test(extra[[1]], extra[[2]], method = "spectral")
#'
#' # Plant weights under a control and two treatments
#' weight <- PlantGrowth$weight
#' energy_test(weight, groups = PlantGrowth$group, R = 199)
#' energy_test(weight, groups = PlantGrowth$group, method = "spectral")
#'
#' # Five and six observations have 462 relabellings: every method
#' # enumerates them
#' a <- c(4.1, 3.8, 5.0, 4.4, 4.9)
#' b <- c(5.6, 6.1, 5.2, 5.9, 6.4, 5.3)
#' energy_test(a, b, method = "spectral")
#'
#' # The four measurements of the three iris species, from coordinates
#' # and from Manhattan distances
#' energy_test(iris[, 1:4], groups = iris$Species, R = 199)
#' manhattan <- dist(iris[, 1:4], method = "manhattan")
#' energy_test(manhattan, groups = iris$Species, R = 199)
#' @export
energy_test <- function(x, y = NULL, R = 999, method = c("permutation", "spectral", "gamma", "projection"),
                        block_size = NULL, use = "everything", groups = NULL, subsample = NULL,
                        algorithm = c("auto", "pairs", "sort"), projections = NULL) {
  call <- sys.call()
  two_samples <- !is.null(y)
  # Named once the samples have passed their checks: deparse() fails on
  # some objects that the checks refuse.
  given <- list(substitute(x), if (two_samples) substitute(y) else substitute(groups))
  data_name <- function() {
    paste(deparse1(given[[1L]]), if (two_samples) "and" else "by", deparse1(given[[2L]]))
  }
  if (is_dissimilarity(x)) {
    # The same rules for R and subsample as with coordinates, before the
    # dissimilarities refuse the methods that need coordinates.
    checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call,
                                 projections, projection = "dist")
    check_block_size(block_size, call)
    check_algorithm_value(algorithm, call)
    return(dissimilarity_energy_test(x, y, groups, checked, use, data_name(), call))
  }
  pooled <- energy_samples(x, y, groups, call)
  checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call,
                               projections, projection = TRUE)
  method <- checked$method
  R <- checked$R
  subsample <- checked$subsample
  if (method == "projection") {
    check_projection_pair(list(x = pooled$z, y = pooled$z), !missing(block_size) || !missing(algorithm), call)
  }
  k <- length(pooled$levels)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- check_algorithm(algorithm, block_size, list(x = pooled$z), call)
  labels <- if (two_samples) c("`x`", "`y`") else sprintf("Group `%s` of `groups`", pooled$levels)
  pooled <- complete_groups(pooled, use, labels,
                            if (two_samples) "`x` or `y`" else "`x` or `groups`", call)

  result <- htest_result("E-statistic", method_parameter(method, R),
                         sprintf("Energy test of equal distributions, %d samples (%s)", k,
                                 method_description(method, R)),
                         data_name(), estimate = if (two_samples) c("energy distance" = NA_real_),
                         replicates = NULL, sizes = NULL)
  if (is.null(pooled)) return(not_run(result, method))

  z <- pooled$z
  codes <- pooled$codes
  sizes <- tabulate(codes, k)
  names(sizes) <- if (two_samples) c("x", "y") else pooled$levels
  n <- nrow(z)
  result$sizes <- sizes
  result$n <- n
  if (!all(is.finite(z))) {
    # Infinite values make every distance to them infinite or NaN, and so
    # the statistic and every replicate NaN: none is run.
    result$statistic[] <- NaN
    if (two_samples) result$estimate[] <- NaN
    return(not_run(result, method))
  }
  energy_by_method(result, z, codes, sizes, block, method, R, subsample,
                   pass_algorithm(algorithm, n), call)
}

# The pooled sample of energy_test(): `x` and `y`, or `x` split by `groups`
# (exactly one of the two given).
energy_samples <- function(x, y, groups, call) {
  if (!is.null(y) && !is.null(groups)) {
    argument_error("`y` and `groups` cannot both be given.", call)
  }
  if (is.null(y) && is.null(groups)) {
    argument_error("`y` or `groups` must be given: a second sample, or the group of each observation of `x`.",
                   call)
  }
  if (!is.null(y)) pooled_sample(x, y, call) else grouped_sample(x, groups, call)
}

# The energy test of the finite pooled sample `z` with groups `codes` of
# `sizes` observations, by `method`: every relabelling of samples that have
# few, else the spectral or gamma approximation (two groups, or k), else
# R permutations. `algorithm` is "pairs" or "sort", as the sample size
# decided.
energy_by_method <- function(result, z, codes, sizes, block, method, R, subsample, algorithm, call) {
  n <- nrow(z)
  k <- length(sizes)
  if (enumerable(sizes)) {
    return(energy_exact_test(result, z, codes, sizes, block, k))
  }
  if (method == "projection") return(projection_energy_method(result, z, codes, sizes, R, subsample, call))
  if (method != "permutation" && k == 2L) {
    if (algorithm == "pairs") announce_long_work(total_visited(n, 5, block), call)
    return(energy_null_method(result, z, codes, block, method, subsample, algorithm, call))
  }
  if (method != "permutation") {
    member_counts <- vapply(energy_pairs(k), function(pair) sum(sizes[pair]), 0)
    if (algorithm == "pairs") announce_long_work(total_visited(c(n, n, member_counts), 1, block), call)
    return(ksample_null_method(result, z, codes, sizes, block, method, subsample, algorithm, call))
  }
  energy_permutation_method(result, z, codes, sizes, block, R, call, algorithm)
}

# The permutation test of the energy statistic of the groups `codes` of the
# pooled sample `z`, with `sizes` observations: the labels shuffled R times.
# Two samples report their energy distance as the estimate; groups the
# matrix of the energy distances between them (observed_energy()). By
# sorting, each replicate sorts nothing again; by pairs, groups with points
# take one pass (or the sums within equal groups) in place of the pair passes.
energy_permutation_method <- function(result, z, codes, sizes, block, R, call, algorithm = "pairs") {
  n <- nrow(z)
  k <- length(sizes)
  member_counts <- vapply(energy_pairs(k), function(pair) sum(sizes[pair]), 0)
  points <- if (algorithm == "pairs" && k > 2L && n <= one_pass_rows) group_points(sizes)
  if (algorithm == "pairs") {
    announce_long_work(if (is.null(points)) total_visited(member_counts, R + 1, block) else
      total_visited(c(member_counts, n), c(rep(1, length(member_counts)), R + 1), block), call)
  }
  energy <- energy_pass(z, sizes, block, algorithm)
  result <- observed_energy(result, energy, codes)
  observed <- attr(result, "observed")
  attr(result, "observed") <- NULL
  # The labels shuffled; the statistics stay at the scale of the passes,
  # where they are compared. With one pass per relabelling, the observed
  # statistic is compared as the same pass gives it.
  statistic <- if (is.null(points)) function(codes) sum_in_order(energy$statistics(energy$pass(codes))) else
    group_points_statistic(z, points, block)
  if (!is.null(points)) observed <- statistic(codes)
  seeds <- task_seeds(R)
  if (is.null(points) || any(sizes != sizes[[1L]])) {
    replicates <- relabelled_statistics(statistic, codes, R, seeds)
  } else {
    # Equal groups: the sums within the groups first, and the one pass for
    # the replicates near the observed statistic (see equal_groups_statistic()).
    replicates <- relabelled_statistics(equal_groups_statistic(z, sizes, block), codes, R, seeds)
    near <- which(abs(replicates - observed) <= equal_groups_margin * (observed + mean(abs(replicates))))
    if (length(near)) {
      replicates[near] <- relabelled_statistics(statistic, codes, length(near), seeds[near], future = FALSE)
    }
  }
  result$p.value <- permutation_p_value(observed, replicates, n)
  result$replicates <- each_times_power_of_two(replicates, energy$shift)
  result
}

# The statistic of the observed labelling `codes` from the passes of
# `energy` (an energy_pass()), with the energy distance of two samples or
# the matrix of distances between k groups, written into `result`; the
# statistic at the scale of the passes, where the methods compare it, is
# the attribute "observed" of the result.
observed_energy <- function(result, energy, codes) {
  passes <- energy$pass(codes)
  observed <- sum_in_order(energy$statistics(passes))
  distances <- each_times_power_of_two(energy$distances(passes), energy$shift)
  result$statistic[] <- times_power_of_two(observed, energy$shift)
  if (length(result$sizes) == 2L) {
    result$estimate[] <- distances
  } else {
    result$distances <- pair_matrix(distances, names(result$sizes))
  }
  attr(result, "observed") <- observed
  result
}
