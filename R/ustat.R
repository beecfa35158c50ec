# U-centred inner products of distance matrices, without storing one.
#
# For a sample x write a_ij = |x_i - x_j|, a_i = sum_j a_ij and
# a.. = sum_i a_i; b likewise for y. The U-centred inner product is
#
#   (A.B) = [S1 - 2 S3 / (n - 2) + a.. b.. / ((n - 1)(n - 2))] / (n (n - 3)),
#
# with S1 = sum_ij a_ij b_ij and S3 = sum_i a_i b_i. The native pass gives the
# V combination V = S1 / n^2 - 2 S3 / n^3 + a.. b.. / n^4, so with the row
# sums S1 follows, and putting S1 = n^2 V + 2 S3 / n - a.. b.. / n^2 into the
# formula collects the terms into
#
#   n (n - 3) (A.B) = n^2 V - 4 S3 / (n (n - 2)) + (3n - 2) a.. b.. / (n^2 (n - 1)(n - 2)),
#
# which is what u_from_v() evaluates (one cancellation fewer than forming S1
# first). For (A.A), S1 is sum_ij a_ij^2 = 2 n sum_i |x_i - xbar|^2, an O(n p)
# sum: a sample's own product needs only its row sums.
#
# A sample here is a checked finite double matrix, or a distance matrix (see
# R/dissimilarities.R): ustat_sample() gathers what every product needs once.

# Rows of a block of the row-sum pass over several columns: a block is
# compared with the n rows from it on, in matrices of block x n doubles, so
# the block has 2^20 / n rows (8 MB per matrix), and from 32 to 128 rows.
# Measured with five columns on the shared two-core machine (AMD EPYC),
# processor time: at n = 1000 and 2000, blocks of 125 to 250 rows took a
# third (n = 1000) to a seventh (n = 2000) of the time of one block of all
# rows, which forms every pair twice and leaves the cache; at n = 5000,
# 105 rows were fastest, 210 took 1.2 times as long and 420 1.5 times; at
# n = 20000, 52 rows were fastest, 26 and 104 took 1.4 and 1.1 times as
# long.
ustat_block_doubles <- 2^20
ustat_block_rows <- c(32L, 128L)

# From this many observations on, the cross sum S1 of two one-column samples
# comes from sorting rather than from the V-statistic of a pass. Measured
# with bench/sort-engine.R on the shared two-core machine (AMD EPYC with
# AVX-512; bench/results/sort-engine.txt), the blocked pass took 0.91, 0.97,
# 1.05 and 1.11 times the time of the cross sum by sorting at n = 5500,
# 6000, 6500 and 7000.
ustat_sort_min <- 6500L

