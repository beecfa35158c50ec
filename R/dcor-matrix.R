#' Matrix of distance correlations
#'
#' `dcor_matrix()` computes the distance correlation [dcor()] between every
#' pair of variables, as [stats::cor()] computes the correlation: with one
#' argument the symmetric matrix between the variables of `x`, with two the
#' rectangular matrix between the variables of `x` (rows) and those of `y`
#' (columns). Optionally every entry is tested by [dcov_test()], with
#' p-values adjusted for the number of pairs.
#'
#' A variable is a column, or a group of columns compared as one
#' multivariate variable: `groups` is a named list whose elements give the
#' columns of each group, by name or by index. A factor column is one
#' variable, and indices refer to the columns of the data frame as given.
#' The matrix then has a row and a column for each group, in the order
#' given, followed by the columns that are in no group. Groups may overlap. With `y`, `groups` describes
#' the columns of `x`, or is a list with elements `x` and `y` describing
#' the columns of each, such as `list(x = NULL, y = list(size = 1:2))`.
#'
#' Each entry reads as [dcor()] does: 0 in the population exactly when the
#' two variables are independent, larger for stronger dependence of any
#' form. At small n independent variables give entries well above 0 (a
#' median of about 0.29 at n = 32, see [dcor()]): `test = TRUE` tells
#' which entries are more than noise. The diagonal is 1, or 0 for a
#' constant variable, as [stats::cor()] puts 1 there; `NA` only for a
#' variable missing in every row.
#'
#' @section Missing values:
#' `use` works as in [stats::cor()], a row of a group being missing when
#' any of its columns is: `"complete.obs"` and `"na.or.complete"` use the
#' rows where every variable is present, `"pairwise.complete.obs"` for
#' each pair the rows where both of its variables are. The number of rows
#' used by each pair is the attribute `"n"`.
#'
#' @section Tests:
#' With `test = TRUE` each pair of variables is tested for independence by
#' [dcov_test()] with the method `method`, on the rows the pair uses, and
#' the p-values are adjusted for the number of pairs with
#' [stats::p.adjust()] and the method `adjust` (with one argument each pair
#' is counted once). With `"spectral"` or `"gamma"` a pair's p-value is the
#' one [dcov_test()] gives when `subsample` is at least the number of rows
#' (with fewer, each test draws its own subsample). A pair of at most 8
#' rows is tested by every re-pairing, whatever the method. With heavy
#' tails the matrix gives one warning of class `"valtorn_heavy_tails"`,
#' naming the pairs concerned.
#'
#' **Which method.** The adjustment multiplies small p-values by up to the
#' number of pairs, and a permutation p-value of `R` replicates is never
#' below \eqn{1/(R + 1)}{1/(R + 1)}: with Holm's adjustment the 55 pairs of
#' [mtcars] and `R = 999` could never give an adjusted p-value below 0.055.
#' So the default method is `"spectral"`, whose p-values have no such
#' floor. When the settings cannot give any pair an adjusted p-value of
#' 0.05, a message says so, with the `R` that would (see
#' `vignette("pvalues", package = "Valtorn")`).
#'
#' The permutation tests cost `R` passes for each pair of variables: for
#' [mtcars], 55 pairs with `R = 999`, about six seconds on a two-core
#' development machine. The spectral and gamma methods take the pair sums
#' and eigenvalues of each variable once (for each pair under
#' `use = "pairwise.complete.obs"`), and each pair one pass more than its
#' correlation. The pairs spread over the workers of a [future::plan()];
#' the p-values are reproducible under [set.seed()] whatever the plan.
#'
#' @param x A sample: a numeric or logical vector or matrix with one row per
#'   observation, a data frame, or a `ts` or `mts` object. A factor or
#'   character column of a data frame is one categorical variable, measured
#'   by the discrete metric; dates and times count by their numeric values
#'   (see the section "Categorical, date and time variables" of [dcov2()]).
#' @param y `NULL` (the default), or a second sample with the same number of
#'   observations.
#' @param groups `NULL` (the default) for one variable per column, or a
#'   named list of column names or indices, one element per group; with `y`,
#'   optionally a list with elements `x` and `y`, each `NULL` or such a
#'   list. See Details.
#' @param use How to treat missing values, as in [stats::cor()]: one of
#'   `"everything"`, `"all.obs"`, `"complete.obs"`, `"na.or.complete"` or
#'   `"pairwise.complete.obs"`. May be abbreviated.
#' @param test If `TRUE`, test each pair and add p-values.
#' @param R The number of permutation replicates of each test, a whole
#'   number \eqn{\ge 1}; only for `method = "permutation"`, which `R`
#'   given without `method` selects.
#' @param method How the p-values are found: `"spectral"` (the default),
#'   `"permutation"` (the default when `R` is given) or `"gamma"`, as in
#'   [dcov_test()]. May be abbreviated. See the section "Tests".
#' @param adjust The method of [stats::p.adjust()] for the adjusted
#'   p-values, one of [stats::p.adjust.methods] (`"none"` for none).
#' @param type `"V"` (the default) for the distance correlation
#'   [dcor()] in each cell, `"U"` for the bias-corrected squared distance
#'   correlation of [dcor2()], whose level under independence does not
#'   grow with the number of columns and falls to 0 for every n: for
#'   screening many variables or groups of many columns in high dimension.
#'   It can be negative, and is not square-rooted (see [dcor2()]); a pair
#'   with fewer than four observations is `NA`. The diagonal is 1 (0 for a
#'   constant variable) for both. The tests, with `test = TRUE`, are those
#'   of [dcov_test()] whatever the type; `algorithm` applies to the
#'   values of type `"V"` only.
#' @inheritParams dcov2
#' @inheritParams dcov_test
#'
#' @return A numeric matrix of class `"dcor_matrix"`, with dimnames from the
#'   column names or group names, and attributes
#'   \item{n}{the number of rows used by each pair;}
#'   \item{use}{the treatment of missing values;}
#'   \item{type}{the type of the values, `"V"` or `"U"`;}
#'   and with `test = TRUE`
#'   \item{p.value, p.adjusted}{matrices of the p-values and of the
#'     adjusted p-values (`NA` on the diagonal);}
#'   \item{method}{the method of the tests;}
#'   \item{R, subsample}{the number of replicates of the permutation tests,
#'     the subsample size of the spectral and gamma methods (absent for the
#'     others);}
#'   \item{adjust}{the adjustment method.}
#'   `as.matrix()` gives the plain matrix of distance correlations.
#'
#' @template ref-srb2007
#' @template ref-sr2009
#'
#' @seealso [dcor()] for a single pair, [dcov_test()], [stats::cor()].
#'
#' @examples
#' # Screening the variables of mtcars
#' m <- dcor_matrix(mtcars)
#' round(m["mpg", ], 2)
#' plot(m)
#'
#' # Fuel consumption and weight against the other variables
#' dcor_matrix(mtcars[, c("mpg", "wt")],
#'             mtcars[, c("hp", "qsec", "gear")])
#'
#' # The iris measurements and the species
#' dcor_matrix(iris)
#'
#' # Groups of columns: the sepal against the petal measurements
#' parts <- list(Sepal = 1:2, Petal = c("Petal.Length", "Petal.Width"))
#' dcor_matrix(iris[, 1:4], groups = parts)
#'
#' # Missing values in airquality, with permutation tests
#' set.seed(1)
#' dcor_matrix(airquality[, 1:4], use = "pairwise.complete.obs",
#'             test = TRUE, R = 199)
#'
#' # Screening: by default the spectral method, whose p-values have no floor
#' # that the adjustment for 15 pairs would lift
#' dcor_matrix(mtcars[, 1:6], test = TRUE)
#'
#' # Bias-corrected values, near 0 for unrelated variables
#' round(dcor_matrix(mtcars, type = "U"), 2)
#' @export
dcor_matrix <- function(x, y = NULL, groups = NULL, block_size = NULL, use = "everything",
                        test = FALSE, R = 999, adjust = "holm",
                        method = c("spectral", "permutation", "gamma"), subsample = NULL,
                        type = c("V", "U"), algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  # The spectral method by default, whose p-values have no floor that the
  # adjustment for many pairs would lift; replicates asked for without a
  # method ask for the permutation test.
  if (missing(method)) method <- if (missing(R)) "spectral" else "permutation"
  checked <- check_dcor_matrix_arguments(x, y, block_size, use, test, R, adjust, method, subsample,
                                         !missing(R), !missing(subsample), call)
  checked$type <- check_type(type, call)
  variables <- dcor_matrix_variables(checked, groups, call)
  checked$algorithm <- check_matrix_algorithm(algorithm, block_size, variables, call)
  pairs <- variable_pairs_under_use(variables, checked$use, call)
  check_u_rows(pairs, checked$type, call)
  say_unreachable_level(pairs, checked)
  announce_dcor_matrix_work(pairs, checked, call)
  # Each test draws from a stream of its own, and the spectral subsample
  # from one more. Workers of a parallel plan get streams even without
  # tests: the native routines touch the RNG state (it is created on first
  # use), which future.apply reports as undeclared random numbers in a task
  # without a stream. In this session, without tests, no stream is needed.
  future <- use_future()
  seeds <- if (pairs$count && (checked$test || future)) task_seeds(pairs$count + 1L)
  prepared <- prepare_dcor_matrix_variables(variables, pairs, checked, seeds[pairs$count + 1L])
  values <- matrix(NA_real_, 3L, 0L)
  if (pairs$count) {
    values <- matrix(unlist(run_tasks(pairs$count, dcor_matrix_pair_task(variables, pairs, prepared, checked),
                                      seeds, label = "Distance correlations", future = future)),
                     nrow = 3L)
  }
  result <- assemble_dcor_matrix(variables, pairs, values, checked)
  warn_heavy_tail_pairs(values[3L, ], pairs, variables, checked$method, call)
  result
}

