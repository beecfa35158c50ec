#' Distance autocorrelation function
#'
#' `adcf()` computes the lagged distance correlation [dcor_lag()] of a series
#' at every lag from 1 to `lag_max`, with a reference band for serial
#' independence obtained by shuffling the rows. Like [stats::acf()], it
#' plots by default and returns the result invisibly.
#'
#' The value at lag \eqn{k} is the distance correlation between the series
#' and itself \eqn{k} steps later, computed from the \eqn{m = n - k} pairs
#' \eqn{(x_t, x_{t+k})}{(x_t, x_(t+k))}. Unlike the autocorrelation, it is
#' never negative and it detects any kind of serial dependence: it is zero
#' in the population exactly when \eqn{x_t} and \eqn{x_{t+k}}{x_(t+k)} are
#' independent. The rows of a multivariate series are compared as vectors.
#'
#' **Reading the plot.** Even without serial dependence the values are
#' positive, of order \eqn{1/\sqrt{m}}{1/sqrt(m)}; the band shows how large
#' they get by chance. It comes from `R` copies of the series with their
#' rows shuffled, which keeps the distribution of the observations and
#' removes every serial dependence: \eqn{\sqrt{m}}{sqrt(m)} times their
#' values, pooled over the lags, give the `level` quantile, divided by
#' \eqn{\sqrt{m_k}}{sqrt(m_k)} at lag \eqn{k} (never more than 1). A spike
#' above the band is evidence of serial dependence at that lag at roughly
#' the level `1 - level`. The band is pointwise: with 20 lags one spike
#' slightly above a 95% band is expected by chance. For a test that takes
#' all lags together, see [dcov_serial_test()].
#'
#' @section Cost:
#' Every lag of the series and of each shuffled copy is one pass over the
#' pairs of observations (see the section "Passes and sorting" of
#' [dcov2()]). The default `R` gives at least 1000 shuffled values, so
#' that the band does not move visibly from one run to the next: about
#' 1000 passes (for the 1859 daily DAX returns, about 2.5 seconds on a
#' two-core development machine). A smaller `R` costs less and gives a
#' band that varies more; `R = 0` computes none. The passes spread over
#' the workers of a [future::plan()], and the band is reproducible under
#' [set.seed()] whatever the plan.
#'
#' @section Missing and infinite values:
#' With `use = "everything"` (the default) a missing value is an error, as
#' in [stats::acf()]. With `use = "complete.obs"` each lag \eqn{k} uses the
#' time points \eqn{t} at which both \eqn{x_t} and \eqn{x_{t+k}}{x_(t+k)}
#' are present, so a lag keeps its meaning; the numbers of pairs are
#' returned as `pairs` and used by the band, whose shuffled copies keep
#' the gaps. A lag without a complete pair is `NA`. An infinite value is
#' an error under either rule, and so is `NaN` under `"everything"`, and
#' so are gaps that leave no lag a complete pair: `adcf()` never draws an
#' empty plot. As with [stats::acf()], lags are in units of time of a `ts`
#' object (lag \eqn{k} of a monthly series is \eqn{k/12}).
#'
#' @section Components:
#' With `components = TRUE` a multivariate series (a matrix, data frame or
#' `mts`) is taken component by component, as [stats::acf()] takes it: the
#' distance correlation of components \eqn{i} and \eqn{j} at lags
#' \eqn{k = 0, \dots,}{k = 0, ...,} `lag_max`,
#' \deqn{\mathrm{adcf}[k + 1, i, j] = \mathrm{dCor}(x_{t+k,i},\, x_{t,j}),}{adcf[k + 1, i, j] = dCor(x[t + k, i], x[t, j]),}
#' that is `dcor(x[(1 + k):n, i], x[1:(n - k), j])`. An entry with
#' \eqn{k > 0} above the band says that component \eqn{j} leads component
#' \eqn{i}. Lag 0 holds the distance correlation matrix of the components
#' (1 on the diagonal, no band); the diagonal panels are the distance
#' autocorrelations of each component. As in `acf()`, `lag[k + 1, i, j]`
#' is \eqn{-k} below the diagonal, so that a panel there reads as the
#' cross-correlation at negative lags. A component may be a factor,
#' character, date or time column. The band of the panels \eqn{(i, j)} and
#' \eqn{(j, i)} pools their shuffled values: each pair of components has
#' its own band. A copy costs \eqn{p^2} `lag_max` passes for \eqn{p}
#' components. With `use = "complete.obs"` an entry uses the time points
#' at which both of its components are present. `print()` and `plot()`
#' follow `acf()` (see [print.adcf_components()]).
#'
#' @inheritParams dcor_lag
#' @param lag_max The largest lag, a whole number from 1 to \eqn{n - 1}.
#'   By default \eqn{10 \log_{10}(n / p)}{10 log10(n / p)} rounded down, for
#'   \eqn{n} observations of \eqn{p} columns, as [stats::acf()] chooses it
#'   (at least 1, at most \eqn{n - 1}).
#' @param plot If `TRUE` (the default) the function is plotted and the
#'   result returned invisibly; if `FALSE` it is returned visibly.
#' @param R The number of shuffled copies of the series for the reference
#'   band: `NULL` (the default) for the smallest number giving at least
#'   1000 shuffled values (see the section "Cost"), 0 for no band, or a
#'   whole number.
#' @param level The level of the reference band, a number between 0 and 1.
#' @param use How to treat missing values: `"everything"` (the default)
#'   stops at a missing value; `"complete.obs"` uses at each lag the pairs
#'   of time points where both values are present. May be abbreviated.
#' @param ... Graphical parameters for the plot when `plot = TRUE`: the
#'   arguments of [plot.adcf()], names that [graphics::par()] knows, and
#'   arguments of [graphics::plot.default()]. Any other argument is an
#'   error, and so is any argument at all with `plot = FALSE` (the
#'   spelling `lag.max` of [stats::acf()] is pointed to `lag_max`).
#' @param components If `TRUE`, the distance correlations between the
#'   components of a multivariate series at lags 0 to `lag_max`, in the
#'   layout of [stats::acf()] (see the section "Components"); if `FALSE`
#'   (the default) the rows are compared as vectors. It comes after `...`,
#'   so it must be named in full.
#'
#' @return An object of class `"adcf"`, a list with
#'   \item{adcf}{the lagged distance correlations at lags 1 to `lag_max`;}
#'   \item{lag}{the lags, in units of time for a `ts` object;}
#'   \item{band}{the reference band at each lag, or `NULL` without a band;}
#'   \item{level, R}{the level of the band and the number of shuffled
#'     copies (0 without a band);}
#'   \item{pairs}{the number of pairs of time points at each lag;}
#'   \item{n.used}{the number of observations;}
#'   \item{use}{the treatment of missing values;}
#'   \item{series}{the name of the series.}
#'
#'   With `components = TRUE`, an object of class
#'   `c("adcf_components", "adcf")` with the same fields, where `adcf`,
#'   `lag`, `band` (`NA` at lag 0) and `pairs` are arrays of dimensions
#'   `c(lag_max + 1, p, p)` as in [stats::acf()], and `snames` holds the
#'   names of the \eqn{p} components (with the default `lag_max`, a
#'   factor counts once).
#'
#' @template ref-zhou2012
#' @template ref-fp2017
#'
#' @seealso [dcor_lag()] for a single lag, [dccf()] for two series,
#'   [print.adcf_components()],
#'   [dcov_serial_test()] for a test across lags, [stats::acf()].
#'
#' @examples
#' # Daily DAX log returns: little linear autocorrelation, but the distance
#' # autocorrelation picks up the volatility clustering (a rough band from
#' # 200 shuffled values; by default at least 1000)
#' dax <- diff(log(EuStockMarkets[, "DAX"]))
#' set.seed(1)
#' adcf(dax, lag_max = 10, R = 20, plot = FALSE)
#' \donttest{
#' adcf(dax)
#' }
#'
#' # Monthly lung deaths in the UK: strong dependence at the yearly cycle
#' set.seed(1)
#' adcf(ldeaths)
#'
#' # The four indices since 1997 component by component, a 4 x 4 grid as
#' # plot(acf(r)) draws: dependence at lag 0, and which index leads which
#' r <- diff(log(window(EuStockMarkets, start = 1997)))
#' set.seed(1)
#' adcf(r, components = TRUE, lag_max = 4, R = 15)
#'
#' # Daily ozone in New York has gaps: each lag uses the days it can pair
#' set.seed(1)
#' adcf(airquality$Ozone, use = "complete.obs", lag_max = 10, plot = FALSE)
#' @export
adcf <- function(x, lag_max = NULL, plot = TRUE, R = NULL, level = 0.95,
                 block_size = NULL, use = c("everything", "complete.obs"), ...,
                 components = FALSE, algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  frequency <- if (stats::is.ts(x)) stats::frequency(x) else 1
  checked <- checked_series(x, substitute(x), lag_max, components, call)
  series <- checked$name
  x <- checked$x
  lag_max <- checked$lag_max
  plot <- check_flag(plot, "plot", call)
  check_plot_dots(match.call(expand.dots = FALSE)$..., plot, "adcf", plot.adcf, call)
  # Copies times entries index the tasks: R must keep their number an integer.
  parts <- checked$components
  entries <- if (!is.null(parts)) length(parts$columns)^2 * (lag_max + 1) else lag_max
  R <- if (is.null(R)) default_copies(lag_max) else
    check_count(R, "R", 0L, call, max = .Machine$integer.max %/% entries - 1L)
  level <- check_level(level, call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call, use_series_rules)
  algorithm <- series_algorithm(algorithm, block_size, x, parts, call)

  if (!is.null(parts)) {
    fields <- adcf_components(x, parts, lag_max, R, level, block, use, call, algorithm)
    fields$lag <- fields$lag / frequency
    return(lag_result(c(fields, n.used = checked$n, series = series),
                      c("adcf_components", "adcf"), plot, plot.adcf_components, ...))
  }

  plan <- series_plan(x, lag_max, use)
  check_drawable(list(x = x), plan, use, call)
  present <- plan$present
  out <- lag_band(plan, R, level,
                  value_at = function(copy, k) {
                    series_lag_value(if (is.null(copy)) x else copy, plan, k, block, "dcor", algorithm)
                  },
                  shuffle = function() shuffle_present(x, present),
                  finite = all(is.finite(x[present, ])), block = block,
                  label = "Distance autocorrelation", call = call, algorithm = algorithm)
  lag_result(list(adcf = out$values, lag = seq_len(lag_max) / frequency, band = out$band,
                  level = level, R = out$R, pairs = plan$pairs, n.used = checked$n,
                  use = use, series = series),
             "adcf", plot, plot.adcf, ...)
}