# The row sums a_i = sum_j |x_i - x_j| of a finite double matrix, in the
# order of its rows.
#
# One column: by sorting, in O(n log n) (R/sort-engine.R). Several columns:
# by blocks of rows against the rows from the block on, so that each
# off-diagonal distance is formed once (its value added to the row sums of
# both its rows), with the squared distances from the Gram form of the
# centred sample, d^2 = |x_i|^2 + |x_j|^2 - 2 x_i.x_j. That takes
# O(n * block) memory and O(n^2 p) time, mostly in matrix products: with
# the rows extended by their squared norm and a 1, [x_i, |x_i|^2, 1] times
# [-2 x_j, 1, |x_j|^2] is d^2 itself, so one product per block gives every
# squared distance of the block (three times faster than forming the sum of
# the norms and the product apart at n = 1000 and 5000).
#
# The Gram form loses digits where two rows are close compared with their
# norms: the rounding of its terms is a few units of rounding of
# s = |x_i|^2 + |x_j|^2, so d^2 comes out with a relative error of about
# p eps s / d^2. Pairs with d^2 < s / 100, found by a second product,
# s - 2 x_i.x_j / 0.99 < 0, are formed again from their column differences,
# exactly as a pass forms them; the others keep a relative error below about
# 100 p eps. Ties, common in discrete and categorical data, are thus exactly
# 0. On normal samples of 1000 and 5000 rows the row sums agreed with sums
# of exact differences within 5e-16 relative.
distance_row_sums <- function(x, sorting = ncol(x) == 1L) {
  n <- nrow(x)
  if (sorting) return(sort_row_sums(x[, 1L]))
  x <- x - rep(colMeans(x), each = n)
  squares <- rowSums(x * x)
  left <- cbind(x, squares, 1)
  right <- cbind(-2 * x, 1, squares)
  near_test <- cbind(-(2 / 0.99) * x, 1, squares)
  out <- numeric(n)
  block <- min(n, max(ustat_block_rows[1L], min(ustat_block_rows[2L], ustat_block_doubles %/% n)))
  for (start in seq.int(1L, n, by = block)) {
    i <- start:min(n, start + block - 1L)
    j <- start:n
    m <- length(i)
    rows <- left[i, , drop = FALSE]
    d2 <- tcrossprod(rows, right[j, , drop = FALSE])
    near <- which(tcrossprod(rows, near_test[j, , drop = FALSE]) < 0)
    if (length(near)) {
      r <- i[(near - 1L) %% m + 1L]
      c <- j[(near - 1L) %/% m + 1L]
      d2[near] <- rowSums((x[r, , drop = FALSE] - x[c, , drop = FALSE])^2)
    }
    d <- sqrt(d2)
    out[i] <- out[i] + rowSums(d)
    # Columns of the block's own rows hold the pairs within the block, which
    # rowSums() has counted for both rows already.
    if (length(j) > m) {
      rest <- (m + 1L):length(j)
      out[j[rest]] <- out[j[rest]] + colSums(d[, rest, drop = FALSE])
    }
  }
  out
}

# What the U-products of a sample need, at the scale of its pass: the
# sample multiplied by 2^exponent (see sample_exponent()), its row sums
# `rows`, their total and, for its own product, Q = sum_ij a_ij^2; and the
# bounds on the rounding of the row sums and of Q, in units of rounding
# (see u_rounding()). `algorithm` ("auto", "pairs" or "sort", checked)
# says how a one-column sample gets its row sums: by sorting, unless it is
# "pairs"; under "pairs" its cross sums come from the pass too.
ustat_sample <- function(x, algorithm = "auto") {
  n <- nrow(x)
  if (is_distance_matrix(x)) {
    rows <- rowSums(x)
    return(list(x = x, n = n, rows = rows, total = sum(rows), Q = sum(x * x),
                exponent = 0L, distances = TRUE, algorithm = algorithm,
                rounding = c(rows = n, Q = as.double(n) * n + 1)))
  }
  exponent <- sample_exponent(x, n)
  x <- times_power_of_two(x, exponent)
  p <- ncol(x)
  # A sample of one column keeps its preparation for sorting (its order and
  # ranks, for either side of a cross sum), from which the cross sums of
  # large samples come.
  sorted <- if (p == 1L && algorithm != "pairs") sort_prepare(x[, 1L], ranks = TRUE)
  rows <- if (is.null(sorted)) distance_row_sums(x, sorting = FALSE) else sorted$row_sums
  list(x = x, n = n, rows = rows, total = sum(rows),
       Q = if (is.null(sorted)) pair_square_sum(x) else sorted$self_cross,
       exponent = exponent, distances = FALSE, sorted = sorted, algorithm = algorithm,
       rounding = c(rows = if (is.null(sorted)) row_sums_rounding(n, p) else n + 2,
                    Q = 2 * as.double(n) * p + 3 * n + 10))
}

