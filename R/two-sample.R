# dcov2() and dcor(): the same function for either statistic. It is made
# by a function, with the statistic and the bodies of its two routine
# callers written into its body, rather than calling shared functions: on
# small samples each R function call is a sizable part of the cost of the
# whole call, and a plain function reaching the routine through
# routine_caller() took about 30% longer at n = 20 (bench/overhead.R,
# bench/results/overhead.txt).
# Every check runs on every call; the common case (plain double samples,
# the default block and `use`, no missing value, a short pass, ordinary
# magnitudes) takes the cheap branch of each, made in line with
# primitives, since on small samples the checks would otherwise cost
# several times the pass.
#
# The body, with placeholders for the statistic (STATISTIC), its two
# native calls (FULL_PASS, BLOCKED_PASS), sound_value() of a finite
# value at its own scale (SOUND_VALUE) and, for dcov2(), the branch to the
# U-statistic of type = "U" (TYPE_CHECK, R/ustat.R; nothing for dcor());
# two_sample_function() fills them in.
two_sample_body <- quote({
    # A "dist" object and the unbiased estimator take paths of their own.
    if (SPECIAL_CONDITION) {
      value <- special_two_sample(x, y, block_size, use, TYPE, algorithm, STATISTIC, sys.call(), PROJECTIONS)
      if (!is.null(value)) return(value)
    }
    # sys.call() reaches the checks unevaluated; they evaluate it only to
    # report an error or the long-work notice. A plain double vector is one
    # column, as in as_sample(), which takes every other kind of sample.
    if (is.double(x) && !is.object(x) && is.null(dim(x)) && length(x)) {
      dim(x) <- c(length(x), 1L)
    } else {
      x <- as_sample(x, "x", sys.call())
    }
    if (is.double(y) && !is.object(y) && is.null(dim(y)) && length(y)) {
      dim(y) <- c(length(y), 1L)
    } else {
      y <- as_sample(y, "y", sys.call())
    }
    n <- dim(x)[1L]
    if (n != dim(y)[1L]) check_paired(x, y, sys.call())
    if (!is.character(use) || length(use) != 1L || is.na(use) || use != "everything") {
      use <- check_use(use, sys.call())
    }
    block <- if (is.null(block_size)) default_block_size else check_block_size(block_size, sys.call())
    # By default, samples below the size from which sorting pays take the
    # pair pass without further checks.
    algorithm <- if (missing(algorithm) && n < sort_crossover) "pairs" else
      check_algorithm(algorithm, block_size, list(x = x, y = y), sys.call())
    # The largest magnitude of each sample, for the test of ordinary
    # magnitudes of two_sample_statistic(), made here in line. It is NA or
    # NaN exactly when a value of either sample is, so it also tells
    # whether the missing-value rule has anything to do.
    mx <- max(-min(x), max(x))
    my <- max(-min(y), max(y))
    larger <- max(mx, my)
    if (is.na(larger)) {
      pair <- complete_pair(list(x = x, y = y), use, sys.call())
      if (is.null(pair)) return(NA_real_)
      x <- pair$x
      y <- pair$y
      n <- dim(x)[1L]
    }
    if (algorithm != "pairs") {
      value <- sorted_value(x, y, STATISTIC, algorithm, n)
      if (!is.null(value)) return(value)
    }
    # The correlation takes its three dCov^2 terms from one pass, which
    # visits at most n^2 pairs: below the default limit, only a limit the
    # user set can call for the notice.
    if (as.double(n) * n > 1e10 || !is.null(getOption("valtorn.long_work_pairs"))) {
      announce_long_work(visited_pairs(n, block), sys.call())
    }
    # After dropping incomplete pairs `larger` is still NA, and the pass
    # goes through two_sample_statistic(), which looks at the rows kept.
    if (!is.na(larger) && larger < 0x1p100 && min(mx, my) >= 0x1p-100) {
      value <- if (block >= n) FULL_PASS else BLOCKED_PASS
      return(SOUND_VALUE)
    }
    two_sample_statistic(x, y, block, STATISTIC, n)
})

