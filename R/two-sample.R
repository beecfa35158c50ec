#' Distance covariance and distance correlation of two samples
#'
#' `dcov2()` computes the squared distance covariance (the V-statistic
#' \eqn{\mathrm{dCov}^2_n}{dCov^2_n}) and `dcor()` the distance correlation
#' of two paired samples, without storing any \eqn{n \times n}{n x n}
#' distance matrix.
#'
#' Write \eqn{a_{ij}}{a_ij} for the Euclidean distance between observations
#' \eqn{i} and \eqn{j} of `x`, and \eqn{b_{ij}}{b_ij} for the same in `y`.
#' The squared distance covariance is the mean over all \eqn{n^2} ordered
#' pairs of \eqn{a_{ij} b_{ij}}{a_ij b_ij}, plus the mean of all
#' \eqn{a_{ij}}{a_ij} times the mean of all \eqn{b_{ij}}{b_ij}, minus twice
#' the mean over \eqn{i} of the product of the row means
#' \eqn{\bar a_{i\cdot} \bar b_{i\cdot}}{mean_j a_ij times mean_j b_ij}. It
#' equals the mean of the products of the double-centred distance matrices,
#' is never negative (up to rounding), and is zero in the population exactly
#' when `x` and `y` are independent.
#'
#' The distance correlation is the square root of
#' \eqn{\mathrm{dCov}^2_n(x, y)}{dCov^2_n(x, y)} divided by the geometric
#' mean of the distance variances \eqn{\mathrm{dCov}^2_n(x, x)}{dCov^2_n(x, x)}
#' and \eqn{\mathrm{dCov}^2_n(y, y)}{dCov^2_n(y, y)}; it is 0 when either
#' distance variance is 0. It lies between 0 and 1. All three terms come
#' from one traversal of the pairs of observations.
#'
#' The values agree with `energy::dcov(x, y)^2` and `energy::dcor(x, y)` up
#' to rounding.
#'
#' @section Block size:
#' Both statistics are computed by a *full pass*, which visits every ordered
#' pair of observations, or a *blocked pass*, which cuts the observations
#' into blocks of `block_size` and evaluates each off-diagonal distance only
#' once. The two agree up to rounding; each is reproducible to the last bit.
#' With `block_size = NULL` the blocked pass is used with blocks of 128
#' observations, chosen from measurements of the distance correlation of
#' standard normal samples on a two-core development machine. Full pass
#' against blocks of 128 for the distance correlation: 0.015 s against
#' 0.009 s for n = 4000 observations of p = 1 column, 0.38 s against 0.21 s
#' for n = 20000 and p = 1, 0.066 s against 0.033 s for n = 4000 and p = 10,
#' and 1.63 s against 0.81 s for n = 20000 and p = 10. Blocks of 64 to 512
#' were within 5% of the best; blocks below 32 or above 1024 were slower,
#' by up to 40% at 4096 with ten columns. `block_size = Inf`
#' asks for the full pass, and so does any block size of at least n.
#'
#' @section Long computations:
#' A pass cannot be interrupted: once it has started it runs to its end,
#' whatever keys are pressed. A full pass visits \eqn{n^2}{n^2} pairs of
#' observations and a blocked pass about half as many; `dcor()` makes three
#' passes, [dcov_test()] `R + 4`, and the lagged statistics of
#' [dcov2_lag()] one over the \eqn{n - k}{n - k} lagged pairs. At roughly a
#' nanosecond per pair for one column, and several times that for ten,
#' \eqn{10^{10}}{10^10} pairs take tens of seconds. Before a call that
#' visits more pairs than that in total, the function says so with a
#' message naming the number of pairs. The message has class
#' `"valtorn_long_work"`, so [suppressMessages()] silences it, and the
#' option `valtorn.long_work_pairs` sets the number of pairs beyond which
#' it appears (see [Valtorn-package]).
#'
#' @param x,y Two samples with the same number of observations: numeric or
#'   logical vectors (one observation per element), matrices (one
#'   observation per row), data frames whose columns are all numeric or
#'   logical, or time series (`ts`, `mts`).
#' @param block_size `NULL` (the default) for the blocked pass with the
#'   default block size, a whole number \eqn{\ge 1} for the blocked pass with
#'   that block size, or `Inf` for the full pass. See the section
#'   "Block size".
#' @param use How to treat missing values, as in [stats::cor()]:
#'   `"everything"` (the default) gives `NA` when any value is missing;
#'   `"complete.obs"` drops every observation pair with a missing value in
#'   `x` or `y` and fails when none is left. May be abbreviated.
#'
#' @return A single number: the squared distance covariance for `dcov2()`,
#'   the distance correlation for `dcor()`; `NA` when a value is missing and
#'   `use = "everything"`.
#'
#' @references Szekely, G. J., Rizzo, M. L. and Bakirov, N. K. (2007).
#'   Measuring and testing dependence by correlation of distances.
#'   *The Annals of Statistics* 35(6), 2769--2794.
#'   \doi{10.1214/009053607000000505}
#'
#' @seealso [dcov_test()] for a permutation test of independence,
#'   [dcor_lag()] and [adcf()] for time series.
#'
#' @examples
#' # Eruption length and waiting time of the Old Faithful geyser
#' dcov2(faithful$eruptions, faithful$waiting)
#' dcor(faithful$eruptions, faithful$waiting)
#'
#' # Sepal against petal measurements: two columns each
#' dcor(iris[, 1:2], iris[, 3:4])
#'
#' # Ozone has missing values: NA by default, or drop the incomplete days
#' dcor(airquality$Ozone, airquality[, c("Wind", "Temp")])
#' dcor(airquality$Ozone, airquality[, c("Wind", "Temp")], use = "complete.obs")
#'
#' # Full pass instead of the blocked pass: the same value up to rounding
#' dcor(faithful$eruptions, faithful$waiting, block_size = Inf)
#' @export
dcov2 <- function(x, y, block_size = NULL, use = c("everything", "complete.obs")) {
  two_sample(x, y, block_size, use, "dcov2", call = sys.call())
}

#' @rdname dcov2
#' @export
dcor <- function(x, y, block_size = NULL, use = c("everything", "complete.obs")) {
  two_sample(x, y, block_size, use, "dcor", call = sys.call())
}

two_sample <- function(x, y, block_size, use, statistic, call) {
  pair <- as_pair(x, y, call)
  use <- check_use(use, call)
  block <- check_block_size(block_size, call)
  pair <- complete_pair(pair, use, call)
  if (is.null(pair)) return(NA_real_)
  # dcor() makes three passes: (x, y), (x, x) and (y, y).
  passes <- if (statistic == "dcor") 3 else 1
  n <- nrow(pair$x)
  announce_long_work(passes * visited_pairs(n, pass_block(block, n)), call)
  two_sample_statistic(pair$x, pair$y, block, statistic)
}

# One native pass over two checked samples.
two_sample_statistic <- function(x, y, block, statistic) {
  native_statistic(statistic, x, y = y, block = pass_block(block, nrow(x)))
}