# The U-centred product of two prepared samples u and v, with v's rows
# re-paired by `order` (all rows as they are when NULL), at the scale of
# their passes (times 2^(eu + ev)); with `with_error`, the product and the
# bound on its rounding (u_rounding()), as c(value, error).
#
# S1 comes from the V-statistic of one native pass; for one column each, by
# sorting (the cross sum of the engine, O(n log n) instead of a pass over
# n^2 pairs) from n = ustat_sort_min on, or at any n under
# algorithm = "sort".
u_product <- function(u, v, order = NULL, block = default_block_size, with_error = FALSE) {
  n <- u$n
  v_rows <- if (is.null(order)) v$rows else v$rows[order]
  s3 <- sum(u$rows * v_rows)
  totals <- u$total * v$total
  k3 <- u$rounding[["rows"]] + v$rounding[["rows"]] + n
  kt <- u$rounding[["rows"]] + v$rounding[["rows"]] + 2 * n + 1
  if (u$distances) {
    vx <- if (is.null(order)) v$x else v$x[order, order]
    s1 <- sum(u$x * vx)
    return(u_value(u_from_sums(s1, s3, totals, n), with_error,
                   c(s1 = as.double(n) * n + 1, s3 = k3, totals = kt), s1, s3, totals, n))
  }
  if (!is.null(u$sorted) && !is.null(v$sorted) && (n >= ustat_sort_min || u$algorithm == "sort")) {
    s1 <- sort_cross_prepared(u$sorted, v$sorted, order)
    return(u_value(u_from_sums(s1, s3, totals, n), with_error,
                   c(s1 = sort_cross_rounding(n), s3 = k3, totals = kt), s1, s3, totals, n))
  }
  vx <- if (is.null(order)) v$x else v$x[order, , drop = FALSE]
  b <- pass_block(block, n)
  value <- routine_caller("dcov2", "paired", if (is.null(b)) "full" else "block")(
    x = u$x, y = vx, block_size = b)
  # S1 from the pass's value, for the size of its terms.
  nn <- as.double(n)
  s1 <- max(0, nn * nn * value + 2 * s3 / nn - totals / (nn * nn))
  u_value(u_from_v(value, s3, totals, n), with_error,
          c(s1 = pass_rounding(n, ncol(u$x), ncol(vx), b), s3 = k3, totals = kt),
          s1, s3, totals, n, pass = TRUE)
}

# A sample's own U-centred product: S1 = Q.
u_self <- function(u, with_error = FALSE) {
  k <- u$rounding
  u_value(u_from_sums(u$Q, sum(u$rows * u$rows), u$total^2, u$n), with_error,
          c(s1 = k[["Q"]], s3 = 2 * k[["rows"]] + u$n, totals = 2 * (k[["rows"]] + u$n) + 1),
          u$Q, sum(u$rows * u$rows), u$total^2, u$n)
}

# (A.B) from S1, S3 and a.. b.. (see the top of this file).
u_from_sums <- function(s1, s3, totals, n) {
  n <- as.double(n)
  (s1 - 2 * s3 / (n - 2) + totals / ((n - 1) * (n - 2))) / (n * (n - 3))
}

# (A.B) from the V-statistic of a pass, S3 and a.. b.. .
u_from_v <- function(v, s3, totals, n) {
  n <- as.double(n)
  (n * n * v - 4 * s3 / (n * (n - 2)) + (3 * n - 2) * totals / (n * n * (n - 1) * (n - 2))) /
    (n * (n - 3))
}

