# Argument checks and conversions shared by the exported functions. Every
# check runs before any native routine is called, and every error names the
# argument it is about and carries the class "valtorn_argument_error".

# Block size of the blocked pass when `block_size = NULL`: smaller blocks pay
# for more block pairs and row ends, larger ones leave the first-level cache;
# 96 to 256 came within a few percent of each other (bench/results/defaults.md).
# Retune here, in the section "Passes and sorting" of ?dcov2 and in "The
# pass over pairs" of vignettes/large.Rmd.
default_block_size <- 128L

argument_error <- function(message, call) {
  stop(errorCondition(message, class = "valtorn_argument_error", call = call))
}

# A short description of an unsupported object for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return("a list")
  if (is.function(x)) return("a function")
  if (is.object(x)) return(sprintf("an object of class <%s>", class(x)[1L]))
  type <- typeof(x)
  article <- if (grepl("^[aeiou]", type)) "an" else "a"
  if (!is.atomic(x)) return(sprintf("%s %s", article, type))
  kind <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
  sprintf("%s %s %s", article, type, kind)
}

is_numeric_like <- function(x) is.atomic(x) && (is.numeric(x) || is.logical(x))

# Converts a sample to a plain double matrix with one row per observation.
# Accepts numeric or logical vectors (one column), matrices, and ts/mts
# objects; data frames, categorical samples, dates and times are converted
# by encoded_sample() (R/categorical.R).
#
# A double vector or matrix without a class, by far the most common sample,
# is used as it is (a vector gets the dimensions of one column): the native
# routines read its storage directly, so no copy is made. Every other kind
# of sample goes through the general path below.
as_sample <- function(x, arg, call) {
  if (is.double(x) && !is.object(x)) {
    d <- dim(x)
    if (is.null(d)) {
      if (length(x)) {
        dim(x) <- c(length(x), 1L)
        return(x)
      }
    } else if (length(d) == 2L && d[1L] > 0L && d[2L] > 0L) {
      return(x)
    }
  }
  as_sample_general(x, arg, call)
}

as_sample_general <- function(x, arg, call) {
  # A "dist" object holds dissimilarities, not values of observations: the
  # functions that take one handle it before this point.
  if (inherits(x, "dist")) {
    argument_error(sprintf(
      "`%s` is a \"dist\" object, which this function does not take: give the observations themselves.",
      arg), call)
  }
  if (needs_encoding(x)) {
    x <- encoded_sample(x, arg, call)
  } else if (is_numeric_like(x) && length(dim(x)) <= 2L) {
    x <- if (length(dim(x)) < 2L) matrix(as.double(x), ncol = 1L) else
      matrix(as.double(x), nrow(x), ncol(x))
  } else {
    argument_error(sprintf(
      "`%s` must be a numeric vector, matrix, data frame or time series, not %s.",
      arg, describe(x)), call)
  }
  if (nrow(x) == 0L) argument_error(sprintf("`%s` has no observations.", arg), call)
  if (ncol(x) == 0L) argument_error(sprintf("`%s` has no columns.", arg), call)
  x
}

# Two samples with paired rows.
as_pair <- function(x, y, call) {
  x <- as_sample(x, "x", call)
  y <- as_sample(y, "y", call)
  check_paired(x, y, call)
  list(x = x, y = y)
}

check_paired <- function(x, y, call) {
  if (dim(x)[1L] != dim(y)[1L]) {
    argument_error(sprintf(
      "`x` and `y` must have the same number of observations, not %d and %d.",
      nrow(x), nrow(y)), call)
  }
}

is_whole <- function(v) {
  is.numeric(v) && length(v) == 1L && !is.na(v) && (is.infinite(v) || v == round(v))
}

# `lag` (or `lag_max`) as an integer from 1 to n - 1.
check_lag <- function(lag, n, call, arg = "lag") {
  if (!is_whole(lag) || lag < 1 || lag > n - 1) {
    range <- if (n > 1) sprintf("from 1 to %d, one less than the number of observations", n - 1L)
             else "from 1 to n - 1, and `x` has a single observation"
    argument_error(sprintf("`%s` must be a whole number %s.", arg, range), call)
  }
  as.integer(lag)
}

