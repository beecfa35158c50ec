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
# the bits above it, r_i has a 0 and r_j a 1. The rounds run from the
# highest bit down. Before the round of bit b the observations are grouped
# by r %/% 2^(b + 1), in x's order within each group; as the ranks are 0 to
# n - 1, the group of key k holds the ranks k 2^(b + 1) to
# (k + 1) 2^(b + 1) - 1 and starts at position k 2^(b + 1), its first 2^b
# ranks with bit b clear. Running sums within the group of the
# observations with bit b clear give, for each one with bit b set, the
# count c and the sum s of the earlier ones with bit b clear, and so their
# part v_j c - s of Q_j. The round then splits each group, in order, into
# its observations with bit b clear followed by those with bit b set: a
# stable split, whose destinations follow from the counts (a clear one
# goes to the group's start plus the number of clear ones before it, a set
# one 2^b further on), so no sort is needed. After the last round the
# observations stand in the order of their ranks.
#
# Pieces. Once the groups hold at most 2^sort_piece_bits observations, the
# remaining rounds never look beyond a group, so they run on one piece of
# that many positions after another: its vectors stay in the processor's
# caches from round to round, and the memory R allocates for them is
# reused, where rounds over whole vectors of n numbers stream them from
# memory and, at large n, allocate fresh pages at every step. The rounds
# with larger groups run over the whole sample piece by piece too, with
# the counts and the sum of the clear observations carried from one piece
# to the next within a group, writing into vectors made once.
#
# Small groups. When the groups hold 2^sort_pair_bits = 16 observations,
# comparing all 120 pairs of positions within each group, in x's order,
# takes fewer operations than the last four rounds: for positions p < q of
# a group, the observation at q gains v_q - v_p when its rank is the
# larger.
#
# Accuracy. On x86 R's sum() and cumsum() accumulate in long double, so the
# sums above carry about 11 more bits than the double they are rounded to,
# within a piece (a running sum carried from one piece to the next is
# rounded to a double there); the values are reproducible on one platform,
# and agree with the pair pass to rounding (see the section "Sorting" of
# vignettes/large.Rmd).

# Pieces of 2^15 positions: a double vector of a piece takes 256 kB.
# Measured (bench/results/sort-engine.txt, AMD EPYC): at n = 10^6 pieces of
# 2^13 to 2^17 positions took the same time within 5 %, 2^12 and 2^18 a
# quarter longer; at n = 10^7, 2^15 and 2^16 were fastest, 2^14 took 1.2
# and 2^13 1.5 times as long.
sort_piece_bits <- 15L

# The lowest bits of rank, handled by comparing all pairs within groups of
# 2^sort_pair_bits positions (see above): 3, 4 and 5 bits took the same
# time within 2 % (bench/results/sort-engine.txt).
sort_pair_bits <- 4L

# The starting positions (0-based, as doubles) of the pieces of `size`
# positions that cover m positions.
piece_starts <- function(m, size) if (m > 0) seq.int(0, m - 1, by = size) else numeric()

# Each piece leaves its vectors behind for R's collector, which at large n
# waits until the garbage amounts to a share of all the session holds:
# holding a billion numbers' worth of vectors at n = 10^7, it let 600 MB
# of garbage pile up. A piece of the rounds leaves about 45 MB behind, a
# piece of the other steps a few; collecting the young generation after
# every `every` pieces of a long sample (a millisecond or so each) keeps
# the garbage near that and lets the allocator reuse the memory it frees.
collect_pieces <- function(count, n, every = 8L) {
  if (n > 2^20 && count %% every == 0L) invisible(gc(FALSE, full = FALSE))
}

# A sample prepared for the engine: a plain double vector of finite values,
# with its ascending order, its gaps and its row sums (in the original
# order), and the cross sum of the sample with itself. As the second sample
# of a cross sum (`ranks = TRUE`) it also keeps the distinct 0-based rank of
# each observation, the values themselves and their median, about which
# the engine centres them. Permutation replicates reuse one preparation of
# each sample.
sort_prepare <- function(x, ranks = FALSE, piece_bits = sort_piece_bits) {
  n <- length(x)
  ord <- sort.list(x, method = "radix")
  gaps <- sorted_gaps(x, ord, piece_bits)
  middle <- if (n) x[ord[(n + 1L) %/% 2L]] else 0
  prepared <- list(n = n, order = ord, gaps = gaps, row_sums = gap_row_sums(gaps, ord, piece_bits),
                   # sum_ij (x_i - x_j)^2: the cross sum of the sample with
                   # itself, without a dominance pass.
                   self_cross = pair_square_sum(x, middle))
  if (ranks) {
    rank <- integer(n)
    rank[ord] <- seq.int(0L, n - 1L)
    prepared$rank <- rank
    prepared$values <- x
    prepared$middle <- middle
  }
  collect_garbage(n)
  prepared
}