# The arguments of dcor_matrix() checked, in the order of its signature,
# with the samples as double matrices and the column names they had.
check_dcor_matrix_arguments <- function(x, y, block_size, use, test, R, adjust, method, subsample,
                                        R_given, subsample_given, call) {
  names_x <- column_names(x)
  x <- as_sample(x, "x", call)
  symmetric <- is.null(y)
  names_y <- NULL
  if (!symmetric) {
    names_y <- column_names(y)
    y <- as_pair(x, y, call)$y
  }
  checked <- list(x = x, y = y, names_x = names_x, names_y = names_y, symmetric = symmetric,
                  block = check_block_size(block_size, call), use = check_use(use, call),
                  test = check_flag(test, "test", call))
  c(checked, check_test_method(method, R, subsample, R_given, subsample_given, call),
    list(adjust = check_adjust(adjust, call)))
}

# `algorithm` checked against the variables: sorting needs every variable
# to be one column.
check_matrix_algorithm <- function(algorithm, block_size, variables, call) {
  label <- function(names, columns, sample) {
    if (is.null(names)) sprintf("variable %d of `%s`", seq_along(columns), sample) else
      sprintf("variable `%s`", names)
  }
  check_algorithm(algorithm, block_size, NULL, call,
                  columns = lengths(c(variables$columns_x, variables$columns_y)),
                  labels = c(label(variables$names_x, variables$columns_x, "x"),
                             label(variables$names_y, variables$columns_y,
                                   if (variables$symmetric) "x" else "y")))
}

