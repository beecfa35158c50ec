#' Lagged distance covariance and correlation of a time series
#'
#' Energy statistics of serial dependence: each compares a series with
#' itself `lag` steps later, without storing any distance matrix.
#'
#' The observations of `x` (rows of a matrix, or elements of a vector) are
#' taken in time order, \eqn{x_1, \dots, x_n}{x_1, ..., x_n}. For a lag
#' \eqn{k} the leading segment \eqn{x_1, \dots, x_m}{x_1, ..., x_m} and the
#' lagged segment \eqn{x_{1+k}, \dots, x_n}{x_(1+k), ..., x_n}, with
#' \eqn{m = n - k}, are treated as \eqn{m} paired observations, and every
#' mean below is taken over these \eqn{m} pairs:
#'
#' * `dcov2_lag()` is the squared distance covariance (V-statistic) of the
#'   two segments: the mean over all ordered pairs \eqn{(i, j)} of the product
#'   of the distance between \eqn{x_i} and \eqn{x_j} and the distance
#'   between \eqn{x_{i+k}}{x_(i+k)} and \eqn{x_{j+k}}{x_(j+k)}, plus the
#'   product of the two mean distances, minus twice the mean over \eqn{i} of
#'   the product of the two row means. See [dcov2()].
#' * `dacov()` is the distance autocovariance, the square root of
#'   `dcov2_lag()` (taken as 0 when rounding makes that slightly negative).
#' * `dcor_lag()` is the lagged distance correlation: the distance
#'   correlation of the two segments, the square root of their squared
#'   distance covariance over the geometric mean of their distance
#'   variances (0 when either distance variance is 0), from one traversal.
#'
#' A multivariate series (a matrix, data frame or `mts`) is treated as one
#' series of vectors: distances are Euclidean distances between rows.
#'
#' With `use = "everything"` (the default) a missing value anywhere in `x`
#' gives `NA`. With `use = "complete.obs"` the statistic at lag \eqn{k} uses
#' the \eqn{m_k}{m_k} time points \eqn{t} at which both \eqn{x_t} and
#' \eqn{x_{t+k}}{x_(t+k)} are present (a row is present when none of its
#' columns is missing), as [adcf()] does: it is [dcov2()] or [dcor()] of
#' the pairs \eqn{(x_t, x_{t+k})}{(x_t, x_(t+k))}, and `dacov()` the square
#' root of that `dcov2()`. Dropping the incomplete rows from the series
#' instead would pair time points further apart than \eqn{k}. A lag without
#' a complete pair gives `NA`; without a missing value both choices give
#' the same result.
#'
#' As with [dcov2()], a squared distance covariance that rounding leaves
#' slightly below zero is returned as 0, a correlation that rounding puts
#' outside \eqn{[0, 1]} as 0 or 1, and a series of very large or very small
#' magnitude is rescaled by a power of two so that nothing overflows or
#' underflows; see the section "Rounding and scale" of [dcov2()].
#'
#' Each value is one pass over the \eqn{n - k}{n - k} lagged pairs (see the
#' section "Passes and sorting" of [dcov2()]); a call that
#' visits more than \eqn{10^{10}}{10^10} pairs says so before it starts, as
#' it cannot be interrupted.
#'
#' @param x A time series: a numeric, logical, character or factor vector,
#'   or a date or time vector (one time point per element), a matrix with
#'   one row per time point, a data frame of such columns, or a `ts` or
#'   `mts` object. Factor and character columns count by the discrete
#'   metric, dates and times by their numeric values, as in [dcov2()] (see
#'   its section "Categorical, date and time variables"); a list or a
#'   complex vector is an error.
#' @param lag The lag \eqn{k}, a whole number from 1 to \eqn{n - 1}.
#' @inheritParams dcov2
#'
#' @param use How to treat missing values: `"everything"` (the default)
#'   gives `NA` when a value is missing; `"complete.obs"` uses the pairs of
#'   time points at lag `lag` where both rows are present. May be
#'   abbreviated.
#'
#' @return A single number; `NA` when `x` has a missing value and
#'   `use = "everything"`.
#'
#' @template ref-zhou2012
#' @template ref-fp2017
#'
#' @seealso [adcf()] for the lagged distance correlation at every lag, with
#'   a plot.
#'
#' @examples
#' # Daily log returns of four European stock indices
#' r <- diff(log(EuStockMarkets))
#' dcor_lag(r, lag = 1)           # the four returns jointly
#' dcor_lag(r[, "DAX"], lag = 1)  # the DAX alone
#' dcov2_lag(r[, "DAX"], lag = 1)
#' dacov(r[, "DAX"], lag = 1)
#'
#' # Squared returns show volatility clustering more clearly
#' dcor_lag(r[, "DAX"]^2, lag = 1)
#'
#' # Monthly deaths from lung diseases in the UK: a strong yearly cycle
#' dcor_lag(ldeaths, lag = 12)
#' @export
dcov2_lag <- function(x, lag = 1, block_size = NULL, use = c("everything", "complete.obs"),
                      algorithm = c("auto", "pairs", "sort")) {
  lagged(x, lag, block_size, use, "dcov2", call = sys.call(), algorithm = algorithm)
}