# `algorithm` of a series or of its `components` (NULL for the series as
# one sample): components are sorted one by one, so each must be one
# column.
series_algorithm <- function(algorithm, block_size, x, components, call) {
  if (is.null(components)) return(check_algorithm(algorithm, block_size, list(x = x), call))
  check_algorithm(algorithm, block_size, list(x = x), call, columns = lengths(components$columns),
                  labels = sprintf("component `%s` of `x`", components$names))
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
#' @param main,xlab,ylab,xlim,ylim Title, axis labels and ranges of the
#'   axes, as in [graphics::plot()]. By default the title names the series,
#'   the x axis runs from 0 to the largest lag and, as in `plot(pacf(x))`,
#'   the y axis runs from 0 to just above the largest value or band, so
#'   that the spikes can be read against the band; use `ylim = c(0, 1)` to
#'   show the whole range of the distance correlation.
#' @param ... Further graphical parameters passed to [graphics::plot()], or
#'   ignored by `print()`.
#'
#' @inherit adcf references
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
  print_lag_table(x, x$adcf, digits)
  print_band_note(x, "\nband: ", "serial independence", "the series")
  invisible(x)
}

#' @rdname print.adcf
#' @export
plot.adcf <- function(x, band = TRUE, band_col = "blue", main = NULL, xlab = "Lag",
                      ylab = "ADCF", xlim = NULL, ylim = NULL, ...) {
  if (is.null(main)) main <- paste("Series", x$series)
  if (is.null(xlim)) xlim <- c(0, max(x$lag))
  plot_lag_spikes(x, x$adcf, xlim = xlim, band = band, band_col = band_col,
                  main = main, xlab = xlab, ylab = ylab, ylim = ylim, ...)
}