# The variables of the matrix: the sample of its rows (`x`) and of its
# columns (`y`, the same as `x` with one sample), the columns of the
# converted sample that make each variable, and the names of the
# variables. Groups refer to the columns as given; a factor column, held in
# several columns of the converted sample, is one variable.
dcor_matrix_variables <- function(checked, groups, call) {
  symmetric <- checked$symmetric
  x <- checked$x
  y <- if (symmetric) x else checked$y
  per_sample <- split_groups(groups, symmetric, call)
  vars_x <- matrix_variables(per_sample$x, checked$names_x, length(sample_variables(x)), "x",
                             per_sample$arg_x, call)
  vars_y <- if (symmetric) vars_x else
    matrix_variables(per_sample$y, checked$names_y, length(sample_variables(y)), "y",
                     per_sample$arg_y, call)
  list(x = x, y = y, symmetric = symmetric,
       columns_x = encoded_variables(vars_x$columns, x),
       columns_y = encoded_variables(vars_y$columns, y),
       names_x = vars_x$names, names_y = vars_y$names)
}

# The pairs of variables (the cells above the diagonal with one sample,
# every cell with two) and the rows each uses under `use`: `first` and
# `second` are the variables of each pair, `rows` the rows of each (NULL
# when its value is NA; not worked out when no value is missing, and every
# pair uses every row), `used` their numbers. `present_x` tells at which
# rows each variable of `x` is present, `common` which rows have every
# variable present.
variable_pairs_under_use <- function(variables, use, call) {
  present <- function(data, columns) {
    matrix(vapply(columns, function(cols) stats::complete.cases(data[, cols, drop = FALSE]),
                  logical(nrow(data))), nrow(data))
  }
  symmetric <- variables$symmetric
  ok_x <- present(variables$x, variables$columns_x)
  ok_y <- if (symmetric) ok_x else present(variables$y, variables$columns_y)
  all_ok <- rowSums(!cbind(ok_x, ok_y)) == 0
  if (use == "all.obs" && !all(all_ok)) {
    argument_error(sprintf('%s a missing value, and `use` is "all.obs".',
                           if (symmetric) "`x` has" else "`x` or `y` has"), call)
  }
  if (use == "complete.obs" && !any(all_ok)) {
    argument_error(sprintf("%s no complete observation.",
                           if (symmetric) "`x` has" else "`x` and `y` have"), call)
  }
  pair_rows <- function(i, j) {
    both <- ok_x[, i] & ok_y[, j]
    switch(use,
      everything = , all.obs = if (all(both)) seq_along(both) else NULL,
      complete.obs = , na.or.complete = if (any(all_ok)) which(all_ok) else NULL,
      pairwise.complete.obs = if (any(both)) which(both) else NULL)
  }
  p_x <- length(variables$columns_x)
  cells <- if (symmetric) which(upper.tri(matrix(0, p_x, p_x)), arr.ind = TRUE) else
    which(matrix(TRUE, p_x, length(variables$columns_y)), arr.ind = TRUE)
  first <- cells[, 1L]
  second <- cells[, 2L]
  complete <- all(all_ok)
  rows <- if (!complete) lapply(seq_along(first), function(t) pair_rows(first[t], second[t]))
  list(cells = cells, first = first, second = second, count = nrow(cells), complete = complete,
       rows = rows, used = if (complete) rep(nrow(ok_x), length(first)) else vapply(rows, length, 0L),
       present_x = ok_x, present_y = ok_y, common = all_ok)
}

