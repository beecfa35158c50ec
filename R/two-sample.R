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
#' is never negative, and is zero in the population exactly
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
#' @section Categorical, date and time variables:
#' A factor, ordered or not, a character vector and a logical vector are
#' categorical variables, measured by the discrete metric: observations
#' with different values are at distance 1, equal ones at distance 0. As
#' one variable, or a column of a data frame, each adds exactly 1 to the
#' squared distance between two observations where its values differ, so
#' `dcov2(x, g)` is the value `energy::dcov(x, as.dist(outer(g, g, "!=") * 1))^2`
#' gives. An ordered factor is categorical too: its order is not used. To
#' use it, convert the factor to numbers with [as.integer()]. Unused levels
#' are dropped, so a factor with a single level present is a constant
#' variable, whose distance correlation with anything is 0. A missing value
#' of a factor or character vector is missing like any other.
#'
#' In a data frame that mixes numeric and categorical columns, the numeric
#' columns count in their own units: a difference of 1 in a numeric column
#' weighs as much as a difference of category. Standardise the numeric
#' columns (for example with [scale()]) when they should weigh alike.
#'
#' Dates ([Date]), times ([POSIXct], [POSIXlt]) and time differences
#' ([difftime]) count by their numeric values: days, seconds, and the units
#' a time difference carries.
#'
#' The discrete metric is Euclidean: a variable with \eqn{k} values present
#' is given \eqn{k} points at distance 1 from each other, which the pass
#' reaches through their coordinates. Two values take one column of 0 and
#' 1; more values, on their own, one column per value; among other columns,
#' two columns of 1/2 per value, so that a difference of category adds four
#' squares of exactly 1/4 to the squared distance. The distances are then
#' exactly 0 and 1. A pass costs about as much per column as with numeric
#' columns, so a factor with many levels is costly: one with 50 levels
#' present costs about what 50 numeric columns cost (100 in a data frame
#' with other columns).
#'
#' @section Block size:
#' Both statistics are computed by a *full pass*, which visits every ordered
#' pair of observations, or a *blocked pass*, which cuts the observations
#' into blocks of `block_size` and evaluates each off-diagonal distance only
#' once. The two agree up to rounding; each is reproducible to the last bit.
#' With `block_size = NULL` the blocked pass is used with blocks of 128
#' observations, chosen from measurements on a two-core development machine
#' (AMD EPYC with AVX-512). On processors with AVX-512 or AVX the blocked pass
#' walks 8 or 4 block pairs at once, one per vector lane, with the same
#' result to the last bit. On the development machine, for n = 20000
#' standard normal observations, it took 0.2 to 0.3 ns per visited pair with
#' one column and 1.3 to 2.2 ns with ten, 3.4 to 4.5 and 1.6 to 2.6 times
#' less than without the vector lanes; the full pass took about 0.7 and 3 to
#' 5 ns per pair. Blocks of 64 to 256 came within a few percent of each
#' other. The figures of each benchmark run, with the processor they come
#' from, are in `bench/results` of the package's source repository.
#' `block_size = Inf` asks for the full pass, and so does any block size of
#' at least n.
#'
#' @section Rounding and scale:
#' In exact arithmetic the squared distance covariance is never negative
#' and the distance correlation lies between 0 and 1. In floating point,
#' rounding can leave the squared distance covariance of nearly degenerate
#' samples (ties, a few distinct values, a tiny spread on a large offset)
#' slightly below zero, and a correlation slightly above 1. The package's
#' native routines return such values as they come out, and `NaN` as the
#' correlation, the square root of a negative ratio. For samples of finite
#' values the R functions return 0 for such a squared distance covariance,
#' 0 for such a correlation and 1 for a correlation above 1; so, for
#' example, `dcor(c(1000, .1, .1, 1000), c(.2, .2, .1, .1))` is 0. A `NaN`
#' that comes from an infinite value is returned as it is.
#'
#' The pass forms squared distances, sums over \eqn{n^2} pairs and products
#' of sums of \eqn{n} distances, which would overflow for values beyond
#' about \eqn{10^{67}}{1e67} and lose precision or underflow below about
#' \eqn{10^{-55}}{1e-55} (the exact bounds depend on \eqn{n} and the number
#' of columns). A sample whose largest magnitude lies outside these bounds
#' is first multiplied by a power of two that brings it near 1. That
#' changes no digit of any distance, only its exponent: the correlation is
#' the same as at any other scale (`dcor(x * 2^600, y)` is identical to
#' `dcor(x, y)`), and the squared distance covariance is scaled back
#' exactly. Only a squared distance covariance that does not itself fit in
#' a double overflows to `Inf` or underflows to 0. Samples within the
#' bounds are used as they are.
#'
#' @section Long computations:
#' A pass cannot be interrupted: once it has started it runs to its end,
#' whatever keys are pressed. A full pass visits \eqn{n^2}{n^2} pairs of
#' observations and a blocked pass about half as many; `dcov2()` and
#' `dcor()` make one pass, [dcov_test()] `R + 2`, and the lagged statistics
#' of [dcov2_lag()] one over the \eqn{n - k}{n - k} lagged pairs. At a
#' fraction of a nanosecond per pair for one column on a processor with
#' vector lanes (see the section "Block size"), several nanoseconds for ten
#' columns or without the lanes, \eqn{10^{10}}{10^10} pairs take from
#' seconds to minutes. Before a call that
#' visits more pairs than that in total, the function says so with a
#' message naming the number of pairs. The message has class
#' `"valtorn_long_work"`, so [suppressMessages()] silences it, and the
#' option `valtorn.long_work_pairs` sets the number of pairs beyond which
#' it appears (see [Valtorn-package]).
#'
#' @param x,y Two samples with the same number of observations: numeric,
#'   logical, character or factor vectors (one observation per element),
#'   date or time vectors, matrices (one observation per row), data frames
#'   of such columns, or time series (`ts`, `mts`). See the section
#'   "Categorical, date and time variables".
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
#' # Petal measurements against the species, a factor
#' dcor(iris[, 3:4], iris$Species)
#'
#' # A data frame mixing numeric columns and a factor
#' cars <- data.frame(scale(mtcars[, c("mpg", "wt")]), cyl = factor(mtcars$cyl))
#' dcor(cars, mtcars$hp)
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
  # The correlation takes its three dCov^2 terms from one pass.
  n <- nrow(pair$x)
  announce_long_work(visited_pairs(n, block), call)
  two_sample_statistic(pair$x, pair$y, block, statistic)
}

