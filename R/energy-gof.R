#' Energy test of goodness of fit
#'
#' `energy_gof_test()` tests whether a sample comes from a given family of
#' distributions (normal in any number of columns, exponential, uniform,
#' Poisson, or a family of your own) by the energy statistic of Szekely and
#' Rizzo, without storing any distance matrix.
#'
#' @details
#' **Reading the result.** A small p-value says that the sample does not
#' come from the family: no law of the family, with the parameters given or
#' fitted, is as close to it as samples of the same size drawn from the
#' family are. The test sees any kind of departure (skewness, heavy or light
#' tails, several modes, and for several columns any departure from joint
#' normality), not only one feature as a test of skewness would. A large
#' p-value says that the test saw no departure at this size, not that the
#' sample comes from the family: with few observations many laws pass.
#'
#' **The statistic.** For a sample \eqn{x_1, \dots, x_n}{x_1, ..., x_n} and
#' independent draws \eqn{X, X'} from the fitted law,
#' \deqn{T = n \left(\frac{2}{n} \sum_i E|x_i - X| - E|X - X'| - \frac{1}{n^2} \sum_{ij} |x_i - x_j|\right),}{T = n (2/n sum_i E|x_i - X| - E|X - X'| - 1/n^2 sum_ij |x_i - x_j|),}
#' \eqn{n} times the energy distance between the sample and the law. It is
#' never negative, and zero in the population only when the sample's law is
#' the fitted one. The normal, exponential and uniform families compare the
#' sample in standard units: standardised by its mean and the inverse square
#' root of its covariance (with divisor \eqn{n - 1}), as
#' `energy::mvnorm.e()` and `energy::normal.e()` do, multiplied by the rate,
#' or mapped onto \eqn{[0, 1]}{[0, 1]}. So the statistic and its
#' distribution do not depend on the location and scale. The Poisson
#' family and families of your own compare the sample as it is, as
#' `energy::poisson.e()` does. The closed forms of \eqn{E|x - X|} are
#' derived in `vignette("goodness-of-fit", package = "Valtorn")`.
#'
#' **Parameters.** Give them by name in `...`: `mean` and `sd` (one column)
#' or `cov` for `"normal"`, `rate` for `"exponential"`, `min` and `max` for
#' `"uniform"`, `lambda` for `"poisson"`. Those not given are estimated: by
#' the sample mean and the covariance with divisor \eqn{n - 1} for the
#' normal family (about a given mean: divisor \eqn{n}), and otherwise by
#' maximum likelihood (\eqn{1/\bar x}{1/mean(x)}, the sample's extremes,
#' \eqn{\bar x}{mean(x)}).
#'
#' **Methods.** `"bootstrap"` (the default) draws `R` samples of \eqn{n}
#' from the fitted law, fits each as the data were fitted and computes its
#' statistic \eqn{T^*}; the p-value is
#' \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}. For the
#' normal, exponential and uniform families the statistic's law does not
#' depend on the parameters, so this is an exact Monte Carlo test. The
#' replicates run through the package's task runner as those of
#' [dcov_test()] do: reproducible under [set.seed()], whatever the
#' [future::plan()]. `"limit"` (the normal family) takes the distribution
#' that \eqn{T} follows for large \eqn{n}, a weighted sum of chi-squares
#' \eqn{\sum_k \lambda_k \chi^2_1}{sum_k lambda_k chi^2_1} whose weights the
#' package computes as the eigenvalues of the statistic's kernel under the
#' normal law, for each choice of given and estimated parameters and any
#' number of columns (derivation and checks in the vignette). It needs no
#' replicates; the eigenvalues of each case are computed once per session
#' (under a second for one column, a few for several); then 100,000 values
#' take 0.02 s, against 2 s for the bootstrap with `R = 199`. Its
#' rejection rates at the 5% and 1% levels were within the Monte Carlo error
#' of the nominal ones for one column from \eqn{n = 20}{n = 20} on, and for
#' 2 to 10 columns at \eqn{n = 1000}{n = 1000}; with few observations for
#' the number of columns it is conservative (1.8% at the 5% level for 5
#' columns and \eqn{n = 20}{n = 20}, 2.7% for 10 columns and
#' \eqn{n = 100}{n = 100}), where the bootstrap is the better choice
#' (measurements in the vignette).
#'
#' **Your own family.** Give `distribution` as a list with
#' \describe{
#'   \item{`sampler`}{`function(n, ...)`: \eqn{n} draws, a vector (or a
#'     matrix of \eqn{n} rows);}
#'   \item{`expected`}{`function(x, ...)`: \eqn{E|x_i - X|}{E|x_i - X|}
#'     for each observation of `x`;}
#'   \item{`mean_distance`}{\eqn{E|X - X'|}, a number or a
#'     `function(...)` of the parameters;}
#'   \item{`estimate`}{optional, `function(x)`: the parameters, named, for
#'     those not given in `...`;}
#'   \item{`name`}{optional, for the method line.}
#' }
#' Each function receives the parameters by name. See the gamma family in
#' the examples.
#'
#' @section Computation:
#' The sum of the \eqn{n^2} distances comes from sorting for one column,
#' \eqn{\sum_{ij} |x_i - x_j| = 2 \sum_m m (n - m) g_m}{sum_ij |x_i - x_j| = 2 sum_m m (n - m) g_m}
#' with \eqn{g_m} the gaps of the sorted sample, and for several columns
#' from one pass of [dcov2()] over the sample, as in the section "Methods"
#' of [dcov_test()]: \eqn{O(n)} memory, never a distance matrix. The pass
#' loses about \eqn{n} units of rounding of the sum, which the statistic
#' multiplies by about \eqn{n} again, so the observed statistic of up to
#' 20,000 rows takes the sum from distances formed in blocks of rows
#' instead, at some 30 times the time of a pass; bootstrap replicates take
#' the pass. A replicate costs one such sum and the \eqn{n} values
#' \eqn{E|x_i - X|}{E|x_i - X|}. The statistic agrees with `energy`'s
#' `mvnorm.e()`, `normal.e()` and `poisson.e()` within
#' \eqn{3 \times 10^{-13}}{3e-13} relative on R's data sets
#' (`bench/results/gof-values.txt` of the source repository).
#'
#' @param x A sample: a numeric vector, a matrix (one observation per row)
#'   or a data frame of numeric columns.
#' @param distribution `"normal"` (the default), `"exponential"`,
#'   `"uniform"` or `"poisson"`, or a list that defines a family (see
#'   "Your own family"). May be abbreviated.
#' @param ... The parameters of the family that are given, by name; the
#'   others are estimated.
#' @param R The number of bootstrap replicates, a whole number; `0` gives
#'   the statistic alone, with an `NA` p-value.
#' @param method `"bootstrap"` (the default) or `"limit"` (the normal family
#'   only); see "Methods".
#' @param use How to treat missing values, as in [stats::cor()]:
#'   `"everything"` (the default) gives `NA`; `"all.obs"` fails;
#'   `"complete.obs"` drops the observations with a missing value and fails
#'   when too few are left; `"na.or.complete"` and `"pairwise.complete.obs"`
#'   drop them and give `NA` then. Infinite values are an error.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{T}, named `"E-statistic"`;}
#'   \item{parameter}{the number of bootstrap replicates `R` (none for the
#'     limit method);}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{the parameters of the fitted law, given or estimated
#'     (for several columns, the mean; the covariance is `covariance`);}
#'   \item{replicates}{the bootstrap statistics \eqn{T^*};}
#'   \item{n, method, data.name}{the number of observations used, and
#'     descriptions of the test and the data.}
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2005). A new test for
#'   multivariate normality. *Journal of Multivariate Analysis* 93, 58--80.
#' @template ref-sr2013-energy
#'
#' @seealso [energy_test()] for two or more samples, [disco()].
#'
#' @examples
#' # Old Faithful's waiting times: two modes, far from normal
#' set.seed(1)
#' energy_gof_test(faithful$waiting, R = 99)
#'
#' # The same without replicates
#' energy_gof_test(faithful$waiting, method = "limit")
#'
#' # Four measurements of one iris species, jointly normal?
#' setosa <- iris[iris$Species == "setosa", 1:4]
#' energy_gof_test(setosa, R = 99)
#'
#' # Counts of discoveries per year against the Poisson law
#' energy_gof_test(discoveries, "poisson", R = 99)
#'
#' # A given law: exponential with rate 1/60
#' energy_gof_test(faithful$waiting, "exponential", rate = 1 / 60, R = 99)
#'
#' # A gamma family of your own, shape and rate estimated by moments
#' gamma_family <- list(
#'   name = "gamma",
#'   sampler = function(n, shape, rate) rgamma(n, shape, rate),
#'   expected = function(x, shape, rate) {
#'     m <- shape / rate
#'     x * (2 * pgamma(x, shape, rate) - 1) +
#'       m * (1 - 2 * pgamma(x, shape + 1, rate))
#'   },
#'   mean_distance = function(shape, rate) {
#'     2 * exp(lgamma(shape + 0.5) - lgamma(shape)) / (rate * sqrt(pi))
#'   },
#'   estimate = function(x) {
#'     c(shape = mean(x)^2 / var(x), rate = mean(x) / var(x))
#'   })
#' energy_gof_test(rivers, gamma_family, R = 99)
#' @export
energy_gof_test <- function(x, distribution = "normal", ..., R = 199,
                            method = c("bootstrap", "limit"), use = "everything") {
  call <- sys.call()
  # Named once the sample has passed its checks: deparse() fails on some
  # objects that the checks refuse.
  expression <- substitute(x)
  x <- gof_sample(x, call)
  data_name <- deparse1(expression)
  use <- check_use(use, call)
  given <- list(...)
  family <- gof_family(distribution, given, ncol(x), call)
  method <- check_gof_method(method, family, ncol(x), !missing(R), call)
  R <- if (method == "bootstrap") check_count(R, "R", 0L, call) else 0L
  x <- complete_sample(x, use, call)
  result <- htest_result("E-statistic", if (method == "bootstrap") c(replicates = R),
                         gof_description(family$label, names(given), method, R), data_name,
                         estimate = NULL, replicates = NULL)
  if (is.null(x)) return(result)
  n <- nrow(x)
  check_gof_size(n, family, ncol(x), call)
  result$n <- n
  fitted <- family$fit(x, family$given, call)
  observed <- gof_statistic(fitted, exact = n <= exact_total_rows)
  result$statistic[] <- observed
  result$estimate <- if (is.list(fitted$estimate)) fitted$estimate$mean else fitted$estimate
  if (is.list(fitted$estimate)) result$covariance <- fitted$estimate$cov
  if (method == "limit") {
    result$p.value <- normal_limit_p_value(observed, family$given, ncol(x))
  } else if (R > 0L) {
    replicates <- gof_bootstrap(family, fitted, n, R, call)
    result$p.value <- gof_p_value(observed, replicates, n * fitted$mean_distance)
    result$replicates <- replicates
  }
  result
}

