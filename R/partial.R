# Partial distance covariance and correlation, and their permutation test.
#
# With U-centred matrices A~, B~, C~ of x, y, z and the products of
# R/ustat.R, the projection of A~ away from C~ is
# P_z(x) = A~ - alpha C~ with alpha = (A~.C~) / (C~.C~) (alpha = 0 when
# (C~.C~) = 0), and likewise P_z(y) = B~ - beta C~. Then
#
#   pdcov = (P_z(x).P_z(y)) = (A~.B~) - (A~.C~)(B~.C~) / (C~.C~),
#   (P_z(x).P_z(x)) = (A~.A~) - (A~.C~)^2 / (C~.C~),
#
# six U-products: three from passes, three from the samples' own sums.

# The partial statistics of three prepared samples (see ustat_sample()),
# with alpha and beta for the replicates of the test. The six U-products
# are made sound pair by pair (sound_products()), and so are the three
# products of the projections, with the bounds on their rounding carried
# through: pxx = xx - alpha xz is off by at most
# e_xx + 2 |alpha| e_xz + alpha^2 e_zz (first order), and likewise pyy and
# pxy. A projection zero within its bound is zero: x (or y) is then, as far
# as the distances tell, a similarity transform of z, where Szekely and
# Rizzo (2014) set pdCor to 0.
partial_parts <- function(u, v, w, block) {
  xy <- u_product(u, v, block = block, with_error = TRUE)
  xz <- u_product(u, w, block = block, with_error = TRUE)
  yz <- u_product(v, w, block = block, with_error = TRUE)
  xx <- u_self(u, TRUE)
  yy <- u_self(v, TRUE)
  zz <- u_self(w, TRUE)
  p_xy <- sound_products(xy, xx, yy)
  p_xz <- sound_products(xz, xx, zz)
  p_yz <- sound_products(yz, yy, zz)
  zz_value <- p_xz$yy
  alpha <- if (zz_value > 0) p_xz$xy / zz_value else 0
  beta <- if (zz_value > 0) p_yz$xy / zz_value else 0
  projected <- sound_products(
    c(p_xy$xy - alpha * p_yz$xy,
      xy[2L] + abs(alpha) * yz[2L] + abs(beta) * xz[2L] + abs(alpha * beta) * zz[2L]),
    c(p_xy$xx - alpha * p_xz$xy, xx[2L] + 2 * abs(alpha) * xz[2L] + alpha^2 * zz[2L]),
    c(p_xy$yy - beta * p_yz$xy, yy[2L] + 2 * abs(beta) * yz[2L] + beta^2 * zz[2L]))
  list(pdcov = projected$xy, pxx = projected$xx, pyy = projected$yy, xx = p_xy$xx,
       yy = p_xy$yy, alpha = alpha, beta = beta,
       pdcor = u_correlation(projected$xy, projected$xx, projected$yy))
}

# Checked samples x, y, z of the partial statistics, prepared; NULL when the
# value is NA, "infinite" when a value is infinite. The notice of long work
# counts `passes` native passes.
partial_inputs <- function(x, y, z, use, call, block = default_block_size, passes = 3,
                           algorithm = "auto", block_size = NULL) {
  samples <- ustat_inputs(list(x = x, y = y, z = z), use, call, algorithm = algorithm,
                          block_size = block_size)
  if (is.null(samples)) return(NULL)
  algorithm <- attr(samples, "algorithm")
  if (!all(vapply(samples, function(s) all(is.finite(s)), TRUE))) return("infinite")
  if (!is.null(passes)) announce_u_work(samples, block, passes, call, algorithm)
  lapply(samples, ustat_sample, algorithm = algorithm)
}

