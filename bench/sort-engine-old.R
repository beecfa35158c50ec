# The sorting engine as it stood before it worked in pieces (Valtorn 0.2.0,
# R/sort-engine.R), kept here so that bench/sort.R can time it beside the
# installed engine in one run: the same functions, renamed with the prefix
# old_, and old_dcor(), which computes dcor() of two one-column samples of
# ordinary magnitude as sort_pass() did, from the installed package's
# v_statistic() and correlation_of().
old_sort_prepare <- function(x, ranks = FALSE) {
  n <- length(x)
  ord <- sort.list(x, method = "radix")
  sorted <- x[ord]
  gaps <- if (n > 1L) sorted[-1L] - sorted[-n] else numeric()
  middle <- sorted[(n + 1L) %/% 2L]
  rm(sorted)
  prepared <- list(n = n, order = ord, gaps = gaps, row_sums = old_gap_row_sums(gaps, ord),
                   # sum_ij (x_i - x_j)^2 = 2 n sum_i (x_i - mean)^2: the cross sum
                   # of the sample with itself, without a dominance pass.
                   self_cross = 2 * n * sum((x - mean(x))^2))
  if (ranks) {
    rank <- integer(n)
    rank[ord] <- seq.int(0L, n - 1L)
    prepared$rank <- rank
    prepared$centred <- x - middle
  }
  old_collect_garbage(n)
  prepared
}

# The row sums, in the original order, of a sample with ascending order
# `ord` and gaps `gaps`: a_(k) = sum_{m < k} m g_m + sum_{m >= k} (n - m) g_m.
old_gap_row_sums <- function(gaps, ord) {
  n <- length(ord)
  row_sums <- numeric(n)
  if (n > 1L) {
    m <- seq_len(n - 1L)
    row_sums[ord] <- c(0, cumsum(m * gaps)) + c(rev(cumsum(rev((n - m) * gaps))), 0)
  }
  row_sums
}

# S1 of two prepared samples, with y's observations taken in the order
# `rows` (a permutation of 1 to n) when given: the cross sum of x and
# y[rows], for permutation replicates, which reuse both preparations.
old_sort_cross_prepared <- function(px, py, rows = NULL) {
  n <- px$n
  if (n < 2L) return(0)
  # y's observations in x's order.
  at <- if (is.null(rows)) px$order else rows[px$order]
  r <- py$rank[at]
  v <- py$centred[at]
  # P_j = 2 Q_j + sum_{i < j} (v_i - v_j), with Q_j the distances to the
  # earlier smaller values.
  q <- old_dominance_distances(r, v)
  rm(r)
  old_collect_garbage(n)
  d <- py$row_sums[at] - 2 * (2 * q + (c(0, cumsum(v[-n])) - v * (seq_len(n) - 1)))
  rm(q, v, at)
  old_collect_garbage(n)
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
old_dominance_distances <- function(r, v) {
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
    old_collect_garbage(n)
    target <- if (is.null(o)) set else o[set]
    total[target] <- total[target] +
      (value * count - (running_sum[set] - running_sum[start + 1L]))
    old_collect_garbage(n)
  }
  total
}

# Each step of the engine leaves several vectors of n numbers behind, which
# R frees only when it next collects garbage, after allocating as much again
# as it holds. For long samples, collecting them between the steps keeps the
# peak memory near what the engine holds (about 150 bytes per observation
# instead of 250); a collection costs little beside a step there.
old_collect_garbage <- function(n) if (n > 2^21) invisible(gc(FALSE))

old_dcor <- function(x, y) {
  ns <- asNamespace("Valtorn")
  px <- old_sort_prepare(x)
  py <- old_sort_prepare(y, ranks = TRUE)
  a <- px$row_sums
  b <- py$row_sums
  sa <- sum(a)
  sb <- sum(b)
  v_xx <- ns$v_statistic(px$self_cross, sa, sa, sum(a * a), px$n)
  v_yy <- ns$v_statistic(py$self_cross, sb, sb, sum(b * b), py$n)
  v_xy <- ns$v_statistic(old_sort_cross_prepared(px, py), sa, sb, sum(a * b), px$n)
  ns$correlation_of(v_xy, v_xx, v_yy)
}