# The sample of energy_gof_test() as a double matrix: numbers only (a
# category has no distance to a law of numbers).
gof_sample <- function(x, call) {
  if (is_dissimilarity(x) || (needs_encoding(x) && any(vapply(given_columns(x), is_categorical, TRUE)))) {
    argument_error(sprintf("`x` must be a numeric vector, matrix or data frame of numeric columns, not %s.",
                           if (is_dissimilarity(x)) "a \"dist\" object" else describe(x)), call)
  }
  labels <- if (is.data.frame(x)) names(x) else colnames(x)
  x <- as_sample(x, "x", call)
  if (length(labels) == ncol(x)) colnames(x) <- labels
  if (any(is.infinite(x))) {
    argument_error("`x` has an infinite value, at no finite distance from any law.", call)
  }
  x
}

# The rules of stats::cor() for the missing values of one sample: the
# sample, with its incomplete observations dropped where the rule says so,
# or NULL when the result is NA.
complete_sample <- function(x, use, call) {
  if (!anyNA(x)) return(x)
  if (use == "everything") return(NULL)
  if (use == "all.obs") argument_error('`x` has a missing value, and `use` is "all.obs".', call)
  keep <- stats::complete.cases(x)
  if (!any(keep)) {
    if (use == "complete.obs") argument_error("`x` has no complete observation.", call)
    return(NULL)
  }
  x[keep, , drop = FALSE]
}

