# A multivariate series component by component: the lagged distance
# correlation of every pair of components, in the layout of stats::acf(),
# and the test of serial independence built on the same entries. Both are
# clients of the lag pipeline (R/lag-values.R).

# The components of a series as given: the columns of the checked sample
# `x` that hold each (one, or several for a factor), and their names, those
# stats::acf() would show ("Series 1", ... without column names; the name of
# the series for a single one).
series_components <- function(given, x, series) {
  columns <- sample_variables(x)
  names <- if (is.data.frame(given)) names(given) else colnames(given)
  if (length(columns) == 1L && is.null(names)) names <- series
  if (length(names) != length(columns)) names <- paste("Series", seq_along(columns))
  list(columns = columns, names = names)
}

# The plan of the entries [k + 1, i, j] for k in `lags` and every pair of
# components i and j, in the order of an array of those dimensions (the lag
# fastest): each compares component i at t + k with component j at t, as
# stats::acf() does. With use = "complete.obs" an entry keeps the time
# points at which both of its components are present. Entries at lag 0 are
# computed for the series only: shuffling whole rows leaves the components
# at the same time point together.
component_plan <- function(x, components, lags, use) {
  n <- nrow(x)
  p <- length(components$columns)
  at <- expand.grid(k = lags, i = seq_len(p), j = seq_len(p))
  present <- vapply(components$columns, function(cols) present_rows(x[, cols, drop = FALSE]),
                    logical(n))
  by_lag <- lapply(lags, function(k) cross_lag_rows(n, k))
  plan <- lag_plan(by_lag[match(at$k, lags)], matrix(present, n), cbind(at$i, at$j), use)
  plan$at <- at
  plan$present <- present_rows(x)
  plan$observed_only <- at$k == 0L
  plan
}

# The value at entry e of a component plan for the series or a copy `s`.
component_value <- function(s, plan, components, e, block, statistic, algorithm = "pairs") {
  columns <- components$columns
  entry_value(s[, columns[[plan$at$i[e]]], drop = FALSE],
              s[, columns[[plan$at$j[e]]], drop = FALSE], plan$rows[[e]], block, statistic,
              algorithm)
}

# adcf(components = TRUE): the fields of an "adcf_components" object. The
# band of a panel pools the lags 1 to lag_max of the two panels of the same
# pair of components (i, j and j, i), whose shuffled values share the
# distributions of the two components; lag 0 has no band.
adcf_components <- function(x, components, lag_max, R, level, block, use, call, algorithm) {
  p <- length(components$columns)
  lags <- 0:lag_max
  plan <- component_plan(x, components, lags, use)
  check_drawable(list(x = x), plan, use, call)
  at <- plan$at
  panel <- ifelse(at$k == 0L, NA_integer_, pmin(at$i, at$j) + p * (pmax(at$i, at$j) - 1L))
  out <- lag_band(plan, R, level,
                  value_at = function(copy, e) {
                    component_value(if (is.null(copy)) x else copy, plan, components, e, block,
                                    "dcor", algorithm)
                  },
                  shuffle = function() shuffle_present(x, plan$present),
                  finite = all(is.finite(x[plan$present, ])), block = block,
                  label = "Distance autocorrelation", call = call, groups = panel,
                  algorithm = algorithm)
  dims <- c(lag_max + 1L, p, p)
  names <- list(NULL, components$names, components$names)
  list(adcf = array(out$values, dims, names),
       lag = array(ifelse(at$i > at$j, -at$k, at$k), dims, names),
       band = if (!is.null(out$band)) array(out$band, dims, names),
       level = level, R = out$R, pairs = array(plan$pairs, dims, names), use = use,
       snames = components$names)
}

# The kernel weights of the lags 1 to K in the component test: the squared
# Bartlett kernel at k / (K + 1), (1 - k / (K + 1))^2, so that every lag up
# to K counts and nearer lags count more (see ?dcov_serial_test).
lag_kernel_weights <- function(K) (1 - seq_len(K) / (K + 1))^2

