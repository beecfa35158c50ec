#' Distance covariance test of serial independence
#'
#' A permutation test of the serial independence of a time series that
#' takes the lags 1 to `lag_max` together, with a portmanteau of lagged
#' squared distance covariances as statistic.
#'
#' The statistic is
#' \deqn{T = \sum_{k=1}^{K} (n - k)\, \mathrm{dCov}^2_k(x),}{T = sum over k = 1..K of (n - k) dCov^2_k(x),}
#' for \eqn{K} = `lag_max`, where \eqn{\mathrm{dCov}^2_k}{dCov^2_k} is the lagged squared
#' distance covariance [dcov2_lag()] of the \eqn{n - k} pairs of lag \eqn{k}:
#' the portmanteau statistic of Fokianos and Pitsillou (2017) with equal
#' weights on the lags. Each term is zero in the population exactly when
#' \eqn{x_t} and \eqn{x_{t+k}}{x_(t+k)} are independent, so the test has
#' power against any kind of serial dependence within \eqn{K} lags, not
#' only against linear autocorrelation as [stats::Box.test()] has.
#'
#' The p-value comes from `R` copies of the series with the rows shuffled
#' at random, which removes every serial dependence and keeps the
#' distribution of the observations: it is
#' \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)} for the
#' statistics \eqn{T^*} of the copies, so the test has exactly its level
#' for a series of independent, identically distributed observations. A copy
#' whose statistic equals \eqn{T} up to rounding counts as
#' \eqn{T^* \ge T}{T* >= T}, as in [dcov_test()]: with ties in the series
#' a copy can give the statistic itself, summed in another order. Unlike
#' the pointwise band of [adcf()], it is one test across all lags.
#'
#' @section Cost:
#' The statistic takes `lag_max` passes (or sorts, see `algorithm`) and
#' each copy as many again, `(R + 1) * lag_max` in all: for the 1859 daily
#' DAX returns about 2 ms each, so `R = 999` with 10 lags takes about 20
#' seconds. The copies spread over the workers of a [future::plan()], each
#' with its own random number stream, reproducibly under [set.seed()].
#'
#' @section Missing and infinite values:
#' With `use = "everything"` (the default) a missing value makes the
#' statistic and the p-value `NA`. With `use = "complete.obs"` the term of
#' lag \eqn{k} uses the \eqn{m_k}{m_k} time points \eqn{t} at which both
#' \eqn{x_t} and \eqn{x_{t+k}}{x_(t+k)} are present, the pairs [adcf()]
#' uses, and the statistic becomes
#' \deqn{T = \sum_{k=1}^{K} m_k\, \mathrm{dCov}^2_k(x),}{T = sum over k = 1..K of m_k dCov^2_k(x),}
#' with \eqn{\mathrm{dCov}^2_k}{dCov^2_k} the [dcov2()] of those pairs
#' (without gaps \eqn{m_k = n - k}{m_k = n - k}: the same statistic). The
#' shuffled copies shuffle the present rows among the present time points,
#' as the band of [adcf()] does, so each copy has the gaps of the series
#' and the same \eqn{m_k}{m_k}. A lag without a complete pair adds nothing.
#' An infinite value makes the statistic `NaN` and the p-value `NA`; no
#' copy is computed then (0 replicates, "no permutation run"). The
#' p-value does not depend on the scale of the series: the statistics are
#' compared for the series multiplied by a power of two that keeps them
#' within the range of a double.
#'
#' @section Components:
#' With `components = TRUE` the test takes a multivariate series (a matrix,
#' data frame or `mts`) component by component, with the statistic of
#' Fokianos and Pitsillou (2018):
#' \deqn{T = \sum_{k=1}^{K} w_k\, (n - k) \sum_{i,j} \frac{\mathrm{dCov}^2(x_{t+k,i},\, x_{t,j})}{\mathrm{dVar}_i\, \mathrm{dVar}_j},}{T = sum over k = 1..K of w_k (n - k) sum over i, j of dCov^2(x[t + k, i], x[t, j]) / (dVar_i dVar_j),}
#' summed over every ordered pair of components \eqn{(i, j)}, the diagonal
#' included: \eqn{\mathrm{dCov}^2}{dCov^2} is [dcov2()] of the
#' \eqn{n - k} pairs of the entry `[k + 1, i, j]` of
#' `adcf(x, components = TRUE)`, and \eqn{\mathrm{dVar}_i}{dVar_i} the
#' distance standard deviation of component \eqn{i} over the whole series
#' (`sqrt(dcov2(x[, i], x[, i]))`), so that each term is a squared lagged
#' distance correlation with lag-0 normalisation and no component's scale
#' dominates (a constant component adds 0). A component may be a factor.
#' The terms are returned as `terms`, an array in the layout of
#' `adcf(components = TRUE)` without lag 0.
#'
#' The lags are weighed by the squared Bartlett kernel,
#' \eqn{w_k = (1 - k / (K + 1))^2}{w_k = (1 - k/(K + 1))^2}, as in Fokianos
#' and Pitsillou: only the `lag_max` lags asked for enter, each with a
#' positive weight that falls with the lag (the reasons are in
#' `vignette("pvalues", package = "Valtorn")`).
#'
#' The null distribution comes from `R` copies of the series with whole
#' rows shuffled: the components of a time point stay together, so the
#' dependence between components at lag 0 is kept and only the dependence
#' across time is removed. The test therefore holds its level for
#' independent, identically distributed rows whatever the dependence
#' between their components, and it has power against dependence that only
#' crosses components and lags, such as a component that follows the
#' previous value of another while each alone is serially independent,
#' which a [stats::Box.test()] of each component cannot see. With
#' `use = "complete.obs"` an entry uses the \eqn{m_k(i, j)} time points at
#' which both of its components are present, in place of \eqn{n - k}, and
#' \eqn{\mathrm{dVar}_i}{dVar_i} the present values of component \eqn{i};
#' the copies shuffle the complete rows among their time points, so they
#' keep the gaps.
#'
#' @inheritParams dcor_lag
#' @param lag_max The number of lags \eqn{K}, a whole number from 1 to
#'   \eqn{n - 1}. By default as in [adcf()]: \eqn{10 \log_{10}(n / p)}{10 log10(n / p)}
#'   rounded down, for \eqn{n} observations of \eqn{p} columns (at least 1,
#'   at most \eqn{n - 1}).
#' @param R The number of shuffled copies of the series, a whole number
#'   \eqn{\ge 1}.
#' @param use How to treat missing values: `"everything"` (the default)
#'   gives `NA` when a value is missing; `"complete.obs"` uses at each lag
#'   the pairs of time points where both rows are present (see the section
#'   "Missing and infinite values"). May be abbreviated.
#' @param algorithm `"auto"` (the default), `"pairs"` or `"sort"`: each
#'   lag's dCov^2 by the pass or by sorting, as in [adcf()]; sorting needs a
#'   series (or components) of one column. May be abbreviated.
#' @param components If `TRUE`, the test of the components of a
#'   multivariate series, pair by pair (see the section "Components"); if
#'   `FALSE` (the default) the rows are compared as vectors.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{T}, named `"sum (n - k) dCov^2_k"`, or
#'     `"sum m_k dCov^2_k"` for a series with gaps;}
#'   \item{parameter}{the number of lags and the number of copies;}
#'   \item{p.value}{the permutation p-value;}
#'   \item{dcov2}{the lagged squared distance covariances at lags 1 to `lag_max`;}
#'   \item{pairs}{the number of pairs \eqn{m_k}{m_k} at each lag;}
#'   \item{replicates}{the `R` statistics \eqn{T^*} of the shuffled copies;}
#'   \item{n}{the number of observations;}
#'   \item{method, data.name}{descriptions of the test and the data.}
#'
#'   With `components = TRUE` the statistic is \eqn{T} of the section
#'   "Components", `dcov2` is left out, `pairs` is an array of dimensions
#'   `c(lag_max, p, p)`, and the result holds `terms`, the normalised
#'   dCov² in that layout, and `weights`, the kernel weights \eqn{w_k}.
#'
#' @template ref-fp2017
#' @template ref-zhou2012
#' @references Fokianos, K. and Pitsillou, M. (2018). Testing independence for
#'   multivariate time series via the auto-distance correlation matrix.
#'   *Biometrika* 105(2), 337--352. \doi{10.1093/biomet/asx082}
#'
#' @seealso [adcf()] for the lagged distance correlation lag by lag (with
#'   `components = TRUE`, pair of components by pair of components),
#'   [dcov2_lag()], [stats::Box.test()].
#'
#' @examples
#' # Daily DAX log returns: the Ljung-Box test sees no autocorrelation in
#' # the first 10 lags, the distance covariance test sees the volatility
#' # clustering
#' dax <- diff(log(EuStockMarkets[, "DAX"]))
#' Box.test(dax, lag = 10, type = "Ljung")
#' \donttest{
#' set.seed(1)
#' dcov_serial_test(dax, lag_max = 10, R = 199)
#' }
#'
#' # The four indices component by component. The Ljung-Box test of each
#' # index finds autocorrelation in the first 5 lags of the FTSE only (p-values
#' # 0.64, 0.09, 0.19 and 0.002); the component test takes every pair of
#' # indices at every lag (p-value 0.005 with 199 copies, the smallest
#' # possible), and its largest terms show where the dependence lies: the
#' # SMI follows its own past and that of the other three (row SMI at lag 1),
#' # and the DAX follows the past of the SMI
#' r <- diff(log(EuStockMarkets))
#' sapply(colnames(r), function(i) Box.test(r[, i], lag = 5, type = "Ljung")$p.value)
#' \donttest{
#' set.seed(1)
#' t <- dcov_serial_test(r, lag_max = 5, R = 199, components = TRUE)
#' t
#' round(1000 * t$terms[1, , ], 1)  # lag 1: [i, j] is index j leading index i
#' }
#'
#' # Annual numbers of lynx trapped in Canada: a strong cycle
#' set.seed(1)
#' dcov_serial_test(log(lynx), lag_max = 5, R = 99)
#' @export
dcov_serial_test <- function(x, lag_max = NULL, R = 999, block_size = NULL,
                             use = c("everything", "complete.obs"), components = FALSE,
                             algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  checked <- checked_series(x, substitute(x), lag_max, components, call)
  data_name <- checked$name
  x <- checked$x
  n <- checked$n
  lag_max <- checked$lag_max
  R <- check_count(R, "R", 1L, call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call, use_series_rules)
  algorithm <- series_algorithm(algorithm, block_size, x, checked$components, call)

  # With gaps the term of lag k is dCov^2 of its m_k complete pairs, the
  # pairs adcf() uses, weighted by m_k as n - k weighs a lag without gaps;
  # a lag without a pair adds nothing.
  if (!is.null(checked$components)) {
    return(serial_components(x, checked$components, lag_max, R, block, use, data_name, call,
                             algorithm))
  }
  plan <- series_plan(x, lag_max, use)
  pairs <- plan$pairs
  result <- htest_result(if (plan$gaps) "sum m_k dCov^2_k" else "sum (n - k) dCov^2_k",
                         c(lags = lag_max, replicates = R),
                         sprintf(paste("Distance covariance test of serial independence",
                                       "(lags 1 to %d, %d permutations)"), lag_max, R),
                         data_name, dcov2 = NULL, pairs = pairs, replicates = NULL, n = n)
  if (!plan$computed || !any(pairs > 0L)) return(not_run(result))

  # The statistic is computed for the series times a power of two that keeps
  # every lagged dCov^2 and their sum within the range of a double (see
  # sample_exponent()); the copies are compared with it at that scale, and
  # the statistics are reported scaled back, where they may overflow or
  # underflow for a series of extreme magnitude.
  present <- plan$present
  shift <- sample_exponent(x[present, , drop = FALSE], n)
  scaled <- times_power_of_two(x, shift)
  # An infinite value makes the statistic NaN; the copies are then skipped.
  finite <- all(is.finite(x[present, ]))
  # The copies shuffle the present rows among the present time points, as
  # the band of adcf() does, so each copy has the series' gaps and the same
  # m_k; without gaps this is a shuffle of all rows.
  dcov2 <- run_lag_entries(plan, R,
                           value_at = function(copy, k) {
                             series_lag_value(if (is.null(copy)) scaled else copy, plan, k,
                                              block, "dcov2", algorithm)
                           },
                           shuffle = function() shuffle_present(scaled, present),
                           seeds = copy_seeds, finite = finite, block = block,
                           label = "Serial independence test", call = call, by_copy = TRUE,
                           algorithm = algorithm)
  used <- pairs > 0L
  statistics <- apply(pairs[used] * dcov2[used, , drop = FALSE], 2L, sum)
  result$statistic[] <- each_times_power_of_two(statistics[1L], -2L * shift)
  result$dcov2 <- each_times_power_of_two(dcov2[, 1L], -2L * shift)
  if (!finite) return(not_run(result))
  replicates <- statistics[-1L]
  result$p.value <- permutation_p_value(statistics[1L], replicates, n)
  result$replicates <- each_times_power_of_two(replicates, -2L * shift)
  result
}