# One native pass over two checked samples, scaled out of reach of overflow
# and underflow and with rounding below zero set right (see paired_pass()).
two_sample_statistic <- function(x, y, block, statistic) {
  paired_pass(x, y, block, statistic)()
}

# A function that makes the native pass of `statistic` over `x` and the rows
# `rows` of `y` (all rows by default), for the statistic itself and for the
# permutation replicates of the tests. Rescaling and the finiteness check
# depend only on the values, not on their order, so they are done once here.
# With scale_back = FALSE the values stay at the scale of the pass, where
# the statistic and its replicates are compared (scaled back, they could
# all underflow to 0, or overflow, and tie); the function's attribute
# "shift" is then the power of two that scales them back.
paired_pass <- function(x, y, block, statistic, scale_back = TRUE) {
  finite <- all(is.finite(x)) && all(is.finite(y))
  n <- nrow(x)
  sx <- sample_exponent(x, n)
  sy <- sample_exponent(y, n)
  x <- times_power_of_two(x, sx)
  y <- times_power_of_two(y, sy)
  block <- pass_block(block, n)
  # The caller is found once here: the replicates of a permutation test
  # call it thousands of times, each in well under a millisecond for small
  # samples.
  caller <- routine_callers[[native_routine(statistic, "paired",
                                            if (is.null(block)) "full" else "block")]]
  shift <- -(sx + sy)
  structure(function(rows = NULL) {
    value <- caller(x = x, y = if (is.null(rows)) y else y[rows, , drop = FALSE],
                    block_size = block)
    sound_value(value, statistic, finite, if (scale_back) shift else 0L)
  }, shift = shift)
}

# The permutation p-value of `observed` among its `replicates`.
permutation_p_value <- function(observed, replicates) {
  (1 + sum(replicates >= observed)) / (length(replicates) + 1)
}

