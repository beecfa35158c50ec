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
#' observations when the groups have equal sizes. Where the groups have
#' points \eqn{y_a} as below (groups of equal sizes always do) and
#' \eqn{N \le 1500}{N <= 1500}, each replicate is instead one pass over all
#' \eqn{N} observations: \eqn{T = N \mathrm{dCov}^2_N(z, y)}{T = N dCov^2(z, y)}
#' for the pooled sample against the point of each observation's group
#' (section "Methods"), which saves the R work of a pass per pair; the
#' replicates agree with those of the pair passes to about
#' \eqn{10^{-13}}{1e-13} of their size. Groups of equal size \eqn{n}
#' need less: with the total \eqn{D} of all distances, fixed under
#' relabelling, and the totals \eqn{W_a} of the distances within each group,
#' \eqn{T = (D - k \sum_a W_a)/(2n)}{T = (D - k sum_a W_a)/(2n)}, and each
#' \eqn{W_a} takes one pass over the \eqn{n} rows of the group (as
#' \eqn{T_x} in the section "Methods" of [dcov_test()]): a quarter of the
#' pairs of the pair passes for three groups. These replicates agree with
#' the one pass to about \eqn{4 \times 10^{-8}}{4e-8} of their size at
#' \eqn{N = 1500}{N = 1500} (the subtraction cancels digits), so the
#' replicates within \eqn{10^{-4}}{1e-4} of \eqn{T} are computed again by
#' the one pass: the p-value is the one pass's. `dcov_test(x, groups)`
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
#' label, with its `subsample`: they need no replicates, and make five
#' passes over the \eqn{N} pooled observations whatever the p-value. The spectral method is the one to use for large
#' samples and small p-values (see [dcov_test()]).
#'
#' *Three or more groups.* Write \eqn{a_{uv}}{a_uv} for the distances in
#' the pooled sample, \eqn{g(u)} for the group of observation \eqn{u} and
#' \eqn{S_{ab}}{S_ab} for the sum of \eqn{a_{uv}}{a_uv} over \eqn{u} in
#' group \eqn{a} and \eqn{v} in group \eqn{b}. The term of the pair
#' \eqn{(a, b)} is
#' \eqn{2S_{ab}/(n_a+n_b) - n_bS_{aa}/(n_a(n_a+n_b)) - n_aS_{bb}/(n_b(n_a+n_b))}{2 S_ab/(n_a + n_b) - n_b S_aa/(n_a (n_a + n_b)) - n_a S_bb/(n_b (n_a + n_b))},
#' so that \eqn{T = \sum_{uv} a_{uv} C_{g(u)g(v)}}{T = sum_uv a_uv C_g(u)g(v)}
#' for the \eqn{k \times k}{k x k} matrix with
#' \eqn{C_{ab} = 1/(n_a + n_b)}{C_ab = 1/(n_a + n_b)} between groups and
#' \eqn{C_{aa} = -\sum_{b \ne a} n_b/(n_a(n_a + n_b))}{C_aa = -sum_(b != a) n_b/(n_a (n_a + n_b))}
#' within one. Its rows weighted by the group sizes sum to zero,
#' \eqn{\sum_b n_b C_{ab} = 0}{sum_b n_b C_ab = 0}, so the
#' \eqn{N \times N}{N x N} matrix \eqn{B_{uv} = C_{g(u)g(v)}}{B_uv = C_g(u)g(v)}
#' has zero row sums and is its own double-centred matrix: with the
#' double-centred distance matrix \eqn{A} of the pooled sample,
#' \eqn{T = \sum_{uv} A_{uv} B_{uv}}{T = sum_uv A_uv B_uv}. A relabelling
#' \eqn{\pi} gives \eqn{T^* = \sum_{uv} A_{uv} B_{\pi(u)\pi(v)}}{T* = sum_uv A_uv B_pi(u)pi(v)}:
#' the statistic \eqn{\Gamma}{Gamma} of the section "Methods" of
#' [dcov_test()] with \eqn{B} in place of the second sample's matrix, whose
#' exact mean and variance over all \eqn{N!} permutations (and so over all
#' distinct relabellings) follow from the sums \eqn{D}, \eqn{D_2}{D2} and
#' \eqn{F} of the two matrices. Those of \eqn{A} come from the pair sums of
#' the pooled sample (two passes); those of \eqn{B} are closed forms,
#' \eqn{D_B = \sum_a n_a C_{aa}}{D_B = sum_a n_a C_aa},
#' \eqn{D_{2,B} = \sum_a n_a C_{aa}^2}{D2_B = sum_a n_a C_aa^2} and
#' \eqn{F_B = \sum_{ab} n_a n_b C_{ab}^2 - D_{2,B}}{F_B = sum_ab n_a n_b C_ab^2 - D2_B}.
#' The package's tests check mean and variance against every relabelling of
#' groups of 3, 2 and 3 and of 2, 2, 1 and 3 observations.
#'
#' For the shape: \eqn{B = G C G^\top}{B = G C G'} with the
#' \eqn{N \times k}{N x k} indicator matrix \eqn{G} of the groups, so the
#' nonzero eigenvalues of \eqn{-B} are the \eqn{k - 1} eigenvalues
#' \eqn{\mu_r} of \eqn{-P^{1/2} (N C) P^{1/2}}{-P^(1/2) (N C) P^(1/2)}
#' divided by \eqn{N}, with \eqn{P} the diagonal matrix of the group
#' proportions (they do not depend on \eqn{N}; \eqn{(1.5, 1.5)} for three
#' equal groups, \eqn{(1.847, 1.153)} for proportions 0.1, 0.2, 0.7, and
#' \eqn{1} for two groups). Under equal distributions \eqn{T} behaves like
#' \eqn{\sum_{jr} \lambda_j \mu_r Z_{jr}^2}{sum_jr lambda_j mu_r Z_jr^2}
#' for the eigenvalues \eqn{\lambda_j}{lambda_j} of \eqn{-A/N} and
#' independent standard normal \eqn{Z_{jr}}{Z_jr}: not \eqn{k - 1} equal
#' copies of the two-sample law unless the groups have equal sizes. The
#' spectral method takes these products, with \eqn{\lambda}{lambda} from a
#' subsample as for two samples, and maps the weighted sum onto the exact
#' mean and variance; the gamma method takes the shifted gamma law with
#' that mean and variance and the skewness of the weighted sum, as in
#' [dcov_test()]. Each makes the passes of the observed statistic and
#' two over the pooled sample. Measured sizes and the agreement with 9999
#' permutations on data sets shipped with R are in
#' `bench/results/ksample-size.txt` and `ksample-agreement.txt` of the
#' source repository.
#'
#' The points \eqn{y_a} of the one-pass replicates have the distances
#' \eqn{|y_a - y_b| = N(C_{ab} - (C_{aa} + C_{bb})/2)}{|y_a - y_b| = N (C_ab - (C_aa + C_bb)/2)}:
#' then the distances \eqn{b_{uv} = |y_{g(u)} - y_{g(v)}|}{b_uv = |y_g(u) - y_g(v)|}
#' differ from \eqn{NB_{uv}}{N B_uv} by terms of one row or one column,
#' which double centring removes, so that
#' \eqn{T = N \mathrm{dCov}^2_N(z, y)}{T = N dCov^2(z, y)}. Such points
#' exist when the classical scaling of these distances has no negative
#' eigenvalue: always for groups of equal sizes (a regular simplex), for
#' three groups when the distances meet the triangle inequality.
#'
#' *Tiny samples.* When the groups have at most 10,000 distinct
#' relabellings \eqn{N!/(n_1! \cdots n_k!)}{N!/(n_1! ... n_k!)}, and the
#' count times \eqn{k N^2} is at most \eqn{5 \times 10^7}{5e7}, every method gives the
#' exact permutation p-value: the share of all relabellings whose statistic
#' is at least \eqn{T} up to rounding, the observed one included, from the
#' \eqn{N \times N}{N x N} distance matrix of the pooled sample
#' (\eqn{\sum_{uv} a_{uv} C_{g(u)g(v)}}{sum_uv a_uv C_g(u)g(v)} for each,
#' about 0.1 s of CPU at the limit). The method line then says
#' "exact: all \eqn{M} relabellings", `R` is not used, and the
#' statistics of the \eqn{M} relabellings are the `replicates`. Five and
#' six observations, say, have 462; 8 and 8 have 12,870 and are past the
#' limit. Past it, a spectral or gamma p-value is never below the smallest
#' p-value a relabelling could give, one over the number of relabellings
#' (more with tied observations).
#'
#' *Heavy tails.* The spectral and gamma methods warn, with a warning of
#' class `"valtorn_heavy_tails"` that names the permutation method, when a
#' few extreme observations carry most of the distances, by the measure of
#' [dcov_test()] (section "Heavy tails" there), for two groups and for
#' more: the exact permutation variance of \eqn{T} against the part
#' \eqn{2F_AF_B/N_2}{2 F_A F_B / N_2} of it that a sum of chi-squares
#' carries, with \eqn{B} the matrix above and
#' \eqn{N_2 = N(N-1)}{N_2 = N (N - 1)}. On groups drawn from one
#' distribution (400 data sets per case, \eqn{N = 30}{N = 30} to 300, two
#' and three groups) it warned for at most 2.8% of normal, uniform or
#' exponential samples (mostly none). For Cauchy samples it warned in 40
#' to 76% of the data sets when the groups had unequal sizes (proportions
#' 0.2/0.8 and 0.1/0.3/0.6), and never for equal sizes, where an extreme
#' observation weighs the same in every group and the ratio stays near 1.
#' The pooled sample's label is bounded, so heavy tails harm the energy
#' test less than the test of independence of two heavy-tailed samples:
#' on 2000 data sets per case with unequal groups of Cauchy, Pareto
#' (index 1) and lognormal (\eqn{\sigma = 2}{sigma = 2}) samples, both
#' methods rejected 3.9 to 7.6% of them at the 5% level and 0.65 to 1.65%
#' at the 1% level. The largest rates, 7.6% and 1.6%, were those of
#' Cauchy samples in three groups of \eqn{N = 100}{N = 100} and 300;
#' there the warning came for about 60% of the data sets, and those
#' without it were rejected 5.5 to 6% and 1.2 to 2.3% of the time
#' (`bench/results/heavy-tails-energy.txt` of the source repository).
#' Take the warning as a reason to run the permutation test.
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
#' energy_test(PlantGrowth$weight, groups = PlantGrowth$group, method = "spectral")
#'
#' # Five and six observations have 462 relabellings: every method
#' # enumerates them
#' energy_test(c(4.1, 3.8, 5.0, 4.4, 4.9), c(5.6, 6.1, 5.2, 5.9, 6.4, 5.3),
#'             method = "spectral")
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
