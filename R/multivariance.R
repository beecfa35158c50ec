# Distance multivariance of several variables, without an n x n matrix.
#
# For variable k with distances a_ij, row sums a_i, total a.. and mean
# distance m = a.. / n^2, the normalised centred distance is
#
#   B_ij = -(a_ij - a_i / n - a_j / n + a.. / n^2) / m = u_i + u_j - a_ij / m,
#   u_i = a_i / (n m) - 1/2,
#
# the double-centred distance matrix with its sign turned (so that it is
# positive semi-definite) over the mean distance, as the multivariance
# package scales it. The statistics are n times means over the n^2 ordered
# pairs of products of the B's over subsets S of the variables:
#
#   M_S = (1/n) sum_ij prod_{k in S} B^(k)_ij,
#
# the d-multivariance M_{1..d}, the m-multivariance sum_{|S| = m} M_S over
# choose(d, m) and the total multivariance sum_{|S| >= 2} M_S over
# 2^d - d - 1. The subsets are never enumerated: at each pair the products
# over subsets of size m are the elementary symmetric polynomial e_m of the
# d numbers B^(k)_ij, built one variable at a time
# (e_r <- e_r + e_(r-1) B^(k), r from m down to 1), and the sum over all
# subsets of at least two is prod_k (1 + B^(k)_ij) - 1 - sum_k B^(k)_ij.
#
# The pairs are visited in blocks of rows against the rows from the block
# on (each off-diagonal pair once, doubled), the distances of a block
# formed from the coordinates as it is visited: O(n block) memory and
# O(n^2 d) time. The row sums come from sorting (one column) or from the
# blocked row sums of R/ustat.R (several columns), in O(n) memory. The
# derivation and the accuracy are in vignette("mutual-independence").

# The types of multivariance, and their names in results.
multivariance_types <- c("total", "m", "d")

# Up to this many observations a block of rows meets the later rows as one
# matrix (rows x later rows, built with rep()); beyond it each row of the
# block meets the later rows as one vector, which needs no rep() and whose
# per-row cost in R is small beside the vector. Measured on the shared
# two-core machine (AMD EPYC), total multivariance of 5 normal columns,
# processor time: the row walk took 2.4 times the time of the matrices at
# n = 1000, 0.7 times at n = 3000 and 0.53 times at n = 8000.
multivariance_matrix_max <- 2000L

# Entries per block matrix when blocks are matrices (2^16 doubles, 512 kB),
# and rows per block of the row walk.
multivariance_block_entries <- 65536L
multivariance_walk_rows <- 256L

# A variable made ready for the pass over pairs: "columns" with its
# coordinates centred at their medians and divided by the mean distance
# (`x`, a list of column vectors) and u_i (`u`); "matrix" for a distance
# matrix with its B in full (already n x n in memory); "constant" for a
# variable without spread (mean distance 0), whose B is 0.
#
# The coordinates are multiplied by a power of two first when they are
# extreme (sample_exponent()), which changes no B. Centring at the median
# before dividing keeps a large offset out of the rounding of the
# division: (x - med) / m rounds relative to the spread, and the distance of
# two such values is the scaled distance to a few units of rounding of it
# (beside the largest values of the pair, for heavy tails).
multivariance_variable <- function(s) {
  n <- nrow(s)
  if (is_distance_matrix(s)) {
    total <- sum(s)
    if (!(total > 0)) return(list(kind = "constant", n = n))
    return(list(kind = "matrix", B = -double_centred(s) / (total / (as.double(n) * n)), n = n))
  }
  s <- times_power_of_two(s, sample_exponent(s, n))
  a <- if (ncol(s) == 1L) sort_row_sums(s[, 1L]) else distance_row_sums(s)
  total <- sum(a)
  if (!(total > 0)) return(list(kind = "constant", n = n))
  r <- as.double(n) * n / total
  columns <- lapply(seq_len(ncol(s)), function(c) {
    v <- s[, c]
    (v - stats::median(v)) * r
  })
  list(kind = "columns", x = columns, u = a * (as.double(n) / total) - 0.5, n = n)
}

# The variable with its observations re-ordered by `order`.
permuted_variable <- function(v, order) {
  switch(v$kind,
         columns = list(kind = "columns", x = lapply(v$x, function(col) col[order]), u = v$u[order],
                        n = v$n),
         matrix = list(kind = "matrix", B = v$B[order, order], n = v$n),
         v)
}

