# The energy statistic under relabellings of the pooled sample: every
# relabelling of small samples (the exact test), and the one-pass and
# within-group statistics that make permutation replicates of three or more
# groups cheaper.

# Samples whose distinct relabellings number at most `exact_relabellings`
# are tested by every method against all their relabellings
# (energy_exact_test()), when its work, k products of a count x N matrix
# with the N x N distance matrix, is at most `exact_work` multiplications:
# 4.4e7 of them took 0.05 s of CPU, less than 999 permutations there
# (groups of 1, 1 and 60), and 1.1e8 took 0.24 s
# (bench/results/ksample-exact.txt). Only samples with a group
# of one to three observations have so few relabellings at more than a few
# dozen observations; the others' approximations are raised to the
# smallest p-value a relabelling can give (floor_p_value()).
exact_relabellings <- 10000
exact_work <- 5e7

# Whether the exact test by enumeration applies to groups of these sizes.
enumerable <- function(sizes) {
  count <- relabelling_count(sizes)
  count <= exact_relabellings && count * sum(sizes)^2 * length(sizes) <= exact_work
}

# The number of distinct assignments of N observations to groups of the
# given sizes, N! / (n_1! ... n_k!).
relabelling_count <- function(sizes) {
  round(exp(lfactorial(sum(sizes)) - sum(lfactorial(sizes))))
}

# Every assignment of N = sum(sizes) observations to groups of the given
# sizes, one row each: the rows of group 1 chosen among all N, those of
# group 2 among the rest, and so on. `free` holds the positions each
# labelling has not yet assigned (in increasing order), the same number in
# every row, so each step takes the same choices from every row at once.
all_labellings <- function(sizes) {
  n <- sum(sizes)
  k <- length(sizes)
  labellings <- matrix(k, 1L, n)
  free <- matrix(seq_len(n), 1L)
  for (a in seq_len(k - 1L)) {
    size <- sizes[[a]]
    chosen <- t(utils::combn(ncol(free), size))
    rest <- matrix(unlist(lapply(seq_len(nrow(chosen)), function(i) seq_len(ncol(free))[-chosen[i, ]])),
                   nrow(chosen), ncol(free) - size, byrow = TRUE)
    m <- nrow(labellings)
    from <- rep(seq_len(m), times = nrow(chosen))
    choice <- rep(seq_len(nrow(chosen)), each = m)
    labellings <- labellings[from, , drop = FALSE]
    positions <- free[cbind(rep(from, size), as.vector(chosen[choice, , drop = FALSE]))]
    labellings[cbind(rep(seq_along(from), size), positions)] <- a
    free <- matrix(free[cbind(rep(from, ncol(rest)), as.vector(rest[choice, , drop = FALSE]))],
                   length(from))
  }
  storage.mode(labellings) <- "integer"
  labellings
}

# The exact permutation test of a small pooled sample `z` (checked, finite)
# with group `codes`: the statistic of every distinct relabelling, each
# sum_uv a_uv C_g(u)g(v) over the distance matrix of z (see
# group_coefficients()), at the scale of the passes, and the p-value the
# share of them at least the observed one. The observed relabelling is one
# of them, computed the same way, so that it is compared with values of its
# own rounding; the reported statistic is that of the passes.
energy_exact_test <- function(result, z, codes, sizes, block, k) {
  n <- nrow(z)
  energy <- energy_pass(z, sizes, block)
  result <- observed_energy(result, energy, codes)
  attr(result, "observed") <- NULL
  labellings <- all_labellings(sizes)
  count <- nrow(labellings)
  d <- as.matrix(stats::dist(times_power_of_two(z, -energy$shift)))
  coefficients <- group_coefficients(sizes)
  values <- numeric(count)
  for (a in seq_len(k)) {
    members <- labellings == a
    storage.mode(members) <- "double"
    values <- values + rowSums((members %*% d) * matrix(coefficients[a, labellings], count))
  }
  observed <- which(colSums(t(labellings) == codes) == n)
  result$parameter <- c(relabellings = count)
  result$p.value <- permutation_p_value(values[observed], values[-observed], n)
  result$replicates <- each_times_power_of_two(values, energy$shift)
  result$method <- sprintf("Energy test of equal distributions, %d samples (exact: all %d relabellings)",
                           k, count)
  result
}

# Permutation replicates of three or more groups take one pass over all N
# rows (group_points_statistic()) instead of a pass for each pair of
# groups, where the groups have points and N is at most this. Measured on
# the development machine (replicates of three equal groups alone, one and
# three columns): the one pass with its two-column label took 0.70 to 0.87
# of the time of the pair passes at N = 300 and 600, 0.88 to 1 at
# N = 1500, and 1 to 1.09 at N = 3000: past that its label's distances
# cost more than the R code of the pair passes saves. Groups of equal sizes
# up to the same N take their replicates from equal_groups_statistic().
one_pass_rows <- 1500L

