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
#' sample \eqn{z} (the rows of `x`, then those of `y`; \eqn{N = n_1 + n_2}{N
#' = n1 + n2} rows) against its label \eqn{l} (0 for the rows of `x`, 1 for
#' those of `y`). Write \eqn{a_{ij}}{a_ij} for the distances in \eqn{z} and
#' \eqn{b_{ij} = |l_i - l_j|}{b_ij = |l_i - l_j|}, which is 1 for a pair
#' across the samples and 0 within one. The three terms of
#' \eqn{\mathrm{dCov}^2_N(z, l)}{dCov^2(z, l)} (see [dcov2()]) are then
#' \itemize{
#'   \item the mean of \eqn{a_{ij} b_{ij}}{a_ij b_ij}: \eqn{2 n_1 n_2 \bar d_{xy} / N^2}{2 n1 n2 mean|X - Y| / N^2};
#'   \item the product of the means: \eqn{(n_1^2 \bar d_{xx} + n_2^2 \bar d_{yy} + 2 n_1 n_2 \bar d_{xy}) / N^2}{(n1^2 mean|X - X'| + n2^2 mean|Y - Y'| + 2 n1 n2 mean|X - Y|) / N^2}
#'     times \eqn{2 n_1 n_2 / N^2}{2 n1 n2 / N^2};
#'   \item the mean of the products of the row means, whose row means of
#'     \eqn{b} are \eqn{n_2 / N}{n2 / N} in `x` and \eqn{n_1 / N}{n1 / N} in `y`:
#'     \eqn{n_1 n_2 (n_1 \bar d_{xx} + n_2 \bar d_{yy} + N \bar d_{xy}) / N^3}{n1 n2 (n1 mean|X - X'| + n2 mean|Y - Y'| + N mean|X - Y|) / N^3}.
#' }
#' The first plus the second minus twice the third leaves, as
#' \eqn{n_1 - N = -n_2}{n1 - N = -n2} and \eqn{n_2 - N = -n_1}{n2 - N = -n1},
#' \deqn{\mathrm{dCov}^2_N(z, l) = \frac{2 n_1^2 n_2^2}{N^4} E.}{dCov^2(z, l) = 2 n1^2 n2^2 E / N^4.}
#' The pass sums the distances once each, in a fixed order, so the value
#' is reproducible to the last bit; it avoids the three separate means of
#' the formula, whose difference loses several more digits to cancellation
#' at large sizes. Like [dcor()] it is safe at any scale: samples far from 1
#' in magnitude are scaled by a power of two for the pass, and \eqn{E}
#' scaled back exactly (see the section "Rounding and scale" of [dcov2()]).
#' The cost is that of one [dcov2()] on \eqn{N} observations.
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
#' or more groups, the matrix `distances` of the result): it is zero in the
#' population only for equal distributions, but, like [dcor()], above zero
#' in every finite sample, so the p-value, not the estimate, says whether
#' it is more than noise. The statistic \eqn{T} grows with the sample sizes
#' and compares nothing across data sets. The permutation test is exact for
#' any sizes: when the distributions are equal, its p-value is at most
#' \eqn{\alpha}{alpha} with probability at most \eqn{\alpha}{alpha}.
#'
#' **The test.** For two samples of \eqn{n_1}{n1} and \eqn{n_2}{n2} observations, the
#' statistic is \eqn{T = \frac{n_1 n_2}{n_1 + n_2} E}{T = n1 n2 / (n1 + n2) E},
#' where \eqn{E} is the energy distance of [energy_distance()]; for
#' \eqn{k} groups it is the sum of this statistic over the
#' \eqn{k (k - 1) / 2} pairs of groups. These are the statistics that
#' `energy::eqdist.etest()` reports. Large values speak against equal
#' distributions.
#'
#' Under the hypothesis every assignment of the pooled observations to
#' groups of the same sizes is as likely as the observed one, so the
#' permutation test shuffles the group labels `R` times and computes the
#' statistic \eqn{T^*} of each. The p-value is
#' \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}. The
#' replicates run through the package's task runner as those of
#' [dcov_test()] do: on the workers of a [future::plan()] set by the user,
#' with a progress bar when they take more than a couple of seconds, and
#' each from its own random number stream, so the result is reproducible
#' under [set.seed()] and does not depend on the plan.
#'
#' @section Computation and cost:
#' For two samples the statistic is \eqn{N^3 \mathrm{dCov}^2_N(z, l) /
#' (2 n_1 n_2)}{N^3 dCov^2(z, l) / (2 n1 n2)}, from one pass of [dcov2()]
#' over the pooled sample \eqn{z} against its 0/1 label \eqn{l} (see the
#' section "Computation" of [energy_distance()]). The two-sample energy test
#' is therefore the distance covariance test of [dcov_test()] between the
#' pooled sample and the label: shuffling the labels of the observations is
#' shuffling the rows of \eqn{l}, and \eqn{T} is a fixed multiple of
#' \eqn{\mathrm{dCov}^2}{dCov^2}. Each replicate is one pass over the
#' \eqn{N} pooled observations.
#'
#' With \eqn{k} groups each replicate makes one such pass for each pair of
#' groups, over the observations of the two groups against their label, so
#' it visits about \eqn{2 (k - 1) / k} times the pairs of one pass over all
#' observations when the groups have equal sizes. `dcov_test(x, groups)`
#' with a factor of three or more groups is a different test: it measures
#' the dependence between `x` and the one-hot coded group, which is
#' consistent too but weighs the groups otherwise and can be much less
#' powerful against a difference in one small group.
#'
#' @section Methods:
#' `method = "permutation"` is the permutation test above; as in
#' [dcov_test()], a replicate equal to \eqn{T} up to rounding counts as
#' \eqn{T^* \ge T}{T* >= T}. For two samples, `"spectral"` and `"gamma"`
#' are the methods of [dcov_test()] applied to the pooled sample and its
#' label, with its `subsample` for the spectral method: they need no
#' replicates, and make five passes over the \eqn{N} pooled observations
#' whatever the p-value. The spectral method is the one to use for large
#' samples and small p-values (see [dcov_test()]). For three or more groups
#' only the permutation test is offered.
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
#' @param subsample For `method = "spectral"`, the number of rows of the
#'   pooled sample whose eigenvalues are used, as in [dcov_test()].
#' @param groups `NULL`, or the group of each observation of `x`: a factor,
#'   or a character, logical or numeric vector whose distinct values are
#'   the groups, with one element per observation. Levels without
#'   observations are dropped; at least two groups must have observations.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{T}, named `"E-statistic"`;}
#'   \item{parameter}{the number of replicates `R`, or for the spectral and
#'     gamma methods the parameter [dcov_test()] reports (the gamma scale in
#'     units of \eqn{T});}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{for two samples, the energy distance \eqn{E}, named
#'     `"energy distance"`;}
#'   \item{distances}{for three or more groups, the symmetric matrix of the
#'     energy distances between the groups;}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*};}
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
#' # Extra sleep under two drugs
#' set.seed(1)
#' energy_test(sleep$extra[sleep$group == 1], sleep$extra[sleep$group == 2], R = 199)
#'
#' # The same without permutations
#' energy_test(sleep$extra[sleep$group == 1], sleep$extra[sleep$group == 2],
#'             method = "spectral")
#'
#' # Plant weights under a control and two treatments
#' energy_test(PlantGrowth$weight, groups = PlantGrowth$group, R = 199)
#'
#' # Chick weights under six feeds
#' energy_test(chickwts$weight, groups = chickwts$feed, R = 199)
#'
#' # The four measurements of the three iris species
#' energy_test(iris[, 1:4], groups = iris$Species, R = 199)
#'
#' # The same from Manhattan distances
#' energy_test(dist(iris[, 1:4], method = "manhattan"), groups = iris$Species, R = 199)
#' @export
energy_test <- function(x, y = NULL, R = 999, method = c("permutation", "spectral", "gamma"),
                        block_size = NULL, use = "everything", groups = NULL, subsample = NULL,
                        algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  if (is_dissimilarity(x)) {
    return(dissimilarity_energy_test(x, y, groups, R, method, use,
                                     paste(deparse1(substitute(x)), "by", deparse1(substitute(groups))),
                                     call))
  }
  two_samples <- !is.null(y)
  if (two_samples && !is.null(groups)) {
    argument_error("`y` and `groups` cannot both be given.", call)
  }
  if (!two_samples && is.null(groups)) {
    argument_error("`y` or `groups` must be given: a second sample, or the group of each observation of `x`.",
                   call)
  }
  pooled <- if (two_samples) pooled_sample(x, y, call) else grouped_sample(x, groups, call)
  data_name <- if (two_samples) paste(deparse1(substitute(x)), "and", deparse1(substitute(y))) else
    paste(deparse1(substitute(x)), "by", deparse1(substitute(groups)))
  checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call)
  method <- checked$method
  R <- checked$R
  subsample <- checked$subsample
  k <- length(pooled$levels)
  if (method != "permutation" && k > 2L) {
    argument_error(sprintf('`method` must be "permutation" for three or more groups, not "%s".', method),
                   call)
  }
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- check_algorithm(algorithm, block_size, list(x = pooled$z), call)
  labels <- if (two_samples) c("`x`", "`y`") else sprintf("Group `%s` of `groups`", pooled$levels)
  pooled <- complete_groups(pooled, use, labels,
                            if (two_samples) "`x` or `y`" else "`x` or `groups`", call)

  result <- htest_result("E-statistic", method_parameter(method, R),
                         sprintf("Energy test of equal distributions, %d samples (%s)", k,
                                 method_description(method, R)),
                         data_name, estimate = if (two_samples) c("energy distance" = NA_real_),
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
  algorithm <- pass_algorithm(algorithm, n)
  if (method != "permutation") {
    if (algorithm == "pairs") announce_long_work(total_visited(n, 5, block), call)
    return(energy_null_method(result, z, codes, block, method, subsample, algorithm))
  }
  energy_permutation_method(result, z, codes, sizes, block, R, two_samples, call, algorithm)
}

