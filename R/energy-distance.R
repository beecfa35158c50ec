# The energy distance between two samples, and the passes of dCov^2 over
# the pooled sample against a group label that give it for every pair of
# groups (energy_pass()), which the energy tests share.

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
#' `vignette("pvalues", package = "Valtorn")`. With
#' `algorithm = "projection"`, for samples of several columns, the pooled
#' sample is projected onto random directions and the result is an
#' estimate with its standard error, as `dcov2()` gives it (see the
#' section "Random projections" of [dcov2()]).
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
                            algorithm = c("auto", "pairs", "sort", "projection"), projections = NULL) {
  call <- sys.call()
  if (projection_requested(algorithm)) {
    return(projection_energy_distance(x, y, block_size, use, projections, call))
  }
  check_no_projections(projections, algorithm, call)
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
