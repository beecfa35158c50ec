#' Energy distance between two samples
#'
#' `energy_distance()` computes the energy distance between the
#' distributions of two samples with the same columns, whose numbers of
#' observations may differ, without storing any distance matrix.
#'
#' For samples \eqn{x_1, \dots, x_{n_1}}{x_1, ..., x_n1} and
#' \eqn{y_1, \dots, y_{n_2}}{y_1, ..., y_n2} the energy distance is
#' \deqn{E = 2 \bar{d}_{xy} - \bar{d}_{xx} - \bar{d}_{yy},}{E = 2 mean|X - Y| - mean|X - X'| - mean|Y - Y'|,}
#' where \eqn{\bar d_{xy}}{mean|X - Y|} is the mean of the
#' \eqn{n_1 n_2}{n1 n2} Euclidean distances between an observation of `x`
#' and one of `y`, and \eqn{\bar d_{xx}}{mean|X - X'|} and
#' \eqn{\bar d_{yy}}{mean|Y - Y'|} are the means of the \eqn{n_1^2}{n1^2} and
#' \eqn{n_2^2}{n2^2} distances within each sample, the pairs of an
#' observation with itself included (the V-statistic). It is never
#' negative, and zero in the population exactly when the two distributions
#' are equal.
#'
#' **Relation to `energy::edist()`.** For the pooled sample
#' `z <- rbind(x, y)`, `energy::edist(z, c(n1, n2))` is not \eqn{E} but
#' \eqn{\frac{n_1 n_2}{n_1 + n_2} E}{n1 n2 / (n1 + n2) E}, the statistic of
#' [energy_test()] (and of `energy::eqdist.e()`); with
#' `method = "discoB"` it is half that. For \eqn{k} groups `edist()` gives
#' this statistic for every pair of groups, where
#' `energy_test(x, groups = g)$distances` holds their energy distances
#' \eqn{E}. So `energy_distance(x, y) * n1 * n2 / (n1 + n2)` equals
#' `edist(z, c(n1, n2))` up to rounding: within \eqn{3 \times 10^{-13}}{3e-13}
#' relative on the samples of 1 to 200 rows of the package's tests, and
#' \eqn{2 \times 10^{-14}}{2e-14} on the sepal measurements of two iris
#' species (example below).
#'
#' @section Computation:
#' The energy distance comes from one pass of [dcov2()] over the pooled
#' sample (the rows of `x`, then those of `y`; \eqn{N = n_1 + n_2}{N =
#' n1 + n2} rows) against its label \eqn{l}, 0 for the rows of `x` and 1
#' for those of `y`:
#' \deqn{\mathrm{dCov}^2_N(z, l) = \frac{2 n_1^2 n_2^2}{N^4} E.}{dCov^2(z, l) = 2 n1^2 n2^2 E / N^4.}
#' The pass sums the distances once each, in a fixed order, so the value
#' is reproducible to the last bit, and it avoids the cancellation of the
#' three separate means of the formula. Like [dcor()] it is safe at any
#' scale (see the section "Rounding and scale" of [dcov2()]). The cost is
#' that of one [dcov2()] on \eqn{N} observations. The derivation is in
#' the article "How the p-values are computed",
#' `vignette("pvalues", package = "Valtorn")`.
#'
#' @section Categorical, date and time columns:
#' Columns are read as by [dcov2()]: factors and character columns by the
#' discrete metric, dates and times by their numeric values. The two samples
#' are matched column by column, by position; a column that is categorical
#' in either sample is categorical in both, its values compared as text, so
#' the levels of the two samples need not be the same.
#'
#' @param x,y Two samples with the same number of columns: numeric, logical,
#'   character or factor vectors (one observation per element), matrices
#'   (one observation per row), data frames or time series, as for [dcov2()].
#'   Their numbers of observations may differ.
#' @param use How to treat missing values, with the rules of [stats::cor()]
#'   applied to each sample: `"everything"` (the default) gives `NA` when a
#'   value is missing; `"all.obs"` fails when a value is missing;
#'   `"complete.obs"` drops the observations with a missing value from each
#'   sample and fails when a sample has none left; `"na.or.complete"` and
#'   `"pairwise.complete.obs"` drop them too and give `NA` when a sample has
#'   none left. May be abbreviated.
#' @inheritParams dcov2
#'
#' @return A single number, the energy distance \eqn{E}; `NA` when a value
#'   is missing and `use = "everything"`.
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2004). Testing for equal
#'   distributions in high dimension. *InterStat* 5.
#' @template ref-sr2013-energy
#' @template ref-rs2010
#'
#' @seealso [energy_test()] for the test of equal distributions.
#'
#' @examples
#' # Sepal measurements of two iris species
#' setosa <- iris[iris$Species == "setosa", 1:2]
#' versicolor <- iris[iris$Species == "versicolor", 1:2]
#' energy_distance(setosa, versicolor)
#'
#' # energy::edist() reports n1 n2 / (n1 + n2) times the energy distance
#' if (requireNamespace("energy", quietly = TRUE)) {
#'   c(energy_distance(setosa, versicolor) * 50 * 50 / 100,
#'     energy::edist(rbind(setosa, versicolor), c(50, 50)))
#' }
#'
#' # Extra sleep under the two drugs of the sleep data
#' energy_distance(sleep$extra[sleep$group == 1], sleep$extra[sleep$group == 2])
#' @export
energy_distance <- function(x, y, block_size = NULL, use = "everything",
                            algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  pooled <- pooled_sample(x, y, call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- check_algorithm(algorithm, block_size, list(x = pooled$z), call)
  pooled <- complete_groups(pooled, use, c("`x`", "`y`"), "`x` or `y`", call)
  if (is.null(pooled)) return(NA_real_)
  sizes <- tabulate(pooled$codes, 2L)
  algorithm <- finite_or_pairs(pass_algorithm(algorithm, sum(sizes)), pooled$z)
  if (algorithm == "pairs") announce_long_work(visited_pairs(sum(sizes), block), call)
  energy <- energy_pass(pooled$z, sizes, block, algorithm)
  times_power_of_two(energy$distances(energy$pass(pooled$codes))[[1L]], energy$shift)
}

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
#' p-value is \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}
#' for the statistics \eqn{T^*} of the shuffles, an exact test for any
#' sizes. For two samples it is the test of [dcov_test()] between the
#' pooled sample and its 0/1 label, one pass over the \eqn{N} pooled
#' observations per replicate; for \eqn{k} groups one pass per pair of
#' groups, or up to \eqn{N = 1500}{N = 1500} one over all observations.
#' The replicates spread over the workers of a [future::plan()] and are
#' reproducible under [set.seed()] whatever the plan.
#'
#' `"spectral"` and `"gamma"` need no replicates: they take the exact
#' permutation mean and variance of \eqn{T} and the shape of its null
#' distribution from the eigenvalues of a subsample of `subsample` rows of
#' the pooled sample, as [dcov_test()] does, for two groups and for more.
#' The spectral method is the one for large samples and small p-values.
#'
#' When the groups have at most 10,000 distinct relabellings (and
#' enumerating them takes at most about 0.1 s), every method gives the
#' exact permutation p-value by enumerating them: the method line says
#' "exact: all \eqn{M} relabellings" and `R` is not used. Five and six
#' observations, say, have 462. Past the limit, no spectral or gamma
#' p-value is below one over the number of relabellings. When a few extreme
#' observations carry most of the distances, the spectral and gamma
#' methods warn (class `"valtorn_heavy_tails"`) and name the permutation
#' method.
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
#'   `"dist"` object of the pooled sample (the dissimilarities between all
#'   its observations), with `groups`, as `energy::eqdist.etest()` takes
#'   one: the permutation test is then computed in R from the group sums of
#'   the distance matrix, and equals the test of the coordinates when the
#'   dissimilarities are their Euclidean distances (see the section
#'   "Distance matrices as input" of [dcov2()]; the spectral and gamma
#'   methods do not take one).
#' @param y `NULL`, or a second sample with the same number of columns as
#'   `x`, for the two-sample test. Give either `y` or `groups`.
#' @param R The number of permutation replicates, a whole number \eqn{\ge 1}.
#' @param method `"permutation"` (the default), `"spectral"` or `"gamma"`;
#'   see the section "Methods". May be abbreviated.
#' @param subsample For `method = "spectral"` or `"gamma"`, the number of
#'   rows of the pooled sample whose eigenvalues are used, as in
#'   [dcov_test()].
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
#' # Chick weights under six feeds
#' energy_test(chickwts$weight, groups = chickwts$feed, R = 199)
#'
#' # The four measurements of the three iris species, from coordinates
#' # and from Manhattan distances
#' energy_test(iris[, 1:4], groups = iris$Species, R = 199)
#' manhattan <- dist(iris[, 1:4], method = "manhattan")
#' energy_test(manhattan, groups = iris$Species, R = 199)
#' @export
energy_test <- function(x, y = NULL, R = 999, method = c("permutation", "spectral", "gamma"),
                        block_size = NULL, use = "everything", groups = NULL, subsample = NULL,
                        algorithm = c("auto", "pairs", "sort")) {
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
    check_test_method(method, R, subsample, !missing(R), !missing(subsample), call)
    return(dissimilarity_energy_test(x, y, groups, R, method, use, data_name(), call))
  }
  pooled <- energy_samples(x, y, groups, call)
  checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call)
  method <- checked$method
  R <- checked$R
  subsample <- checked$subsample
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
    replicate <- function(i) statistic(codes[sample.int(n)])
    replicates <- unlist(run_tasks(R, replicate, seeds, label = "Permutation test"))
  } else {
    # Equal groups: the sums within the groups first, and the one pass for
    # the replicates near the observed statistic (see equal_groups_statistic()).
    quick <- equal_groups_statistic(z, sizes, block)
    replicates <- unlist(run_tasks(R, function(i) quick(codes[sample.int(n)]), seeds,
                                   label = "Permutation test"))
    near <- which(abs(replicates - observed) <= equal_groups_margin * (observed + mean(abs(replicates))))
    if (length(near)) {
      replicates[near] <- unlist(run_tasks(length(near), function(i) statistic(codes[sample.int(n)]),
                                           seeds[near], future = FALSE))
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

# Samples whose distinct relabellings number at most `exact_relabellings`
# are tested by every method against all their relabellings
# (energy_exact_test()), when its work, k products of a count x N matrix
# with the N x N distance matrix, is at most `exact_work` multiplications:
# 4.4e7 of them took 0.05 s of CPU, less than 999 permutations there
# (groups of 1, 1 and 60), and 1.1e8 took 0.24 s
# (bench/results/ksample-exact.txt). Only samples with a group
# of one to three observations have so few relabellings at more than a few
# dozen observations; the others' approximations are raised to the
# smallest p-value a relabelling can give (floor_p_value()).
exact_relabellings <- 10000
exact_work <- 5e7

# Whether the exact test by enumeration applies to groups of these sizes.
enumerable <- function(sizes) {
  count <- relabelling_count(sizes)
  count <= exact_relabellings && count * sum(sizes)^2 * length(sizes) <= exact_work
}

# The number of distinct assignments of N observations to groups of the
# given sizes, N! / (n_1! ... n_k!).
relabelling_count <- function(sizes) {
  round(exp(lfactorial(sum(sizes)) - sum(lfactorial(sizes))))
}

# Every assignment of N = sum(sizes) observations to groups of the given
# sizes, one row each: the rows of group 1 chosen among all N, those of
# group 2 among the rest, and so on. `free` holds the positions each
# labelling has not yet assigned (in increasing order), the same number in
# every row, so each step takes the same choices from every row at once.
all_labellings <- function(sizes) {
  n <- sum(sizes)
  k <- length(sizes)
  labellings <- matrix(k, 1L, n)
  free <- matrix(seq_len(n), 1L)
  for (a in seq_len(k - 1L)) {
    size <- sizes[[a]]
    chosen <- t(utils::combn(ncol(free), size))
    rest <- matrix(unlist(lapply(seq_len(nrow(chosen)), function(i) seq_len(ncol(free))[-chosen[i, ]])),
                   nrow(chosen), ncol(free) - size, byrow = TRUE)
    m <- nrow(labellings)
    from <- rep(seq_len(m), times = nrow(chosen))
    choice <- rep(seq_len(nrow(chosen)), each = m)
    labellings <- labellings[from, , drop = FALSE]
    positions <- free[cbind(rep(from, size), as.vector(chosen[choice, , drop = FALSE]))]
    labellings[cbind(rep(seq_along(from), size), positions)] <- a
    free <- matrix(free[cbind(rep(from, ncol(rest)), as.vector(rest[choice, , drop = FALSE]))],
                   length(from))
  }
  storage.mode(labellings) <- "integer"
  labellings
}

# The exact permutation test of a small pooled sample `z` (checked, finite)
# with group `codes`: the statistic of every distinct relabelling, each
# sum_uv a_uv C_g(u)g(v) over the distance matrix of z (see
# group_coefficients()), at the scale of the passes, and the p-value the
# share of them at least the observed one. The observed relabelling is one
# of them, computed the same way, so that it is compared with values of its
# own rounding; the reported statistic is that of the passes.
energy_exact_test <- function(result, z, codes, sizes, block, k) {
  n <- nrow(z)
  energy <- energy_pass(z, sizes, block)
  result <- observed_energy(result, energy, codes)
  attr(result, "observed") <- NULL
  labellings <- all_labellings(sizes)
  count <- nrow(labellings)
  d <- as.matrix(stats::dist(times_power_of_two(z, -energy$shift)))
  coefficients <- group_coefficients(sizes)
  values <- numeric(count)
  for (a in seq_len(k)) {
    members <- labellings == a
    storage.mode(members) <- "double"
    values <- values + rowSums((members %*% d) * matrix(coefficients[a, labellings], count))
  }
  observed <- which(colSums(t(labellings) == codes) == n)
  result$parameter <- c(relabellings = count)
  result$p.value <- permutation_p_value(values[observed], values[-observed], n)
  result$replicates <- each_times_power_of_two(values, energy$shift)
  result$method <- sprintf("Energy test of equal distributions, %d samples (exact: all %d relabellings)",
                           k, count)
  result
}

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
  result$null <- c(mean = times_power_of_two(mean, energy$shift),
                   variance = times_power_of_two(variance, 2L * energy$shift))
  root <- sqrt(as.double(sizes))
  mu <- eigen(-coefficients * outer(root, root), symmetric = TRUE, only.values = TRUE)$values
  mu <- mu[mu > 1e-12 * max(mu)]
  approximation <- approximate_p_value(observed, mean, variance, method, parts,
                                       list(eigenvalues = mu, every_row = TRUE), z, codes)
  result$p.value <- approximation$p.value
  if (method == "gamma" && !is.null(approximation$shape)) {
    result$parameter[] <- c(approximation$shape, times_power_of_two(approximation$scale, energy$shift),
                            times_power_of_two(approximation$location, energy$shift))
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

# Permutation replicates of three or more groups take one pass over all N
# rows (group_points_statistic()) instead of a pass for each pair of
# groups, where the groups have points and N is at most this. Measured on
# the development machine (replicates of three equal groups alone, one and
# three columns): the one pass with its two-column label took 0.70 to 0.87
# of the time of the pair passes at N = 300 and 600, 0.88 to 1 at
# N = 1500, and 1 to 1.09 at N = 3000: past that its label's distances
# cost more than the R code of the pair passes saves. Groups of equal sizes
# up to the same N take their replicates from equal_groups_statistic().
one_pass_rows <- 1500L

# Points y_1..y_k, one row each, whose distances are
# D_ab = C_ab - (C_aa + C_bb) / 2 for the matrix C of group_coefficients()
# scaled by N, or NULL when no such points exist. Then, with y_u the point
# of the group of row u, b_uv = |y_u - y_v| = B_uv - (B_uu + B_vv) / 2 for
# B_uv = C_g(u)g(v), and as B has zero row sums the double-centred b is B
# itself: the k-sample statistic sum_uv a_uv C_g(u)g(v) = sum_uv A_uv B_uv / N
# is N dCov^2(z, y) of the pooled sample against the points of its groups.
# The points come from the classical scaling of D (its squares
# double-centred); they exist when that matrix has no negative eigenvalue,
# as for groups of equal sizes (a regular simplex) and for three groups
# whose D meets the triangle inequality.
group_points <- function(sizes) {
  coefficients <- sum(sizes) * group_coefficients(sizes)
  within <- diag(coefficients)
  target <- coefficients - outer(within, within, "+") / 2
  diag(target) <- 0
  k <- length(sizes)
  centring <- diag(k) - 1 / k
  decomposition <- eigen(-centring %*% target^2 %*% centring / 2, symmetric = TRUE)
  values <- decomposition$values
  if (any(values < -1e-10 * values[1L])) return(NULL)
  keep <- values > 1e-10 * values[1L]
  points <- decomposition$vectors[, keep, drop = FALSE] %*% diag(sqrt(values[keep]), sum(keep))
  # The points stand for D only up to the rounding of the scaling.
  if (max(abs(as.matrix(stats::dist(points)) - target)) > 1e-12 * max(target)) return(NULL)
  points
}

# The k-sample statistic of k >= 3 groups of equal size n at the scale of
# the passes of energy_pass(), as a function of the group codes, from the
# sums within the groups. With C_ab = 1 / (2n) between groups and
# C_aa = -(k - 1) / (2n) within one (group_coefficients()),
# T = sum_uv a_uv C_g(u)g(v) is (D - k sum_a W_a) / (2n) for the total D of
# all distances, the same for every relabelling, and the totals W_a within
# the groups. Each W_a is one pass over the n rows of the group, against
# the indicator of its row nearest the pooled sample's mean, as for T in
# pair_sums(): a relabelling costs k passes over n rows, a quarter of the
# pairs of the pair passes for three groups and 1 / (2 (k - 1)) of them in
# general. It is not as accurate: the pass gives W_a to about n units of
# its own rounding, and the subtraction cancels about log2(k n) bits more.
# Measured against the pair passes (three groups, one and three columns,
# normal and exponential samples): relative differences up to 2e-9 at
# n = 50, 7e-9 at 200 and 4e-8 at 500, where this is used (N <= 1500). A
# replicate within `equal_groups_margin` of the observed statistic, far
# above those differences, is therefore computed again by the one pass of
# group_points_statistic(), the observed statistic's own: every comparison
# with it then comes out as the one pass would give it.
equal_groups_margin <- 1e-4

equal_groups_statistic <- function(z, sizes, block) {
  n <- nrow(z)
  z <- times_power_of_two(z, sample_exponent(z, n))
  k <- length(sizes)
  size <- as.double(sizes[[1L]])
  from_centre <- rowSums((z - rep(colMeans(z), each = n))^2)
  full <- routine_caller("dcov2", "paired", "full")
  blocked <- routine_caller("dcov2", "paired", "block")
  total_of <- function(rows, block) {
    m <- length(rows)
    x <- z[rows, , drop = FALSE]
    j <- which.min(from_centre[rows])
    a_j <- sum(sqrt(rowSums((x - rep(x[j, ], each = m))^2)))
    indicator <- matrix(0, m, 1L)
    indicator[j] <- 1
    mm <- as.double(m)
    d_j <- (if (is.null(block)) full else blocked)(x = x, y = indicator, block_size = block)
    2 * mm * a_j - mm^4 * d_j / 2
  }
  total <- total_of(seq_len(n), pass_block(block, n))
  group_block <- pass_block(block, sizes[[1L]])
  function(codes) {
    within <- 0
    for (a in seq_len(k)) within <- within + total_of(which(codes == a), group_block)
    (total - k * within) / (2 * size)
  }
}

# The k-sample statistic at the scale of the passes of energy_pass(), as a
# function of the group codes: N dCov^2 of the pooled sample against the
# group points (group_points()), one pass over the N rows.
group_points_statistic <- function(z, points, block) {
  n <- nrow(z)
  z <- times_power_of_two(z, sample_exponent(z, n))
  block <- pass_block(block, n)
  caller <- routine_caller("dcov2", "paired", if (is.null(block)) "full" else "block")
  nn <- as.double(n)
  function(codes) {
    v <- caller(x = z, y = points[codes, , drop = FALSE], block_size = block)
    # A dCov^2 that rounding made slightly negative is 0.
    nn * (if (!is.na(v) && v < 0) 0 else v)
  }
}

# The pairs of groups, (1, 2), (1, 3), ..., (2, 3), ..., in this order.
energy_pairs <- function(k) {
  pairs <- which(upper.tri(diag(k)), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1L], pairs[, 2L]), , drop = FALSE]
  lapply(seq_len(nrow(pairs)), function(t) unname(pairs[t, ]))
}

# A sum of a few values, added in their order.
sum_in_order <- function(v) {
  total <- 0
  for (value in v) total <- total + value
  total
}

# The symmetric matrix of values given for the pairs of energy_pairs().
pair_matrix <- function(values, levels) {
  k <- length(levels)
  m <- matrix(0, k, k, dimnames = list(levels, levels))
  pairs <- energy_pairs(k)
  for (t in seq_along(pairs)) {
    m[pairs[[t]][1L], pairs[[t]][2L]] <- values[t]
    m[pairs[[t]][2L], pairs[[t]][1L]] <- values[t]
  }
  m
}

# The passes of the energy statistics of a pooled sample `z` whose rows
# belong to the groups 1..k with the given sizes. For a labelling `codes`
# of the rows (the observed one, or a shuffle of it), each pair of groups
# (a, b) takes one pass of dCov^2 over its m = n_a + n_b rows against the
# label 1 for group b, 0 for group a. By the identity derived in
# ?energy_distance, with v that dCov^2,
#
#   E_ab = (m / n_a)^2 (m / n_b)^2 v / 2,   n_a n_b / m E_ab = (m / n_a) (m / n_b) m v / 2.
#
# `pass(codes)` makes the passes; `statistics()` of its result gives the
# second for each pair, `distances()` the first, both at the scale of the
# passes: `shift` is the power of two that scales them back. `z` is scaled once, for all passes: the bounds of
# sample_exponent() for all N rows hold for any subset of them. The label
# needs no scaling.
energy_pass <- function(z, sizes, block, algorithm = "pairs") {
  n <- nrow(z)
  s <- sample_exponent(z, n)
  z <- times_power_of_two(z, s)
  k <- length(sizes)
  pairs <- energy_pairs(k)
  # The callers are found once, and what each pair's pass needs besides its
  # rows: the replicates make thousands of passes, where the R code around
  # a pass of a few hundred rows costs as much as the pass.
  full <- routine_caller("dcov2", "paired", "full")
  blocked <- routine_caller("dcov2", "paired", "block")
  first <- vapply(pairs, `[`, 0L, 1L)
  second <- vapply(pairs, `[`, 0L, 2L)
  m <- as.double(sizes[first] + sizes[second])
  ra <- m / sizes[first]
  rb <- m / sizes[second]
  blocks <- lapply(m, function(members) pass_block(block, members))
  pair_callers <- lapply(blocks, function(b) if (is.null(b)) full else blocked)
  passes <- seq_along(pairs)
  sorted <- if (algorithm == "sort") energy_sort_pass(z, sizes, pairs)
  pass <- if (!is.null(sorted)) function(codes) vapply(sorted(codes), function(p) p[["v"]], 0) else function(codes) {
    values <- numeric(length(passes))
    for (t in passes) {
      if (k == 2L) {
        members <- z
        label <- codes == 2L
      } else {
        rows <- which(codes == first[t] | codes == second[t])
        members <- z[rows, , drop = FALSE]
        label <- codes[rows] == second[t]
      }
      v <- pair_callers[[t]](x = members, y = matrix(as.double(label), ncol = 1L),
                             block_size = blocks[[t]])
      # A dCov^2 that rounding made slightly negative is 0.
      values[t] <- if (!is.na(v) && v < 0) 0 else v
    }
    values
  }
  list(
    pass = pass,
    statistics = function(values) ra * rb * m * values / 2,
    distances = function(values) ra * ra * (rb * rb) * values / 2,
    shift = -s
  )
}

# The rules of stats::cor() for missing values (check_use()) apply to each
# sample or group, which keeps its own complete observations; so the
# pairwise rule is the rule of the complete observations, giving NA rather
# than failing as cor() does.
# The groups of a pooled sample with missing values treated by `use`:
# `pooled` is a list of the converted sample `z`, the group `codes` of its
# rows (NA for a missing group) and the group `levels`. Returns NULL when
# the statistic is NA. `labels` names each group in errors, `inputs` the
# arguments a missing value can come from.
complete_groups <- function(pooled, use, labels, inputs, call) {
  keep <- stats::complete.cases(pooled$z) & !is.na(pooled$codes)
  if (!all(keep)) {
    if (use == "everything") return(NULL)
    if (use == "all.obs") {
      argument_error(sprintf('%s has a missing value, and `use` is "all.obs".', inputs), call)
    }
    pooled$z <- pooled$z[keep, , drop = FALSE]
    pooled$codes <- pooled$codes[keep]
  }
  counts <- tabulate(pooled$codes, length(pooled$levels))
  if (any(counts == 0L)) {
    if (use != "complete.obs") return(NULL)
    argument_error(sprintf("%s has no complete observation.", labels[which(counts == 0L)[1L]]), call)
  }
  pooled
}

# The k samples of `x` given by `groups`.
grouped_sample <- function(x, groups, call) {
  z <- as_sample(x, "x", call)
  if (!(is.factor(groups) || (is.atomic(groups) && is.null(dim(groups)) &&
                               (is.character(groups) || is.numeric(groups) || is.logical(groups))))) {
    argument_error(sprintf(
      "`groups` must be a factor or a character, logical or numeric vector, not %s.", describe(groups)),
      call)
  }
  if (length(groups) != nrow(z)) {
    argument_error(sprintf("`groups` must have one element per observation of `x` (%d), not %d.",
                           nrow(z), length(groups)), call)
  }
  # factor() would make NaN a group of its own.
  if (is.double(groups)) groups[is.nan(groups)] <- NA
  groups <- factor(groups)
  if (nlevels(groups) < 2L) {
    argument_error(sprintf("`groups` must have at least two groups with observations, not %d.",
                           nlevels(groups)), call)
  }
  list(z = z, codes = as.integer(groups), levels = levels(groups))
}

# Two samples pooled into one, rows of `x` first, with the group codes 1
# and 2. Each sample is checked on its own first, so that an error names
# the sample it is about. Samples that need conversion are pooled column by
# column before it, so that a categorical column has the same coordinates
# in both: a column that is categorical in either sample is categorical in
# both, compared as text.
pooled_sample <- function(x, y, call) {
  zx <- as_sample(x, "x", call)
  zy <- as_sample(y, "y", call)
  px <- length(sample_variables(zx))
  py <- length(sample_variables(zy))
  if (px != py) {
    argument_error(sprintf("`x` and `y` must have the same number of columns, not %d and %d.", px, py),
                   call)
  }
  codes <- rep(1:2, c(nrow(zx), nrow(zy)))
  levels <- c("x", "y")
  if (!needs_encoding(x) && !needs_encoding(y)) {
    return(list(z = rbind(zx, zy, deparse.level = 0), codes = codes, levels = levels))
  }
  cx <- raw_columns(x, zx)
  cy <- raw_columns(y, zy)
  columns <- lapply(seq_len(px), function(j) {
    a <- cx[[j]]
    b <- cy[[j]]
    if (is_categorical(a) || is_categorical(b)) return(c(category_labels(a), category_labels(b)))
    c(numeric_values(a), numeric_values(b))
  })
  names(columns) <- paste0("V", seq_len(px))
  frame <- structure(columns, class = "data.frame", row.names = c(NA_integer_, -length(codes)))
  list(z = as_sample(frame, "x", call), codes = codes, levels = levels)
}

# The columns of a sample as the user gave them, before conversion; `m` is
# the converted sample, whose columns stand in for numeric input.
raw_columns <- function(x, m) {
  if (is.data.frame(x) || (is.character(x) && length(dim(x)) == 2L) || needs_encoding(x)) {
    return(given_columns(x))
  }
  lapply(seq_len(ncol(m)), function(j) m[, j])
}

# The values of a column as text, missing where the column is (a NaN would
# otherwise become the text "NaN").
category_labels <- function(v) {
  labels <- as.character(v)
  labels[is.na(v)] <- NA
  labels
}