# The two-sample statistics that are not a pass over coordinates: the
# estimates by random projections (R/projection.R), the unbiased estimator
# (type = "U", R/ustat.R) and a "dist" object, which stands for its
# dissimilarities (R/dissimilarities.R). NULL for the others, which the
# pass computes. A "dist" object has no pass and no sorting, but
# `block_size` and `algorithm` are checked all the same.
special_two_sample <- function(x, y, block_size, use, type, algorithm, statistic, call,
                               projections = NULL) {
  if (statistic == "dcov2") {
    if (projection_requested(algorithm)) {
      return(projection_two_sample(x, y, block_size, use, type, projections, statistic, call))
    }
    check_no_projections(projections, algorithm, call)
  }
  if (!identical(type, "V") && check_type(type, call) == "U") {
    return(u_statistic(x, y, block_size, use, statistic, call, algorithm))
  }
  if (inherits(x, "dist") || inherits(y, "dist")) {
    check_block_size(block_size, call)
    check_algorithm_value(algorithm, call)
    return(dissimilarity_statistic(x, y, use, statistic, call))
  }
  NULL
}

two_sample_function <- function(statistic) {
  f <- function(x, y, block_size = NULL, use = "everything", algorithm = c("auto", "pairs", "sort")) NULL
  # dcov2() has the unbiased estimator too, its `type` before `algorithm`,
  # which applies to the V-statistic only.
  # dcov2() also estimates by random projections (R/projection.R), with
  # their number after `algorithm`; an `algorithm` given to it goes through
  # special_two_sample(), which checks it.
  typed <- statistic == "dcov2"
  if (typed) {
    formals(f) <- c(formals(f)[1:4], list(type = c("V", "U"), algorithm = projection_choices,
                                          projections = NULL))
  }
  special <- if (typed) {
    list(SPECIAL_CONDITION = quote(is.object(x) || is.object(y) || !missing(type) ||
                                     !missing(algorithm) || !missing(projections)),
         TYPE = quote(if (missing(type)) "V" else type), PROJECTIONS = quote(projections))
  } else {
    list(SPECIAL_CONDITION = quote(is.object(x) || is.object(y)), TYPE = "V", PROJECTIONS = NULL)
  }
  # The bodies of the routine callers, the bare .Call()s, with the block
  # the body has checked as the block size.
  pass <- function(kind) {
    do.call(substitute, list(body(routine_caller(statistic, "paired", kind)),
                             list(block_size = quote(as.integer(block)))))
  }
  body(f) <- do.call(substitute, list(two_sample_body, c(special, list(
    STATISTIC = statistic,
    FULL_PASS = pass("full"),
    BLOCKED_PASS = pass("block"),
    # sound_value() for finite samples at their own scale.
    SOUND_VALUE = if (statistic == "dcor") {
      quote(if (is.nan(value)) 0 else if (value > 1) 1 else value)
    } else {
      quote(if (value < 0) 0 else value)
    }))))
  environment(f) <- topenv()
  f
}