# The permutation test of the energy statistic of the groups `codes` of the
# pooled sample `z`, with `sizes` observations: the labels shuffled R times.
# Two samples report their energy distance as the estimate; groups the
# matrix of the energy distances between them.
energy_permutation_method <- function(result, z, codes, sizes, block, R, two_samples, call,
                                      algorithm = "pairs") {
  n <- nrow(z)
  member_counts <- vapply(energy_pairs(length(sizes)), function(pair) sum(sizes[pair]), 0)
  if (algorithm == "pairs") announce_long_work(total_visited(member_counts, R + 1, block), call)
  energy <- energy_pass(z, sizes, block, algorithm)
  observed_passes <- energy$pass(codes)
  observed <- sum_in_order(energy$statistics(observed_passes))
  # The labels shuffled; the statistics stay at the scale of the passes,
  # where they are compared.
  replicate <- function(i) sum_in_order(energy$statistics(energy$pass(codes[sample.int(n)])))
  replicates <- unlist(run_tasks(R, replicate, task_seeds(R), label = "Permutation test"))
  distances <- each_times_power_of_two(energy$distances(observed_passes), energy$shift)
  result$statistic[] <- times_power_of_two(observed, energy$shift)
  if (two_samples) {
    result$estimate[] <- distances
  } else {
    result$distances <- pair_matrix(distances, names(sizes))
  }
  result$p.value <- permutation_p_value(observed, replicates, n)
  result$replicates <- each_times_power_of_two(replicates, energy$shift)
  result
}