# Rounding of the U-products.
#
# A U-product combines three sums that are of the same size and cancel:
# for a sample without spread beyond one observation (all values equal but
# one, say) the U-centred matrix is exactly zero, while S1, 2 S3 / (n - 2)
# and a.. b.. / ((n - 1)(n - 2)) are each about n^2 times the mean squared
# distance. What is left is rounding, and a correlation of two such
# remainders is noise of any value (-0.73 for 999 zeros and a one). So each
# product carries a bound on its rounding, from the sizes of the sums it
# came from and the number of rounding steps in each: a sum that carries at
# most k units of rounding u = 2^-53 relative to its size m is off by at
# most k u m, and the product
#
#   (A.B) = [S1 - 2 S3 / (n - 2) + a.. b.. / ((n - 1)(n - 2))] / (n (n - 3))
#
# by at most u [(k1 + 5) |S1| + (k3 + 6) 2 S3 / (n - 2) +
# (kt + 7) |a.. b..| / ((n - 1)(n - 2))] / (n (n - 3)): the added units
# cover the divisions, the two additions (each off by at most a unit of
# the sum so far) and the last division. These are first-order bounds; the
# units of each sum are counted where it is made:
#
# - row sums: one unit per term added and per term's own rounding, n + 2 by
#   sorting (row_sums gap by gap), and by blocks of the Gram form
#   row_sums_rounding(); rowSums() of a distance matrix, n;
# - a.. and S3 = sum_i a_i b_i: the row sums' units, plus n for the sum;
# - Q = sum_ij a_ij^2 by pair_square_sum(): 2 n p + 3 n + 10 (its sum of
#   n p squares, each rounded at most three times, doubled as the
#   subtraction can take half of it, and the square of the column sums);
#   sum(A * A) of a distance matrix, n^2 + 1;
# - S1 of a pass: pass_rounding(); of the sorting engine:
#   sort_cross_rounding().
#
# With the V-statistic of a pass, n^2 V = S1 - 2 S3 / n + a.. b.. / n^2 is
# off by the pass's units times the size of its terms, and the product by
# that plus the units of the terms u_from_v() adds. A variance (A.A) below
# its bound is zero within rounding and counts as 0 (sound_products()).
u_rounding <- function(units, s1, s3, totals, n, pass = FALSE) {
  n <- as.double(n)
  u <- .Machine$double.eps / 2
  size3 <- 2 * abs(s3) / (n - 2)
  size_t <- abs(totals) / ((n - 1) * (n - 2))
  terms <- if (pass) {
    units[["s1"]] * (abs(s1) + 2 * abs(s3) / n + abs(totals) / (n * n)) + 5 * abs(s1) +
      (units[["s3"]] + 6) * 2 * size3 / n + (units[["totals"]] + 8) * 3 * size_t
  } else {
    (units[["s1"]] + 5) * abs(s1) + (units[["s3"]] + 6) * size3 + (units[["totals"]] + 7) * size_t
  }
  u * terms / (n * (n - 3))
}

# A product, or c(value, error) with its bound from u_rounding().
u_value <- function(value, with_error, units, s1, s3, totals, n, pass = FALSE) {
  if (!with_error) return(value)
  c(value, u_rounding(units, s1, s3, totals, n, pass))
}

# Units of rounding of the row sums of distance_row_sums() for p columns:
# each distance from the Gram form within 100 p units (see there), rowSums()
# and colSums() of at most n terms, and the block's part added to a row sum
# at most n / 32 + 1 times.
row_sums_rounding <- function(n, p) 100 * p + 2 + n + ceiling(n / 32)

# Units of rounding of S1 from the V-statistic of a pass over n rows of p
# and q columns with block b (NULL for the full pass): each distance within
# p + 3 (q + 3) units of its value (differences, squares, their sum, the
# square root), the product one more; the running sum of the products
# takes one unit per term it adds, n^2 in the full pass, and in the blocked
# one the s^2 terms of a block and the B (B + 1) / 2 block sums of B blocks;
# the cross sum of the row sums (each with its own terms: n, or s and B)
# another n; and the assembly of V a few more.
pass_rounding <- function(n, p, q, b) {
  n <- as.double(n)
  if (is.null(b)) {
    summed <- n * n
    rows <- n
  } else {
    s <- as.double(b)
    blocks <- ceiling(n / s)
    summed <- s * s + blocks * (blocks + 1) / 2
    rows <- s + blocks
  }
  p + q + 12 + max(summed, 2 * rows + n)
}

# Units of rounding of S1 by the sorting engine, relative to its size:
# S1 = 2 sum_m g_m W_m with each W_m a running sum of at most n / 2 terms
# b_j - 2 P_j, each P_j from the running sum E_j of the earlier values and
# from the dominance sums, one running sum of n terms in each of
# ceiling(log2 n) rounds, and the last sum of n products: about one unit
# per term in each. Every running sum adds non-negative terms or terms
# centred at the median, whose partial sums the engine keeps within the
# size of the sums they build (see R/sort-engine.R).
sort_cross_rounding <- function(n) {
  n <- as.double(n)
  n * (ceiling(log2(max(n, 2))) + 3) + 8
}