# Rescaling by powers of two.
#
# A pass over n positions of a sample with p columns whose largest magnitude
# is M forms distances of at most a = 2 sqrt(p) M, their squares (at most
# 4 p M^2), sums of n^2 distances or squares, row sums of n distances, and
# cross sums of n products of two row sums, at most n^3 a^2 (twice that in
# the lagged correlation). Products of the two samples' terms are at most
# the geometric mean of each sample's own, and the correlations multiply
# the two distance variances, each at most 2 a^2. So if every sample keeps
#
#   8 n^3 p M^2 <= 2^511,  that is  log2(M) <= (508 - 3 log2(n) - log2(p)) / 2,
#
# every term of one sample stays below 2^511 and every product of the two
# below 2^1022: nothing in the pass can overflow.
#
# At the other end, values near M differ by at least one unit in the last
# place, about 2^-52 M, and a sample with such a spread among n positions
# has a distance variance of at least about 2^-102 M^2 / n^2 (one position
# apart from all others). The correlations multiply two such variances, so
# a sample that keeps
#
#   2^-102 M^2 / n^2 >= 2^-511,  that is  log2(M) >= log2(n) - 204.5,
#
# gives a product of variances in the normal range for any spread its
# values can resolve; the squares of such spreads (2^-104 M^2) are then
# normal too. Between the two bounds a sample is used as it is. Outside,
# it is multiplied by 2^-e, where 2^e is the power of two just below M, to
# bring M into [1, 2), far inside both bounds for any n and p. Multiplying
# by a power of two is exact while values stay normal, and every distance,
# sum and product of the pass scales with it: a statistic of the scaled
# samples is the statistic of the samples times a known power of two, into
# which dCov^2 is scaled back, while the correlation does not change at all.

# The exponent s of the power of two 2^s by which a sample (a matrix that is
# passed over n positions) is multiplied: 0 when its largest magnitude lies
# between the two bounds above, or is 0 or not finite (a sample without
# spread or with an infinite value gives the same result at every scale).
sample_exponent <- function(x, n) {
  if (length(x) == 0L) return(0L)
  limits <- range(x)
  largest <- max(-limits[1L], limits[2L])
  if (!is.finite(largest) || largest == 0) return(0L)
  e <- floor(log2(largest))
  upper <- (508 - 3 * log2(n) - log2(ncol(x))) / 2
  lower <- log2(n) - 204.5
  # M lies in [2^e, 2^(e + 1)).
  if (e >= lower && e + 1 <= upper) 0L else -as.integer(e)
}

# v * 2^k, computed so that at most the last multiplication rounds. 2^k is
# a double only for k from -1074 to 1023, so larger shifts are made in
# steps, each exact as long as its result is normal. A sample (a matrix, with
# k from sample_exponent(), at least -1023) takes one multiplication per
# element when scaled down; a statistic (a single number) can be shifted by
# any k.
times_power_of_two <- function(v, k) {
  if (k == 0L) return(v)
  if (k > 0L) {
    # Upward steps are exact up to an overflow, which the result would
    # have too.
    while (k > 1000L) {
      v <- v * 2^1000
      k <- k - 1000L
    }
    return(v * 2^k)
  }
  if (length(v) != 1L) return(v * 2^k)
  if (!is.finite(v) || v == 0) return(v)
  # Downward: while the result stays normal every step is exact; a result
  # below the normal range is reached by first bringing v exactly to the
  # bottom of the normal range, from where one multiplication rounds it
  # (2^-1075 is 0: such a result rounds to 0 anyway).
  e <- floor(log2(abs(v)))
  if (e + k < -1021) {
    first <- -1021L - as.integer(e)
    return(times_power_of_two(v, first) * 2^max(k - first, -1075L))
  }
  while (k < -1000L) {
    v <- v * 2^-1000
    k <- k + 1000L
  }
  v * 2^k
}

# times_power_of_two() of each value of `v` in turn: the exact steps for a
# single number, for values of a pass scaled back.
each_times_power_of_two <- function(v, k) vapply(v, times_power_of_two, 0, k = k)

# A native value of rescaled samples turned into the value the statistic has
# for the samples themselves. `shift` is the exponent by which a squared
# distance covariance of the scaled samples is too large (its negative), and
# half of it the distance autocovariance; correlations do not scale.
#
# For complete finite samples, a squared distance covariance is never
# negative and a correlation lies in [0, 1]: a dCov^2 that rounding made
# slightly negative becomes 0, and so does a correlation, for which the
# native routines return NaN there (the square root of a negative ratio);
# a correlation that rounding put above 1 becomes 1. A NaN from an infinite
# value, or an overflow of a dCov^2 that does not fit in a double, is kept.
sound_value <- function(value, statistic, finite, shift) {
  if (finite) {
    if (statistic == "dcor") {
      if (is.nan(value)) value <- 0
      if (value > 1) value <- 1
    } else if (!is.na(value) && value < 0) {
      value <- 0
    }
  }
  switch(statistic,
         dcor = value,
         dcov2 = times_power_of_two(value, shift),
         dacov = times_power_of_two(value, shift %/% 2L))
}