# The spectral and gamma methods for two samples: the distance covariance
# test of the pooled sample against its 0/1 label, by the same method. Its
# statistic n dCov^2 is N dCov^2(z, l), and T = N^3 dCov^2(z, l) / (2 n1 n2)
# (see ?energy_distance), so T is that statistic times
# c = N^2 / (2 n1 n2), and E = T N / (n1 n2). The p-value does not change
# with the factor; the gamma law's scale and the null mean scale by c, its
# variance by c^2.
energy_null_method <- function(result, z, codes, block, method, subsample, algorithm = "pairs") {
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
  if (method == "gamma") parameter[["scale"]] <- parameter[["scale"]] * factor
  result$parameter <- parameter
  if (!is.null(test$null)) {
    result$null <- c(mean = test$null[["mean"]] * factor,
                     variance = test$null[["variance"]] * factor * factor)
  }
  result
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
  pairs <- energy_pairs(length(sizes))
  # The callers are found once: the replicates make thousands of passes.
  full <- routine_caller("dcov2", "paired", "full")
  blocked <- routine_caller("dcov2", "paired", "block")
  pass <- if (algorithm == "sort") energy_sort_pass(z, sizes, pairs) else function(codes) {
    lapply(pairs, function(pair) {
      rows <- if (length(sizes) == 2L) seq_len(n) else which(codes == pair[1L] | codes == pair[2L])
      m <- length(rows)
      label <- matrix(as.double(codes[rows] == pair[2L]), ncol = 1L)
      members <- if (m == n) z else z[rows, , drop = FALSE]
      pair_block <- pass_block(block, m)
      caller <- if (is.null(pair_block)) full else blocked
      value <- caller(x = members, y = label, block_size = pair_block)
      # A dCov^2 that rounding made slightly negative is 0.
      v <- sound_value(value, "dcov2", TRUE, 0L)
      c(m = m, a = sizes[[pair[1L]]], b = sizes[[pair[2L]]], v = v)
    })
  }
  list(
    pass = pass,
    statistics = function(passes) vapply(passes, function(p) {
      p[["m"]] / p[["a"]] * (p[["m"]] / p[["b"]]) * p[["m"]] * p[["v"]] / 2
    }, 0),
    distances = function(passes) vapply(passes, function(p) {
      ra <- p[["m"]] / p[["a"]]
      rb <- p[["m"]] / p[["b"]]
      ra * ra * (rb * rb) * p[["v"]] / 2
    }, 0),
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