# `block_size` checked, with NULL replaced by the default block size.
check_block_size <- function(block_size, call) {
  if (is.null(block_size)) return(default_block_size)
  if (!is_whole(block_size) || block_size < 1) {
    argument_error("`block_size` must be NULL, a whole number >= 1, or Inf for the full pass.", call)
  }
  block_size
}

# The block of a pass over m positions: an integer for the blocked pass, or
# NULL for the full pass (asked for with Inf, or implied by a block that
# covers every position).
pass_block <- function(block, m) if (block >= m) NULL else as.integer(block)

# A count such as `R`: a whole number from `min` to `max`, returned as an
# integer. `max` defaults to the largest integer; a caller that multiplies
# counts (copies times lags, say) passes a smaller one, so that the product
# still indexes a vector R can allocate. The message states the upper bound,
# and says when it is the largest integer.
check_count <- function(value, arg, min, call, max = .Machine$integer.max) {
  if (!is_whole(value) || is.infinite(value) || value < min || value > max) {
    bound <- if (max < .Machine$integer.max) sprintf(" and <= %d", as.integer(max)) else
      sprintf(" and <= %d, the largest integer", .Machine$integer.max)
    argument_error(sprintf("`%s` must be a whole number >= %d%s.", arg, as.integer(min), bound), call)
  }
  as.integer(value)
}

check_level <- function(level, call) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    argument_error("`level` must be a number between 0 and 1.", call)
  }
  level
}

check_flag <- function(value, arg, call) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    argument_error(sprintf("`%s` must be TRUE or FALSE.", arg), call)
  }
  value
}

# The missing-value rules of stats::cor(). For two samples
# "pairwise.complete.obs" uses the same rows as "complete.obs": the pairs
# of observations where both samples are present.
use_rules <- c("everything", "all.obs", "complete.obs", "na.or.complete", "pairwise.complete.obs")

# The rules of a series: "everything", or "complete.obs" for the pairs of
# time points at each lag where both rows are present (dropping rows from
# the series would change the lags, so the other rules have no meaning).
use_series_rules <- c("everything", "complete.obs")

# The choice of `choices` that `value` names, abbreviations allowed, or NA;
# the whole vector of choices, a function's default, is its first.
match_choice <- function(value, choices) {
  if (identical(value, choices)) return(choices[1L])
  i <- if (is.character(value) && length(value) == 1L && !is.na(value)) pmatch(value, choices) else NA
  if (is.na(i)) NA_character_ else choices[i]
}

# `use` matched against `choices`.
check_use <- function(use, call, choices = use_rules) {
  if (identical(use, "everything")) return(use)
  # The default of earlier versions of dcov2(), dcor() and dcov_test(); code
  # that passes it on (from formals(), say) keeps working.
  if (identical(use, c("everything", "complete.obs"))) return("everything")
  matched <- match_choice(use, choices)
  if (is.na(matched)) {
    quoted <- paste0('"', choices, '"')
    argument_error(if (length(choices) == 2L) {
      sprintf("`use` must be %s or %s.", quoted[1L], quoted[2L])
    } else {
      paste0("`use` must be one of ", paste(quoted, collapse = ", "), ".")
    }, call)
  }
  matched
}

# Applies a missing-value rule to a checked pair: returns the pair, with the
# incomplete observation pairs dropped where the rule says so, or NULL when
# the statistic is NA ("everything" with a missing value, or no complete
# pair under "na.or.complete" or "pairwise.complete.obs", as cor() gives).
complete_pair <- function(pair, use, call) {
  if (!anyNA(pair$x) && !anyNA(pair$y)) return(pair)
  if (use == "everything") return(NULL)
  if (use == "all.obs") {
    argument_error('`x` or `y` has a missing value, and `use` is "all.obs".', call)
  }
  keep <- stats::complete.cases(pair$x, pair$y)
  if (!any(keep)) {
    if (use == "complete.obs") {
      argument_error("`x` and `y` have no complete observation pair.", call)
    }
    return(NULL)
  }
  list(x = pair$x[keep, , drop = FALSE], y = pair$y[keep, , drop = FALSE])
}
