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
# P_j needs, among the earlier observations i < j, the sum Q_j of y_j - y_i
# over those with y_i < y_j:
#
#   P_j = 2 Q_j + sum_{i < j} (y_i - y_j) = 2 Q_j + E_j - (j - 1) y_j,
#
# E_j the sum of all earlier y_i. These are the terms that could cancel;
# with y centred at its median each is at most the size of
# sum_{i < j} (|y_i - med| + |y_j - med|), which is of the size of P_j
# itself or of W's terms, so the cancellation costs a few units of rounding.
# Ties contribute 0 whichever way they are counted, so y's ranks may break
# them arbitrarily.
#
# The sums over earlier, smaller observations (dominance sums) take one
# round per bit of y's rank r (0 to n - 1, distinct): i with r_i < r_j is
# counted at the highest bit where the two ranks differ, where they share
# the bits above it, r_i has a 0 and r_j a 1. In the round of bit b the
# observations are grouped by r %/% 2^(b + 1), in x's order within each
# group (a stable radix sort), and running sums within the groups of the
# observations with bit b clear give, for each one with bit b set, the
# count c and the sum s of the earlier ones with bit b clear, and so their
# part y_j c - s of Q_j. As the ranks are 0 to n - 1, the group of key k
# starts at position k 2^(b + 1): no group boundaries need finding.
#
# Accuracy. On x86 R's sum() and cumsum() accumulate in long double, so the
# sums above carry about 11 more bits than the double they are rounded to;
# the values are reproducible on one platform, and agree with the pair pass
# to rounding (see the section "Sorting" of vignettes/large.Rmd).

# A sample prepared for the engine: a plain double vector of finite values,
# with its ascending order, its gaps and its row sums (in the original
# order), and the cross sum of the sample with itself. As the second sample
# of a cross sum (`ranks = TRUE`) it also keeps the distinct 0-based rank of
# each observation and its values less its median (`centred`). Permutation
# replicates reuse one preparation of each sample.
sort_prepare <- function(x, ranks = FALSE) {
  n <- length(x)
  ord <- sort.list(x, method = "radix")
  sorted <- x[ord]
  gaps <- if (n > 1L) sorted[-1L] - sorted[-n] else numeric()
  middle <- sorted[(n + 1L) %/% 2L]
  rm(sorted)
  prepared <- list(n = n, order = ord, gaps = gaps, row_sums = gap_row_sums(gaps, ord),
                   # sum_ij (x_i - x_j)^2: the cross sum of the sample with
                   # itself, without a dominance pass.
                   self_cross = pair_square_sum(x, middle))
  if (ranks) {
    rank <- integer(n)
    rank[ord] <- seq.int(0L, n - 1L)
    prepared$rank <- rank
    prepared$centred <- x - middle
  }
  collect_garbage(n)
  prepared
}

# Q = sum_ij |x_i - x_j|^2 over all ordered pairs of the rows of a finite
# sample (a double vector, or a matrix with one row per observation),
# without forming a pair: for any centre c, with d_i = x_i - c,
#
#   Q = 2 n sum_i |d_i|^2 - 2 |sum_i d_i|^2.
#
# The textbook c = mean(x) cancels nothing in exact arithmetic, but the
# mean of values near 1e15 with a spread of 1 is itself rounded by up to
# 0.06, and every squared deviation carries that error: the sum grows by
# n (xbar - c)^2, a relative error of 0.4 % there. Here c is the median of
# each column (`centre`, when the caller has it): then x_i - c is exact
# wherever x_i is within a factor of two of c (Sterbenz), as it is for
# values on a large offset, and rounded once otherwise; and since the
# median lies within one standard deviation s of the mean, per column
# (sum_i d_i)^2 = n^2 (xbar - c)^2 <= n^2 s^2 while n sum_i d_i^2 =
# n^2 (s^2 + (xbar - c)^2): the subtraction removes at most half of the
# first term, one bit. A bound on the rounding of Q follows in
# u_rounding() (R/ustat.R).
pair_square_sum <- function(x, centre = NULL) {
  if (is.null(dim(x))) dim(x) <- c(length(x), 1L)
  n <- nrow(x)
  if (is.null(centre)) centre <- apply(x, 2L, stats::median)
  d <- x - rep(centre, each = n)
  2 * (n * sum(d * d) - sum(colSums(d)^2))
}

