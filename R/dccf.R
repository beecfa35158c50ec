#' Distance cross-correlation function
#'
#' `dccf()` computes the distance correlation between one series and another
#' shifted in time, at every lag from `-lag_max` to `lag_max`, with a
#' reference band for independence obtained by shuffling the rows. It
#' follows the conventions of [stats::ccf()]: it plots by default and
#' returns the result invisibly.
#'
#' The value at lag \eqn{k} is the distance correlation [dcor()] between
#' \eqn{x_{t+k}}{x[t + k]} and \eqn{y_t}{y[t]}, over the time points at which
#' both exist: for \eqn{k \ge 0}{k >= 0} rows \eqn{1+k, \dots, n}{(1+k):n} of
#' `x` against rows \eqn{1, \dots, n-k}{1:(n-k)} of `y`, for \eqn{k < 0} rows
#' \eqn{1, \dots, n+k}{1:(n+k)} of `x` against rows
#' \eqn{1-k, \dots, n}{(1-k):n} of `y`. As for [stats::ccf()], a value
#' at a positive lag means that `x` follows `y` (`y` leads), at a negative
#' lag that `x` leads. Unlike the cross-correlation, the distance
#' cross-correlation is never negative, detects any kind of dependence, and
#' allows multivariate series: the rows of a matrix are compared as
#' vectors. Each value is one call of the two-sample routine on the aligned
#' rows.
#'
#' The reference band comes from `R` copies of `y` with its rows shuffled
#' at random, which removes every dependence between the two series (and
#' the serial dependence of `y`), paired with `x` and taken through the
#' same lags. As in [adcf()], the shuffled values, each multiplied by the
#' square root of its number of pairs, are pooled over the lags, and the
#' band at lag \eqn{k} is their `level` quantile divided by the square root
#' of the number of pairs of lag \eqn{k} (never more than 1). The band is
#' pointwise, like the band of [stats::ccf()]; like it, it describes series
#' without serial dependence, so spikes of strongly autocorrelated series
#' reach above it more often than the level says.
#'
#' @section Cost:
#' Every lag of the series and of each shuffled copy is one pass over the
#' pairs of observations (see the section "Passes and sorting" of [dcov2()]). By
#' default `R` is the smallest number of shuffled copies giving at least 1000
#' shuffled values, so the band costs about 1000 such passes: for the 72
#' monthly deaths of [mdeaths] and [fdeaths] with the default 15 lags each
#' way, 33 copies, well under a second; for long series it dominates the cost.
#' A smaller `R` lowers it in proportion, at the price of a band that varies
#' more between runs; `R = 0` computes no band. The passes run through the
#' package's task runner, as in [adcf()]: spread over the workers of a
#' [future::plan()] set by the user and reproducible under [set.seed()]
#' whatever the plan.
#'
#' @section Missing and infinite values:
#' With `use = "everything"` (the default) a missing value is an error,
#' as in [stats::ccf()], whose message names the series, the time points
#' and `use = "complete.obs"`. With `use = "complete.obs"` each lag
#' uses the time points at which both rows of its pair are present (a row
#' is present when none of its columns is missing); the number of pairs at
#' each lag is returned as `pairs` and used by the band, whose shuffled
#' copies of `y` keep its gaps in place. An infinite value is an error
#' under either rule, and so is `NaN` under `"everything"` (`"complete.obs"`
#' counts it as missing); the error names the values and their time
#' points. So are gaps that leave no lag a complete pair: `dccf()` never
#' draws an empty plot.
#'
#' @param x,y Two time series with the same number of observations: numeric,
#'   logical, character, factor, date or time vectors (one time point per
#'   element), matrices with one row per time point, data frames of such
#'   columns, or `ts`/`mts` objects. Factor and character columns count by
#'   the discrete metric, dates and times by their numeric values, as in
#'   [dcov2()]. Two `ts` objects
#'   are first cut to the time span they share, as in [stats::ccf()]; the
#'   lags are in units of time of a `ts` object.
#' @param lag_max The largest lag, a whole number from 1 to \eqn{n - 1}:
#'   values are computed at lags `-lag_max` to `lag_max`. By default
#'   \eqn{10 \log_{10}(n / p)}{10 log10(n / p)} rounded down, for \eqn{p}
#'   columns of `x` and `y` together (for two univariate series the default
#'   of [stats::ccf()]), at least 1 and at most \eqn{n - 1}.
#' @param plot If `TRUE` (the default) the function is plotted and the
#'   result returned invisibly; if `FALSE` it is returned visibly.
#' @param R The number of shuffled copies of `y` for the reference band:
#'   `NULL` (the default) for the smallest number giving at least 1000
#'   shuffled values (see the section "Cost"), 0 for no band, or a whole
#'   number.
#' @param level The level of the reference band, a number between 0 and 1.
#' @param use How to treat missing values: `"everything"` (the default)
#'   stops at a missing value; `"complete.obs"` uses at each lag the pairs
#'   of time points where both rows are present. May be abbreviated.
#' @param ... Graphical parameters for the plot when `plot = TRUE`: the
#'   arguments of [plot.dccf()], names that [graphics::par()] knows, and
#'   arguments of [graphics::plot.default()]. Any other argument is an
#'   error, and so is any argument at all with `plot = FALSE` (the
#'   spelling `lag.max` of [stats::ccf()] is pointed to `lag_max`).
#' @inheritParams dcov2
#'
#' @return An object of class `"dccf"`, a list with
#'   \item{dccf}{the distance cross-correlations at lags `-lag_max` to
#'     `lag_max`;}
#'   \item{lag}{the lags, in units of time for `ts` objects;}
#'   \item{band}{the reference band at each lag, or `NULL` without a band;}
#'   \item{level, R}{the level of the band and the number of shuffled
#'     copies (0 without a band);}
#'   \item{pairs}{the number of pairs of time points at each lag;}
#'   \item{n.used}{the number of time points;}
#'   \item{use}{the treatment of missing values;}
#'   \item{series}{the names of the two series.}
#'
#' @template ref-zhou2012
#' @template ref-fp2017
#'
#' @seealso [adcf()] for one series, [dcor()], [stats::ccf()].
#'
#' @examples
#' # Monthly deaths from lung diseases in the UK, men and women: the
#' # dependence is strongest at lag 0 and at the yearly cycle
#' set.seed(1)
#' dccf(mdeaths, fdeaths)
#'
#' # Daily log returns of the DAX and the FTSE, and their squares
#' r <- diff(log(EuStockMarkets))
#' set.seed(1)
#' dccf(r[, "DAX"], r[, "FTSE"], lag_max = 5, R = 0, plot = FALSE)
#' \donttest{
#' dccf(r[, "DAX"]^2, r[, "FTSE"]^2, lag_max = 10)
#' }
#'
#' # Ozone against temperature in New York, with gaps in the ozone series
#' set.seed(1)
#' dccf(airquality$Ozone, airquality$Temp, lag_max = 5, use = "complete.obs",
#'      plot = FALSE)
#' @export
dccf <- function(x, y, lag_max = NULL, plot = TRUE, R = NULL, level = 0.95,
                 block_size = NULL, use = c("everything", "complete.obs"), ...,
                 algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  # The names of the series are deparsed only once both are known to be data.
  series <- list(substitute(x), substitute(y))
  frequency <- if (stats::is.ts(x)) stats::frequency(x) else
    if (stats::is.ts(y)) stats::frequency(y) else 1
  if (stats::is.ts(x) && stats::is.ts(y)) {
    common <- common_span(x, y, call)
    x <- common$x
    y <- common$y
  }
  pair <- as_pair(x, y, call)
  series <- vapply(series, deparse1, "")
  x <- pair$x
  y <- pair$y
  n <- nrow(x)
  if (n < 2L) argument_error("`x` and `y` must have at least two observations.", call)
  lag_max <- if (is.null(lag_max)) default_lag_max(n, ncol(x) + ncol(y)) else
    check_lag(lag_max, n, call, arg = "lag_max")
  plot <- check_flag(plot, "plot", call)
  check_plot_dots(match.call(expand.dots = FALSE)$..., plot, "dccf", plot.dccf, call)
  n_lags <- 2L * lag_max + 1L
  R <- if (is.null(R)) default_copies(n_lags) else
    check_count(R, "R", 0L, call, max = .Machine$integer.max %/% n_lags - 1L)
  level <- check_level(level, call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call, use_series_rules)
  algorithm <- check_algorithm(algorithm, block_size, pair, call)

  lags <- -lag_max:lag_max
  present <- cbind(present_rows(x), present_rows(y))
  plan <- lag_plan(lapply(lags, function(k) cross_lag_rows(n, k)), present,
                   matrix(1:2, n_lags, 2L, byrow = TRUE), use)
  check_drawable(list(x = x, y = y), plan, use, call)
  out <- lag_band(plan, R, level,
                  value_at = function(copy, j) {
                    entry_value(x, if (is.null(copy)) y else copy, plan$rows[[j]], block, "dcor", algorithm)
                  },
                  shuffle = function() shuffle_present(y, present[, 2L]),
                  finite = all(is.finite(x[present[, 1L], ])) && all(is.finite(y[present[, 2L], ])),
                  block = block, label = "Distance cross-correlation", call = call,
                  algorithm = algorithm)
  lag_result(list(dccf = out$values, lag = lags / frequency, band = out$band,
                  level = level, R = out$R, pairs = plan$pairs, n.used = n, use = use,
                  series = series),
             "dccf", plot, plot.dccf, ...)
}