# B_ij + shift for the rows `i` of the variable against the rows `j`, one
# vector with j running fastest (a matrix of length(j) x length(i) in
# column order). `later` holds the variable's values at the rows j, taken
# once for a block.
centred_entries <- function(v, i, later, shift) {
  if (v$kind == "matrix") {
    e <- v$B[later$j, i]
    return(if (shift == 0) e else e + shift)
  }
  len <- length(later$j)
  at_i <- if (length(i) == 1L) function(w, add = 0) w[i] + add else
    function(w, add = 0) rep(w[i] + add, each = len)
  if (length(v$x) == 1L) {
    d <- abs(later$x[[1L]] - at_i(v$x[[1L]]))
  } else {
    d <- 0
    for (c in seq_along(v$x)) {
      t <- later$x[[c]] - at_i(v$x[[c]])
      d <- d + t * t
    }
    d <- sqrt(d)
  }
  (later$u + at_i(v$u, shift)) - d
}

# The values of a variable at the rows j.
later_values <- function(v, j) {
  if (v$kind == "matrix") return(list(j = j))
  list(j = j, x = lapply(v$x, function(col) col[j]), u = v$u[j])
}

# The function that folds the B's of the variables at a set of pairs into
# the sum over those pairs of the statistic's products: for "total" the
# sum over subsets of at least two, prod (1 + B) - (1 + sum B) (the B's come
# shifted by 1, and the running sum starts at -(d - 1) so that the two
# large parts cancel pair by pair, not in the sum); for "m" the elementary
# symmetric polynomial e_m; for "d" the product. `reduce` adds the
# products up: sum() over the pairs, or rowSums() for every relabelling of
# a tiny sample at once.
pair_fold <- function(type, m, count, reduce = sum) {
  switch(type,
    total = function(next_entries) {
      p <- next_entries(1L)
      e <- p - (count - 1)
      for (k in seq_len(count)[-1L]) {
        b <- next_entries(k)
        p <- p * b
        e <- e + b
      }
      reduce(p - e)
    },
    d = function(next_entries) {
      p <- next_entries(1L)
      for (k in seq_len(count)[-1L]) p <- p * next_entries(k)
      reduce(p)
    },
    m = function(next_entries) {
      e <- vector("list", m)
      for (k in seq_len(count)) {
        b <- next_entries(k)
        for (r in min(k, m):1L) {
          if (r == 1L) {
            e[[1L]] <- if (k == 1L) b else e[[1L]] + b
          } else {
            e[[r]] <- if (r == k) e[[r - 1L]] * b else e[[r]] + e[[r - 1L]] * b
          }
        }
      }
      reduce(e[[m]])
    })
}

# sum_ij over all n^2 ordered pairs of the products of `type` of the
# non-constant variables `vars`: blocks of rows on the diagonal as
# matrices, and each block against the later rows (doubled, for the pairs
# on both sides of the diagonal), as matrices up to multivariance_matrix_max
# observations and row by row beyond (`walk`).
multivariance_pair_sum <- function(vars, type, m, walk = vars[[1L]]$n > multivariance_matrix_max) {
  n <- vars[[1L]]$n
  shift <- if (type == "total") 1 else 0
  fold <- pair_fold(type, m, length(vars))
  rows <- if (walk) multivariance_walk_rows else
    max(1L, min(n, multivariance_block_entries %/% n))
  parts <- numeric(0)
  for (start in seq.int(1L, n, by = rows)) {
    block <- start:min(n, start + rows - 1L)
    inside <- lapply(vars, later_values, j = block)
    within <- fold(function(k) centred_entries(vars[[k]], block, inside[[k]], shift))
    beyond <- 0
    if (max(block) < n) {
      later <- lapply(vars, later_values, j = (max(block) + 1L):n)
      beyond <- if (walk) {
        vapply(block, function(i) fold(function(k) centred_entries(vars[[k]], i, later[[k]], shift)), 0)
      } else {
        fold(function(k) centred_entries(vars[[k]], block, later[[k]], shift))
      }
    }
    parts <- c(parts, within, 2 * beyond)
  }
  sum(parts)
}

# The number of subsets the statistic of `type` averages over, for d
# variables: 2^d - d - 1 (total), choose(d, m) or 1.
subset_count <- function(type, d, m) {
  switch(type, total = 2^d - d - 1, m = choose(d, m), d = 1)
}

# The multivariance of `type` of prepared variables (order: re-ordering of
# the variables' observations, NULL or a list with NULL for those left as
# they are), scaled as the multivariance package scales it: n times the
# mean over the pairs, over the number of subsets. A constant variable has
# B = 0: it leaves the products that hold it at 0.
multivariance_value <- function(vars, type, m, orders = NULL) {
  d <- length(vars)
  if (!is.null(orders)) {
    vars <- lapply(seq_len(d), function(k) {
      if (is.null(orders[[k]])) vars[[k]] else permuted_variable(vars[[k]], orders[[k]])
    })
  }
  live <- vars[vapply(vars, function(v) v$kind != "constant", TRUE)]
  need <- switch(type, total = 2L, m = m, d = d)
  if (length(live) < need) return(0)
  n <- vars[[1L]]$n
  multivariance_pair_sum(live, type, m) / n / subset_count(type, d, m)
}