# The gaps g_m = x_(m+1) - x_(m) of a sample with ascending order `ord`,
# a piece at a time.
sorted_gaps <- function(x, ord, piece_bits = sort_piece_bits) {
  n <- length(ord)
  gaps <- numeric(max(n - 1L, 0L))
  size <- bitwShiftL(1L, piece_bits)
  count <- 0L
  for (start in piece_starts(n - 1, size)) {
    end <- min(n - 1, start + size)
    sorted <- x[ord[(start + 1):(end + 1)]]
    gaps[(start + 1):end] <- sorted[-1L] - sorted[-length(sorted)]
    collect_pieces(count <- count + 1L, n)
  }
  gaps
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
#
# One column with its centre given (the engine's) is summed a piece at a
# time, without vectors of n numbers beside it (piece_square_sum()).
pair_square_sum <- function(x, centre = NULL) {
  if (length(centre) == 1L && NCOL(x) == 1L) return(piece_square_sum(x, centre))
  if (is.null(dim(x))) dim(x) <- c(length(x), 1L)
  n <- nrow(x)
  if (is.null(centre)) centre <- apply(x, 2L, stats::median)
  d <- x - rep(centre, each = n)
  2 * (n * sum(d * d) - sum(colSums(d)^2))
}

# pair_square_sum() of one column x about `centre`: the sums of d_i^2 and
# of d_i over pieces of 2^sort_piece_bits values, then over the pieces
# (each piece's sum rounded once more, a unit per piece).
piece_square_sum <- function(x, centre) {
  n <- length(x)
  size <- bitwShiftL(1L, sort_piece_bits)
  squares <- sums <- numeric(ceiling(n / size))
  count <- 0L
  for (start in piece_starts(n, size)) {
    d <- x[(start + 1):min(n, start + size)] - centre
    count <- count + 1L
    squares[count] <- sum(d * d)
    sums[count] <- sum(d)
  }
  2 * (n * sum(squares) - sum(sums)^2)
}

# The row sums, in the original order, of a sample with ascending order
# `ord` and gaps `gaps`: a_(k) = sum_{m < k} m g_m + sum_{m >= k} (n - m) g_m,
# the first running sum taken from the front and the second from the back,
# a piece at a time.
gap_row_sums <- function(gaps, ord, piece_bits = sort_piece_bits) {
  n <- length(ord)
  row_sums <- numeric(n)
  if (n < 2L) return(row_sums)
  size <- bitwShiftL(1L, piece_bits)
  starts <- piece_starts(n - 1, size)
  in_order <- numeric(n)
  carried <- 0
  count <- 0L
  for (start in starts) {
    m <- (start + 1):min(n - 1, start + size)
    front <- cumsum(c(carried, m * gaps[m]))
    carried <- front[length(front)]
    in_order[m + 1] <- front[-1L]
    collect_pieces(count <- count + 1L, n)
  }
  carried <- 0
  for (start in rev(starts)) {
    m <- min(n - 1, start + size):(start + 1)
    back <- cumsum(c(carried, (n - m) * gaps[m]))
    carried <- back[length(back)]
    in_order[m] <- in_order[m] + back[-1L]
    collect_pieces(count <- count + 1L, n)
  }
  row_sums[ord] <- in_order
  row_sums
}

# The values of a one-column sample as doubles: a double vector, or a
# double matrix of one column as it is (the engine reads it as a vector;
# as.double() would copy it to drop its dimensions).
double_values <- function(x) if (is.double(x)) x else as.double(x)

# a_i = sum_j |x_i - x_j| for a finite double vector x, in x's order, with
# pieces of 2^piece_bits positions.
sort_row_sums <- function(x, piece_bits = sort_piece_bits) {
  sort_prepare(double_values(x), piece_bits = piece_bits)$row_sums
}

# S1 = sum_ij |x_i - x_j| |y_i - y_j| over all ordered pairs, with pieces of
# 2^piece_bits positions.
sort_cross_sum <- function(x, y, piece_bits = sort_piece_bits) {
  sort_cross_prepared(sort_prepare(double_values(x), piece_bits = piece_bits),
                      sort_prepare(double_values(y), ranks = TRUE, piece_bits = piece_bits),
                      piece_bits = piece_bits)
}

# S1 of two prepared samples, with y's observations taken in the order
# `rows` (a permutation of 1 to n) when given: the cross sum of x and
# y[rows], for permutation replicates, which reuse both preparations.
sort_cross_prepared <- function(px, py, rows = NULL, piece_bits = sort_piece_bits) {
  n <- px$n
  if (n < 2L) return(0)
  # y's observations in x's order.
  at <- if (is.null(rows)) px$order else rows[px$order]
  cut_sums(dominance_by_rank(at, py, piece_bits), at, px, py, piece_bits)
}

# 2 sum_m g_m W_m from the dominance sums Q (by rank of y, 1-based) of the
# observations of y taken in the order `at`, a piece at a time: first
# d_j = b_j - 2 P_j with P_j = 2 Q_j + sum_{i < j} (v_i - v_j), v the
# values less their median, then the running sums W_m of d_j, from the
# front for the first half of the cuts and from the back for the other;
# their terms g_m W_m are summed piece by piece and the pieces' sums at
# the end.
cut_sums <- function(q, at, px, py, piece_bits = sort_piece_bits) {
  n <- px$n
  size <- bitwShiftL(1L, piece_bits)
  d <- numeric(n)
  earlier <- 0
  count <- 0L
  for (start in piece_starts(n, size)) {
    j <- (start + 1):min(n, start + size)
    a <- at[j]
    v <- py$values[a] - py$middle
    running <- cumsum(c(earlier, v))
    k <- length(running)
    earlier <- running[k]
    d[j] <- py$row_sums[a] - 2 * (2 * q[py$rank[a] + 1L] + (running[-k] - v * (j - 1)))
    collect_pieces(count <- count + 1L, n)
  }
  rm(q)
  half <- n %/% 2L
  terms <- numeric()
  carried <- 0
  for (start in piece_starts(half, size)) {
    m <- (start + 1):min(half, start + size)
    w <- cumsum(c(carried, d[m]))
    carried <- w[length(w)]
    terms <- c(terms, cut_terms(px$gaps[m], w[-1L]))
    collect_pieces(count <- count + 1L, n)
  }
  carried <- 0
  for (start in rev(half + piece_starts(n - 1 - half, size))) {
    m <- min(n - 1, start + size):(start + 1)
    w <- cumsum(c(carried, d[m + 1]))
    carried <- w[length(w)]
    terms <- c(terms, cut_terms(px$gaps[m], -w[-1L]))
    collect_pieces(count <- count + 1L, n)
  }
  2 * sum(terms)
}

# sum_m g_m W_m over some cuts. W_m is a sum of distances: rounding cannot
# make it negative.
cut_terms <- function(gaps, w) {
  w[w < 0] <- 0
  sum(gaps * w)
}

# The number of bits of the ranks 0 to n - 1.
rank_bits <- function(n) if (n > 1L) as.integer(floor(log2(n - 1))) + 1L else 0L

# For the observations of y taken in the order `at` (x's order), with ranks
# r and values v (less the median): for each j, the sum over the earlier
# observations i with r_i < r_j of v_j - v_i (distances to the earlier,
# smaller values; see the notes at the top), indexed by r_j + 1.
dominance_by_rank <- function(at, py, piece_bits = sort_piece_bits) {
  n <- length(at)
  bits <- rank_bits(n)
  piece_bits <- min(piece_bits, bits)
  size <- bitwShiftL(1L, piece_bits)
  if (bits > piece_bits) {
    # Taken out of the list one by one, so that each vector has a single
    # reference and is written in place below.
    rounds <- wide_rounds(at, py, bits - 1L, piece_bits, size)
    ranks <- rounds[["ranks"]]
    values <- rounds[["values"]]
    sums <- rounds[["sums"]]
    rounds[["sums"]] <- NULL
    rm(rounds)
  } else {
    ranks <- py$rank[at]
    values <- py$values[at] - py$middle
    sums <- numeric(n)
  }
  collect_garbage(n)
  groups <- group_starts(piece_bits, min(n, size))
  count <- 0L
  # Each piece's sums are replaced by its dominance sums, by rank.
  for (start in piece_starts(n, size)) {
    j <- (start + 1):min(n, start + size)
    sums[j] <- piece_rounds(ranks[j] - as.integer(start), values[j], sums[j], piece_bits - 1L, groups)
    collect_pieces(count <- count + 1L, n, every = 1L)
  }
  sums
}

# The rounds of the bits from `top` down to `low` (groups larger than a
# piece), over the whole sample a piece of `size` positions at a time; the
# first round reads y's ranks and values in the order `at`. Each round
# writes the ranks, values and sums of its observations, split, into
# vectors made once, which the next round reads while writing into the
# vectors the round before read.
wide_rounds <- function(at, py, top, low, size) {
  n <- length(at)
  ranks <- values <- sums <- NULL
  count <- 0L
  for (b in top:low) {
    h <- bitwShiftL(1L, b)
    width <- 2 * h
    if (b == top || b == top - 1L) {
      next_ranks <- integer(n)
      next_values <- numeric(n)
      next_sums <- numeric(n)
    }
    for (start in piece_starts(n, size)) {
      j <- (start + 1):min(n, start + size)
      if (start %% width == 0) {
        clear_before <- 0L
        set_before <- 0L
        clear_sum <- 0
      }
      if (is.null(ranks)) {
        a <- at[j]
        r <- py$rank[a]
        v <- py$values[a] - py$middle
      } else {
        r <- ranks[j]
        v <- values[j]
      }
      # The chunk lies in one group, whose ranks with bit b set start at
      # its start plus 2^b.
      group <- start - start %% width
      set <- r >= group + h
      cl <- which(!set)
      st <- which(set)
      running <- cumsum(c(clear_sum, v[cl]))
      before <- st - seq_along(st)
      gained <- v[st] * (clear_before + before) - running[before + 1L]
      # Where each observation goes: after the clear ones of its group
      # before it, or after all its group's clear ones and the set ones
      # before it.
      to <- integer(length(j))
      to[cl] <- (as.integer(group) + clear_before) + seq_along(cl)
      to[st] <- (as.integer(group) + h + set_before) + seq_along(st)
      next_ranks[to] <- r
      next_values[to] <- v
      if (is.null(ranks)) {
        next_sums[to[st]] <- gained
      } else {
        s <- sums[j]
        s[st] <- s[st] + gained
        next_sums[to] <- s
      }
      clear_before <- clear_before + length(cl)
      set_before <- set_before + length(st)
      clear_sum <- running[length(running)]
      collect_pieces(count <- count + 1L, n)
    }
    # The vectors just written are read by the next round, which writes
    # into those just read (the first round read none).
    spare <- ranks
    ranks <- next_ranks
    next_ranks <- spare
    spare <- values
    values <- next_values
    next_values <- spare
    spare <- sums
    sums <- next_sums
    next_sums <- spare
    rm(spare)
  }
  list(ranks = ranks, values = values, sums = sums)
}

# For the rounds within a piece of m positions, for each bit b, by position
# (0-based) in the groups of 2^(b + 1): `half`, k 2^b in group k, the number
# of observations with bit b clear in the groups before it; and `limit`,
# k 2^(b + 1) + 2^b, the rank from which bit b is set in group k (its ranks
# are k 2^(b + 1) to (k + 1) 2^(b + 1) - 1).
group_starts <- function(bits, m) {
  before <- seq_len(m) - 1L
  half <- lapply(seq_len(bits) - 1L, function(b) (before %/% bitwShiftL(2L, b)) * bitwShiftL(1L, b))
  list(half = half, limit = lapply(seq_len(bits), function(k) 2L * half[[k]] + bitwShiftL(1L, k - 1L)))
}

# The rounds of bits `top` down to sort_pair_bits within a piece of m
# positions, whose ranks are 0 to m - 1 grouped as the round of `top`
# needs them, then the pairs within the groups of 2^sort_pair_bits; the
# piece's dominance sums (`sums`, added to) in the order of the ranks.
#
# In a round, with cl and st the positions of the observations with bit b
# clear and set, the running sums of the clear values in their order give,
# for a set observation at position p, the sum over the c clear ones before
# it (p - its number among the set ones, of which half_start lie in the
# groups before its own) less the sum over those of the earlier groups.
piece_rounds <- function(ranks, values, sums, top, groups) {
  m <- length(ranks)
  low <- min(sort_pair_bits, top + 1L)
  for (b in rev(seq.int(low, length.out = max(top - low + 1L, 0L)))) {
    h <- bitwShiftL(1L, b)
    width <- 2L * h
    half_start <- groups$half[[b + 1L]]
    limit <- groups$limit[[b + 1L]]
    if (length(half_start) != m) {
      half_start <- half_start[seq_len(m)]
      limit <- limit[seq_len(m)]
    }
    clear <- ranks < limit
    cl <- which(clear)
    st <- which(!clear)
    clear_values <- values[cl]
    set_values <- values[st]
    running <- c(0, cumsum(clear_values))
    before <- st - seq_along(st)
    earlier <- half_start[st]
    set_sums <- sums[st] + (set_values * (before - earlier) - (running[before + 1L] - running[earlier + 1L]))
    if (length(st) == length(cl) && m %% width == 0L) {
      # Every group full, with h clear and h set observations: the split
      # places them side by side, group by group.
      clear_ranks <- ranks[cl]
      set_ranks <- ranks[st]
      clear_sums <- sums[cl]
      dim(clear_ranks) <- dim(set_ranks) <- dim(clear_values) <- dim(set_values) <-
        dim(clear_sums) <- dim(set_sums) <- c(h, m %/% width)
      ranks <- rbind(clear_ranks, set_ranks)
      values <- rbind(clear_values, set_values)
      sums <- rbind(clear_sums, set_sums)
      dim(ranks) <- dim(values) <- dim(sums) <- NULL
    } else {
      sums[st] <- set_sums
      order <- integer(m)
      order[seq_along(cl) + half_start[cl]] <- cl
      order[seq_along(st) + earlier + h] <- st
      ranks <- ranks[order]
      values <- values[order]
      sums <- sums[order]
    }
  }
  group_pairs(ranks, values, sums, bitwShiftL(1L, low))
}

# The pairs within groups of g consecutive positions, in x's order, whose
# ranks are the group's g ranks: each observation gains v_q - v_p from each
# earlier one of smaller rank; the sums in the order of the ranks. A last
# group of fewer than g is filled up with ranks beyond the sample's, after
# its observations, which gain nothing from them and are dropped.
group_pairs <- function(ranks, values, sums, g) {
  m <- length(ranks)
  fill <- (-m) %% g
  if (fill) {
    ranks <- c(ranks, m + seq_len(fill) - 1L)
    values <- c(values, numeric(fill))
    sums <- c(sums, numeric(fill))
  }
  if (g > 1L) {
    # Row q of each matrix: the q-th observation of every group.
    dim(ranks) <- dim(values) <- dim(sums) <- c(g, length(ranks) %/% g)
    r <- lapply(seq_len(g), function(q) ranks[q, ])
    v <- lapply(seq_len(g), function(q) values[q, ])
    s <- lapply(seq_len(g), function(q) sums[q, ])
    for (q in 2:g) {
      gained <- s[[q]]
      for (p in seq_len(q - 1L)) gained <- gained + (r[[p]] < r[[q]]) * (v[[q]] - v[[p]])
      s[[q]] <- gained
    }
    sums <- do.call(rbind, s)
  }
  out <- numeric(length(ranks))
  out[ranks + 1L] <- sums
  if (fill) out[seq_len(m)] else out
}

# R frees the vectors a step leaves behind only when it next collects
# garbage, after allocating as much again as it holds. For long samples,
# collecting them between the steps keeps the peak memory near what the
# engine holds; a collection costs little beside a step there.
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
  sides <- sort_sides(x, y)
  px <- sides$px
  py <- sides$py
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
  structure(pass, shift = sides$shift)
}