# The U-products xy, xx and yy made sound (each given as c(value, error)):
# a variance (A.A) at or below its bound on rounding is zero, since it is
# a sum of squares that rounding alone cannot tell from 0; a cross product
# with a variance of 0 is then 0 (its U-centred matrix is zero); otherwise
# the cross product is kept within sqrt((A.A) (B.B)) (Cauchy-Schwarz), and
# set to it, with its sign, where it is within its own rounding and that of
# the variances of it: the U-centred matrices are then proportional as far
# as the sums can tell, and the correlation is exactly 1 or -1. That last
# rule applies only where the bound leaves the correlation resolvable
# (below half the scale); a cross product whose rounding is larger is only
# kept within the bound.
sound_products <- function(xy, xx, yy) {
  vx <- if (xx[1L] > xx[2L]) xx[1L] else 0
  vy <- if (yy[1L] > yy[2L]) yy[1L] else 0
  if (vx == 0 || vy == 0) return(list(xy = 0, xx = vx, yy = vy))
  scale <- sqrt(vx) * sqrt(vy)
  slack <- xy[2L] + scale * (xx[2L] / vx + yy[2L] / vy) / 2
  value <- xy[1L]
  if (abs(value) >= scale - slack && slack < scale / 2) value <- sign(value) * scale
  list(xy = max(-scale, min(scale, value)), xx = vx, yy = vy)
}

# The three U-products of two prepared samples, made sound: xy, xx and yy.
u_products <- function(u, v, block) {
  sound_products(u_product(u, v, block = block, with_error = TRUE), u_self(u, TRUE),
                 u_self(v, TRUE))
}

# The bias-corrected squared distance correlation from U-products made
# sound (sound_products()): 0 when a sample has no spread, exactly 1 or -1
# where the cross product is at its bound, and within [-1, 1].
u_correlation <- function(xy, xx, yy) {
  if (!(xx > 0) || !(yy > 0)) return(0)
  max(-1, min(1, xy / (sqrt(xx) * sqrt(yy))))
}

# `type` of the statistics: "V" or "U", abbreviations allowed, in either
# case ("u" as well as "U", as the statistics are often written).
check_type <- function(type, call) {
  if (is.character(type) && length(type) == 1L && !identical(type, c("V", "U"))) {
    type <- toupper(type)
  }
  matched <- match_choice(type, c("V", "U"))
  if (is.na(matched)) argument_error('`type` must be "V" or "U".', call)
  matched
}

# Samples x, y (and z) of a U-statistic, checked, with the missing-value
# rule applied: a list of the samples, or NULL when the value is NA. Each
# may be a distance matrix (from a "dist" object) or coordinates; with a
# distance matrix among them, the others become distance matrices too.
# `algorithm`, when given, is checked against the samples before the rule
# is applied (every argument is checked, whatever the data hold), and the
# list carries it as its attribute "algorithm".
ustat_inputs <- function(samples, use, call, min_n = 4L, algorithm = NULL, block_size = NULL) {
  samples <- checked_samples(samples, call)
  use <- check_use(use, call)
  if (!is.null(algorithm)) algorithm <- u_algorithm(algorithm, block_size, samples, call)
  samples <- complete_samples(samples, use, call)
  if (is.null(samples)) return(NULL)
  n <- sample_size(samples[[1L]])
  if (n < min_n) {
    argument_error(sprintf(
      "The U-statistics need at least %d observations, not %d.", min_n, n), call)
  }
  attr(samples, "algorithm") <- algorithm
  samples
}

# `algorithm` of the U-statistics, checked as for the V-statistics: "sort"
# needs one-column samples and no block size, and a block size given under
# "auto" asks for the pass. Under "auto" each sample of one column still
# takes its row sums by sorting when another sample has several columns.
# With distance matrices there is no pass and no sorting, and only its
# value is checked.
u_algorithm <- function(algorithm, block_size, samples, call) {
  matched <- check_algorithm_value(algorithm, call)
  if (any(vapply(samples, is_distance_matrix, TRUE))) return(matched)
  if (matched == "auto" && is.null(block_size)) return("auto")
  check_algorithm(matched, block_size, samples, call)
}