# The notice of long work: passes per pair are the correlation, and for a
# test the statistic and the R replicates, or the four passes of the two
# samples' pair sums, which are made once per variable unless each pair has
# its own rows.
announce_dcor_matrix_work <- function(pairs, checked, call) {
  per_pair <- if (!checked$test) 1 else if (checked$method == "permutation") checked$R + 2 else
    if (checked$use == "pairwise.complete.obs") 6 else 2
  used <- pairs$used
  # Sorting visits no pairs of observations.
  if (pass_algorithm(checked$algorithm, max(used, 0L)) == "sort") return(invisible(FALSE))
  announce_long_work(total_visited(used[used > 0], per_pair, checked$block), call,
                     passes = sum(used > 0) * per_pair)
}

# What is made once per variable instead of once per pair:
# - `whole_x`, `whole_y`: each variable over all rows as the pass takes it,
#   checked and scaled (see prepared_pair()); a pair that uses every row
#   passes them to the routine as they are;
# - `sorted_x`, `sorted_y`: when the correlations over all rows are
#   computed by sorting, each variable prepared for it once (see
#   sort_prepare()), with its distance variance; NULL for a variable with
#   an infinite value, and not made when they would hold more than 2^25
#   numbers (the pairs then sort their two variables each);
# - `parts`: for the spectral and gamma tests, the pair sums (and
#   eigenvalues) of each variable on the rows every pair uses, when they
#   are the same for all pairs; the spectral subsample is then one draw of
#   those rows, from the stream `subsample_seed`.
prepare_dcor_matrix_variables <- function(variables, pairs, checked, subsample_seed) {
  n <- nrow(variables$x)
  block <- checked$block
  scaled <- function(data, columns) lapply(columns, function(cols) {
    v <- data[, cols, drop = FALSE]
    largest <- largest_magnitude(v)
    list(x = times_power_of_two(v, magnitude_exponent(largest, n, ncol(v))),
         finite = is.finite(largest))
  })
  whole_x <- scaled(variables$x, variables$columns_x)
  whole_y <- if (variables$symmetric) whole_x else scaled(variables$y, variables$columns_y)
  prepared <- list(whole_x = whole_x, whole_y = whole_y, parts = NULL)
  if (!checked$test && pass_algorithm(checked$algorithm, n) == "sort" &&
      as.double(n) * (length(whole_x) + length(whole_y)) <= 2^25) {
    sorted <- function(whole) lapply(whole, function(a) {
      if (!a$finite) return(NULL)
      p <- sort_prepare(as.double(a$x), ranks = TRUE)
      list(prepared = p, variance = sort_dvar_prepared(p))
    })
    prepared$sorted_x <- sorted(whole_x)
    prepared$sorted_y <- if (variables$symmetric) prepared$sorted_x else sorted(whole_y)
  }
  if (!checked$test || checked$method == "permutation" || checked$use == "pairwise.complete.obs" ||
      !pairs$count) {
    return(prepared)
  }
  common <- if (checked$use %in% c("everything", "all.obs")) seq_len(n) else which(pairs$common)
  sub_rows <- if (length(common))
    subsample_rows(length(common), checked$subsample, subsample_seed[[1L]])
  variable_parts <- function(data, columns, ok) {
    lapply(seq_along(columns), function(i) {
      if (!length(common) || !all(ok[common, i])) return(NULL)
      v <- data[common, columns[[i]], drop = FALSE]
      if (!all(is.finite(v))) return(NULL)
      null_parts(v, block, checked$method, sub_rows, pass_algorithm(checked$algorithm, length(common)))
    })
  }
  parts_x <- variable_parts(variables$x, variables$columns_x, pairs$present_x)
  prepared$parts <- list(x = parts_x, y = if (variables$symmetric) parts_x else
    variable_parts(variables$y, variables$columns_y, pairs$present_y))
  prepared
}