# `method` of energy_gof_test(): "bootstrap", or "limit" for the normal
# family, where `R` does not apply.
check_gof_method <- function(method, family, d, R_given, call) {
  matched <- match_choice(method, c("bootstrap", "limit"))
  if (is.na(matched)) argument_error('`method` must be "bootstrap" or "limit".', call)
  if (matched == "limit") {
    if (family$name != "normal") argument_error('method = "limit" applies to the normal family.', call)
    if (R_given) argument_error('`R` applies only to method = "bootstrap".', call)
  }
  matched
}

# At least two observations; for the normal family with its covariance
# estimated, d + 2 (with fewer the covariance of the standardised sample
# would be singular, or its n - 1 divisor would leave no spread).
check_gof_size <- function(n, family, d, call) {
  least <- if (family$name == "normal" && is.null(family$given$cov)) d + 2L else 2L
  if (n < least) {
    argument_error(sprintf("The %s family needs at least %d observations, not %d.",
                           family$label, least, n), call)
  }
}

# The method line: the family, which parameters were given, and how the
# p-value is found.
gof_description <- function(label, given, method, R) {
  fixed <- if (!length(given)) "parameters estimated" else
    sprintf("%s given", paste0(given, collapse = " and "))
  how <- if (method == "limit") "limit distribution" else if (R == 0L) "no bootstrap run" else
    sprintf("%d bootstrap replicates", R)
  sprintf("Energy goodness-of-fit test: %s law, %s (%s)", label, fixed, how)
}