# The U-products of two samples (xy, xx, yy, at the scale of their passes,
# made sound), with n and the power of two `back` that scales xy back;
# NULL when the value is NA, and products of NaN for an infinite value.
u_core <- function(x, y, block_size, use, call, algorithm = "auto") {
  block <- check_block_size(block_size, call)
  samples <- ustat_inputs(list(x = x, y = y), use, call, algorithm = algorithm,
                          block_size = block_size)
  if (is.null(samples)) return(NULL)
  algorithm <- attr(samples, "algorithm")
  n <- nrow(samples$x)
  if (!all(is.finite(samples$x)) || !all(is.finite(samples$y))) {
    return(list(xy = NaN, xx = NaN, yy = NaN, n = n, back = 0L))
  }
  announce_u_work(samples, block, 1, call, algorithm)
  u <- ustat_sample(samples$x, algorithm)
  v <- ustat_sample(samples$y, algorithm)
  c(u_products(u, v, block), n = n, back = -(u$exponent + v$exponent))
}

# The notice of long work of the U-statistics of checked coordinate samples:
# `passes` native passes (none where the cross sums come from sorting: two
# one-column samples from ustat_sort_min observations on, or at any n under
# algorithm = "sort") and the row sums by blocks, which visit each pair once
# (samples of several columns, and of one under algorithm = "pairs").
# Distance matrices are already in memory, and their sums take a moment.
announce_u_work <- function(samples, block, passes, call, algorithm = "auto") {
  if (is_distance_matrix(samples[[1L]])) return(invisible(FALSE))
  n <- nrow(samples[[1L]])
  columns <- vapply(samples, ncol, 0L)
  one_column <- all(columns == 1L)
  if (one_column && algorithm != "pairs" && (n >= ustat_sort_min || algorithm == "sort")) passes <- 0
  by_blocks <- if (algorithm == "pairs") length(columns) else sum(columns > 1L)
  pairs <- passes * visited_pairs(n, block) + by_blocks * as.double(n) * (n + 1) / 2
  announce_long_work(pairs, call, passes = passes)
}

# The U-statistic of two samples: the unbiased dCov^2 ("dcov2") or the
# bias-corrected squared distance correlation ("dcor2").
u_statistic <- function(x, y, block_size, use, statistic, call, algorithm = "auto") {
  p <- u_core(x, y, block_size, use, call, algorithm)
  if (is.null(p)) return(NA_real_)
  if (is.nan(p$xy)) return(NaN)
  if (statistic == "dcor2") return(u_correlation(p$xy, p$xx, p$yy))
  times_power_of_two(p$xy, p$back)
}

