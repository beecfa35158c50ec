#' Distance covariance test of independence
#'
#' A test of the independence of two paired samples, with the squared
#' distance covariance as test statistic and a p-value from permutations,
#' or, without permutations, from the exact permutation mean and variance of
#' the statistic and the shape of its null distribution.
#'
#' @details
#' **Reading the result.** A small p-value says that `x` and `y` are
#' dependent, in whatever form: the test has power against any kind of
#' dependence, not only against linear correlation as [stats::cor.test()]
#' has. A large p-value says that the data show no dependence the test can
#' see at this n, not that the samples are independent. The estimate, the
#' distance correlation [dcor()], is well above 0 for independent samples
#' of few observations (about 0.29 at n = 32): the p-value, not the
#' estimate, says whether it is more than noise. Shuffling rows assumes
#' that the rows are exchangeable: for two time series, see [dccf()].
#'
#' **The test.** The statistic is
#' \eqn{T = n \cdot \mathrm{dCov}^2_n(x, y)}{T = n dCov^2(x, y)}, large
#' when `x` and `y` are dependent. The methods find its distribution over
#' the re-pairings of the rows of `y` with those of `x`:
#'
#' * `"permutation"` (the default) computes the statistic \eqn{T^*} of `R`
#'   random re-pairings; the p-value is
#'   \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}, an
#'   exact test for any n.
#' * `"spectral"` takes a weighted sum of chi-squares, with weights from
#'   the eigenvalues of a subsample of `subsample` rows, fitted to the
#'   exact permutation mean and variance; it holds into the far tail.
#' * `"gamma"` fits a shifted gamma law to the same mean, variance and
#'   skewness: quicker, and below about 0.001 less accurate.
#' * `"projection"`, for samples of several columns too large for the
#'   pass, estimates \eqn{T}{T} from `projections` sorted random projections
#'   ("Random projections" in [dcov2()]) and fits the gamma law to its
#'   re-pairing mean and variance; it has less power than the exact test
#'   against dependence that few directions carry.
#'
#' Use `"spectral"` for large samples and whenever small p-values matter
#' (with [stats::p.adjust()], say); `"permutation"` for small samples and
#' heavy tails; `"gamma"` for a quick look at moderate p-values. With at
#' most 8 observations every method takes all \eqn{n!}{n!} re-pairings and
#' the method line says "exact"; above, no p-value is below
#' \eqn{1/n!}{1/n!}. When a few extreme observations carry most of the
#' distances (Cauchy samples, say), the spectral and gamma p-values can be
#' wrong several times over: the test then warns (class
#' `"valtorn_heavy_tails"`) and names the permutation method. The
#' derivations and measurements are in the article
#' `vignette("pvalues", package = "Valtorn")`.
#'
#' @section Cost:
#' The permutation test makes `R + 2` passes, the other methods five (at
#' \eqn{n = 100{,}000}{n = 100,000}, one column, 5.6 s for the spectral
#' test against some 20 minutes for 999 permutations). The replicates
#' spread over the workers of a [future::plan()], reproducibly under
#' [set.seed()]; see `vignette("large", package = "Valtorn")`.
#'
#' @section Groups:
#' With a factor `y` (or a character vector) the test is one of equal
#' distributions of the groups of `x`. For two groups it is the energy
#' test of [energy_test()], with the same p-value for the same shuffles;
#' for three or more, a different test from `energy_test(x, groups = y)`.
#'
#' @inheritParams dcov2
#' @param use How to treat missing values: `"complete.obs"` (the default,
#'   as [stats::cor.test()]) drops the incomplete pairs, notes their number
#'   in the data line, and fails when none is left; `"everything"` gives an
#'   `NA` test; the other rules of [stats::cor()] as in [dcov2()].
#' @section Distance matrices as input:
#' `x` or `y` may be a `"dist"` object (see [dcov2()]): the test is then
#' computed in R from the distance matrices; the spectral and gamma methods
#' take dissimilarities of negative type only. See
#' `vignette("dissimilarities", package = "Valtorn")`.
#' @param algorithm `"auto"` (the default), `"pairs"` or `"sort"`: the
#'   statistic and replicates by the pass or by sorting, as in [dcov2()].
#' @param R The number of permutation replicates, a whole number
#'   \eqn{\ge 1}; only for `method = "permutation"`.
#' @param method How the p-value is found: `"permutation"` (the default),
#'   `"spectral"`, `"gamma"` or `"projection"`. May be abbreviated. See
#'   Details.
#' @param projections For `method = "projection"`: the number of random
#'   projections, a whole number \eqn{\ge 2}{>= 2} (`NULL`: 50).
#' @param subsample For the methods but `"permutation"`, the number of
#'   rows (drawn at random, all when at least n) whose distance eigenvalues
#'   are used, a whole number \eqn{\ge 2}{>= 2}. `NULL`: 400 (p-values
#'   within 3% of every row's at \eqn{n = 3000}, for 0.15 s).
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{n \cdot \mathrm{dCov}^2_n}{n dCov^2}, named `"n dCov^2"`;}
#'   \item{parameter}{for the permutation test the number of replicates
#'     `R`; for an exact test of at most 8 observations the number of
#'     re-pairings, \eqn{n!}{n!}, named `"permutations"`; for the
#'     spectral method the number of rows whose eigenvalues were used,
#'     named `"subsample"`; for the gamma method its `shape`, `scale`
#'     and `location` (`NA` when the p-value is 1 for a degenerate
#'     sample), with `projections` for the projection method;}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{the distance correlation [dcor()], named `"dCor"`
#'     (up to rounding for the spectral and gamma methods);}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*}; for an
#'     exact test the statistics of all \eqn{n!}{n!} re-pairings, the
#'     observed one first (computed in R from the double-centred distance
#'     matrices, equal to those of passes to a few units of rounding);
#'     `NULL` for the other methods;}
#'   \item{null}{the `mean` and `variance` of the statistic over all
#'     re-pairings (exact; for projections the variance is estimated);}
#'   \item{n}{the number of observations used;}
#'   \item{method, data.name}{descriptions of the test (naming the method)
#'     and the data, with the number of incomplete pairs dropped.}
#'   A missing value (under `use = "everything"`) makes the statistic,
#'   estimate and p-value `NA`, an infinite one the statistic `NaN`; no
#'   replicate is run then (0 replicates in the method line).
#'
#' @template ref-srb2007
#' @template ref-sr2009
#' @seealso [dcov2()], [dcor()], [dcor_matrix()] for many pairs; the
#'   article `vignette("pvalues", package = "Valtorn")` with the references
#'   of the numerical methods (Imhof 1961, Lugannani and Rice 1980).
#'
#' @examples
#' # Old Faithful: waiting time clearly depends on eruption length
#' set.seed(1)
#' dcov_test(faithful$eruptions, faithful$waiting, R = 199)
#'
#' # Ozone against wind and temperature: the days with a missing value are
#' # dropped, as cor.test() drops them, and their number is noted
#' weather <- airquality[, c("Wind", "Temp")]
#' dcov_test(airquality$Ozone, weather, R = 199)
#'
#' # Tree height and girth: 9999 permutations, and the spectral method
#' set.seed(1)
#' dcov_test(trees$Height, trees$Girth, R = 9999)$p.value
#' dcov_test(trees$Height, trees$Girth, method = "spectral")$p.value
#'
#' # Sepal width of two iris species: a test of equal distributions
#' two <- droplevels(iris[iris$Species != "setosa", ])
#' dcov_test(two$Sepal.Width, two$Species, R = 199)
#'
#' # Five columns against two, by random projections
#' set.seed(1)
#' x <- matrix(rnorm(2000), 400)
#' dcov_test(x, x[, 1:2]^2 + rnorm(800), method = "projection", projections = 20)
#' @export
dcov_test <- function(x, y, R = 999, block_size = NULL, use = "complete.obs",
                      method = c("permutation", "spectral", "gamma", "projection"),
                      subsample = NULL, algorithm = c("auto", "pairs", "sort"), projections = NULL) {
  call <- sys.call()
  # Named once the samples have passed their checks: deparse() fails on
  # some objects that the checks refuse.
  given <- list(substitute(x), substitute(y))
  data_name <- function() paste(deparse1(given[[1L]]), "and", deparse1(given[[2L]]))
  if (is_dissimilarity(x) || is_dissimilarity(y)) {
    # The same rules for every argument as with coordinates, though a
    # "dist" object has no pass for block_size and algorithm to choose.
    checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call,
                                 projections, projection = "dist")
    check_block_size(block_size, call)
    check_algorithm_value(algorithm, call)
    return(dissimilarity_test(x, y, checked$R, use, checked$method, checked$subsample,
                              data_name(), call))
  }
  pair <- as_pair(x, y, call)
  data_name <- data_name()
  checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call,
                               projections, projection = TRUE)
  method <- checked$method
  R <- checked$R
  if (method == "projection") check_projection_pair(pair, !missing(block_size) || !missing(algorithm), call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- check_algorithm(algorithm, block_size, pair, call)
  rows <- nrow(pair$x)
  pair <- complete_pair(pair, use, call)
  dropped <- if (is.null(pair)) 0L else rows - nrow(pair$x)
  if (dropped > 0L) data_name <- sprintf("%s (%d incomplete %s dropped)", data_name, dropped,
                                         if (dropped == 1L) "pair" else "pairs")

  result <- htest_result("n dCov^2", method_parameter(method, R),
                         sprintf("Distance covariance test of independence (%s)",
                                 method_description(method, R)),
                         data_name, estimate = c(dCor = NA_real_), replicates = NULL)
  if (method == "projection") return(projection_test_result(result, pair, R, checked$subsample, call))
  if (is.null(pair)) return(not_run(result, method))
  independence_result(result, pair$x, pair$y, block, method, R, checked$subsample, algorithm, call)
}