#' Distance covariance and distance correlation of two samples
#'
#' `dcov2()` computes the squared distance covariance (the V-statistic
#' \eqn{\mathrm{dCov}^2_n}{dCov^2_n}) and `dcor()` the distance correlation
#' of two paired samples, without storing any \eqn{n \times n}{n x n}
#' distance matrix.
#'
#' @details
#' **Reading the value.** The distance correlation lies in \eqn{[0, 1]}: in
#' the population 0 exactly when `x` and `y` (of any number of columns)
#' are independent, 1 only when `y` is a rotation, shift and rescaling of
#' `x`. dCov^2 says the same on the data's scale.
#'
#' **The value is biased upward at small n.** `dcor()` is the V-statistic,
#' positive even for independent samples: its median and 95% quantile for
#' two independent standard normal columns, over 4000 draws, were:
#'
#' | n | 10 | 20 | 32 | 50 | 100 | 200 | 500 | 1000 |
#' |---|---|---|---|---|---|---|---|---|
#' | median dCor | 0.485 | 0.360 | 0.290 | 0.233 | 0.167 | 0.118 | 0.075 | 0.053 |
#' | 95% quantile | 0.702 | 0.518 | 0.419 | 0.341 | 0.243 | 0.169 | 0.109 | 0.076 |
#'
#' With five columns each: 0.606 at n = 32. Whether it is more than noise
#' is what [dcov_test()] answers; [dcor2()] corrects the bias.
#'
#' @section Definition:
#' With \eqn{a_{ij}}{a_ij} the Euclidean distance between observations
#' \eqn{i} and \eqn{j} of `x`, \eqn{b_{ij}}{b_ij} the same in `y`, and
#' bars for means over all pairs or over a row,
#' \deqn{\mathrm{dCov}^2_n(x, y) = \overline{ab} + \bar a\, \bar b - \frac{2}{n} \sum_i \bar a_{i\cdot} \bar b_{i\cdot},}{dCov^2_n(x, y) = mean(a_ij b_ij) + mean(a_ij) mean(b_ij) - 2 mean_i(mean_j a_ij mean_j b_ij),}
#' the mean of the products of the double-centred distance matrices. The
#' distance correlation is the square root of its ratio to the geometric
#' mean of the distance variances \eqn{\mathrm{dCov}^2_n(x, x)}{dCov^2_n(x, x)}
#' and \eqn{\mathrm{dCov}^2_n(y, y)}{dCov^2_n(y, y)}, 0 when either is 0;
#' both agree with `energy::dcov()^2` and `energy::dcor()` to rounding.
#'
#' @section Categorical, date and time variables:
#' A factor (its order unused: convert it with [as.integer()]), a
#' character and a logical vector are categorical: as one variable, or a
#' column of a data frame, each adds exactly 1 to the squared distance
#' between observations where its values differ. Numeric columns count in
#' their own units (standardise them with [scale()] to weigh them alike);
#' dates, times and time differences by their numeric values. A factor with
#' 50 levels present costs about what 50 numeric columns cost.
#'
#' @section Distance matrices as input:
#' `x` and `y` (and `z` of [pdcov()]) may be `"dist"` objects, which stand
#' for the samples: the statistic comes from the full matrices, equal to
#' the value from coordinates whose Euclidean distances they are. A size
#' that differs and a negative dissimilarity are argument errors; a missing
#' one gives `NA` under `use = "everything"`, an infinite one `NaN`.
#' `block_size` and `algorithm` do not apply. Rules and tests:
#' `vignette("dissimilarities", package = "Valtorn")`.
#'
#' @section Rounding and scale:
#' A squared distance covariance that rounding leaves below zero, or a
#' correlation outside \eqn{[0, 1]}, is returned as 0 or 1 for finite
#' samples; an infinite value gives `NaN`. A sample of extreme magnitude is
#' scaled by a power of two, which changes no digit of any distance:
#' `dcor(x * 2^600, y)` is identical to `dcor(x, y)`.
#'
#' @section Passes and sorting:
#' The pass over the pairs of observations, blocked (by 128) or full
#' (`block_size = Inf`), gives the same bits on every platform; one over
#' more than \eqn{10^{10}}{10^10} pairs says so first. For samples of one
#' column each, sorting (by default from 8000 observations on) takes
#' \eqn{O(n \log n)}{O(n log n)} time and agrees with the pass up to
#' rounding: `vignette("large", package = "Valtorn")`.
#'
#' @section Random projections:
#' For samples of several columns, `algorithm = "projection"` returns
#' \eqn{C_p C_q}{C_p C_q} times the mean statistic (V or U) of
#' `projections` pairs of random one-column projections, each sorted: an
#' unbiased estimate (class `"valtorn_estimate"`) whose `"std.error"` is
#' the Monte-Carlo error of the projections: two of them cover the exact
#' statistic of these samples in about 95 % of draws, fewer (down to 74 %)
#' for dependence in few of many columns. It says nothing of the population
#' (see `dcov_test(method = "projection")`). `"auto"` never projects. Use
#' it where the pass is too slow (seconds, 10 columns each, 50 projections):
#' \tabular{lrrrr}{
#'   n \tab 20,000 \tab 40,000 \tab 100,000 \tab 1,000,000 \cr
#'   pairs \tab 0.28 \tab 1.1 \tab 7.1 (est.) \tab 705 (est.) \cr
#'   projections \tab 1.1 \tab 2.4 \tab 6.2 \tab 61
#' }
#' Details: `vignette("projections", package = "Valtorn")`.
#'
#' @param x,y Two samples with the same number of observations: numeric,
#'   logical, character or factor vectors (one observation per element),
#'   date or time vectors, matrices (one observation per row), data frames
#'   of such columns, or time series (`ts`, `mts`). See the section
#'   "Categorical, date and time variables" of [dcov2()].
#' @param block_size `NULL` (the default) for the blocked pass with the
#'   default block size, a whole number \eqn{\ge 1} for the blocked pass with
#'   that block size, or `Inf` for the full pass. See the section
#'   "Passes and sorting" of [dcov2()].
#' @param use How to treat missing values, as in [stats::cor()]:
#'   `"everything"` (the default) gives `NA` when a value is missing and
#'   `"all.obs"` fails; `"complete.obs"` drops every observation pair with
#'   a missing value and fails when none is left, `"na.or.complete"` and
#'   `"pairwise.complete.obs"` (the same for two samples) give `NA` then.
#'   May be abbreviated.
#'
#' @param type For `dcov2()`: `"V"` (the default) for the V-statistic,
#'   `"U"` for the unbiased estimator, the U-centred product of Szekely and
#'   Rizzo (2014), which can be negative and needs at least four
#'   observations (see [dcor2()] for its definition and computation). May
#'   be abbreviated, in either case.
#' @param algorithm `"auto"` (the default), `"pairs"` (the pass over
#'   pairs of observations, see `block_size`), `"sort"` (in
#'   \eqn{O(n \log n)}{O(n log n)} time, for samples of one column each) or,
#'   for [dcov2()], [dcor2()] and [energy_distance()] only, `"projection"`
#'   (see "Random projections" in [dcov2()]). `"auto"` sorts from 8000
#'   observations on unless `block_size` is given; for `type = "U"` see
#'   [dcor2()]. May be abbreviated (`"p"` is `"pairs"`).
#' @param projections For `algorithm = "projection"`: the number of random
#'   projections, a whole number \eqn{\ge 2} (`NULL`: 50).
#' @return A single number: the squared distance covariance for `dcov2()`
#'   (an estimate for `algorithm = "projection"`), the distance correlation
#'   for `dcor()`; `NA` where `use` says so.
#'
#' @template ref-srb2007
#' @template ref-sr2009
#' @template ref-sr2014
#'
#' @seealso [dcor2()] for the bias-corrected correlation, [dcov_test()] for a permutation test of independence,
#'   [dcor_lag()] and [adcf()] for time series.
#'
#' @examples
#' # Old Faithful: eruption length and waiting time
#' dcov2(faithful$eruptions, faithful$waiting)
#' dcor(faithful$eruptions, faithful$waiting)
#'
#' dcor(iris[, 1:2], iris[, 3:4])  # sepal against petal, two columns each
#'
#' # Ozone has missing values: NA by default, or drop the incomplete days
#' weather <- airquality[, c("Wind", "Temp")]
#' dcor(airquality$Ozone, weather)
#' dcor(airquality$Ozone, weather, use = "complete.obs")
#'
#' # A factor, and a data frame mixing numeric columns and a factor
#' dcor(iris[, 3:4], iris$Species)
#' cars <- data.frame(scale(mtcars[, c("mpg", "wt")]),
#'                    cyl = factor(mtcars$cyl))
#' dcor(cars, mtcars$hp)
#'
#' # The unbiased dCov^2, and distances given as a "dist" object
#' dcov2(faithful$eruptions, faithful$waiting, type = "U")
#' dcor(dist(iris[, 1:2]), iris[, 3:4])
#'
#' # Five columns against two: estimate by projections, and exact value
#' x <- matrix(rnorm(400 * 5), 400); y <- x[, 1:2]^2 + rnorm(800)
#' dcov2(x, y, algorithm = "projection", projections = 20); dcov2(x, y)
#' @export
dcov2 <- two_sample_function("dcov2")

