#' Distance covariance test of independence
#'
#' A permutation test of the independence of two paired samples, with the
#' squared distance covariance as test statistic.
#'
#' The statistic is \eqn{T = n \cdot \mathrm{dCov}^2_n(x, y)}{T = n dCov^2(x, y)},
#' \eqn{n} times the V-statistic of [dcov2()]. Under independence every
#' re-pairing of the observations of `y` with those of `x` is as likely as
#' the observed one, so the test shuffles the rows of `y` `R` times, keeping
#' `x` as it is, and computes the statistic \eqn{T^*} of each shuffled pair.
#' The p-value is \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)},
#' so the smallest attainable value is \eqn{1 / (R + 1)}; large values of
#' \eqn{T} speak against independence.
#'
#' Each replicate is one pass over the pairs of observations (see the
#' sections "Block size" and "Long computations" of [dcov2()]): the test
#' costs about `R + 2` times [dcov2()], and a call that visits more than
#' \eqn{10^{10}}{10^10} pairs in total says so before it starts, as it
#' cannot be interrupted. In an interactive session a progress bar appears
#' when the replicates run for more than a couple of seconds (not while a
#' document is knitted; the option `valtorn.progress` switches it on or off,
#' see [Valtorn-package]). When \pkg{future.apply} is installed and the
#' [future::plan()] set by the user has several workers, the replicates are
#' spread over them; otherwise they run one after another in the session.
#' Each replicate draws its permutation from its own random number stream,
#' derived from the session's random number generator, so the result is
#' reproducible under [set.seed()] and does not depend on the plan, the
#' number of workers or whether \pkg{future.apply} is installed.
#'
#' @section Groups:
#' With a factor `y` (or a character vector), the test is of the
#' dependence between `x` and the group: a consistent test of whether the
#' groups of `x` have the same distribution. For two groups it is the
#' two-sample energy test of [energy_test()], whose statistic is a fixed
#' multiple of this one, with the same p-value for the same shuffles. For
#' three or more groups it is a different test, which weighs the groups
#' otherwise; the k-sample energy test is `energy_test(x, groups = y)`.
#'
#' @inheritParams dcov2
#' @param R The number of permutation replicates, a whole number \eqn{\ge 1}.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{n \cdot \mathrm{dCov}^2_n}{n dCov^2}, named `"n dCov^2"`;}
#'   \item{parameter}{the number of replicates `R`;}
#'   \item{p.value}{the permutation p-value;}
#'   \item{estimate}{the distance correlation [dcor()], named `"dCor"`;}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*};}
#'   \item{n}{the number of observations used;}
#'   \item{method, data.name}{descriptions of the test and the data.}
#'   With a missing value and `use = "everything"`, the statistic, estimate
#'   and p-value are `NA` and no replicate is run. With an infinite value the
#'   statistic and estimate are `NaN`, the p-value is `NA`, and no replicate
#'   is run either: every replicate would be `NaN` too.
#'
#' @seealso [dcov2()], [dcor()].
#'
#' @examples
#' # Old Faithful: waiting time clearly depends on eruption length
#' set.seed(1)
#' dcov_test(faithful$eruptions, faithful$waiting, R = 199)
#'
#' # Ozone against wind and temperature, dropping the days with a missing value
#' dcov_test(airquality$Ozone, airquality[, c("Wind", "Temp")], R = 199,
#'           use = "complete.obs")
#'
#' # Sepal width of two iris species: a test of equal distributions
#' two <- droplevels(iris[iris$Species != "setosa", ])
#' dcov_test(two$Sepal.Width, two$Species, R = 199)
#'
#' # Two independent samples
#' dcov_test(rnorm(100), runif(100), R = 199)
#' @export
dcov_test <- function(x, y, R = 999, block_size = NULL,
                      use = c("everything", "complete.obs")) {
  call <- sys.call()
  pair <- as_pair(x, y, call)
  data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
  R <- check_count(R, "R", 1L, call)
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  pair <- complete_pair(pair, use, call)

  result <- list(statistic = c("n dCov^2" = NA_real_), parameter = c(replicates = R),
                 p.value = NA_real_, estimate = c(dCor = NA_real_), replicates = NULL,
                 n = NA_integer_,
                 method = sprintf("Distance covariance test of independence (%d permutations)", R),
                 data.name = data_name)
  class(result) <- "htest"
  if (is.null(pair)) return(result)

  x <- pair$x
  y <- pair$y
  n <- nrow(x)
  result$n <- n
  if (!all(is.finite(x)) || !all(is.finite(y))) {
    # An infinite value makes its distances infinite or NaN, and so the
    # statistic and every replicate NaN: none is run.
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(result)
  }
  # R replicates, the statistic, and the pass of the estimate.
  announce_long_work(total_visited(n, R + 2, block), call)
  # The pass over x and the rows of y, in their order or shuffled, at the
  # scale at which the statistic and its replicates are compared.
  pass <- paired_pass(x, y, block, "dcov2", scale_back = FALSE)
  observed <- n * pass()
  replicates <- unlist(run_tasks(R, function(i) n * pass(sample.int(n)), task_seeds(R),
                                 label = "Permutation test"))

  result$statistic[] <- each_times_power_of_two(observed, attr(pass, "shift"))
  result$estimate[] <- two_sample_statistic(x, y, block, "dcor")
  result$p.value <- permutation_p_value(observed, replicates)
  result$replicates <- each_times_power_of_two(replicates, attr(pass, "shift"))
  result
}
