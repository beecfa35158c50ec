# What the tests share in their results and arguments.

# The "htest" result of a test before it runs: the statistic, named
# `statistic`, and the p-value NA; then `parameter`; then the elements of
# `...` in their order, NULL ones kept as places the test fills in; then the
# number of observations used and the descriptions of the method and the
# data. The test fills in what it computes, and returns the result as it is
# when the statistic is NA (a missing value, say).
htest_result <- function(statistic, parameter, method, data_name, ..., n = NA_integer_) {
  result <- c(list(statistic = stats::setNames(NA_real_, statistic), parameter = parameter,
                   p.value = NA_real_),
              list(...),
              list(n = n, method = method, data.name = data_name))
  class(result) <- "htest"
  result
}

# The parameter of a test by `method` before it runs: the number of
# replicates of the permutation test; the places of the gamma law's shape,
# scale and location, and of the spectral method's subsample, filled in by
# independence_test(); for the projection method, the number of
# projections (R) and the places of its gamma law.
method_parameter <- function(method, R) {
  switch(method, permutation = c(replicates = R),
         gamma = c(shape = NA_real_, scale = NA_real_, location = NA_real_),
         spectral = c(subsample = NA_real_),
         projection = c(projections = R, shape = NA_real_, scale = NA_real_, location = NA_real_))
}

# How a test by `method` finds its p-value, for the method line of its
# result; for "exact" (every permutation of a tiny sample) R is their
# number, for "projection" the number of projections.
method_description <- function(method, R) {
  switch(method, permutation = if (R == 0L) "no permutation run" else sprintf("%d permutations", R),
         exact = sprintf("exact: all %s permutations", format(R, big.mark = ",")),
         spectral = "spectral approximation",
         gamma = "gamma approximation",
         projection = sprintf("%d random projections, gamma approximation", R))
}

# The result of a test that runs no replicate, its statistic NA or NaN (a
# missing or an infinite value): it must not claim the replicates it was
# asked for, so the permutation test reports 0 and says so in its method
# line.
not_run <- function(result, method = "permutation") {
  if (method != "permutation") return(result)
  asked <- method_description(method, result$parameter[["replicates"]])
  result$method <- sub(sprintf("\\b%s\\b", asked), method_description(method, 0L), result$method)
  result$parameter[["replicates"]] <- 0L
  result
}