# Points y_1..y_k, one row each, whose distances are
# D_ab = C_ab - (C_aa + C_bb) / 2 for the matrix C of group_coefficients()
# scaled by N, or NULL when no such points exist. Then, with y_u the point
# of the group of row u, b_uv = |y_u - y_v| = B_uv - (B_uu + B_vv) / 2 for
# B_uv = C_g(u)g(v), and as B has zero row sums the double-centred b is B
# itself: the k-sample statistic sum_uv a_uv C_g(u)g(v) = sum_uv A_uv B_uv / N
# is N dCov^2(z, y) of the pooled sample against the points of its groups.
# The points come from the classical scaling of D (its squares
# double-centred); they exist when that matrix has no negative eigenvalue,
# as for groups of equal sizes (a regular simplex) and for three groups
# whose D meets the triangle inequality.
group_points <- function(sizes) {
  coefficients <- sum(sizes) * group_coefficients(sizes)
  within <- diag(coefficients)
  target <- coefficients - outer(within, within, "+") / 2
  diag(target) <- 0
  k <- length(sizes)
  centring <- diag(k) - 1 / k
  decomposition <- eigen(-centring %*% target^2 %*% centring / 2, symmetric = TRUE)
  values <- decomposition$values
  if (any(values < -1e-10 * values[1L])) return(NULL)
  keep <- values > 1e-10 * values[1L]
  points <- decomposition$vectors[, keep, drop = FALSE] %*% diag(sqrt(values[keep]), sum(keep))
  # The points stand for D only up to the rounding of the scaling.
  if (max(abs(as.matrix(stats::dist(points)) - target)) > 1e-12 * max(target)) return(NULL)
  points
}

# The k-sample statistic of k >= 3 groups of equal size n at the scale of
# the passes of energy_pass(), as a function of the group codes, from the
# sums within the groups. With C_ab = 1 / (2n) between groups and
# C_aa = -(k - 1) / (2n) within one (group_coefficients()),
# T = sum_uv a_uv C_g(u)g(v) is (D - k sum_a W_a) / (2n) for the total D of
# all distances, the same for every relabelling, and the totals W_a within
# the groups. Each W_a is one pass over the n rows of the group, against
# the indicator of its row nearest the pooled sample's mean, as for T in
# pair_sums(): a relabelling costs k passes over n rows, a quarter of the
# pairs of the pair passes for three groups and 1 / (2 (k - 1)) of them in
# general. It is not as accurate: the pass gives W_a to about n units of
# its own rounding, and the subtraction cancels about log2(k n) bits more.
# Measured against the pair passes (three groups, one and three columns,
# normal and exponential samples): relative differences up to 2e-9 at
# n = 50, 7e-9 at 200 and 4e-8 at 500, where this is used (N <= 1500). A
# replicate within `equal_groups_margin` of the observed statistic, far
# above those differences, is therefore computed again by the one pass of
# group_points_statistic(), the observed statistic's own: every comparison
# with it then comes out as the one pass would give it.
equal_groups_margin <- 1e-4

equal_groups_statistic <- function(z, sizes, block) {
  n <- nrow(z)
  z <- times_power_of_two(z, sample_exponent(z, n))
  k <- length(sizes)
  size <- as.double(sizes[[1L]])
  from_centre <- rowSums((z - rep(colMeans(z), each = n))^2)
  full <- routine_caller("dcov2", "paired", "full")
  blocked <- routine_caller("dcov2", "paired", "block")
  total_of <- function(rows, block) {
    m <- length(rows)
    x <- z[rows, , drop = FALSE]
    j <- which.min(from_centre[rows])
    a_j <- sum(sqrt(rowSums((x - rep(x[j, ], each = m))^2)))
    indicator <- matrix(0, m, 1L)
    indicator[j] <- 1
    mm <- as.double(m)
    d_j <- (if (is.null(block)) full else blocked)(x = x, y = indicator, block_size = block)
    2 * mm * a_j - mm^4 * d_j / 2
  }
  total <- total_of(seq_len(n), pass_block(block, n))
  group_block <- pass_block(block, sizes[[1L]])
  function(codes) {
    within <- 0
    for (a in seq_len(k)) within <- within + total_of(which(codes == a), group_block)
    (total - k * within) / (2 * size)
  }
}

# The k-sample statistic at the scale of the passes of energy_pass(), as a
# function of the group codes: N dCov^2 of the pooled sample against the
# group points (group_points()), one pass over the N rows.
group_points_statistic <- function(z, points, block) {
  n <- nrow(z)
  z <- times_power_of_two(z, sample_exponent(z, n))
  block <- pass_block(block, n)
  caller <- routine_caller("dcov2", "paired", if (is.null(block)) "full" else "block")
  nn <- as.double(n)
  function(codes) {
    v <- caller(x = z, y = points[codes, , drop = FALSE], block_size = block)
    # A dCov^2 that rounding made slightly negative is 0.
    nn * (if (!is.na(v) && v < 0) 0 else v)
  }
}