# The table printed for an "adcf" or "dccf" object: values and band by lag,
# and, when each lag used its complete pairs, the number of pairs.
print_lag_table <- function(x, values, digits) {
  rows <- rbind(values, band = x$band)
  rownames(rows)[1L] <- class(x)[1L]
  rows <- formatC(rows, format = "f", digits = digits)
  if (identical(x$use, "complete.obs")) {
    rows <- rbind(rows, pairs = format(x$pairs))
  }
  colnames(rows) <- format(x$lag, digits = digits)
  print(noquote(rows), right = TRUE)
}

# The line under a printed table that says where its band comes from.
print_band_note <- function(x, lead, what, of) {
  if (is.null(x$band)) return(invisible())
  cat(sprintf("%s%s%% reference band for %s, from %d row-shuffled copies of %s\n",
              lead, format(100 * x$level), what, x$R, of))
}

# Spikes of a distance correlation by lag, drawn like plot(acf(x)), with the
# reference band as a dashed line. The y axis starts at 0, where every
# distance correlation lies above.
plot_lag_spikes <- function(x, values, xlim, band, band_col, main, xlab, ylab, ylim, ...) {
  band <- band && !is.null(x$band)
  if (is.null(ylim)) {
    top <- c(values, if (band) x$band)
    top <- top[is.finite(top)]
    ylim <- c(0, if (length(top) && max(top) > 0) 1.05 * max(top) else 1)
  }
  graphics::plot(x$lag, values, type = "h", xlim = xlim, ylim = ylim,
                 main = main, xlab = xlab, ylab = ylab, ...)
  graphics::abline(h = 0)
  if (band) graphics::lines(x$lag, x$band, lty = 2, col = band_col)
  invisible(x)
}

