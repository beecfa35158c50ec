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
#' * `"projection"`, for samples of several columns too large for the pass
#'   over pairs, takes as statistic \eqn{n}{n} times the estimate of
#'   \eqn{\mathrm{dCov}^2_n}{dCov^2} from `projections` random projections
#'   (see the section "Random projections" of [dcov2()]) and the gamma law
#'   fitted to its mean and variance over the re-pairings (exact, and
#'   estimated from the projections) and to the skewness of the gamma
#'   method. Each projection is sorted, so the test costs
#'   \eqn{O(n \log n)}{O(n log n)} per projection instead of
#'   \eqn{O(n^2)}{O(n^2)} per pass; it holds its size, and has less power
#'   than the exact test against dependence that few directions carry.
#'   The estimate is the square root of the estimate of dCor^2 by [dcor2()].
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
#' The permutation test makes `R + 2` passes over the pairs of
#' observations, the other methods five (at \eqn{n = 100{,}000}{n =
#' 100,000} with one column the spectral test took 5.6 s, where 999
#' permutations would take some 20 minutes). The replicates spread over
#' the workers of a [future::plan()] when \pkg{future.apply} is installed,
#' and are reproducible under [set.seed()] whatever the plan; when a plan
#' pays: `vignette("large", package = "Valtorn")`.
#'
#' @section Groups:
#' With a factor `y` (or a character vector) the test is one of equal
#' distributions of the groups of `x`. For two groups it is the energy
#' test of [energy_test()], with the same p-value for the same shuffles;
#' for three or more, a different test from `energy_test(x, groups = y)`.
#'
#' @inheritParams dcov2
#' @param use How to treat missing values, as in [stats::cor.test()] and
#'   [stats::cor()]: `"complete.obs"` (the default, as [stats::cor.test()]
#'   does) drops every observation pair with a missing value in `x` or `y`,
#'   notes their number in the data line, and fails when none is left;
#'   `"everything"` gives an `NA` test when a value is missing; `"all.obs"`
#'   fails when a value is missing; `"na.or.complete"` and
#'   `"pairwise.complete.obs"` drop the incomplete pairs and give an `NA`
#'   test when none is left. May be abbreviated.
#' @section Distance matrices as input:
#' `x` or `y` may be a `"dist"` object (see [dcov2()]): the permutation test
#' is then computed in R from the distance matrices, and the spectral and
#' gamma methods are an argument error. See
#' `vignette("dissimilarities", package = "Valtorn")`.
#' @param R The number of permutation replicates, a whole number
#'   \eqn{\ge 1}; only for `method = "permutation"`.
#' @param method How the p-value is found: `"permutation"` (the default),
#'   `"spectral"`, `"gamma"` or `"projection"`. May be abbreviated. See
#'   Details.
#' @param projections For `method = "projection"` only: the number of
#'   random projections, a whole number \eqn{\ge 2}{>= 2}; `NULL` (the
#'   default) takes 50.
#' @param subsample The number of rows, drawn at random, whose distance
#'   matrices give the eigenvalues of the spectral, gamma and projection
#'   methods: a whole number \eqn{\ge 2}{>= 2}; every row when it is at
#'   least the number of observations. Not for `method = "permutation"`.
#'   `NULL` (the default) takes 400 rows, which gave spectral p-values
#'   within 3% of those from every row at \eqn{n = 3000}, and whose
#'   eigenvalues cost about 0.15 s.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{n \cdot \mathrm{dCov}^2_n}{n dCov^2}, named `"n dCov^2"`;}
#'   \item{parameter}{for the permutation test the number of replicates
#'     `R`; for an exact test of at most 8 observations the number of
#'     re-pairings, \eqn{n!}{n!}, named `"permutations"`; for the
#'     spectral method the number of rows whose eigenvalues were used,
#'     named `"subsample"`; for the gamma method its `shape`, `scale`
#'     and `location` (`NA` when the p-value is 1 for a degenerate
#'     sample); for the projection method the number of `projections`
#'     and the same three;}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{the distance correlation [dcor()], named `"dCor"`
#'     (up to rounding for the spectral and gamma methods);}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*}; for an
#'     exact test the statistics of all \eqn{n!}{n!} re-pairings, the
#'     observed one first (computed in R from the double-centred distance
#'     matrices, equal to those of passes to a few units of rounding);
#'     `NULL` for the other methods;}
#'   \item{null}{for the spectral and gamma methods, the exact `mean` and
#'     `variance` of the statistic over all re-pairings (for the projection
#'     method, the variance estimated as in the article);}
#'   \item{n}{the number of observations used;}
#'   \item{method, data.name}{descriptions of the test (naming the method)
#'     and the data, with the number of incomplete pairs dropped.}
#'   With a missing value and `use = "everything"`, or without a complete
#'   pair and `use = "na.or.complete"` or `"pairwise.complete.obs"`, the
#'   statistic, estimate and p-value are `NA`; with an infinite value the
#'   statistic and estimate are `NaN` and the p-value `NA`. No replicate
#'   is run then: the permutation test reports 0 replicates and says so in
#'   its method line.
#'
#' @template ref-srb2007
#' @template ref-sr2009
#' @references Imhof, J. P. (1961). Computing the distribution of quadratic
#'   forms in normal variables. *Biometrika* 48(3/4), 419--426.
#'   \doi{10.2307/2332763}
#'
#'   Lugannani, R. and Rice, S. (1980). Saddle point approximation for the
#'   distribution of the sum of independent random variables. *Advances in
#'   Applied Probability* 12(2), 475--490. \doi{10.2307/1426607}
#'
#' @seealso [dcov2()], [dcor()], [dcor_matrix()] for many pairs.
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
#' # Tree height and girth: 9999 permutations, and two methods without
#' set.seed(1)
#' dcov_test(trees$Height, trees$Girth, R = 9999)$p.value
#' dcov_test(trees$Height, trees$Girth, method = "spectral")$p.value
#' dcov_test(trees$Height, trees$Girth, method = "gamma")$p.value
#'
#' # Eight cars: all 40,320 re-pairings, whatever the method
#' dcov_test(mtcars$wt[1:8], mtcars$mpg[1:8], method = "spectral")
#'
#' # Sepal width of two iris species: a test of equal distributions
#' two <- droplevels(iris[iris$Species != "setosa", ])
#' dcov_test(two$Sepal.Width, two$Species, R = 199)
#'
#' # Two independent samples
#' dcov_test(rnorm(100), runif(100), R = 199)
#'
#' # Samples of several columns by random projections
#' set.seed(1)
#' x <- matrix(rnorm(400 * 5), 400)
#' y <- cbind(x[, 1]^2, x[, 2]) + matrix(rnorm(800), 400)
#' dcov_test(x, y, method = "projection", projections = 20)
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