# The test of dcov_test() on the complete checked samples x and y, written
# into its `result`: NaN and no test for an infinite value; every
# re-pairing of a tiny sample, whatever the method; otherwise the method
# asked for (independence_test()), with the heavy-tail warning of the
# spectral and gamma methods.
independence_result <- function(result, x, y, block, method, R, subsample, algorithm, call) {
  n <- nrow(x)
  result$n <- n
  if (!all(is.finite(x)) || !all(is.finite(y))) {
    # An infinite value makes its distances infinite or NaN, and so the
    # statistic and every replicate NaN: none is run.
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(not_run(result, method))
  }
  algorithm <- pass_algorithm(algorithm, n)
  if (factorial(n) <= enumeration_limit) {
    # Few enough re-pairings to take every one, whatever the method.
    test <- exact_independence_test(x, y, block, algorithm)
    result$method <- sprintf("Distance covariance test of independence (%s)",
                             method_description("exact", factorial(n)))
  } else {
    # The permutation test: R replicates, the statistic and the pass of the
    # estimate; the others: the statistic and two passes over each sample.
    passes <- if (method == "permutation") R + 2 else 5
    if (algorithm == "pairs") announce_long_work(total_visited(n, passes, block), call, passes = passes)
    test <- independence_test(x, y, block, method, R = R, subsample = subsample,
                              algorithm = algorithm)
    warn_heavy_tails(test$variance_ratio, method, call)
  }
  result$statistic[] <- test$statistic
  result$estimate[] <- if (is.null(test$estimate)) {
    two_sample_statistic(x, y, block, "dcor", algorithm = algorithm)
  } else {
    test$estimate
  }
  result$parameter <- test$parameter
  result$p.value <- test$p.value
  result$replicates <- test$replicates
  if (!is.null(test$null)) result$null <- test$null
  result
}

