#' Distance correlation t-test of independence in high dimension
#'
#' The t-test of Szekely and Rizzo (2013): a test of the independence of two
#' paired samples with many columns, from the bias-corrected distance
#' correlation [dcor2()] with `type = "U"`, and a p-value from the t
#' distribution, without permutations.
#'
#' @details
#' **Reading the result.** A small p-value says that `x` and `y` are
#' dependent. The estimate is the bias-corrected squared distance
#' correlation \eqn{R^*_n}{R*_n}, near 0 for independent samples. The test
#' is one-sided: only large values of \eqn{R^*_n}{R*_n} speak against
#' independence.
#'
#' **The test.** With \eqn{M = n(n - 3)/2}, the statistic is
#' \deqn{T = \sqrt{M - 1}\, \frac{R^*_n}{\sqrt{1 - R^{*2}_n}},}{T = sqrt(M - 1) R*_n / sqrt(1 - R*_n^2),}
#' and the p-value is the upper tail of the t distribution with
#' \eqn{M - 1} degrees of freedom at \eqn{T}. Szekely and Rizzo show that,
#' under independence and as the numbers of columns of `x` and `y` grow
#' with n fixed, \eqn{R^*_n}{R*_n} behaves like the correlation of \eqn{M}
#' independent pairs of normal variables, whose t statistic this is.
#'
#' **Meant for high dimensions.** The t law is the limit as the number of
#' columns grows: for samples of few columns (one or two each, say), the
#' null distribution of \eqn{T} is skewed and heavier-tailed than the t
#' law, and with n large the degrees of freedom make the test a normal
#' test of a statistic that is not normal there, so its p-values can be
#' far off (too small for skewed samples). For few columns use
#' [dcov_test()] instead. The test needs at least four observations.
#'
#' The statistic and p-value agree with `energy::dcorT.test()` within
#' 4.9e-11 and 6.3e-14 on the eleven data sets shipped with R that the
#' tests use (its p-value is
#' `1 - pt(T, M - 1)`, which loses all digits below about 1e-16; this
#' function takes the upper tail directly, so small p-values keep theirs).
#'
#' Each sample may be a `"dist"` object, the dissimilarities between its
#' observations (see the section "Distance matrices as input" of
#' [dcov2()]).
#'
#' @inheritParams dcor2
#'
#' @return An object of class `"htest"` with the statistic `T`, the degrees
#'   of freedom `df`, the p-value, the estimate (the bias-corrected
#'   \eqn{R^*_n}{R*_n}), `n`, the method and the data name. With a missing
#'   value under `use = "everything"` the statistic and p-value are `NA`.
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2013). The distance
#'   correlation t-test of independence in high dimension. *Journal of
#'   Multivariate Analysis* 117, 193--213. \doi{10.1016/j.jmva.2013.02.012}
#'
#' @seealso [dcor2()], [dcov_test()].
#'
#' @examples
#' # Two samples of 30 observations in 100 dimensions
#' set.seed(1)
#' x <- matrix(rnorm(30 * 100), 30)
#' y <- x + matrix(rnorm(30 * 100, sd = 2), 30)
#' dcor_t_test(x, y)
#' dcor_t_test(x, matrix(rnorm(30 * 100), 30))
#' @export
dcor_t_test <- function(x, y, block_size = NULL, use = "everything",
                        algorithm = c("auto", "pairs", "sort")) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  p <- u_core(x, y, block_size, use, sys.call(), algorithm)
  r <- if (is.null(p)) NA_real_ else if (is.nan(p$xy)) NaN else u_correlation(p$xy, p$xx, p$yy)
  n <- if (is.null(p)) NA_real_ else as.double(p$n)
  m <- n * (n - 3) / 2
  t <- sqrt(m - 1) * r / sqrt(1 - r * r)
  result <- htest_result("T", c(df = m - 1),
                         "Distance correlation t-test of independence in high dimension",
                         data_name, estimate = c("bias-corrected dCor^2" = r), n = as.integer(n))
  result$statistic[] <- t
  if (!is.na(t)) result$p.value <- stats::pt(t, m - 1, lower.tail = FALSE)
  result
}