# pdcov() or pdcor() of the checked arguments.
partial_statistic <- function(x, y, z, block_size, use, statistic, call, algorithm) {
  block <- check_block_size(block_size, call)
  s <- partial_inputs(x, y, z, use, call, block, algorithm = algorithm, block_size = block_size)
  if (is.null(s)) return(NA_real_)
  if (identical(s, "infinite")) return(NaN)
  p <- partial_parts(s$x, s$y, s$z, block)
  if (statistic == "pdcor") return(p$pdcor)
  times_power_of_two(p$pdcov, -(s$x$exponent + s$y$exponent))
}

#' Partial distance covariance and correlation
#'
#' `pdcov()` and `pdcor()` measure the dependence of `x` and `y` that is
#' left once `z` is accounted for: the partial distance covariance and
#' correlation of Szekely and Rizzo (2014), computed without storing any
#' \eqn{n \times n}{n x n} distance matrix.
#'
#' @details
#' **Reading the value.** The partial distance correlation lies in
#' \eqn{[-1, 1]}. A value near 0 (or below) says that, once the part of
#' their distances that `z` explains is removed, `x` and `y` show no
#' further dependence; a value well above 0 says that they do. Whether it
#' is more than noise is what [pdcor_test()] answers. It is **not** a test
#' of conditional independence: a partial distance correlation of 0 does
#' not mean that `x` and `y` are independent given `z`, nor does
#' conditional independence make it 0. It removes from the U-centred
#' distance matrices of `x` and `y` their projections on that of `z`, a
#' linear operation on distance matrices, which is not conditioning on `z`.
#' `pdcov()` carries the same information on the scale of the data.
#'
#' @section Definition:
#' With the U-centred matrices \eqn{\tilde A, \tilde B, \tilde C}{A~, B~, C~}
#' of `x`, `y` and `z` and their inner product (see [dcor2()]), the
#' projection of \eqn{\tilde A}{A~} onto the orthogonal complement of
#' \eqn{\tilde C}{C~} is
#' \deqn{P_{z^\perp}(x) = \tilde A - \frac{(\tilde A \cdot \tilde C)}{(\tilde C \cdot \tilde C)} \tilde C}{P_z(x) = A~ - (A~.C~) / (C~.C~) C~}
#' (\eqn{\tilde A}{A~} itself when \eqn{(\tilde C \cdot \tilde C) = 0}{(C~.C~) = 0}),
#' and likewise for `y`. The partial distance covariance is
#' \deqn{\mathrm{pdCov}(x, y; z) = (P_{z^\perp}(x) \cdot P_{z^\perp}(y)) =
#'   (\tilde A \cdot \tilde B) - \frac{(\tilde A \cdot \tilde C)(\tilde B \cdot \tilde C)}{(\tilde C \cdot \tilde C)},}{pdCov(x, y; z) = (P_z(x).P_z(y)) = (A~.B~) - (A~.C~)(B~.C~) / (C~.C~),}
#' and the partial distance correlation
#' \deqn{R^*(x, y; z) = \frac{(P_{z^\perp}(x) \cdot P_{z^\perp}(y))}{|P_{z^\perp}(x)|\, |P_{z^\perp}(y)|}
#'   = \frac{R^*_{xy} - R^*_{xz} R^*_{yz}}{\sqrt{1 - R^{*2}_{xz}}\sqrt{1 - R^{*2}_{yz}}},}{R*(x, y; z) = (P_z(x).P_z(y)) / (|P_z(x)| |P_z(y)|) = (R*xy - R*xz R*yz) / sqrt((1 - R*xz^2)(1 - R*yz^2)),}
#' with the bias-corrected \eqn{R^*}{R*} of [dcor2()], and 0 when
#' \eqn{R^{*2}_{xz} = 1}{R*xz^2 = 1} or \eqn{R^{*2}_{yz} = 1}{R*yz^2 = 1}
#' (a projection of length 0). In floating point a projection that should
#' be 0 comes out as rounding: a squared length within the bound on the
#' rounding of the sums it came from counts as 0 (derived in
#' `vignette("large", package = "Valtorn")`).
#'
#' Six U-centred products make these values: \eqn{(\tilde A \cdot \tilde B)}{(A~.B~)},
#' \eqn{(\tilde A \cdot \tilde C)}{(A~.C~)} and \eqn{(\tilde B \cdot \tilde C)}{(B~.C~)}
#' take one native pass each, the other three only the row sums (see
#' [dcor2()]). The values agree with `energy::pdcor()` within 2.3e-13 and
#' with `energy::pdcov()` within 6.9e-14 of
#' \eqn{\sqrt{(\tilde A \cdot \tilde A)(\tilde B \cdot \tilde B)}}{sqrt((A~.A~)(B~.B~))}
#' on the eleven data sets shipped with R that the tests use.
#'
#' Each sample may be a `"dist"` object, the dissimilarities between its
#' observations (see the section "Distance matrices as input" of
#' [dcov2()]).
#'
#' @inheritParams dcor2
#' @param z The sample to account for, of the same kinds as `x` and `y`.
#'
#' @return A single number: the partial distance covariance (which can be
#'   negative) for `pdcov()`, the partial distance correlation in
#'   \eqn{[-1, 1]} for `pdcor()`; `NA` for a missing value as in
#'   [dcor()], and `NaN` for an infinite value.
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2014). Partial distance
#'   correlation with methods for dissimilarities. *The Annals of
#'   Statistics* 42(6), 2382--2412. \doi{10.1214/14-AOS1255}
#'
#' @seealso [pdcov_test()] for the test, [dcor2()].
#'
#' @examples
#' # Fuel consumption and horsepower, once weight is accounted for
#' pdcor(mtcars$mpg, mtcars$hp, mtcars$wt)
#' dcor2(mtcars$mpg, mtcars$hp, type = "U")
#' pdcov(mtcars$mpg, mtcars$hp, mtcars$wt)
#' @export
pdcov <- function(x, y, z, block_size = NULL, use = "everything",
                  algorithm = c("auto", "pairs", "sort")) {
  partial_statistic(x, y, z, block_size, use, "pdcov", sys.call(), algorithm)
}