#' @rdname dcov2
#' @export
dcor <- two_sample_function("dcor")

# One native pass over two checked samples, scaled out of reach of overflow
# and underflow and with rounding below zero set right (see prepared_pair()).
# Finite samples of ordinary magnitude (see magnitude_exponent()) are passed
# as they are, without building the prepared pair: the same checks, made in
# line. A missing or infinite value makes `larger` NA, NaN or Inf.
two_sample_statistic <- function(x, y, block, statistic, n = dim(x)[1L], algorithm = "pairs") {
  if (algorithm != "pairs") {
    value <- sorted_value(x, y, statistic, algorithm, n)
    if (!is.null(value)) return(value)
  }
  mx <- max(abs(x))
  my <- max(abs(y))
  larger <- max(mx, my)
  if (!is.na(larger) && larger < 0x1p100 && min(mx, my) >= 0x1p-100) {
    full <- block >= n
    value <- routine_caller(statistic, "paired", if (full) "full" else "block")(
      x = x, y = y, block_size = if (!full) as.integer(block))
    # sound_value() for finite samples at their own scale.
    if (statistic == "dcor") return(if (is.nan(value)) 0 else if (value > 1) 1 else value)
    return(if (value < 0) 0 else value)
  }
  p <- prepared_pair(x, y, block, statistic)
  sound_value(p$caller(x = p$x, y = p$y, block_size = p$block), statistic, p$finite, p$shift)
}

