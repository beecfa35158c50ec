# Distance sums of one-column samples by sorting, in O(n log n) time and
# O(n) memory, written in vectorised R on top of sort.list() and cumsum().
#
# For a sample x of n numbers write a_ij = |x_i - x_j| and a_i = sum_j a_ij
# (the row sums), and for a second sample y, b_ij and b_i. The engine gives
# the row sums and the cross sum S1 = sum_ij a_ij b_ij over all n^2 ordered
# pairs; the other terms of dCov^2 (the sums of the row sums and
# S3 = sum_i a_i b_i) follow from the row sums in O(n).
#
# Both are written as sums of non-negative terms, so that no large terms
# cancel (with x near 1e8 and a spread of 1, the textbook formula
# a_(k) = x_(k) (2k - n) - 2 C_k + C_n, C the cumulative sum of the sorted
# sample, loses eight digits; with heavy tails it loses as many as
# max|x| / mean|x_i - x_j|).
#
# Row sums. Sort x ascending, x_(1) <= ... <= x_(n), and let
# g_m = x_(m+1) - x_(m) >= 0 be the gaps. The distance between the k-th and
# the j-th smallest is the sum of the gaps between them, and gap m lies
# between x_(k) and the m values at or below x_(m) when m < k, and between
# x_(k) and the n - m values above it when m >= k:
#
#   a_(k) = sum_{m < k} m g_m + sum_{m >= k} (n - m) g_m,
#
# two cumulative sums of non-negative terms. A gap is the difference of two
# neighbouring values, exact when they are within a factor of two of each
# other (Sterbenz) and otherwise rounded once.
#
# Cross sum. Put the observations in x's order. Gap m separates the set
# L_m of the first m observations from the set R_m of the others, and every
# pair (i, j) with i in L_m and j in R_m has gap m inside x_j - x_i. So
#
#   S1 / 2 = sum_{i < j} (x_j - x_i) |y_j - y_i| = sum_m g_m W_m,
#   W_m = sum_{i in L_m, j in R_m} |y_i - y_j|,
#
# again non-negative terms. Moving observation m from R to L adds its
# distances to R_m and removes those to L_{m-1}:
#
#   W_m = W_{m-1} + b_m - 2 P_m,   P_m = sum_{i < m} |y_i - y_m|,
#
# with observations numbered in x's order. W_m is the running sum of
# b_j - 2 P_j from the front; since it returns to W_n = 0, it is also minus
# the running sum from the back. Each is accurate where it has summed the
# fewer terms (its error grows with the terms summed, W_m with m (n - m)),
# so the front sum serves the first half of the cuts and the back sum the
# other.
#
# P_j needs, among the earlier observations i < j, the number c_j of those
# with y_i < y_j and the sum s_j of their values:
#
#   P_j = y_j c_j - s_j + (E_j - s_j) - y_j (j - 1 - c_j),
#
# E_j the sum of all earlier y_i. These are the terms that could cancel;
# with y centred at its median each is at most the size of
# sum_{i < j} (|y_i - med| + |y_j - med|), which is of the size of P_j
# itself or of W's terms, so the cancellation costs a few units of rounding.
# Ties contribute 0 whichever way they are counted, so y's ranks may break
# them arbitrarily.
#
# The counts and sums over earlier, smaller observations (dominance sums)
# take one round per bit of y's rank r (0 to n - 1, distinct): i with
# r_i < r_j is counted at the highest bit where the two ranks differ, where
# they share the bits above it, r_i has a 0 and r_j a 1. In the round of bit
# b the observations are grouped by r %/% 2^(b + 1), in x's order within
# each group (a stable radix sort), and running sums within the groups of
# the observations with bit b clear give, for each one with bit b set, the
# count and the sum of the earlier ones with bit b clear. As the ranks are
# 0 to n - 1, the group of key k starts at position k 2^(b + 1): no group
# boundaries need finding.
#
# Accuracy. On x86 R's sum() and cumsum() accumulate in long double, so the
# sums above carry about 11 more bits than the double they are rounded to;
# the values are reproducible on one platform, and agree with the pair pass
# to rounding (see the help of dcov2(), section "Algorithms").

# A sample prepared for the engine: a plain double vector of finite values,
# with its ascending order, the distinct 0-based rank of each observation,
# its values less its median (`centred`) and its row sums, in the original
# order. Permutation replicates reuse one preparation of each sample.
sort_prepare <- function(x) {
  n <- length(x)
  ord <- sort.list(x, method = "radix")
  sorted <- x[ord]
  rank <- integer(n)
  rank[ord] <- seq.int(0L, n - 1L)
  row_sums <- numeric(n)
  if (n > 1L) {
    m <- seq_len(n - 1L)
    gaps <- sorted[-1L] - sorted[-n]
    below <- cumsum(m * gaps)
    above <- rev(cumsum(rev((n - m) * gaps)))
    row_sums[ord] <- c(0, below) + c(above, 0)
  } else {
    gaps <- numeric()
  }
  # sum_ij (x_i - x_j)^2 = 2 n sum_i (x_i - mean)^2: the cross sum of the
  # sample with itself, without a dominance pass.
  list(n = n, order = ord, rank = rank, gaps = gaps,
       centred = x - sorted[(n + 1L) %/% 2L], row_sums = row_sums,
       self_cross = 2 * n * sum((x - mean(x))^2))
}

# a_i = sum_j |x_i - x_j| for a finite double vector x, in x's order.
sort_row_sums <- function(x) sort_prepare(as.double(x))$row_sums

# S1 = sum_ij |x_i - x_j| |y_i - y_j| over all ordered pairs.
sort_cross_sum <- function(x, y) {
  sort_cross_prepared(sort_prepare(as.double(x)), sort_prepare(as.double(y)))
}

