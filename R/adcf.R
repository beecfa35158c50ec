#' Distance autocorrelation function
#'
#' `adcf()` computes the lagged distance correlation [dcor_lag()] of a series
#' at every lag from 1 to `lag_max`, with a reference band for serial
#' independence obtained by shuffling the rows. Like [stats::acf()], it
#' plots by default and returns the result invisibly.
#'
#' The value at lag \eqn{k} is the distance correlation between the series
#' and itself \eqn{k} steps later, computed from the \eqn{m = n - k} pairs
#' \eqn{(x_t, x_{t+k})}{(x_t, x_(t+k))}; see [dcor_lag()]. Unlike the
#' autocorrelation, it is never negative and it detects any kind of serial
#' dependence, not only linear dependence: it is zero in the population at
#' lag \eqn{k} exactly when \eqn{x_t} and \eqn{x_{t+k}}{x_(t+k)} are
#' independent. For a multivariate series the rows are compared as vectors,
#' so the function measures the joint serial dependence of all columns.
#'
#' Even for a series without any serial dependence the sample values are
#' positive, of order \eqn{1/\sqrt{m}}{1/sqrt(m)}, and the reference band shows
#' how large they get by chance. It is computed by permutation: `R` copies
#' of the series with their rows shuffled at random (which removes every
#' serial dependence and keeps the distribution of the observations) go
#' through the same computation at every lag. Under serial independence
#' \eqn{\sqrt{m}}{sqrt(m)} times the lagged distance correlation has nearly
#' the same distribution at every lag, so the `R * lag_max` shuffled values,
#' each multiplied by its \eqn{\sqrt{m}}{sqrt(m)}, are pooled; the band at
#' lag \eqn{k} is their `level` quantile divided by \eqn{\sqrt{n - k}}{sqrt(n - k)}.
#' A spike above the band is evidence of serial dependence at that lag at
#' roughly the significance level `1 - level`, lag by lag: the band is
#' pointwise, so with 20 lags one spike slightly above a 95% band is
#' expected by chance. Pooling keeps the band cheap: by default `R` is the
#' smallest number of shuffled copies giving at least 100 values, so the
#' band costs about 100 passes (for `lag_max = 30`, four copies: about
#' four times the function itself).
#'
#' Every lag of the series and of each shuffled copy is one pass over the
#' pairs of observations (see the section "Block size" of [dcov2()]). The
#' passes run through \pkg{future.apply} when it is installed, so they spread
#' over the workers of a [future::plan()] set by the user, and a progress
#' bar appears when they run for more than a couple of seconds. Each shuffled
#' copy draws its permutation from its own random number stream derived from
#' the session's generator, so the band is reproducible under [set.seed()]
#' and does not depend on the plan.
#'
#' As with [stats::acf()], lags are reported in units of time of a `ts`
#' object: lag \eqn{k} of a monthly series with frequency 12 is shown as
#' \eqn{k/12}. A missing value in `x` makes every value `NA` (observations
#' are never dropped, as that would change the lags) and there is no band.
#'
#' @inheritParams dcor_lag
#' @param lag_max The largest lag, a whole number from 1 to \eqn{n - 1}.
#'   By default \eqn{10 \log_{10}(n / p)}{10 log10(n / p)} rounded down, for
#'   \eqn{n} observations of \eqn{p} columns, as [stats::acf()] chooses it
#'   (at least 1, at most \eqn{n - 1}).
#' @param plot If `TRUE` (the default) the function is plotted and the
#'   result returned invisibly; if `FALSE` it is returned visibly.
#' @param R The number of shuffled copies of the series for the reference
#'   band: `NULL` (the default) for the smallest number giving at least 100
#'   shuffled values, 0 for no band, or a whole number.
#' @param level The level of the reference band, a number between 0 and 1.
#' @param ... Further arguments passed to [plot.adcf()] when `plot = TRUE`.
#'
#' @return An object of class `"adcf"`, a list with
#'   \item{adcf}{the lagged distance correlations at lags 1 to `lag_max`;}
#'   \item{lag}{the lags, in units of time for a `ts` object;}
#'   \item{band}{the reference band at each lag, or `NULL` without a band;}
#'   \item{level, R}{the level of the band and the number of shuffled copies;}
#'   \item{n.used}{the number of observations;}
#'   \item{series}{the name of the series.}
#'
#' @seealso [dcor_lag()] for a single lag, [stats::acf()].
#'
#' @examples
#' # Daily DAX log returns: little linear autocorrelation, but the distance
#' # autocorrelation picks up the volatility clustering
#' dax <- diff(log(EuStockMarkets[, "DAX"]))
#' set.seed(1)
#' adcf(dax, lag_max = 10, plot = FALSE)
#' \donttest{
#' adcf(dax)
#' }
#'
#' # Monthly lung deaths in the UK: strong dependence at the yearly cycle
#' set.seed(1)
#' adcf(ldeaths)
#' @export
adcf <- function(x, lag_max = NULL, plot = TRUE, R = NULL, level = 0.95,
                 block_size = NULL, ...) {
  call <- sys.call()
  series <- deparse1(substitute(x))
  frequency <- if (stats::is.ts(x)) stats::frequency(x) else 1
  x <- as_sample(x, "x", call)
  n <- nrow(x)
  if (n < 2L) argument_error("`x` must have at least two observations.", call)
  lag_max <- if (is.null(lag_max)) {
    as.integer(max(1, min(floor(10 * log10(n / ncol(x))), n - 1)))
  } else {
    check_lag(lag_max, n, call, arg = "lag_max")
  }
  plot <- check_flag(plot, "plot", call)
  R <- if (is.null(R)) as.integer(ceiling(100 / lag_max)) else check_count(R, "R", 0L, call)
  level <- check_level(level, call)
  block <- check_block_size(block_size, call)

  lags <- seq_len(lag_max)
  values <- rep(NA_real_, lag_max)
  band <- NULL
  if (!anyNA(x)) {
    # Task t is lag k of series s, where series 0 is x itself and series s > 0
    # is the s-th shuffled copy; every task of series s shuffles with the same
    # stream, so it sees the same copy.
    tasks <- (R + 1L) * lag_max
    task_series <- (seq_len(tasks) - 1L) %/% lag_max
    task_lag <- (seq_len(tasks) - 1L) %% lag_max + 1L
    pass <- function(t) {
      series_x <- if (task_series[t] == 0L) x else x[sample.int(n), , drop = FALSE]
      lagged_statistic(series_x, task_lag[t], block, "dcor")
    }
    seeds <- rep(task_seeds(R + 1L), each = lag_max)
    out <- matrix(unlist(run_tasks(tasks, pass, seeds, label = "Distance autocorrelation")),
                  nrow = lag_max)
    values <- out[, 1L]
    if (R > 0L) {
      root_m <- sqrt(n - lags)
      q <- stats::quantile(out[, -1L] * root_m, level, names = FALSE)
      band <- q / root_m
    }
  }

  result <- structure(list(adcf = values, lag = lags / frequency, band = band,
                           level = level, R = R, n.used = n, series = series),
                      class = "adcf")
  if (plot) {
    plot.adcf(result, ...)
    invisible(result)
  } else {
    result
  }
}