# The row sums, in the original order, of a sample with ascending order
# `ord` and gaps `gaps`: a_(k) = sum_{m < k} m g_m + sum_{m >= k} (n - m) g_m.
gap_row_sums <- function(gaps, ord) {
  n <- length(ord)
  row_sums <- numeric(n)
  if (n > 1L) {
    m <- seq_len(n - 1L)
    row_sums[ord] <- c(0, cumsum(m * gaps)) + c(rev(cumsum(rev((n - m) * gaps))), 0)
  }
  row_sums
}

# The values of a one-column sample as doubles: a double vector, or a
# double matrix of one column as it is (the engine reads it as a vector;
# as.double() would copy it to drop its dimensions).
double_values <- function(x) if (is.double(x)) x else as.double(x)

# a_i = sum_j |x_i - x_j| for a finite double vector x, in x's order.
sort_row_sums <- function(x) sort_prepare(double_values(x))$row_sums

# S1 = sum_ij |x_i - x_j| |y_i - y_j| over all ordered pairs.
sort_cross_sum <- function(x, y) {
  sort_cross_prepared(sort_prepare(double_values(x)), sort_prepare(double_values(y), ranks = TRUE))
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
  # P_j = 2 Q_j + sum_{i < j} (v_i - v_j), with Q_j the distances to the
  # earlier smaller values.
  q <- dominance_distances(r, v)
  rm(r)
  collect_garbage(n)
  d <- py$row_sums[at] - 2 * (2 * q + (c(0, cumsum(v[-n])) - v * (seq_len(n) - 1)))
  rm(q, v, at)
  collect_garbage(n)
  half <- n %/% 2L
  front <- cumsum(d[seq_len(half)])
  back <- if (half + 2L <= n) -rev(cumsum(rev(d[(half + 2L):n])))
  w <- c(front, back)
  # W_m is a sum of distances: rounding cannot make it negative.
  w[w < 0] <- 0
  2 * sum(px$gaps * w)
}

# For observations in x's order with distinct 0-based ranks r of y and
# values v: for each j, the sum over the earlier observations i < j with
# r_i < r_j of v_j - v_i (distances to the earlier, smaller values; see
# the notes at the top).
#
# In the round of bit b, with the observations in the order `o` of their
# group r %/% 2^(b + 1), the group of the observation at (1-based) position
# q starts after position (q - 1) %/% 2^(b + 1) * 2^(b + 1), and the groups
# before it hold 2^b observations with bit b clear each. So the number c of
# clear observations before a set one in its group is its earlier
# positions, less the set ones before it, less the clear ones of the earlier
# groups; their sum s is a difference of one running sum in which the set
# observations count 0; and the round adds v_j c - s.
dominance_distances <- function(r, v) {
  n <- length(r)
  total <- numeric(n)
  bits <- if (n > 1L) as.integer(floor(log2(n - 1))) + 1L else 0L
  for (b in seq_len(bits) - 1L) {
    if (b + 1L >= bits) {
      # A single group, in x's order, starting at position 0.
      o <- NULL
      ro <- r
      vo <- v
    } else {
      width <- bitwShiftL(1L, b + 1L)
      o <- sort.list(r %/% width, method = "radix")
      ro <- r[o]
      vo <- v[o]
    }
    set <- which(bitwAnd(ro, bitwShiftL(1L, b)) != 0L)
    rm(ro)
    start <- if (is.null(o)) 0L else (set - 1L) %/% width * width
    count <- (set - seq_along(set)) - start %/% 2L
    value <- vo[set]
    vo[set] <- 0
    running_sum <- cumsum(c(0, vo))
    rm(vo)
    collect_garbage(n)
    target <- if (is.null(o)) set else o[set]
    total[target] <- total[target] +
      (value * count - (running_sum[set] - running_sum[start + 1L]))
    collect_garbage(n)
  }
  total
}

# Each step of the engine leaves several vectors of n numbers behind, which
# R frees only when it next collects garbage, after allocating as much again
# as it holds. For long samples, collecting them between the steps keeps the
# peak memory near what the engine holds (about 150 bytes per observation
# instead of 250); a collection costs little beside a step there.
collect_garbage <- function(n) if (n > 2^21) invisible(gc(FALSE))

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
  px <- sort_prepare(times_power_of_two(double_values(x), sx))
  py <- sort_prepare(times_power_of_two(double_values(y), sy), ranks = TRUE)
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