# Two finite one-column samples prepared for the engine at the scale of the
# pass, with the power of two `shift` that scales a dCov^2 back. The second
# sample of the cross sums needs neither its order nor its gaps.
sort_sides <- function(x, y) {
  n <- length(x)
  sx <- magnitude_exponent(largest_magnitude(x), n, 1L)
  sy <- magnitude_exponent(largest_magnitude(y), n, 1L)
  px <- sort_prepare(times_power_of_two(double_values(x), sx))
  py <- sort_prepare(times_power_of_two(double_values(y), sy), ranks = TRUE)
  py[c("order", "gaps")] <- NULL
  list(px = px, py = py, shift = -(sx + sy))
}

# `statistic` of two finite one-column samples by sorting, at their own
# scale: the value of sort_pass(), computed once. The sums of x's row sums
# are taken before the cross sum, which needs only x's order and gaps, so
# that the row sums are not held beside the cross sum's vectors (80 MB at
# n = 10^7).
sort_statistic <- function(x, y, statistic) {
  sides <- sort_sides(x, y)
  px <- sides$px
  py <- sides$py
  shift <- sides$shift
  a <- px$row_sums
  b <- py$row_sums
  totals <- c(sum(a), sum(b))
  s3 <- sum(a * b)
  v_xx <- v_statistic(px$self_cross, totals[1L], totals[1L], sum(a * a), px$n)
  px$row_sums <- NULL
  rm(a, sides)
  value <- v_statistic(sort_cross_prepared(px, py), totals[1L], totals[2L], s3, px$n)
  if (statistic == "dcov2") return(times_power_of_two(sound_value(value, "dcov2", TRUE, 0L), shift))
  sound_value(correlation_of(value, v_xx, sort_dvar_prepared(py)), "dcor", TRUE, 0L)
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
