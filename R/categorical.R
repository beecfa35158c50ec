# Samples with categorical, date and time columns, turned into the plain
# double matrices the passes take.
#
# A categorical variable (a factor, ordered or not, or a character vector)
# is measured by the discrete metric: distance 1 between observations with
# different values, 0 between equal ones. That metric is Euclidean, so a
# variable with k values is written as k points of a regular simplex with
# edges of length 1, and the pass computes its distances like any others.
# The coordinates are chosen so that the pass produces distances of exactly
# 0 and 1, and adds exactly 1 to the squared distance of a mixed sample
# wherever the values differ:
#
# * one value present: one column of zeros, a constant variable;
# * two values: one column of 0 and 1;
# * three or more, the variable alone: one column per value, holding
#   sqrt(1/2) for that value and 0 otherwise. The double c nearest to
#   sqrt(1/2) has c * c = 1/2 + 2^-53, so two different values give the
#   squared distance 1 + 2^-52, whose square root rounds to exactly 1;
# * three or more among other columns: two columns per value, each holding
#   1/2. Two different values then differ by 1/2 in four columns, and four
#   squares of exactly 1/4 add exactly 1 to the squared distance.
#
# No power of two can make the one-column-per-value form exact: its squared
# distance is 2 c^2 for a double c, which is never an even power of two, so
# its square root is never a power of two either. The doubled columns cost
# twice the columns of the simplest form, which is why a categorical sample
# of a single variable, by far the most common (a group label), keeps one
# column per value: there both forms give the same distances to the last bit.
#
# Dates, times and time differences count by their numeric values: days for
# Date, seconds for POSIXct and POSIXlt, and the units a difftime carries.

# Whether a sample is converted here rather than read as numbers as it is.
is_categorical <- function(v) is.factor(v) || (is.character(v) && length(dim(v)) <= 2L)
is_time <- function(v) inherits(v, c("Date", "POSIXt", "difftime")) && is.null(dim(v))
needs_encoding <- function(x) is.data.frame(x) || is_categorical(x) || is_time(x)

# A data frame, a factor, a character vector or matrix, or a date or time
# vector as a double matrix with one row per observation. The attribute
# "variables" gives, for each column of the input, the columns of the
# matrix that hold it.
encoded_sample <- function(x, arg, call) {
  columns <- given_columns(x)
  labels <- if (is.data.frame(x)) names(x) else colnames(x)
  n <- if (is.data.frame(x)) nrow(x) else NROW(x)
  lone <- length(columns) == 1L
  parts <- lapply(seq_along(columns), function(j) {
    encoded_column(columns[[j]], lone, function(what) {
      name <- if (length(labels) >= j && !is.na(labels[j]) && nzchar(labels[j])) labels[j] else j
      argument_error(sprintf(
        "Column `%s` of `%s` is %s; every column must be numeric, logical, a factor, character, or a date or time.",
        name, arg, what), call)
    })
  })
  widths <- vapply(parts, ncol, 0L)
  out <- matrix(as.double(unlist(parts, use.names = FALSE)), n, sum(widths))
  attr(out, "variables") <- split(seq_len(sum(widths)), rep(seq_along(widths), widths))
  names(attr(out, "variables")) <- NULL
  out
}

# The columns of a data frame, a character matrix or a single vector, as
# given.
given_columns <- function(x) {
  if (is.data.frame(x)) return(as.list(x))
  if (is.character(x) && length(dim(x)) == 2L) return(lapply(seq_len(ncol(x)), function(j) x[, j]))
  list(x)
}

# The numbers of a numeric, logical, date or time vector: days of a Date,
# seconds of a POSIXct or POSIXlt, the units of a difftime.
numeric_values <- function(v) {
  if (inherits(v, "POSIXlt")) v <- as.POSIXct(v)
  as.double(unclass(v))
}

# One column of a sample as a double matrix of one or more columns. `refuse`
# is called with a description of a column that cannot be read.
encoded_column <- function(v, lone, refuse) {
  if (is_time(v)) return(matrix(numeric_values(v), ncol = 1L))
  if (is_numeric_like(v) && is.null(dim(v))) return(matrix(as.double(v), ncol = 1L))
  if (!is.factor(v) && !(is.character(v) && is.null(dim(v)))) refuse(describe(v))
  category_columns(v, lone)
}

# The coordinates of a categorical variable (see the notes at the top). The
# values are the levels present, so unused levels of a factor are dropped;
# a missing value is missing in every column of the variable.
category_columns <- function(v, lone) {
  codes <- as.integer(factor(v))
  k <- max(0L, codes, na.rm = TRUE)
  n <- length(codes)
  if (k <= 2L) return(matrix(pmax(codes - 1, 0), n, 1L))
  copies <- if (lone) 1L else 2L
  value <- if (lone) sqrt(0.5) else 0.5
  out <- matrix(0, n, k * copies)
  present <- which(!is.na(codes))
  for (copy in seq_len(copies)) {
    out[cbind(present, (codes[present] - 1L) * copies + copy)] <- value
  }
  out[is.na(codes), ] <- NA
  out
}

# The columns of a converted sample that hold each of its variables: one
# list element per column of the sample as the user gave it.
sample_variables <- function(m) {
  variables <- attr(m, "variables")
  if (is.null(variables)) as.list(seq_len(ncol(m))) else variables
}

# Variables given by the indices of the user's columns, as the columns of
# the converted sample that hold them, in the order given.
encoded_variables <- function(columns, m) {
  variables <- sample_variables(m)
  lapply(columns, function(cols) unlist(variables[cols], use.names = FALSE))
}