#' @rdname pdcov
#' @export
pdcor <- function(x, y, z, block_size = NULL, use = "everything",
                  algorithm = c("auto", "pairs", "sort")) {
  partial_statistic(x, y, z, block_size, use, "pdcor", sys.call(), algorithm)
}

#' Partial distance covariance test
#'
#' A permutation test of whether `x` and `y` show dependence beyond what
#' `z` explains, with the partial distance covariance [pdcov()] (or
#' correlation [pdcor()]) as statistic: the test of Szekely and Rizzo
#' (2014).
#'
#' @details
#' **Reading the result.** A small p-value says that the distances of `x`
#' and `y`, each with its projection on those of `z` removed, are
#' dependent. It does **not** test conditional independence of `x` and `y`
#' given `z` (see [pdcor()]): the authors warn that a partial distance
#' correlation of 0 does not characterise conditional independence. A large
#' p-value says that the data show no such dependence at this n.
#'
#' **The test.** Write \eqn{P_x = P_{z^\perp}(x)}{P_x = P_z(x)} and
#' \eqn{P_y}{P_y} for the projections of [pdcor()]. The statistic is
#' \eqn{T = n (P_x \cdot P_y)}{T = n (P_x.P_y)}; a replicate permutes the
#' rows and columns of \eqn{P_x}{P_x} together and keeps \eqn{P_y}{P_y},
#' at the cost of four passes. The p-value is
#' \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}.
#' `pdcor_test()` divides the statistic and every replicate by
#' \eqn{|P_x|\,|P_y|}{|P_x| |P_y|}, which no permutation changes, so its
#' p-value is that of `pdcov_test()` with the same random numbers. The
#' replicates depend on [set.seed()] only, also when spread over workers
#' (see [dcov_test()]). The p-values agreed with `energy::pdcov.test()`
#' within Monte-Carlo error at R = 9999. The derivation is in the article
#' "How the p-values are computed",
#' `vignette("pvalues", package = "Valtorn")`.
#'
#' @inheritParams pdcov
#' @param R The number of permutations, a whole number \eqn{\ge 1}.
#'
#' @return An object of class `"htest"` with the statistic
#'   (`n pdCov` for `pdcov_test()`, `pdCor` for `pdcor_test()`), the
#'   number of permutations as parameter, the p-value, the partial distance
#'   correlation as estimate, the replicates (at the statistic's scale) and
#'   `n`. With a missing value under `use = "everything"` the statistic and
#'   p-value are `NA`; with an infinite value, `NaN` and `NA`.
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2014). Partial distance
#'   correlation with methods for dissimilarities. *The Annals of
#'   Statistics* 42(6), 2382--2412. \doi{10.1214/14-AOS1255}
#'
#' @seealso [pdcov()], [dcov_test()].
#'
#' @examples
#' set.seed(1)
#' pdcov_test(mtcars$mpg, mtcars$hp, mtcars$wt, R = 199)
#' pdcor_test(mtcars$mpg, mtcars$hp, mtcars$wt, R = 199)
#' @export
pdcov_test <- function(x, y, z, R = 999, block_size = NULL, use = "everything",
                       algorithm = c("auto", "pairs", "sort")) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)), "given",
                     deparse1(substitute(z)))
  partial_test(x, y, z, R, block_size, use, "pdcov", data_name, sys.call(), algorithm)
}