# Two ts objects cut to the time span they share, as stats::ccf() does with
# ts.intersect(); both must have the same frequency.
common_span <- function(x, y, call) {
  fx <- stats::frequency(x)
  fy <- stats::frequency(y)
  if (!isTRUE(all.equal(fx, fy))) {
    argument_error(sprintf("`x` and `y` must have the same frequency, not %s and %s.",
                           format(fx), format(fy)), call)
  }
  start <- max(stats::tsp(x)[1L], stats::tsp(y)[1L])
  end <- min(stats::tsp(x)[2L], stats::tsp(y)[2L])
  if (start > end + 0.5 / fx) argument_error("`x` and `y` have no time point in common.", call)
  window_of <- function(s) {
    s <- stats::window(s, start = start, end = end)
    if (is.matrix(s)) unclass(s)[, , drop = FALSE] else as.numeric(s)
  }
  list(x = window_of(x), y = window_of(y))
}

#' Print and plot a distance cross-correlation function
#'
#' `print()` lists the distance cross-correlations by lag, with the
#' reference band; `plot()` draws them like `plot(ccf(x, y))`: a spike per
#' lag from `-lag_max` to `lag_max`, and the reference band for
#' independence as a dashed line. Spikes that reach above the band point to
#' dependence between `x` at time \eqn{t + k} and `y` at time \eqn{t}.
#'
#' @param x An object of class `"dccf"` from [dccf()].
#' @inheritParams print.adcf
#' @param main,xlab,ylab,xlim,ylim Title, axis labels and ranges of the
#'   axes, as in [graphics::plot()]. By default the title names the two
#'   series, as `plot(ccf(x, y))` does, the x axis spans the lags, and the
#'   y axis runs from 0 to just above the largest value or band.
#'
#' @inherit dccf references
#' @return `x`, invisibly.
#'
#' @examples
#' set.seed(1)
#' d <- dccf(mdeaths, fdeaths, lag_max = 12, plot = FALSE)
#' print(d, digits = 2)
#' plot(d, band_col = "red")
#' @export
print.dccf <- function(x, digits = 3L, ...) {
  cat(sprintf("\nDistance cross-correlations of %s (t + lag) and %s (t), by lag (n = %d)\n\n",
              sQuote(x$series[1L], FALSE), sQuote(x$series[2L], FALSE), x$n.used))
  print_lag_table(x, x$dccf, digits)
  print_band_note(x, "\nband: ", "independence", sQuote(x$series[2L], FALSE))
  invisible(x)
}

#' @rdname print.dccf
#' @export
plot.dccf <- function(x, band = TRUE, band_col = "blue", main = NULL, xlab = "Lag",
                      ylab = "DCCF", xlim = NULL, ylim = NULL, ...) {
  if (is.null(main)) main <- paste(x$series, collapse = " & ")
  if (is.null(xlim)) xlim <- range(x$lag)
  plot_lag_spikes(x, x$dccf, xlim = xlim, band = band, band_col = band_col,
                  main = main, xlab = xlab, ylab = ylab, ylim = ylim, ...)
}
