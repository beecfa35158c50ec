# The choice between the pair pass and sorting (`algorithm`), made once per
# call by the exported functions and passed down to where the statistics
# are computed.

algorithm_choices <- c("auto", "pairs", "sort")

# The sample size from which "auto" sorts one-column samples: below it the
# pair pass is faster. Measured with bench/sort-engine.R (results in
# bench/results/sort-engine.txt) on an AMD EPYC with AVX-512 (the blocked
# pair pass walking 8 lanes): dcor() of two normal samples took 0.93, 0.97,
# 1.00 and 1.17 times as long by pairs as by sorting at n = 7000, 7500,
# 8000 and 10000.
sort_crossover <- 8000L

# `algorithm` checked against the other arguments of the call: "pairs",
# or "sort" or "auto" when every sample in `samples` (a named list of
# checked samples) has one column and no `block_size` was given. An
# explicit block size is the pair pass's: under "auto" it selects the pair
# pass, and with "sort" it is an error; so is "sort" with a sample of
# several columns (a factor with three levels or more is several columns,
# see ?dcov2). A caller whose samples are not matrices (the variables of
# dcor_matrix()) gives their numbers of `columns` and their `labels` for
# the error instead.
check_algorithm <- function(algorithm, block_size, samples, call,
                            columns = vapply(samples, function(s) dim(s)[2L], 1L),
                            labels = sprintf("`%s`", names(samples))) {
  if (identical(algorithm, "pairs")) return("pairs")
  matched <- check_algorithm_value(algorithm, call)
  if (matched == "pairs") return("pairs")
  if (!is.null(block_size)) {
    if (matched == "sort") {
      argument_error('`block_size` applies only to the pair pass: it cannot be given with `algorithm = "sort"`.',
                     call)
    }
    return("pairs")
  }
  if (any(columns != 1L)) {
    if (matched == "sort") {
      wide <- which(columns != 1L)[1L]
      argument_error(sprintf(paste(
        '`algorithm = "sort"` needs every sample to be one column (numbers, dates, logicals',
        'or a factor with two levels), and %s is not.'), labels[wide]), call)
    }
    return("pairs")
  }
  matched
}

# `algorithm` matched against its choices, abbreviations allowed, whatever
# the samples: for input where it does not apply ("dist" objects), whose
# arguments are checked all the same.
#
# The default of the functions that also estimate by random projections,
# whose choices add "projection", is "auto" here; those functions take the
# projections before they check `algorithm` (with_projection = TRUE for
# their message), and for the others "projection" is an error that says
# where it applies (projection_elsewhere(), R/projection.R).
check_algorithm_value <- function(algorithm, call, with_projection = FALSE) {
  if (identical(algorithm, projection_choices)) return("auto")
  matched <- match_choice(algorithm, algorithm_choices)
  if (is.na(matched)) {
    if (with_projection) {
      argument_error('`algorithm` must be "auto", "pairs", "sort" or "projection".', call)
    }
    if (projection_requested(algorithm)) projection_elsewhere(call)
    argument_error('`algorithm` must be "auto", "pairs" or "sort".', call)
  }
  matched
}

# The algorithm of passes over n positions: "sort" or "pairs", from a
# checked `algorithm`.
pass_algorithm <- function(algorithm, n) {
  if (algorithm == "auto") return(if (n >= sort_crossover) "sort" else "pairs")
  algorithm
}

# The pass of `statistic` over two checked samples by the algorithm chosen:
# paired_pass(), or sort_pass() for one-column samples of finite values
# (the callers run no pass over samples with an infinite value).
statistic_pass <- function(x, y, block, statistic, algorithm) {
  if (algorithm == "sort") return(sort_pass(x, y, statistic))
  paired_pass(x, y, block, statistic)
}

# The value of `statistic` of two checked one-column samples by sorting
# when `algorithm` (checked) sorts at their size and their values are
# finite; NULL otherwise, for the pair pass to compute it (an infinite
# value gives the pair pass's NaN).
sorted_value <- function(x, y, statistic, algorithm, n) {
  if (finite_or_pairs(pass_algorithm(algorithm, n), x, y) != "sort") return(NULL)
  sort_statistic(x, y, statistic)
}

# "pairs" in place of "sort" when a sample has a value that is not finite:
# the pair pass gives the NaN of such samples.
finite_or_pairs <- function(algorithm, ...) {
  if (algorithm == "sort" && !all(vapply(list(...), function(s) all(is.finite(s)), TRUE))) {
    return("pairs")
  }
  algorithm
}