# The task of pair t: its distance correlation and, for a test, its p-value
# and the variance_ratio() of the spectral and gamma methods (NA where there
# is none: no test, the permutation method, an exact test or a pair without
# spread). A pair of at most 8 rows is tested by every re-pairing, whatever
# the method, as dcov_test() tests it.
dcor_matrix_pair_task <- function(variables, pairs, prepared, checked) {
  x <- variables$x
  data_y <- variables$y
  columns_x <- variables$columns_x
  columns_y <- variables$columns_y
  first <- pairs$first
  second <- pairs$second
  rows <- pairs$rows
  used <- pairs$used
  complete <- pairs$complete
  n <- nrow(x)
  whole_x <- prepared$whole_x
  whole_y <- prepared$whole_y
  parts <- prepared$parts
  block <- checked$block
  test <- checked$test
  full <- is.null(pass_block(block, n))
  whole_caller <- routine_caller("dcor", "paired", if (full) "full" else "block")
  whole_block <- if (!full) as.integer(block)
  algorithm <- checked$algorithm
  sorted_x <- prepared$sorted_x
  sorted_y <- prepared$sorted_y
  whole_pairs <- pass_algorithm(algorithm, n) == "pairs"
  u_type <- identical(checked$type, "U")
  function(t) {
    whole <- complete || used[t] == n
    if (whole && !test && !u_type && !is.null(sorted_x)) {
      a <- sorted_x[[first[t]]]
      b <- sorted_y[[second[t]]]
      if (!is.null(a) && !is.null(b)) {
        value <- correlation_of(sort_dcov2_prepared(a$prepared, b$prepared), a$variance, b$variance)
        return(c(sound_value(value, "dcor", TRUE, 0L), NA_real_, NA_real_))
      }
    }
    if (whole && !test && !u_type && whole_pairs) {
      a <- whole_x[[first[t]]]
      b <- whole_y[[second[t]]]
      value <- whole_caller(x = a$x, y = b$x, block_size = whole_block)
      return(c(sound_value(value, "dcor", a$finite && b$finite, 0L), NA_real_, NA_real_))
    }
    r <- if (whole) seq_len(n) else rows[[t]]
    if (is.null(r)) return(c(NA_real_, NA_real_, NA_real_))
    a <- x[r, columns_x[[first[t]]], drop = FALSE]
    b <- data_y[r, columns_y[[second[t]]], drop = FALSE]
    value <- if (u_type) pair_u_correlation(a, b, block, algorithm) else
      two_sample_statistic(a, b, block, "dcor", algorithm = algorithm)
    if (!test) return(c(value, NA_real_, NA_real_))
    # An infinite value gives a NaN statistic, and no p-value.
    if (!all(is.finite(a)) || !all(is.finite(b))) return(c(value, NA_real_, NA_real_))
    if (factorial(nrow(a)) <= enumeration_limit) {
      tested <- exact_independence_test(a, b, block, pass_algorithm(algorithm, nrow(a)))
      return(c(value, tested$p.value, NA_real_))
    }
    # The test of dcov_test(), its statistics compared at the scale of the
    # pass so that the p-value does not depend on the scale of the samples.
    tested <- independence_test(a, b, block, checked$method, R = checked$R,
                                subsample = checked$subsample,
                                parts_x = parts$x[[first[t]]],
                                parts_y = parts$y[[second[t]]], in_task = TRUE,
                                algorithm = pass_algorithm(algorithm, nrow(a)))
    c(value, tested$p.value, if (is.null(tested$variance_ratio)) NA_real_ else tested$variance_ratio)
  }
}

# The bias-corrected statistics need four observations, as dcor2() says
# when it has fewer: a pair of the matrix with one to three rows under the
# missing-value rule is the same argument error (a pair without any row is
# NA, as in cor()).
check_u_rows <- function(pairs, type, call) {
  short <- pairs$used[pairs$used > 0L & pairs$used < 4L]
  if (type == "U" && length(short)) {
    argument_error(sprintf("The U-statistics need at least 4 observations, not %d.", min(short)),
                   call)
  }
}

# The "dcor_matrix" result from the values of the pairs (a row of
# correlations, a row of p-values and a row of variance ratios, unused here).
assemble_dcor_matrix <- function(variables, pairs, values, checked) {
  cells <- pairs$cells
  symmetric <- variables$symmetric
  fill <- function(values, diagonal) {
    m <- matrix(NA_real_, length(variables$columns_x), length(variables$columns_y))
    if (!is.null(variables$names_x) || !is.null(variables$names_y)) {
      dimnames(m) <- list(variables$names_x, variables$names_y)
    }
    m[cells] <- values
    if (symmetric) {
      m[cells[, 2:1, drop = FALSE]] <- values
      diag(m) <- diagonal
    }
    m
  }
  # The diagonal: each variable with itself over the rows where it is
  # present, whatever the rule does to the other variables (so 1, or 0 for
  # a constant variable, as cor() gives 1 under "everything"); NA only for a
  # variable without a present row.
  diagonal_rows <- if (symmetric) lapply(seq_along(variables$columns_x),
                                         function(i) which(pairs$present_x[, i]))
  self_dcor <- vapply(seq_along(diagonal_rows), function(i) {
    r <- diagonal_rows[[i]]
    if (!length(r)) NA_real_ else
      self_distance_correlation(variables$x[r, variables$columns_x[[i]], drop = FALSE])
  }, 0)
  result <- fill(values[1L, ], self_dcor)
  counts <- fill(pairs$used, lengths(diagonal_rows))
  storage.mode(counts) <- "integer"
  attr(result, "n") <- counts
  attr(result, "use") <- checked$use
  attr(result, "type") <- checked$type
  if (checked$test) {
    p <- values[2L, ]
    attr(result, "p.value") <- fill(p, NA_real_)
    attr(result, "p.adjusted") <- fill(stats::p.adjust(p, checked$adjust), NA_real_)
    attr(result, "method") <- checked$method
    attr(result, "R") <- if (checked$method == "permutation") checked$R
    if (checked$method != "permutation") attr(result, "subsample") <- checked$subsample
    attr(result, "adjust") <- checked$adjust
  }
  class(result) <- "dcor_matrix"
  result
}