# The pair sums of pair_sums() (R/null-distribution.R) for a one-column
# sample of finite values, from its row sums by sorting instead of two
# passes: T = sum_i a_i, S = sum_i a_i^2, Q = 2 n sum_i (x_i - mean)^2 and
# V its distance variance, at the scale of the pass (the sample multiplied
# by 2^exponent, as paired_pass() and sort_pass() multiply it).
sort_pair_sums <- function(x) {
  x <- double_values(x)
  n <- length(x)
  exponent <- magnitude_exponent(largest_magnitude(x), n, 1L)
  px <- sort_prepare(times_power_of_two(x, exponent))
  a <- px$row_sums
  list(n = n, T = sum(a), Q = px$self_cross, S = sum(a * a), V = sort_dvar_prepared(px),
       exponent = exponent)
}

# The function pass(codes) of energy_pass() (R/energy-distance.R) for a
# one-column pooled sample `z` of finite values (scaled as energy_pass()
# scales it) and its pairs of groups, by one sort of the pooled sample.
#
# With the pooled sample sorted and g_m its gaps, gap m lies between two
# observations exactly when one is among the first m and the other is not.
# So with L_c(m) the number of observations of group c among the first m
# and n_c its size, the sums of distances within group c (ordered pairs)
# and between groups a and b are sums of non-negative terms:
#
#   W_c = 2 sum_m g_m L_c(m) (n_c - L_c(m)),
#   B_ab = sum_m g_m (L_a(m) (n_b - L_b(m)) + L_b(m) (n_a - L_a(m))),
#
# and E_ab = 2 B_ab / (n_a n_b) - W_a / n_a^2 - W_b / n_b^2. A relabelling
# only changes the counts: once the pooled order is known, each replicate
# costs O(n). The pass's dCov^2 of the pair's rows against its label is
# v = 2 E_ab (n_a / m)^2 (n_b / m)^2 with m = n_a + n_b (the identity of
# ?energy_distance), which pass(codes) returns as energy_pass()'s does.
energy_sort_pass <- function(z, sizes, pairs) {
  z <- double_values(z)
  n <- length(z)
  ord <- sort.list(z, method = "radix")
  sorted <- z[ord]
  gaps <- sorted[-1L] - sorted[-n]
  inside <- seq_len(n - 1L)
  function(codes) {
    in_order <- codes[ord]
    below <- lapply(seq_along(sizes), function(c) as.double(cumsum(in_order == c)[inside]))
    within <- vapply(seq_along(sizes), function(c) {
      2 * sum(gaps * (below[[c]] * (sizes[[c]] - below[[c]])))
    }, 0)
    lapply(pairs, function(pair) {
      a <- pair[1L]
      b <- pair[2L]
      na <- as.double(sizes[[a]])
      nb <- as.double(sizes[[b]])
      between <- sum(gaps * (below[[a]] * (nb - below[[b]]) + below[[b]] * (na - below[[a]])))
      energy <- 2 * between / (na * nb) - within[a] / (na * na) - within[b] / (nb * nb)
      m <- na + nb
      v <- 2 * energy * (na / m)^2 * (nb / m)^2
      # A dCov^2 that rounding made slightly negative is 0.
      c(m = m, a = na, b = nb, v = if (v < 0) 0 else v)
    })
  }
}

# A lagged statistic ("dcov2", "dacov" or "dcor") by sorting, from the two
# segments of a one-column series of finite values that it pairs. The
# distance autocovariance is the square root of dCov^2, taken at the scale
# of the pass and scaled back by half its power of two (made even first).
sort_lagged_statistic <- function(lead, later, statistic) {
  if (statistic != "dacov") return(sort_statistic(lead, later, statistic))
  pass <- sort_pass(lead, later, "dcov2")
  value <- pass()
  shift <- attr(pass, "shift")
  if (shift %% 2L != 0L) {
    value <- 2 * value
    shift <- shift - 1L
  }
  times_power_of_two(sqrt(value), shift %/% 2L)
}