#' Squared distance correlation, and its bias-corrected version
#'
#' `dcor2()` computes the squared distance correlation of two paired
#' samples: the V-statistic `dcor(x, y)^2` with `type = "V"`, and the
#' bias-corrected distance correlation \eqn{R^*_n}{R*_n} of Szekely and
#' Rizzo with `type = "U"`, without storing any \eqn{n \times n}{n x n}
#' distance matrix.
#'
#' @details
#' **Reading the value.** The bias-corrected value is near 0 for
#' independent samples whatever n and the number of columns, where the
#' V-statistic `dcor(x, y)^2` stays well above 0 at small n (see
#' [dcor()]). It can be negative: a value below 0 says only that the
#' samples show no dependence, as a value near 0 does. Positive values
#' grow with dependence up to 1, which it reaches only when `y` is a
#' rotation, shift and rescaling of `x`. It is the statistic of the
#' t-test of [dcor_t_test()] and of screening in high dimension
#' ([dcor_matrix()] with `type = "U"`), and the building block of the
#' partial distance correlation [pdcor()].
#'
#' **Why it is not square-rooted.** \eqn{R^*_n}{R*_n} estimates the squared
#' population distance correlation without bias, and can be negative, so it
#' has no real square root there; and the square root of an unbiased
#' estimator is not unbiased. The V-statistic is returned squared too, so
#' that both types are on the same scale.
#'
#' @section Definition:
#' Write \eqn{a_{ij} = |x_i - x_j|}{a_ij = |x_i - x_j|},
#' \eqn{a_{i\cdot} = \sum_j a_{ij}}{a_i = sum_j a_ij} and
#' \eqn{a_{\cdot\cdot} = \sum_i a_{i\cdot}}{a.. = sum_i a_i}, and
#' \eqn{b} likewise for `y`. The U-centred matrix \eqn{\tilde A}{A~} has
#' zero diagonal and, off it,
#' \deqn{\tilde a_{ij} = a_{ij} - \frac{a_{i\cdot} + a_{j\cdot}}{n - 2} +
#'   \frac{a_{\cdot\cdot}}{(n - 1)(n - 2)},}{A~_ij = a_ij - (a_i + a_j) / (n - 2) + a.. / ((n - 1)(n - 2)),}
#' and the inner product
#' \eqn{(\tilde A \cdot \tilde B) = \sum_{i \ne j} \tilde a_{ij} \tilde b_{ij} / (n (n - 3))}{(A~.B~) = sum_{i != j} A~_ij B~_ij / (n (n - 3))}
#' is an unbiased estimator of the squared population distance covariance
#' for \eqn{n \ge 4} (Szekely and Rizzo 2014). Expanding the products, with
#' \eqn{S_1 = \sum_{ij} a_{ij} b_{ij}}{S1 = sum_ij a_ij b_ij} and
#' \eqn{S_3 = \sum_i a_{i\cdot} b_{i\cdot}}{S3 = sum_i a_i b_i},
#' \deqn{(\tilde A \cdot \tilde B) = \frac{1}{n(n-3)} \left[S_1 - \frac{2 S_3}{n - 2} +
#'   \frac{a_{\cdot\cdot} b_{\cdot\cdot}}{(n - 1)(n - 2)}\right].}{(A~.B~) = [S1 - 2 S3 / (n - 2) + a.. b.. / ((n - 1)(n - 2))] / (n (n - 3)).}
#' `dcov2(x, y, type = "U")` is this product, and
#' \deqn{R^*_n = \frac{(\tilde A \cdot \tilde B)}{\sqrt{(\tilde A \cdot \tilde A)(\tilde B \cdot \tilde B)}},}{R*_n = (A~.B~) / sqrt((A~.A~)(B~.B~)),}
#' 0 when a denominator is 0, which lies in \eqn{[-1, 1]} by the
#' Cauchy-Schwarz inequality: \eqn{(\tilde A \cdot \tilde B)}{(A~.B~)} is
#' a sum of products of the entries of the two U-centred matrices, an inner
#' product on the space of such matrices (Szekely and Rizzo 2014), whatever
#' the distances they come from.
#'
#' **Degenerate samples.** For a sample whose values are all equal but one,
#' or a categorical variable whose values each occur once, the U-centred
#' matrix is exactly 0, while the sums it is computed from are not: what is
#' left of them is rounding. Each U-product therefore carries a bound on
#' its rounding, from the sizes of the sums and the number of rounding
#' steps each was made with. A variance
#' \eqn{(\tilde A \cdot \tilde A)}{(A~.A~)} within its bound is 0, and so
#' are the sample's correlations and unbiased dCov^2 with any sample (as
#' `energy::bcdcor()` gives). A cross product within its bound and that of
#' the variances of
#' \eqn{\pm\sqrt{(\tilde A \cdot \tilde A)(\tilde B \cdot \tilde B)}}{+-sqrt((A~.A~)(B~.B~))}
#' is set to it: the U-centred matrices are proportional as far as the sums
#' can tell (a sample against itself, or a similarity transform of it), and
#' \eqn{R^*_n}{R*_n} is exactly 1 or -1, where the t-test of
#' [dcor_t_test()] gives an infinite statistic. The bounds are derived in
#' `vignette("large", package = "Valtorn")`.
#'
#' **How it is computed.** From one native pass and the row sums of the
#' two distance matrices, by an exact identity, without any
#' \eqn{n \times n}{n x n} matrix: the row sums of a sample of one column
#' come from sorting, those of several columns are summed in R by blocks of
#' rows. The results agree with `energy::bcdcor()` and `energy::dcovU()`
#' within 1.1e-13 on the eleven data sets shipped with R that the tests use.
#' The identity, its accuracy, speed and memory are in the article "Large
#' samples: sorting and memory", `vignette("large", package = "Valtorn")`.
#'
#' Samples are read as by [dcov2()]: factors and character columns by the
#' discrete metric, dates and times by their numeric values, and a `"dist"`
#' object as the dissimilarities it holds (see the sections "Categorical,
#' date and time variables" and "Distance matrices as input" of [dcov2()]).
#'
#' @inheritParams dcov2
#' @param algorithm `"auto"` (the default), `"pairs"`, `"sort"` or
#'   `"projection"`, as for [dcov2()]. For the bias-corrected statistics
#'   `"pairs"` takes the cross sums from the pass and the row sums by blocks
#'   of rows, `"sort"` both from sorting (one-column samples), and `"auto"`
#'   the row sums of one-column samples by sorting and their cross sums too
#'   from 6,500 observations on. `"projection"` estimates dCor^2 of either
#'   type for samples of several columns from random projections, the
#'   distance variances from independent pairs of them (see the section
#'   "Random projections" of [dcov2()]). May be abbreviated.
#' @param type `"V"` (the default) for the V-statistic, `"U"` for the
#'   bias-corrected, unbiased version, which needs at least four
#'   observations.
#'
#' @return A single number: `dcor(x, y)^2` for `type = "V"`, the
#'   bias-corrected \eqn{R^*_n}{R*_n} in \eqn{[-1, 1]} for `type = "U"`;
#'   `NA` for a missing value as in [dcor()].
#'
#' @references Szekely, G. J. and Rizzo, M. L. (2013). The distance
#'   correlation t-test of independence in high dimension. *Journal of
#'   Multivariate Analysis* 117, 193--213. \doi{10.1016/j.jmva.2013.02.012}
#'
#'   Szekely, G. J. and Rizzo, M. L. (2014). Partial distance correlation
#'   with methods for dissimilarities. *The Annals of Statistics* 42(6),
#'   2382--2412. \doi{10.1214/14-AOS1255}
#'
#' @seealso [dcor()], [dcov2()] (with `type = "U"` the unbiased dCov^2),
#'   [dcor_t_test()], [pdcor()].
#'
#' @examples
#' # The V-statistic is biased upward at small n; the U-statistic is not
#' set.seed(1)
#' x <- matrix(rnorm(30 * 5), 30)
#' y <- matrix(rnorm(30 * 5), 30)
#' dcor2(x, y)
#' dcor2(x, y, type = "U")
#'
#' # Sepal against petal measurements
#' dcor2(iris[, 1:2], iris[, 3:4], type = "U")
#' @export
dcor2 <- function(x, y, block_size = NULL, use = "everything", type = c("V", "U"),
                  algorithm = c("auto", "pairs", "sort", "projection"), projections = NULL) {
  call <- sys.call()
  type <- check_type(type, call)
  if (projection_requested(algorithm)) {
    return(projection_two_sample(x, y, block_size, use, type, projections, "dcor2", call))
  }
  check_no_projections(projections, algorithm, call)
  if (type == "U") return(u_statistic(x, y, block_size, use, "dcor2", call, algorithm))
  if (is_dissimilarity(x) || is_dissimilarity(y)) {
    check_block_size(block_size, call)
    check_algorithm_value(algorithm, call)
    return(dissimilarity_statistic(x, y, use, "dcor", call)^2)
  }
  # The checks made here, so that an error names dcor2(); dcor() then
  # takes checked complete samples.
  check_block_size(block_size, call)
  pair <- as_pair(x, y, call)
  algorithm <- check_algorithm(algorithm, block_size, pair, call)
  pair <- complete_pair(pair, check_use(use, call), call)
  if (is.null(pair)) return(NA_real_)
  dcor(pair$x, pair$y, block_size = block_size, algorithm = algorithm)^2
}

# The bias-corrected squared distance correlation of a pair of variables of
# dcor_matrix(type = "U"), over the rows the pair uses: NA with fewer than
# four, NaN with an infinite value.
pair_u_correlation <- function(a, b, block, algorithm = "auto") {
  if (nrow(a) < 4L) return(NA_real_)
  if (!all(is.finite(a)) || !all(is.finite(b))) return(NaN)
  p <- u_products(ustat_sample(a, algorithm), ustat_sample(b, algorithm), block)
  u_correlation(p$xy, p$xx, p$yy)
}