# The one warning of heavy tails of a tested matrix (see warn_heavy_tails()
# for the cause and the limit): how many pairs have a variance_ratio() above
# heavy_tail_ratio, the first five of them by name (by cell [row, column]
# when a side has no names), and the largest ratio. `ratios` holds one
# value per pair, NA where the method computed none.
warn_heavy_tail_pairs <- function(ratios, pairs, variables, method, call) {
  heavy <- which(!is.na(ratios) & ratios > heavy_tail_ratio)
  if (!length(heavy)) return(invisible(FALSE))
  named <- !is.null(variables$names_x) && !is.null(variables$names_y)
  label <- function(t) {
    i <- pairs$first[t]
    j <- pairs$second[t]
    if (named) sprintf("`%s` and `%s`", variables$names_x[i], variables$names_y[j]) else
      sprintf("[%d, %d]", i, j)
  }
  shown <- vapply(utils::head(heavy, 5L), label, "")
  if (length(heavy) > 5L) shown <- c(shown, sprintf("%d more", length(heavy) - 5L))
  message <- paste0(
    "A few extreme observations carry most of the distances (heavy tails) in ", length(heavy),
    " of the ", pairs$count, if (pairs$count == 1L) " pair" else " pairs", " (",
    paste(shown, collapse = ", "), "): the exact permutation variance of the statistic is up to ",
    format(signif(max(ratios[heavy]), 2)), " times the part that a sum of chi-squares can carry, ",
    "and the ", method, " p-values of these pairs may be too small or too large by a wide ",
    "margin. Use method = \"permutation\".")
  warning(warningCondition(message, class = "valtorn_heavy_tails", call = call))
  invisible(TRUE)
}

# The distance correlation of a sample with itself, without a pass: 1, or 0
# when every row is the same (the distance variance is then 0), NaN with an
# infinite value, as dcor(x, x) gives.
self_distance_correlation <- function(x) {
  if (!all(is.finite(x))) return(NaN)
  if (nrow(x) < 2L || all(apply(x, 2L, function(col) all(col == col[1L])))) 0 else 1
}

# Column names of a sample before it is converted to a plain matrix.
column_names <- function(x) {
  if (is.data.frame(x)) names(x) else if (length(dim(x)) == 2L) colnames(x) else NULL
}

check_adjust <- function(adjust, call) {
  if (!is.character(adjust) || length(adjust) != 1L || !adjust %in% stats::p.adjust.methods) {
    argument_error(paste0("`adjust` must be one of ",
                          paste0('"', stats::p.adjust.methods, '"', collapse = ", "), "."),
                   call)
  }
  adjust
}

# Splits `groups` into the groups of x and of y: with y, a list with the
# elements `x` and `y` (each NULL or a list of groups) describes both
# samples; any other list describes x.
split_groups <- function(groups, symmetric, call) {
  both <- !symmetric && is.list(groups) && setequal(names(groups), c("x", "y")) &&
    length(groups) == 2L && all(vapply(groups, function(g) is.null(g) || is.list(g), NA))
  if (both) {
    return(list(x = groups$x, y = groups$y, arg_x = "groups$x", arg_y = "groups$y"))
  }
  list(x = groups, y = NULL, arg_x = "groups", arg_y = "groups")
}

# The variables of a sample: the column indices of each, and their names.
# Without groups every column is a variable; with groups the groups come
# first, in the order given, then the columns in no group.
matrix_variables <- function(groups, names, p, sample, arg, call) {
  if (is.null(groups)) return(list(columns = as.list(seq_len(p)), names = names))
  group_names <- names(groups)
  if (!is.list(groups) || is.data.frame(groups) || !length(groups) || is.null(group_names) ||
      anyNA(group_names) || any(group_names == "") || anyDuplicated(group_names)) {
    argument_error(sprintf(
      "`%s` must be a named list of column names or indices, with a distinct name for each group.",
      arg), call)
  }
  columns <- lapply(group_names, function(g) {
    cols <- groups[[g]]
    if (is.character(cols) && length(cols) && !anyNA(cols)) {
      at <- match(cols, names)
      if (anyNA(at)) {
        argument_error(sprintf("Group `%s` of `%s` names column `%s`, which `%s` does not have.",
                               g, arg, cols[is.na(at)][1L], sample), call)
      }
      return(unique(at))
    }
    if (is.numeric(cols) && length(cols) && !anyNA(cols) && all(cols == round(cols))) {
      if (any(cols < 1 | cols > p)) {
        argument_error(sprintf("Group `%s` of `%s` refers to column %s, but `%s` has %d column%s.",
                               g, arg, format(cols[cols < 1 | cols > p][1L]), sample, p,
                               if (p == 1L) "" else "s"), call)
      }
      return(unique(as.integer(cols)))
    }
    argument_error(sprintf(
      "Group `%s` of `%s` must be a vector of column names or whole column numbers.", g, arg), call)
  })
  rest <- setdiff(seq_len(p), unlist(columns))
  rest_names <- if (is.null(names)) sprintf("V%d", rest) else names[rest]
  list(columns = c(columns, as.list(rest)), names = c(group_names, rest_names))
}