#' @rdname dcov2_lag
#' @export
dacov <- function(x, lag = 1, block_size = NULL, use = c("everything", "complete.obs"),
                  algorithm = c("auto", "pairs", "sort")) {
  lagged(x, lag, block_size, use, "dacov", call = sys.call(), algorithm = algorithm)
}

#' @rdname dcov2_lag
#' @export
dcor_lag <- function(x, lag = 1, block_size = NULL, use = c("everything", "complete.obs"),
                     algorithm = c("auto", "pairs", "sort")) {
  lagged(x, lag, block_size, use, "dcor", call = sys.call(), algorithm = algorithm)
}

lagged <- function(x, lag, block_size, use, statistic, call, algorithm = "pairs") {
  x <- as_sample(x, "x", call)
  lag <- check_lag(lag, nrow(x), call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call, use_series_rules)
  algorithm <- check_algorithm(algorithm, block_size, list(x = x), call)
  if (anyNA(x)) {
    if (use == "everything") return(NA_real_)
    present <- present_rows(x)
    t <- lag_pair_rows(present, lag)
    algorithm <- pass_algorithm(algorithm, length(t))
    if (algorithm == "pairs") announce_long_work(visited_pairs(length(t), block), call)
    return(lag_pairs_statistic(x, t, lag, block, statistic, algorithm))
  }
  m <- nrow(x) - lag
  algorithm <- pass_algorithm(algorithm, m)
  if (algorithm == "pairs" && as.double(m) * m > long_work_limit()) {
    announce_long_work(visited_pairs(m, block), call)
  }
  lagged_statistic(x, lag, block, statistic, algorithm)
}

# One native pass over a checked series, rescaled by a power of two when its
# magnitude could make the pass overflow or underflow, with rounding below
# zero set right (see the notes above sample_exponent() in two-sample.R).
# Both segments are rows of the one series, so they share its scale.
lagged_statistic <- function(x, lag, block, statistic, algorithm = "pairs") {
  m <- nrow(x) - lag
  if (finite_or_pairs(pass_algorithm(algorithm, m), x) == "sort") {
    return(sort_lagged_statistic(x[seq_len(m), ], x[(1 + lag):nrow(x), ], statistic))
  }
  s <- sample_exponent(x, m)
  block <- pass_block(block, m)
  value <- routine_caller(statistic, "lagged", if (is.null(block)) "full" else "block")(
    x = times_power_of_two(x, s), lag = lag, block_size = block)
  sound_value(value, statistic, all(is.finite(x)), -2L * s)
}