#' Print and plot a distance autocorrelation function
#'
#' `print()` lists the distance autocorrelations by lag, with the reference
#' band; `plot()` draws them like `plot(acf(x))`: a spike per lag, and the
#' reference band for serial independence as a dashed line. Spikes that
#' reach above the band point to serial dependence at that lag.
#'
#' @param x An object of class `"adcf"` from [adcf()].
#' @param digits The number of decimal places to print.
#' @param band If `TRUE`, draw the reference band (when `x` has one).
#' @param band_col The colour of the reference band.
#' @param main,xlab,ylab,ylim Title, axis labels and range of the y axis, as
#'   in [graphics::plot()]. By default the title names the series and, as
#'   in `plot(pacf(x))`, the y axis runs from 0 to just above the largest
#'   value or band, so that the spikes can be read against the band; use
#'   `ylim = c(0, 1)` to show the whole range of the distance correlation.
#' @param ... Further graphical parameters passed to [graphics::plot()], or
#'   ignored by `print()`.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' set.seed(1)
#' a <- adcf(lh, plot = FALSE)
#' print(a, digits = 2)
#' plot(a, band_col = "red")
#' @export
print.adcf <- function(x, digits = 3L, ...) {
  cat(sprintf("\nDistance autocorrelations of series %s, by lag (n = %d)\n\n",
              sQuote(x$series, FALSE), x$n.used))
  rows <- rbind(adcf = x$adcf, band = x$band)
  colnames(rows) <- format(x$lag, digits = digits)
  print(noquote(formatC(rows, format = "f", digits = digits)), right = TRUE)
  if (!is.null(x$band)) {
    cat(sprintf(paste0("\nband: %s%% reference band for serial independence, ",
                       "from %d row-shuffled copies of the series\n"),
                format(100 * x$level), x$R))
  }
  invisible(x)
}

#' @rdname print.adcf
#' @export
plot.adcf <- function(x, band = TRUE, band_col = "blue", main = NULL, xlab = "Lag",
                      ylab = "ADCF", ylim = NULL, ...) {
  band <- band && !is.null(x$band)
  if (is.null(main)) main <- paste("Series", x$series)
  if (is.null(ylim)) {
    values <- c(x$adcf, if (band) x$band)
    values <- values[is.finite(values)]
    ylim <- c(0, if (length(values) && max(values) > 0) 1.05 * max(values) else 1)
  }
  graphics::plot(x$lag, x$adcf, type = "h", xlim = c(0, max(x$lag)), ylim = ylim,
                 main = main, xlab = xlab, ylab = ylab, ...)
  graphics::abline(h = 0)
  if (band) graphics::lines(x$lag, x$band, lty = 2, col = band_col)
  invisible(x)
}