#' @rdname pdcov_test
#' @export
pdcor_test <- function(x, y, z, R = 999, block_size = NULL, use = "everything",
                       algorithm = c("auto", "pairs", "sort")) {
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)), "given",
                     deparse1(substitute(z)))
  partial_test(x, y, z, R, block_size, use, "pdcor", data_name, sys.call(), algorithm)
}

partial_test <- function(x, y, z, R, block_size, use, statistic, data_name, call, algorithm) {
  R <- check_count(R, "R", 1L, call)
  block <- check_block_size(block_size, call)
  result <- htest_result(if (statistic == "pdcov") "n pdCov" else "pdCor", c(replicates = R),
                         sprintf("Partial distance %s test (%s)",
                                 if (statistic == "pdcov") "covariance" else "correlation",
                                 method_description("permutation", R)),
                         data_name, estimate = c(pdCor = NA_real_), replicates = NULL)
  s <- partial_inputs(x, y, z, use, call, block, passes = 4 * R + 3, algorithm = algorithm,
                      block_size = block_size)
  if (is.null(s)) return(result)
  if (identical(s, "infinite")) {
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(result)
  }
  n <- s$x$n
  result$n <- n
  p <- partial_parts(s$x, s$y, s$z, block)
  # The replicates at the scale of the passes, where they are compared with
  # the statistic; `back` scales pdCov back.
  replicate <- function(i) {
    order <- sample.int(n)
    n * (u_product(s$x, s$y, order, block) - p$beta * u_product(s$x, s$z, order, block) -
           p$alpha * u_product(s$z, s$y, order, block) +
           p$alpha * p$beta * u_product(s$z, s$z, order, block))
  }
  replicates <- unlist(run_tasks(R, replicate, task_seeds(R), label = "Permutation test"))
  observed <- n * p$pdcov
  result$p.value <- permutation_p_value(observed, replicates, n)
  result$estimate[] <- p$pdcor
  if (statistic == "pdcov") {
    back <- -(s$x$exponent + s$y$exponent)
    result$statistic[] <- times_power_of_two(observed, back)
    result$replicates <- each_times_power_of_two(replicates, back)
  } else {
    scale <- if (p$pdcor == 0) 0 else 1 / sqrt(p$pxx) / sqrt(p$pyy)
    result$statistic[] <- p$pdcor
    result$replicates <- replicates / n * scale
  }
  result
}