#' Distance multivariance of several variables
#'
#' `dmultivariance()` computes the distance multivariance of Böttcher,
#' Keller-Ressel and Schilling (2019) of two or more variables: the total
#' multivariance, the m-multivariance or the d-multivariance, scaled as
#' the \pkg{multivariance} package scales them (with its default
#' arguments), without storing any \eqn{n \times n}{n x n} distance matrix.
#' It is 0 in the population exactly when the variables are independent
#' (total), independent in every set of `m` given that they are in every
#' smaller set (m), or independent as a whole given every smaller set
#' (d). [mutual_independence_test()] tests it.
#'
#' @details
#' **Reading the value.** With \eqn{B^{(k)}}{B(k)} the double-centred
#' distance matrix of variable \eqn{k}, sign turned and divided by its mean
#' distance, the d-multivariance is
#' \eqn{n^{-1} \sum_{ij} \prod_k B^{(k)}_{ij}}{(1/n) sum_ij prod_k B(k)_ij};
#' the m-multivariance averages this over the sets of `m` variables and
#' the total multivariance over all sets of at least two. Each is at least
#' 0 and \eqn{n} times a squared distance covariance for two variables.
#' Under independence it stays of order 1 as \eqn{n} grows (about 1 and
#' less); under dependence it grows like \eqn{n}. Whether a value is more
#' than noise is for [mutual_independence_test()] to say.
#'
#' **Cost.** One pass over the \eqn{n^2 / 2} pairs, in R, with a few
#' arithmetic operations per pair and variable, and memory of a few vectors
#' of length \eqn{n} per variable: 33 s of processor time and 59 MB for
#' \eqn{n = 50{,}000} and five one-column variables on the development
#' machine (`bench/results/mutual-scale.txt` of the source repository). A
#' call that visits more than \eqn{10^{10}} pairs of observations says so
#' first. The derivation and the accuracy are in
#' `vignette("mutual-independence", package = "Valtorn")`.
#'
#' @param x The variables: a matrix or data frame, one variable per column
#'   unless `groups` says otherwise (a factor or character column is a
#'   categorical variable, measured by the discrete metric; dates and times
#'   count by their numeric values), or a list of samples, each a vector,
#'   matrix, data frame, factor or `"dist"` object with one row per
#'   observation, one variable each.
#' @param groups For a matrix or data frame, `NULL` (one variable per
#'   column), a named list of column names or indices with every column
#'   in exactly one group, or a vector of one group label per column, as
#'   the `vec` of \pkg{multivariance}.
#' @param type `"total"` (the default), `"m"` or `"d"`.
#' @param m For `type = "m"`, the size of the sets, from 2 to the number of
#'   variables.
#' @param use How to treat missing values, as in [dcov2()]: `"everything"`
#'   gives `NA`; the other rules of [stats::cor()] use the observations
#'   where every variable is present (`"pairwise.complete.obs"` as
#'   `"complete.obs"`).
#'
#' @return A single number, `NA` for a missing value under
#'   `use = "everything"`, `NaN` for an infinite value. A constant variable
#'   has centred distances 0, as its distance correlation with anything is
#'   0: the products that hold it are 0.
#'
#' @references Böttcher, B., Keller-Ressel, M. and Schilling, R. L. (2019).
#'   Distance multivariance: new dependence measures for random vectors.
#'   *The Annals of Statistics* 47(5), 2757--2789. \doi{10.1214/18-AOS1764}
#'
#' @seealso [mutual_independence_test()], [dcor_matrix()] for the pairs.
#'
#' @examples
#' # Two fair signs and their product: independent in pairs, not jointly
#' set.seed(1)
#' s <- matrix(sample(c(-1, 1), 200, TRUE), 100)
#' signs <- cbind(s, s[, 1] * s[, 2])
#' dmultivariance(signs)
#' dmultivariance(signs, type = "m", m = 2)
#' dmultivariance(signs, type = "d")
#'
#' # Sepal and petal measurements as two variables, and the species
#' dmultivariance(iris, groups = c(1, 1, 2, 2, 3))
#' @export
dmultivariance <- function(x, groups = NULL, type = c("total", "m", "d"), m = 2,
                           use = "everything") {
  call <- sys.call()
  type <- check_multivariance_type(type, call)
  samples <- mutual_samples(x, groups, use, call)
  if (is.null(samples)) return(NA_real_)
  m <- check_subset_size(m, type, length(samples), call)
  if (!all(vapply(samples, function(s) all(is.finite(s)), TRUE))) return(NaN)
  announce_multivariance_work(samples, 1, call)
  vars <- lapply(samples, multivariance_variable)
  value <- multivariance_value(vars, type, m)
  if (value < 0 && !any(vapply(samples, is_distance_matrix, TRUE))) 0 else value
}