# Two checked samples made ready for the native pass of `statistic`: each
# multiplied by the power of two that keeps the pass from overflowing or
# underflowing (see sample_exponent()), with `finite` (whether every value
# is finite), `shift` (the power of two by which the pass's dCov^2 must be
# multiplied to give the samples' own), the block of the pass and the
# routine's caller. Rescaling and the finiteness check depend only on the
# values, not on their order, so a permutation test makes them once for all
# its replicates; the caller is found once too. Both checks read the
# samples' smallest and largest values, two quick scans.
prepared_pair <- function(x, y, block, statistic) {
  n <- dim(x)[1L]
  mx <- largest_magnitude(x)
  my <- largest_magnitude(y)
  sx <- magnitude_exponent(mx, n, dim(x)[2L])
  sy <- magnitude_exponent(my, n, dim(y)[2L])
  block <- pass_block(block, n)
  list(x = times_power_of_two(x, sx), y = times_power_of_two(y, sy), block = block,
       caller = routine_caller(statistic, "paired", if (is.null(block)) "full" else "block"),
       finite = is.finite(mx) && is.finite(my), shift = -(sx + sy))
}

# A function that makes the native pass of `statistic` over `x` and the rows
# `rows` of `y` (all rows by default), for the statistic itself and for the
# permutation replicates of the tests. The values stay at the scale of the
# pass, where the statistic and its replicates are compared (scaled back,
# they could all underflow to 0, or overflow, and tie); the function's
# attribute "shift" is the power of two that scales them back.
paired_pass <- function(x, y, block, statistic) {
  p <- prepared_pair(x, y, block, statistic)
  caller <- p$caller
  x <- p$x
  y <- p$y
  block <- p$block
  finite <- p$finite
  shift <- p$shift
  structure(function(rows = NULL) {
    value <- caller(x = x, y = if (is.null(rows)) y else y[rows, , drop = FALSE],
                    block_size = block)
    sound_value(value, statistic, finite, 0L)
  }, shift = shift)
}

# The permutation p-value of `observed` among its `replicates`, statistics
# of passes over n positions: a replicate counts against independence when
# it is at least the statistic up to rounding.
#
# A replicate that is mathematically equal to the statistic (a re-pairing
# that only swaps tied rows, say) is computed from the same distances summed
# in another order, and can come out a few units of rounding below it; on
# discrete data such ties are common, and counting them as smaller makes the
# p-value too small and dependent on the block size. A pass sums n^2 terms
# of about the size of the statistic's null mean; a running sum of N terms
# can be off by up to N units of rounding of their size, and on data with
# ties, where the roundings do not cancel, it comes near that (the spreads
# measured are in bench/results/defaults.md). The replicates' mean estimates
# that null mean, so the tolerance is 1024 n^2 units of rounding of it:
# above the rounding seen, and still far below the gap between distinct
# replicates of a test. Replicates by sorting (sort_pass()) carry a few
# units of rounding of the terms of dCov^2, each about n times the null
# mean, so n units of the mean: inside the same tolerance.
permutation_p_value <- function(observed, replicates, n) {
  tolerance <- 1024 * as.double(n)^2 * .Machine$double.eps * mean(abs(replicates))
  (1 + sum(replicates >= observed - tolerance)) / (length(replicates) + 1)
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
  magnitude_exponent(largest_magnitude(x), n, ncol(x))
}

# The largest magnitude of a sample; NA, NaN or Inf when a value is not
# finite. (range() would copy the sample as well, and is slower on small
# samples.)
largest_magnitude <- function(x) max(abs(x))

# Magnitudes from 2^-100 (0x1p-100) up to 2^100 lie between the two bounds
# for every sample R can hold (n and p below 2^31: the upper bound is then
# at least (508 - 93 - 31) / 2 = 192, the lower at most 31 - 204.5), so an
# ordinary sample needs neither log2() nor the bounds. two_sample_statistic()
# makes this test in line.

# The exponent of sample_exponent() for a sample of largest magnitude
# `largest`, passed over n positions, with p columns.
magnitude_exponent <- function(largest, n, p) {
  if (is.finite(largest) && largest >= 0x1p-100 && largest < 0x1p100) {
    return(0L)
  }
  if (!is.finite(largest) || largest == 0) return(0L)
  e <- floor(log2(largest))
  upper <- (508 - 3 * log2(n) - log2(p)) / 2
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