# The arguments that `...` of adcf() and dccf() may carry to the plot: those
# of the plot method, the graphical parameters par() knows (the list of R's
# graphics package, which a test compares with names(par())) and the
# arguments of plot.default(), except those the spikes set themselves.
graphical_parameters <- c(
  "xlog", "ylog", "adj", "ann", "ask", "bg", "bty", "cex", "cex.axis", "cex.lab", "cex.main",
  "cex.sub", "cin", "col", "col.axis", "col.lab", "col.main", "col.sub", "cra", "crt", "csi",
  "cxy", "din", "err", "family", "fg", "fig", "fin", "font", "font.axis", "font.lab", "font.main",
  "font.sub", "lab", "las", "lend", "lheight", "ljoin", "lmitre", "lty", "lwd", "mai", "mar",
  "mex", "mfcol", "mfg", "mfrow", "mgp", "mkh", "new", "oma", "omd", "omi", "page", "pch", "pin",
  "plt", "ps", "pty", "smo", "srt", "tck", "tcl", "usr", "xaxp", "xaxs", "xaxt", "xpd", "yaxp",
  "yaxs", "yaxt", "ylbias")
plot_default_arguments <- c("log", "sub", "ann", "axes", "frame.plot", "panel.first",
                            "panel.last", "asp", "xgap.axis", "ygap.axis")

# Checks the `...` of adcf() or dccf() (`fun`, whose plot method is
# `method`), as match.call() gives them, unevaluated: with `plot = FALSE` nothing may be passed, with
# `plot = TRUE` only named graphical parameters. An argument that was meant
# for the function itself would otherwise be dropped without a word (with
# plot = FALSE) or become a warning of the plot; a name that is one of the
# function's arguments spelled with dots (`lag.max`, as acf() spells it) is
# pointed to that argument.
check_plot_dots <- function(dots, plot, fun, method, call) {
  if (!length(dots)) return(invisible())
  names <- names(dots)
  if (is.null(names)) names <- character(length(dots))
  formals_fun <- names(formals(get(fun, mode = "function")))
  known <- c(setdiff(names(formals(method)), c("x", "...")), graphical_parameters,
             plot_default_arguments)
  for (name in names) {
    if (name == "") {
      argument_error(sprintf(if (plot) {
        "`%s()` got an unnamed argument in `...`; graphical parameters for the plot must be named."
      } else {
        "`%s()` got an unnamed argument in `...`, which takes nothing with `plot = FALSE`."
      }, fun), call)
    }
    meant <- gsub(".", "_", name, fixed = TRUE)
    if (meant != name && meant %in% formals_fun) {
      argument_error(sprintf("`%s` is not an argument of `%s()`; did you mean `%s`?",
                             name, fun, meant), call)
    }
    if (!plot) {
      argument_error(sprintf(
        "`%s` is not an argument of `%s()`, and with `plot = FALSE` there is no plot to pass it to.",
        name, fun), call)
    }
    if (!name %in% known) {
      argument_error(sprintf(
        "`%s` is neither an argument of `%s()` nor a graphical parameter of its plot.",
        name, fun), call)
    }
  }
  invisible()
}