# dcov_serial_test(components = TRUE): the "htest" result of the component
# form. Each component is first multiplied by its own power
# of two (see sample_exponent()); the normalised terms do not change with
# the scale of a component, so nothing is scaled back.
serial_components <- function(x, components, lag_max, R, block, use, data_name, call,
                              algorithm = "pairs") {
  p <- length(components$columns)
  plan <- component_plan(x, components, 0:lag_max, use)
  at <- plan$at
  lagged <- which(at$k > 0L)
  dims <- c(lag_max, p, p)
  names <- list(NULL, components$names, components$names)
  result <- htest_result(
    sprintf("sum w_k %s dCov^2_k(i, j) / (dVar_i dVar_j)", if (plan$gaps) "m_k(i, j)" else "(n - k)"),
    c(lags = lag_max, replicates = R),
    sprintf(paste("Distance covariance test of serial independence, component by component",
                  "(lags 1 to %d, Bartlett weights, %d permutations)"), lag_max, R),
    data_name, terms = NULL, weights = lag_kernel_weights(lag_max),
    pairs = array(plan$pairs[lagged], dims, names), replicates = NULL, n = nrow(x))
  if (!plan$computed) return(not_run(result))
  scaled <- x
  for (cols in components$columns) {
    present <- present_rows(x[, cols, drop = FALSE])
    shift <- sample_exponent(x[present, cols, drop = FALSE], nrow(x))
    scaled[, cols] <- times_power_of_two(x[, cols, drop = FALSE], shift)
  }
  finite <- all(is.finite(x[plan$present, ]))
  dcov2 <- run_lag_entries(plan, R,
                           value_at = function(copy, e) {
                             component_value(if (is.null(copy)) scaled else copy, plan,
                                             components, e, block, "dcov2", algorithm)
                           },
                           shuffle = function() shuffle_present(scaled, plan$present),
                           seeds = copy_seeds, finite = finite, block = block,
                           label = "Serial independence test", call = call, by_copy = TRUE,
                           algorithm = algorithm)
  # Each dCov^2 over the product of the lag-0 distance standard deviations
  # of its two components (0 when one of them is constant), weighted by its
  # number of pairs and the kernel weight of its lag.
  dvar <- sqrt(dcov2[at$k == 0L & at$i == at$j, 1L])
  scale <- dvar[at$i[lagged]] * dvar[at$j[lagged]]
  terms <- dcov2[lagged, , drop = FALSE] / scale
  terms[!is.na(scale) & scale == 0, ] <- 0
  weight <- result$weights[at$k[lagged]] * plan$pairs[lagged]
  used <- plan$pairs[lagged] > 0L
  statistics <- apply(weight[used] * terms[used, , drop = FALSE], 2L, sum)
  result$statistic[] <- statistics[1L]
  result$terms <- array(terms[, 1L], dims, names)
  if (ncol(dcov2) == 1L) return(not_run(result))
  result$p.value <- permutation_p_value(statistics[1L], statistics[-1L], nrow(x))
  result$replicates <- statistics[-1L]
  result
}

#' Print and plot the distance autocorrelations of the components of a series
#'
#' `print()` shows the distance autocorrelations of `adcf(x, components =
#' TRUE)` as [stats::acf()] shows the autocorrelations of a multivariate
#' series: one block per component \eqn{j}, with a row per lag and a column
#' per component \eqn{i}, each value followed by its lag; a star marks the
#' values above the reference band. `plot()` draws them like
#' `plot(acf(x))`: a grid of panels, panel \eqn{(i, j)} showing the
#' distance correlation between component \eqn{i} at time \eqn{t + k} and
#' component \eqn{j} at time \eqn{t}, with the lags of the panels below the
#' diagonal shown as negative, and the reference band as a dashed line in
#' each panel.
#'
#' @param x An object of class `"adcf_components"` from
#'   `adcf(components = TRUE)`.
#' @inheritParams print.adcf
#' @param main,xlab,ylab,xlim,ylim Title, axis labels and ranges of the
#'   axes. By default each panel is titled with its component (on the
#'   diagonal) or its two components, as `plot(acf(x))` does; the x axis
#'   spans the lags and the y axis runs from 0 to just above the largest
#'   value or band, the same in every panel.
#'
#' @return `x`, invisibly.
#'
#' @examples
#' r <- diff(log(window(EuStockMarkets, start = 1997)))
#' set.seed(1)
#' a <- adcf(r, components = TRUE, lag_max = 5, R = 20, plot = FALSE)
#' print(a, digits = 2)
#' plot(a)
#' @export
print.adcf_components <- function(x, digits = 3L, ...) {
  cat(sprintf("\nDistance autocorrelations of the components of series %s, by lag (n = %d)\n\n",
              sQuote(x$series, FALSE), x$n.used))
  cells <- paste0(formatC(x$adcf, format = "f", digits = digits), " (",
                  format(x$lag, digits = digits), ")")
  if (!is.null(x$band)) cells <- paste0(cells, ifelse(!is.na(x$band) & x$adcf > x$band, "*", " "))
  print(noquote(array(cells, dim(x$adcf), list(rep("", dim(x$adcf)[1L]), x$snames, x$snames))),
        right = TRUE)
  print_band_note(x, "*: above the ", "serial independence of its panel", "the series")
  invisible(x)
}

#' @rdname print.adcf_components
#' @export
plot.adcf_components <- function(x, band = TRUE, band_col = "blue", main = NULL, xlab = "Lag",
                                 ylab = "ADCF", xlim = NULL, ylim = NULL, ...) {
  p <- length(x$snames)
  band <- band && !is.null(x$band)
  if (is.null(ylim)) {
    top <- c(x$adcf, if (band) x$band)
    top <- top[is.finite(top)]
    ylim <- c(0, if (length(top) && max(top) > 0) 1.05 * max(top) else 1)
  }
  short <- if (p > 2L) abbreviate(x$snames) else x$snames
  if (p > 1L) {
    old <- graphics::par(mfrow = c(p, p), mar = if (p > 2L) c(3, 2, 2, 0.8) else graphics::par("mar"),
                         oma = if (p > 2L) c(1, 1.2, 1, 1) else graphics::par("oma"),
                         mgp = if (p > 2L) c(1.5, 0.6, 0) else graphics::par("mgp"))
    on.exit(graphics::par(old))
  }
  for (i in seq_len(p)) for (j in seq_len(p)) {
    panel <- list(lag = x$lag[, i, j], band = if (band) x$band[, i, j])
    title <- if (!is.null(main)) main else if (i == j) x$snames[i] else
      paste(short[i], "&", short[j])
    plot_lag_spikes(panel, x$adcf[, i, j], xlim = if (is.null(xlim)) range(x$lag[, i, j]) else xlim,
                    band = band, band_col = band_col, main = title, xlab = xlab,
                    ylab = if (j == 1L) ylab else "", ylim = ylim, ...)
  }
  invisible(x)
}
