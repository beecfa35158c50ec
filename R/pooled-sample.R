# The pooled sample of the energy statistics: two samples pooled, or one
# split by groups, and the missing values of each group.

# The rules of stats::cor() for missing values (check_use()) apply to each
# sample or group, which keeps its own complete observations; so the
# pairwise rule is the rule of the complete observations, giving NA rather
# than failing as cor() does.
# The groups of a pooled sample with missing values treated by `use`:
# `pooled` is a list of the converted sample `z`, the group `codes` of its
# rows (NA for a missing group) and the group `levels`. Returns NULL when
# the statistic is NA. `labels` names each group in errors, `inputs` the
# arguments a missing value can come from.
complete_groups <- function(pooled, use, labels, inputs, call) {
  keep <- stats::complete.cases(pooled$z) & !is.na(pooled$codes)
  if (!all(keep)) {
    if (use == "everything") return(NULL)
    if (use == "all.obs") {
      argument_error(sprintf('%s has a missing value, and `use` is "all.obs".', inputs), call)
    }
    pooled$z <- pooled$z[keep, , drop = FALSE]
    pooled$codes <- pooled$codes[keep]
  }
  counts <- tabulate(pooled$codes, length(pooled$levels))
  if (any(counts == 0L)) {
    if (use != "complete.obs") return(NULL)
    argument_error(sprintf("%s has no complete observation.", labels[which(counts == 0L)[1L]]), call)
  }
  pooled
}

# The k samples of `x` given by `groups`.
grouped_sample <- function(x, groups, call) {
  z <- as_sample(x, "x", call)
  if (!(is.factor(groups) || (is.atomic(groups) && is.null(dim(groups)) &&
                               (is.character(groups) || is.numeric(groups) || is.logical(groups))))) {
    argument_error(sprintf(
      "`groups` must be a factor or a character, logical or numeric vector, not %s.", describe(groups)),
      call)
  }
  if (length(groups) != nrow(z)) {
    argument_error(sprintf("`groups` must have one element per observation of `x` (%d), not %d.",
                           nrow(z), length(groups)), call)
  }
  # factor() would make NaN a group of its own.
  if (is.double(groups)) groups[is.nan(groups)] <- NA
  groups <- factor(groups)
  if (nlevels(groups) < 2L) {
    argument_error(sprintf("`groups` must have at least two groups with observations, not %d.",
                           nlevels(groups)), call)
  }
  list(z = z, codes = as.integer(groups), levels = levels(groups))
}

# Two samples pooled into one, rows of `x` first, with the group codes 1
# and 2. Each sample is checked on its own first, so that an error names
# the sample it is about. Samples that need conversion are pooled column by
# column before it, so that a categorical column has the same coordinates
# in both: a column that is categorical in either sample is categorical in
# both, compared as text.
pooled_sample <- function(x, y, call) {
  zx <- as_sample(x, "x", call)
  zy <- as_sample(y, "y", call)
  px <- length(sample_variables(zx))
  py <- length(sample_variables(zy))
  if (px != py) {
    argument_error(sprintf("`x` and `y` must have the same number of columns, not %d and %d.", px, py),
                   call)
  }
  codes <- rep(1:2, c(nrow(zx), nrow(zy)))
  levels <- c("x", "y")
  if (!needs_encoding(x) && !needs_encoding(y)) {
    return(list(z = rbind(zx, zy, deparse.level = 0), codes = codes, levels = levels))
  }
  cx <- raw_columns(x, zx)
  cy <- raw_columns(y, zy)
  columns <- lapply(seq_len(px), function(j) {
    a <- cx[[j]]
    b <- cy[[j]]
    if (is_categorical(a) || is_categorical(b)) return(c(category_labels(a), category_labels(b)))
    c(numeric_values(a), numeric_values(b))
  })
  names(columns) <- paste0("V", seq_len(px))
  frame <- structure(columns, class = "data.frame", row.names = c(NA_integer_, -length(codes)))
  list(z = as_sample(frame, "x", call), codes = codes, levels = levels)
}

# The columns of a sample as the user gave them, before conversion; `m` is
# the converted sample, whose columns stand in for numeric input.
raw_columns <- function(x, m) {
  if (is.data.frame(x) || (is.character(x) && length(dim(x)) == 2L) || needs_encoding(x)) {
    return(given_columns(x))
  }
  lapply(seq_len(ncol(m)), function(j) m[, j])
}

# The values of a column as text, missing where the column is (a NaN would
# otherwise become the text "NaN").
category_labels <- function(v) {
  labels <- as.character(v)
  labels[is.na(v)] <- NA
  labels
}
