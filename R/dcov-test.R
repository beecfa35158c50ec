#' Distance covariance test of independence
#'
#' A permutation test of the independence of two paired samples, with the
#' squared distance covariance as test statistic.
#'
#' @details
#' **Reading the result.** A small p-value says that `x` and `y` are
#' dependent, in whatever form: the test has power against any kind of
#' dependence, not only against linear correlation as [stats::cor.test()]
#' has, and each sample may have several columns. A large p-value says that
#' the data show no dependence the test can see at this n, not that the
#' samples are independent. The estimate, the distance correlation
#' [dcor()], is well above 0 for independent samples of few observations
#' (about 0.29 at n = 32 for one column each; see the section "Details" of
#' [dcor()]): the p-value, not the estimate, says whether it is more than
#' noise. The test is exact for any n: under independence the p-value is
#' at most \eqn{\alpha}{alpha} with probability at most \eqn{\alpha}{alpha}.
#'
#' For every pair of variables of a data set use [dcor_matrix()] with
#' `test = TRUE`; for the serial dependence of a time series,
#' [dcov_serial_test()]. Shuffling rows, as this test does, assumes that
#' the rows are exchangeable: for two time series with serial dependence,
#' see [dccf()].
#'
#' **The test.** The statistic is
#' \eqn{T = n \cdot \mathrm{dCov}^2_n(x, y)}{T = n dCov^2(x, y)},
#' \eqn{n} times the V-statistic of [dcov2()]. Under independence every
#' re-pairing of the observations of `y` with those of `x` is as likely as
#' the observed one, so the test shuffles the rows of `y` `R` times, keeping
#' `x` as it is, and computes the statistic \eqn{T^*} of each shuffled pair.
#' The p-value is \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)},
#' so the smallest attainable value is \eqn{1 / (R + 1)}; large values of
#' \eqn{T} speak against independence.
#'
#' @section Cost and parallel plans:
#' Each replicate is one pass over the pairs of observations (see the
#' sections "Implementation and speed" and "Long computations" of
#' [dcov2()]): the test costs about `R + 2` times [dcov2()]. A call that
#' visits more than \eqn{10^{10}}{10^10} pairs in total says so before it
#' starts; it can be interrupted between two replicates. In an interactive
#' session a progress bar appears when the replicates run for more than a
#' couple of seconds (not while a document is knitted; the option
#' `valtorn.progress` switches it on or off, see [Valtorn-package]).
#'
#' When \pkg{future.apply} is installed and the [future::plan()] set by the
#' user has several workers, the replicates are spread over them; otherwise
#' they run one after another in the session. Each replicate draws its
#' permutation from its own random number stream, derived from the
#' session's random number generator, so the result is reproducible under
#' [set.seed()] and does not depend on the plan, the number of workers or
#' whether \pkg{future.apply} is installed.
#'
#' A plan pays only when each worker has a core of its own and the
#' replicates are long enough to outweigh sending the samples and collecting
#' the results. On the two-core development machine, shared with other
#' work, two `multisession` workers were slower than the sequential plan at
#' every size measured: 0.64 s against 0.14 s for n = 1000 and `R = 199`,
#' 1.1 s against 0.8 s for n = 5000 and `R = 199`, and 7.6 s against 2.8 s
#' for n = 20000 and `R = 49` (the workers started beforehand;
#' `bench/results/parallel.txt` of the source repository, made by
#' `bench/parallel.R`). One column each, the replicates of this test are
#' short; try a plan on your own machine with a few replicates before a
#' long run.
#'
#' The workers are separate R processes, and each loads Valtorn: it must
#' be installed in a library on their path. `plan(multisession)` gives them
#' the session's [.libPaths()]; workers on other machines (`plan(cluster)`)
#' need Valtorn installed there, or their library named with the
#' `rscript_libs` argument of [future::makeClusterPSOCK()].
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
#'   With a missing value and `use = "everything"`, or without a complete
#'   pair and `use = "na.or.complete"` or `"pairwise.complete.obs"`, the
#'   statistic, estimate and p-value are `NA` and no replicate is run. With an infinite value the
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
#' # Two independent samples
#' dcov_test(rnorm(100), runif(100), R = 199)
#' @export
dcov_test <- function(x, y, R = 999, block_size = NULL, use = "everything") {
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
  announce_long_work(total_visited(n, R + 2, block), call, passes = R + 2)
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