check_multivariance_type <- function(type, call) {
  matched <- match_choice(type, multivariance_types)
  if (is.na(matched)) argument_error('`type` must be "total", "m" or "d".', call)
  matched
}

# `m` of the m-multivariance: a whole number from 2 to the number of
# variables d (checked only for type "m").
check_subset_size <- function(m, type, d, call) {
  if (type != "m") return(as.integer(if (type == "d") d else 2L))
  if (!is_whole(m) || m < 2 || m > d) {
    argument_error(sprintf("`m` must be a whole number from 2 to %d, the number of variables.", d),
                   call)
  }
  as.integer(m)
}

# The notice of long work: `passes` passes over the n (n + 1) / 2 pairs on
# and above the diagonal (and the row sums of each variable of several
# columns, one more such pass each).
announce_multivariance_work <- function(samples, passes, call) {
  n <- as.double(nrow(samples[[1L]]))
  wide <- sum(vapply(samples, function(s) !is_distance_matrix(s) && ncol(s) > 1L, TRUE))
  announce_long_work((passes + wide) * n * (n + 1) / 2, call, passes = passes + wide)
}

# The variables of x as a named list of checked samples (see ?dmultivariance
# for the forms of x and groups), with the missing-value rule `use`
# applied: NULL when the value is NA. With a "dist" object among them every
# variable is a distance matrix.
mutual_samples <- function(x, groups, use, call) {
  use <- check_use(use, call)
  if (is.list(x) && !is.data.frame(x)) {
    if (!is.null(groups)) {
      argument_error("`groups` applies to a matrix or data frame `x`; each element of a list is one variable.",
                     call)
    }
    labels <- names(x)
    args <- if (is.null(labels)) sprintf("x[[%d]]", seq_along(x)) else
      ifelse(is.na(labels) | labels == "", sprintf("x[[%d]]", seq_along(x)), sprintf("x$%s", labels))
    samples <- if (length(x)) checked_samples(stats::setNames(x, args), call) else list()
    names(samples) <- if (is.null(labels)) sprintf("V%d", seq_along(x)) else
      ifelse(is.na(labels) | labels == "", sprintf("V%d", seq_along(x)), labels)
  } else {
    if (is_dissimilarity(x)) {
      argument_error("`x` is a single \"dist\" object: give the variables as a list, one \"dist\" object or sample each.",
                     call)
    }
    labels <- column_names(x)
    whole <- as_sample(x, "x", call)
    variables <- mutual_groups(groups, labels, length(sample_variables(whole)), call)
    samples <- lapply(encoded_variables(variables$columns, whole),
                      function(cols) whole[, cols, drop = FALSE])
    names(samples) <- variables$names
  }
  if (length(samples) < 2L) {
    argument_error(sprintf("`x` must hold at least two variables, not %d.", length(samples)), call)
  }
  complete_samples(samples, use, call)
}

# The columns of each variable of a matrix or data frame with p columns
# (as given) and the variables' names: every column alone, or the groups,
# which must give every column to exactly one variable.
mutual_groups <- function(groups, labels, p, call) {
  if (is.null(groups)) {
    return(list(columns = as.list(seq_len(p)),
                names = if (is.null(labels)) sprintf("V%d", seq_len(p)) else labels))
  }
  if (is.atomic(groups) && !is.list(groups)) {
    if (length(groups) != p || anyNA(groups)) {
      argument_error(sprintf(paste(
        "`groups` must be a named list of column names or indices, or a vector of one group",
        "label per column of `x` (%d), without NA."), p), call)
    }
    labels_of <- unique(groups)
    return(list(columns = lapply(labels_of, function(g) which(groups == g)),
                names = as.character(labels_of)))
  }
  variables <- matrix_variables(groups, labels, p, "x", "groups", call)
  given <- variables$columns[seq_along(groups)]
  counts <- tabulate(unlist(given), p)
  if (any(counts != 1L)) {
    k <- which(counts != 1L)[1L]
    column <- if (is.null(labels)) k else sprintf("`%s`", labels[k])
    argument_error(sprintf("`groups` must give every column of `x` to exactly one variable: column %s is in %s.",
                           column, if (counts[k] == 0L) "none" else "more than one"), call)
  }
  list(columns = given, names = names(groups))
}