#' Print and plot a matrix of distance correlations
#'
#' `print()` shows the distance correlations and, when the matrix was
#' tested, the adjusted p-values; `as.matrix()` gives the plain matrix of
#' distance correlations, without the attributes. `plot()` draws a heat map with the values
#' in the cells, rows from top to bottom as printed; with p-values, a star
#' marks the pairs whose adjusted p-value is below `alpha`. The labels and
#' values stay readable up to about 30 variables.
#'
#' @param x An object of class `"dcor_matrix"` from [dcor_matrix()].
#' @param digits The number of decimal places to show.
#' @param values If `TRUE`, write the values in the cells.
#' @param alpha The level below which an adjusted p-value earns a star.
#' @param col The colours of the scale from 0 to 1; by default 100 shades
#'   of blue, from white at 0 to dark blue at 1.
#' @param main The title.
#' @param ... Further graphical parameters passed to [graphics::image()], or
#'   ignored by `print()`.
#'
#' @inherit dcor_matrix references
#' @return `x`, invisibly; for `as.matrix()`, the plain matrix.
#'
#' @examples
#' set.seed(1)
#' m <- dcor_matrix(swiss, test = TRUE, R = 999)
#' print(m, digits = 2)
#' plot(m)
#' @export
print.dcor_matrix <- function(x, digits = 3L, ...) {
  n <- attr(x, "n")
  n <- if (any(n > 0)) unique(range(n[n > 0])) else 0L
  cat(sprintf("%s (n = %s)\n", if (identical(attr(x, "type"), "U"))
    "Bias-corrected squared distance correlations" else "Distance correlations",
    paste(n, collapse = " to ")))
  print(noquote(format_cells(as.matrix(x), digits)), right = TRUE)
  if (!is.null(attr(x, "p.adjusted"))) {
    what <- switch(if (is.null(attr(x, "method"))) "permutation" else attr(x, "method"),
                   permutation = sprintf("Permutation p-values (%d replicates)", attr(x, "R")),
                   spectral = "P-values of the spectral approximation",
                   gamma = "P-values of the gamma approximation")
    cat(sprintf("\n%s, adjusted by the method \"%s\":\n", what, attr(x, "adjust")))
    print(noquote(format_cells(attr(x, "p.adjusted"), digits)), right = TRUE)
  }
  invisible(x)
}

#' @rdname print.dcor_matrix
#' @export
as.matrix.dcor_matrix <- function(x, ...) {
  m <- unclass(x)
  attributes(m) <- attributes(m)[c("dim", "dimnames")]
  m
}

# Numbers with a fixed number of decimals; NA as "NA" and blank where the
# value is missing on the diagonal of a p-value matrix.
format_cells <- function(m, digits) {
  out <- formatC(m, format = "f", digits = digits)
  out[is.na(m)] <- "NA"
  dim(out) <- dim(m)
  dimnames(out) <- dimnames(m)
  if (is.null(dimnames(out))) dimnames(out) <- list(seq_len(nrow(m)), seq_len(ncol(m)))
  if (is.null(rownames(out))) rownames(out) <- seq_len(nrow(m))
  if (is.null(colnames(out))) colnames(out) <- seq_len(ncol(m))
  out
}