# S1 of two prepared samples, with y's observations taken in the order
# `rows` (a permutation of 1 to n) when given: the cross sum of x and
# y[rows], for permutation replicates, which reuse both preparations.
sort_cross_prepared <- function(px, py, rows = NULL) {
  n <- px$n
  if (n < 2L) return(0)
  # y's observations in x's order.
  at <- if (is.null(rows)) px$order else rows[px$order]
  r <- py$rank[at]
  v <- py$centred[at]
  counts <- dominance_sums(r, v)
  j <- seq_len(n)
  earlier <- c(0, cumsum(v[-n]))
  p <- v * (2 * counts$count - (j - 1)) + (earlier - 2 * counts$sum)
  d <- py$row_sums[at] - 2 * p
  half <- n %/% 2L
  front <- cumsum(d[seq_len(half)])
  back <- if (half + 2L <= n) -rev(cumsum(rev(d[(half + 2L):n])))
  w <- c(front, back)
  # W_m is a sum of distances: rounding cannot make it negative.
  w[w < 0] <- 0
  2 * sum(px$gaps * w)
}

# For observations in x's order with distinct 0-based ranks r of y and
# values v: for each j, the number (`count`) and the sum of v (`sum`) of the
# earlier observations i < j with r_i < r_j. See the notes at the top.
dominance_sums <- function(r, v) {
  n <- length(r)
  count <- integer(n)
  total <- numeric(n)
  bits <- if (n > 1L) floor(log2(n - 1)) + 1 else 0
  for (b in seq_len(bits) - 1L) {
    key <- bitwShiftR(r, b + 1L)
    o <- if (b + 1L >= bits) seq_len(n) else sort.list(key, method = "radix")
    ro <- r[o]
    clear <- bitwAnd(ro, bitwShiftL(1L, b)) == 0L
    running_count <- cumsum(clear)
    running_sum <- cumsum(v[o] * clear)
    # The running sums just before each group's first position.
    start <- bitwShiftL(bitwShiftR(ro, b + 1L), b + 1L)
    set <- which(!clear)
    before <- start[set]
    first <- before > 0L
    base_count <- integer(length(set))
    base_sum <- numeric(length(set))
    base_count[first] <- running_count[before[first]]
    base_sum[first] <- running_sum[before[first]]
    target <- o[set]
    count[target] <- count[target] + (running_count[set] - base_count)
    total[target] <- total[target] + (running_sum[set] - base_sum)
  }
  list(count = count, sum = total)
}

# dCov^2 from the distance sums, assembled as the pair pass assembles it:
# (A B + T) - 2 C with T = S1 / n^2, A and B the sums of the row sums over
# n^2, and C = S3 / n^3.
v_statistic <- function(cross, sum_a, sum_b, s3, n) {
  n <- as.double(n)
  n2 <- n * n
  (sum_a / n2 * (sum_b / n2) + cross / n2) - 2 * (s3 / (n2 * n))
}

# dCov^2 of two prepared samples, y's observations in the order `rows`.
sort_dcov2_prepared <- function(px, py, rows = NULL) {
  b <- if (is.null(rows)) py$row_sums else py$row_sums[rows]
  a <- px$row_sums
  v_statistic(sort_cross_prepared(px, py, rows), sum(a), sum(b), sum(a * b), px$n)
}

# dCov^2 of a prepared sample with itself, the squared distance variance.
sort_dvar_prepared <- function(px) {
  a <- px$row_sums
  s <- sum(a)
  v_statistic(px$self_cross, s, s, sum(a * a), px$n)
}

# The distance correlation from dCov^2 and the two distance variances, by
# the rule of the pair pass: 0 when a variance is not positive.
correlation_of <- function(v_xy, v_xx, v_yy) {
  if (v_xx <= 0 || v_yy <= 0) return(0)
  sqrt(v_xy / sqrt(v_xx * v_yy))
}

# A function that computes `statistic` ("dcov2" or "dcor") of two finite
# one-column samples (double vectors) by sorting, with y's observations in
# the order `rows` (all, in order, by default), for the statistic and the
# permutation replicates of the tests; the counterpart of paired_pass().
# Each sample is first multiplied by the power of two the pair pass would
# use (see magnitude_exponent()), so the values are those of the pass's
# scale, and the attribute "shift" is the power of two that scales a dCov^2
# back. Rounding is set right as for the pass (sound_value()).
sort_pass <- function(x, y, statistic) {
  n <- length(x)
  sx <- magnitude_exponent(largest_magnitude(x), n, 1L)
  sy <- magnitude_exponent(largest_magnitude(y), n, 1L)
  px <- sort_prepare(times_power_of_two(as.double(x), sx))
  py <- sort_prepare(times_power_of_two(as.double(y), sy))
  if (statistic == "dcor") {
    v_xx <- sort_dvar_prepared(px)
    v_yy <- sort_dvar_prepared(py)
    pass <- function(rows = NULL) {
      value <- correlation_of(sort_dcov2_prepared(px, py, rows), v_xx, v_yy)
      sound_value(value, "dcor", TRUE, 0L)
    }
  } else {
    pass <- function(rows = NULL) sound_value(sort_dcov2_prepared(px, py, rows), "dcov2", TRUE, 0L)
  }
  structure(pass, shift = -(sx + sy))
}

# `statistic` of two finite one-column samples by sorting, at their own
# scale.
sort_statistic <- function(x, y, statistic) {
  pass <- sort_pass(x, y, statistic)
  value <- pass()
  if (statistic == "dcov2") times_power_of_two(value, attr(pass, "shift")) else value
}