# `method` of the tests, abbreviations allowed.
check_method <- function(method, call, projection = TRUE) {
  if (identical(method, c("permutation", "spectral", "gamma", "projection"))) return("permutation")
  # "projection" is matched after the others, so that "p" is still
  # "permutation".
  matched <- match_choice(method, c("permutation", "spectral", "gamma"))
  if (is.na(matched) && projection_requested(method, c("permutation", "spectral", "gamma"))) {
    matched <- "projection"
  }
  if (is.na(matched)) {
    argument_error(if (isTRUE(projection)) {
      '`method` must be "permutation", "spectral", "gamma" or "projection".'
    } else {
      '`method` must be "permutation", "spectral" or "gamma".'
    }, call)
  }
  matched
}

# `method` of a test with the counts that belong to it: `R` only to the
# permutation test, `subsample` only to the spectral, gamma and projection
# methods, and `projections` only to the projection method, each an error
# when the caller supplied it (`R_given`, `subsample_given`, a non-NULL
# `projections`) for another method. The projection method is an error
# unless `projection` is TRUE (the tests of coordinates that have it);
# "dist" for a "dist" object, which has no coordinates to project. Returns
# the method and its counts, checked: a NULL `subsample` is the default,
# default_subsample, and for the projection method `R` is the number of
# projections.
check_test_method <- function(method, R, subsample, R_given, subsample_given, call,
                              projections = NULL, projection = FALSE) {
  method <- check_method(method, call, projection)
  if (method == "projection" && !isTRUE(projection)) projection_method_elsewhere(projection, call)
  if (method != "permutation" && R_given) {
    argument_error('`R` applies only to method = "permutation".', call)
  }
  if (method == "permutation" && subsample_given) {
    argument_error('`subsample` applies only to method = "spectral", "gamma" or "projection".', call)
  }
  if (method != "projection" && !is.null(projections)) {
    argument_error('`projections` applies only to method = "projection".', call)
  }
  list(method = method,
       R = if (method == "projection") check_projections(projections, call) else check_count(R, "R", 1L, call),
       subsample = if (is.null(subsample)) default_subsample else
         check_count(subsample, "subsample", 2L, call))
}
