#' Valtorn: distance covariance and correlation without distance matrices
#'
#' Valtorn computes the energy statistics of dependence of Szekely, Rizzo
#' and Bakirov in memory that grows linearly with the sample size.
#' Euclidean distances between observations are produced on the fly and
#' folded into a few running sums, so no n x n distance matrix is stored.
#' Every sum is accumulated in a fixed order, which makes the results
#' reproducible to the last bit.
#'
#' @section Options:
#' \describe{
#'   \item{`valtorn.progress`}{Whether the functions that make many passes
#'     ([dcov_test()], [dcov_serial_test()], [dcor_matrix()], [adcf()] and
#'     [dccf()]) show a progress bar while their passes run. By default
#'     (`NULL`) a bar is shown only in an interactive session, and not while a
#'     document is knitted or a notebook chunk runs, where it would end up in
#'     the output; even then it appears only once the work has run for a
#'     couple of seconds. `TRUE` shows it always, `FALSE` never.}
#'   \item{`valtorn.long_work_pairs`}{The number of pairs of observations
#'     beyond which a call says, before it starts, how many pairs it will
#'     visit in how many passes, and that a single pass cannot be
#'     interrupted while a call of many passes can be between two of them;
#'     \eqn{10^{10}}{10^10} by default, `Inf` for never. See the section
#'     "Passes and sorting" of [dcov2()].}
#' }
#'
#' @section Parallel plans:
#' The functions that make many passes spread them over the workers of a
#' [future::plan()] when \pkg{future.apply} is installed; results do not
#' depend on the plan. A plan pays only for long passes on cores of their
#' own (see the article "Large samples: sorting and memory",
#' `vignette("large", package = "Valtorn")`, with measurements), and its
#' workers must find Valtorn on their library path.
#'
#' @section References:
#' The distance covariance and correlation and their test of independence
#' are those of Szekely, Rizzo and Bakirov (2007) and Szekely and Rizzo
#' (2009); the bias of the distance correlation in few observations or
#' many columns is treated by Szekely and Rizzo (2013, 2014). The energy
#' distance and the energy test of equal distributions are surveyed by
#' Szekely and Rizzo (2013), the k-sample test by Rizzo and Szekely
#' (2010). The lagged statistics and the distance autocorrelation function
#' are those of Zhou (2012), the test of serial independence across lags
#' that of Fokianos and Pitsillou (2017).
#'
#' @template ref-srb2007
#' @template ref-sr2009
#' @template ref-sr2013-ttest
#' @template ref-sr2013-energy
#' @template ref-sr2014
#' @template ref-rs2010
#' @template ref-zhou2012
#' @template ref-fp2017
#'
#' @keywords internal
#' @useDynLib Valtorn, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