# The statistic n E_n = 2 sum_i E|y_i - X| - n E|X - X'| - sum_ij |y_i - y_j| / n
# of a fitted sample. Its three terms are each about n E|X - X'| and its
# value is of the order of E|X - X'|: it carries about n units of rounding
# of them, and n times the relative error of the sum of the distances.
gof_statistic <- function(fitted, exact = FALSE) {
  n <- as.double(nrow(fitted$y))
  2 * sum(fitted$expected) - n * fitted$mean_distance - distance_total(fitted$y, exact) / n
}

# Samples of several columns of up to this many rows take the sum of their
# distances for the observed statistic from distance_row_sums() (R/ustat.R),
# which forms each distance from the differences of the coordinates, instead
# of one pass (distance_total()). The pass gives the sum with a relative
# error of about n units of rounding of its terms (measured: 1e-13 at
# n = 300, 4e-12 at 2000, 3e-11 at 5000, five normal columns), which the
# statistic multiplies by about n again; the row sums were exact to one unit
# of rounding, at 16 to 40 times the pass's time (3.4 ms against 0.2 at
# n = 300, 430 against 11 at 5000; bench/results/gof-values.txt). Up to
# 20,000 rows they take a few seconds, a small part of 199 bootstrap passes;
# bootstrap replicates always take the pass, whose error is far below any
# difference between a replicate and the observed statistic that matters.
exact_total_rows <- 20000L

# sum_ij |y_i - y_j| over all ordered pairs of a finite double matrix, in
# O(n) memory.
#
# One column: by sorting. Gap g_m between the m-th and (m + 1)-th smallest
# values lies between the m values at or below it and the n - m above, so
# the sum is 2 sum_m m (n - m) g_m (see R/sort-engine.R); summed by parts,
# 2 sum_k (2k - n - 1) y_(k). As the weights sum to zero, the sorted values
# may be taken less their middle one, y_(c) with c = floor((n + 1) / 2):
# then each weight and its value have the same sign, every term is at
# least 0, and no offset of the sample cancels (it would, by n^2 times its
# size, in the sum of the values themselves). One pass fewer than the gaps.
#
# Several columns: one pass of dCov^2 over the sample against the indicator
# of its row nearest the mean (group_totals()); or, `exact`, the row sums of
# distance_row_sums() in blocks of rows, O(n * block) memory. Both scale the
# sample by a power of two first, so that no square overflows.
distance_total <- function(y, exact = FALSE, block = default_block_size) {
  n <- nrow(y)
  if (n < 2L) return(0)
  if (ncol(y) == 1L) {
    sorted <- sort.int(y[, 1L], method = "radix")
    middle <- sorted[(n + 1L) %/% 2L]
    return(2 * sum((2 * seq_len(n) - (n + 1)) * (sorted - middle)))
  }
  if (exact) {
    exponent <- sample_exponent(y, n)
    return(times_power_of_two(sum(distance_row_sums(times_power_of_two(y, exponent))), -exponent))
  }
  totals <- group_totals(y, n, block)
  times_power_of_two(totals$total(), totals$shift)
}

# R bootstrap statistics: each draws n observations from the fitted law (a
# standard sample for the location-scale families), fits them with the
# parameters that were given held fixed, and computes the statistic; each
# replicate draws from its own random number stream (task_seeds()).
gof_bootstrap <- function(family, fitted, n, R, call) {
  if (ncol(fitted$y) > 1L) announce_long_work(total_visited(n, R, default_block_size), call, R)
  statistic <- if (is.null(family$replicate)) {
    function() gof_statistic(family$fit(family$draw(n, fitted), family$standard))
  } else {
    family$replicate(n)
  }
  unlist(run_tasks(R, function(i) statistic(), task_seeds(R), label = "Bootstrap"))
}

# The bootstrap p-value (1 + #{T* >= T}) / (R + 1). A replicate equal to
# the statistic up to rounding counts as at least it: a discrete sample
# (Poisson) can be drawn again, as its values in another order, and its
# statistic then comes out within a few units of rounding of the terms,
# each about `scale` = n E|X - X'|. The tolerance, 1024 units of rounding of
# that scale, is far below the gap between distinct statistics.
gof_p_value <- function(observed, replicates, scale) {
  tolerance <- 1024 * .Machine$double.eps * scale
  (1 + sum(replicates >= observed - tolerance)) / (length(replicates) + 1)
}