#' @rdname print.dcor_matrix
#' @export
plot.dcor_matrix <- function(x, values = TRUE, digits = 2L, alpha = 0.05,
                             col = NULL, main = "Distance correlation", ...) {
  if (is.null(col)) col <- grDevices::hcl.colors(100, "Blues 3", rev = TRUE)
  m <- as.matrix(x)
  rows <- nrow(m)
  cols <- ncol(m)
  row_labels <- if (is.null(rownames(m))) seq_len(rows) else rownames(m)
  col_labels <- if (is.null(colnames(m))) seq_len(cols) else colnames(m)
  # Label and value sizes follow the size of a cell on the device, so that
  # the text fits its cell up to about 30 variables on a page-sized plot.
  line <- graphics::par("csi")
  device <- graphics::par("din")
  fit <- function(cell) max(0.4, min(1, 0.75 * cell / line))
  row_cex <- fit((device[2L] - 2.5) / rows)
  col_cex <- fit((device[1L] - 2.5) / cols)
  label_lines <- function(labels, cex) 1 + 0.6 * max(nchar(labels)) * cex
  old <- graphics::par(mar = c(1.5, label_lines(row_labels, row_cex),
                               2.5 + label_lines(col_labels, col_cex), 4))
  on.exit(graphics::par(old))
  # image() draws its first row at the bottom; reversed, the matrix reads
  # from the top as printed.
  # Bias-corrected values below 0 (no dependence) take the colour of 0.
  shade <- pmax(m, 0)
  graphics::image(seq_len(cols), seq_len(rows), t(shade[rows:1, , drop = FALSE]), zlim = c(0, 1),
                  col = col, axes = FALSE, xlab = "", ylab = "", ...)
  graphics::title(main, line = 1 + label_lines(col_labels, col_cex))
  graphics::axis(3, at = seq_len(cols), labels = col_labels, las = 2, tick = FALSE,
                 cex.axis = col_cex, line = -0.5)
  graphics::axis(2, at = seq_len(rows), labels = rev(row_labels), las = 1, tick = FALSE,
                 cex.axis = row_cex, line = -0.5)
  graphics::box()
  if (values) {
    cell <- t(m[rows:1, , drop = FALSE])
    text <- ifelse(is.na(cell), "NA", formatC(cell, format = "f", digits = digits))
    p <- attr(x, "p.adjusted")
    if (!is.null(p)) {
      star <- t(p[rows:1, , drop = FALSE]) < alpha
      text[!is.na(star) & star] <- paste0(text[!is.na(star) & star], "*")
    }
    # White text on the dark part of the scale; the widest text fills at
    # most 85% of a cell.
    ink <- ifelse(!is.na(cell) & cell > 0.6, "white", "black")
    widest <- text[which.max(nchar(text))]
    cell_size <- graphics::par("pin") / c(cols, rows)
    cex <- min(1, 0.85 * cell_size[1L] / graphics::strwidth(widest, "inches"),
               0.6 * cell_size[2L] / graphics::strheight("0", "inches"))
    graphics::text(rep(seq_len(cols), rows), rep(seq_len(rows), each = cols), text,
                   col = ink, cex = cex)
  }
  # A colour key along the right edge.
  key <- seq(0, 1, length.out = length(col) + 1L)
  usr <- graphics::par("usr")
  left <- usr[2L] + 0.02 * (usr[2L] - usr[1L])
  width <- 0.03 * (usr[2L] - usr[1L])
  height <- usr[4L] - usr[3L]
  graphics::rect(left, usr[3L] + key[-length(key)] * height, left + width,
                 usr[3L] + key[-1L] * height, col = col, border = NA, xpd = TRUE)
  graphics::rect(left, usr[3L], left + width, usr[4L], xpd = TRUE)
  graphics::text(left + width, usr[3L] + c(0, 0.5, 1) * height, c("0", "0.5", "1"),
                 pos = 4, cex = 0.8, xpd = TRUE)
  if (!is.null(attr(x, "p.adjusted"))) {
    graphics::mtext(sprintf("* adjusted p-value below %s", format(alpha)), side = 1,
                    line = 0, cex = 0.8)
  }
  invisible(x)
}

# The smallest p-value a test of independence of `n` rows can give by
# `method`: no p-value of R permutations is below 1 / (R + 1), and none of
# any method below 1 / n!, the share of one re-pairing among all n! (where
# the permutation test of few rows ends). Pairs of at most 8 rows take every
# re-pairing whatever the method: 1 / n! then.
smallest_p_value <- function(n, method, R) {
  share <- if (n <= 170) 1 / factorial(n) else 0
  if (method == "permutation" && factorial(n) > enumeration_limit) max(1 / (R + 1), share) else share
}

# The adjusted p-values of a matrix of tests have a floor: Holm's
# adjustment of m permutation p-values, none below 1 / (R + 1), is at least
# m / (R + 1) (55 / 1000 for the 55 pairs of mtcars with R = 999). When no
# pair can reach an adjusted p of `level`, one message says so and what
# would reach it. The best a pair can do is the floor of the pair with the
# most rows, and the adjustment at its smallest when every pair sits there.
say_unreachable_level <- function(pairs, checked, level = 0.05) {
  tested <- sum(pairs$used > 0L)
  if (!checked$test || !tested) return(invisible(FALSE))
  n <- max(pairs$used)
  floor_p <- smallest_p_value(n, checked$method, checked$R)
  reachable <- min(stats::p.adjust(rep(floor_p, tested), checked$adjust))
  if (reachable <= level) return(invisible(FALSE))
  # The adjustment multiplies the floor by `factor`; more replicates lower
  # the floor down to 1 / n!, and no method goes below that.
  factor <- reachable / floor_p
  by_rows <- n <= 170 && factor / factorial(n) > level
  why <- if (by_rows) {
    sprintf("no test of %d rows gives a p-value below 1/%s, one re-pairing among all", n,
            format(factorial(n), big.mark = ",", scientific = FALSE))
  } else {
    sprintf("no p-value of R = %d permutations is below 1/%d", checked$R, checked$R + 1L)
  }
  remedy <- if (by_rows) "More observations would." else
    sprintf('R >= %d would, or method = "spectral", which needs no permutations.',
            as.integer(ceiling(signif(factor / level, 12))) - 1L)
  cli::cli_inform(c(
    i = sprintf(paste0("No pair can reach an adjusted p-value of %s: with %d pair%s and ",
                       "adjust = \"%s\" the smallest is %s, as %s."),
                format(level), tested, if (tested == 1L) "" else "s", checked$adjust,
                format(reachable, digits = 3), why),
    " " = remedy), class = "valtorn_unreachable_level")
  invisible(TRUE)
}
