# The test of mutual independence: distance multivariance or the
# sequential statistic of energy, with a p-value from a gamma law with the
# exact permutation mean and variance, from permutations, or for tiny
# samples from every relabelling. The derivations are in
# vignette("mutual-independence").

mutual_statistics <- c("total", "m", "d", "sequential")

# The 15 patterns of coincidence of four indices i, j, k, l (the set
# partitions of four positions, as block labels), with the number of
# blocks of each and the coefficients that turn three sums of a centred
# matrix B (zero row sums) into the sum of B_ij B_kl over the index
# tuples with exactly that pattern: D^2 (D = sum_a B_aa), T2 = sum_ab B_ab^2
# and D2 = sum_a B_aa^2.
#
# With every index free (blocks may coincide) the sum of B_ij B_kl over a
# pattern Q is D^2 for {ij}{kl}, T2 for {ik}{jl} and {il}{jk}, D2 for
# {ijkl}, and 0 for every other pattern: each of those leaves an index in
# one factor alone, whose sum is a row sum of B. The sums over exactly
# pattern P follow by Moebius inversion over the coarser patterns Q,
# mu(P, Q) = prod over the blocks of Q of (-1)^(c - 1) (c - 1)!, c the
# number of blocks of P it joins.
four_index_patterns <- local({
  grid <- as.matrix(expand.grid(1L, 1:2, 1:3, 1:4))
  growth <- apply(grid, 1L, function(g) all(g[-1L] <= cummax(g)[-4L] + 1L))
  patterns <- unname(grid[growth, , drop = FALSE])
  coarser <- function(p, q) all(outer(p, p, "==") <= outer(q, q, "=="))
  moebius <- function(p, q) {
    prod(vapply(unique(q), function(b) {
      c <- length(unique(p[q == b]))
      (-1)^(c - 1) * factorial(c - 1)
    }, 0))
  }
  kind <- function(q) {
    if (length(unique(q)) == 1L) return("D2")
    if (length(unique(q)) != 2L) return("none")
    if (q[1L] == q[2L] && q[3L] == q[4L]) return("DD")
    if ((q[1L] == q[3L] && q[2L] == q[4L]) || (q[1L] == q[4L] && q[2L] == q[3L])) return("T2")
    "none"
  }
  coefficients <- t(apply(patterns, 1L, function(p) {
    out <- c(DD = 0, T2 = 0, D2 = 0)
    for (r in seq_len(nrow(patterns))) {
      q <- patterns[r, ]
      k <- kind(q)
      if (k != "none" && coarser(p, q)) out[[k]] <- out[[k]] + moebius(p, q)
    }
    out
  }))
  list(blocks = apply(patterns, 1L, function(p) length(unique(p))),
       ij = patterns[, 1L] == patterns[, 2L], kl = patterns[, 3L] == patterns[, 4L],
       coefficients = coefficients)
})

# The weight of each subset size s = 0..d in the statistic of `type`:
# 1 / (number of subsets) for the sizes it sums over.
subset_weights <- function(type, m, d) {
  w <- numeric(d + 1L)
  sizes <- switch(type, total = 2:d, m = m, d = d)
  w[sizes + 1L] <- 1 / subset_count(type, d, m)
  w
}

# The elementary symmetric polynomials e_0, ..., e_d of the numbers `a`.
elementary_symmetric <- function(a) {
  e <- c(1, numeric(length(a)))
  for (v in a) e[-1L] <- e[-1L] + v * e[-length(e)]
  e
}

# The sums of the normalised centred matrix B = -A / m of a variable (m
# its mean distance), from the pair sums of null_parts(): D = tr B (n, or
# 0 for a constant variable), D2 = sum B_ii^2, F = sum_(a != b) B_ab^2, and
# the power sums p2, p3 of the eigenvalues of B / n (p1 = 1): p2 exactly,
# p3 from the subsample's eigenvalues and the remainder term
# (spectral_side()).
normalised_sums <- function(parts) {
  sums <- parts$sums
  n <- as.double(sums$n)
  if (!(sums$V > 0) || !(sums$T > 0)) return(list(D = 0, D2 = 0, F = 0, p2 = 0, p3 = 0))
  m <- sums$T / n^2
  a <- centred_sums(sums)
  side <- spectral_side(parts)
  list(D = -a$D / m, D2 = a$D2 / m^2, F = a$F / m^2, p2 = sums$V / m^2,
       p3 = sum(side$h * side$w^3) / m^3)
}

# The exact mean and variance of the statistic sum_s w_s sum_{|S| = s} M_S
# over the relabellings of every variable but the first (each uniform and
# independent), from the normalised sums of the variables; and the part of
# the variance that a sum of chi-squares carries (see variance_ratio()).
#
# A relabelling maps a tuple of indices with a given pattern of
# coincidences uniformly to the tuples with that pattern, independently for
# each variable, so E M_S M_S' = n^-2 sum_P N(P) prod_k g_k(P), with N(P)
# the number of tuples of pattern P (a falling factorial of n) and g_k(P)
# the mean over them of B_ij B_kl (k in both sets), of B_ij or B_kl (in one)
# or 1. Summed over the pairs of sets with the weights, the products are
# the coefficients of x^s y^t in prod_k (1 + x g_ij + y g_kl + x y g_ijkl).
multivariance_moments <- function(sums, w, n) {
  n <- as.double(n)
  d <- length(sums)
  get <- function(name) vapply(sums, function(s) s[[name]], 0)
  D <- get("D")
  T2 <- get("F") + get("D2")
  n2 <- n * (n - 1)
  mean <- sum(w * elementary_symmetric(D / n)) + (n - 1) * sum(w * elementary_symmetric(-D / n2))
  patterns <- four_index_patterns
  second <- 0
  for (r in seq_along(patterns$blocks)) {
    count <- prod(n - seq_len(patterns$blocks[r]) + 1)
    single <- function(same) if (same) D / n else -D / n2
    a <- single(patterns$ij[r])
    b <- single(patterns$kl[r])
    coef <- patterns$coefficients[r, ]
    g <- (coef[["DD"]] * D^2 + coef[["T2"]] * T2 + coef[["D2"]] * get("D2")) / count
    poly <- matrix(0, d + 1L, d + 1L)
    poly[1L, 1L] <- 1
    for (k in seq_len(d)) {
      shifted <- function(rows, cols) {
        out <- matrix(0, d + 1L, d + 1L)
        out[rows, cols] <- poly[seq_along(rows), seq_along(cols)]
        out
      }
      poly <- poly + a[k] * shifted(2:(d + 1L), 1:(d + 1L)) + b[k] * shifted(1:(d + 1L), 2:(d + 1L)) +
        g[k] * shifted(2:(d + 1L), 2:(d + 1L))
    }
    second <- second + count * sum(outer(w, w) * poly)
  }
  leading <- 2 * n2 / n^2 * sum(w^2 * elementary_symmetric(get("F") / n2))
  c(mean = mean, variance = second / n^2 - mean^2, leading = leading)
}

# The skewness of the limit of the statistic under independence,
# sum_s w_s sum_{|S| = s} prod_{k in S} lambda^(k) Z^2 with independent
# terms for different sets: its r-th cumulant is
# 2^(r - 1) (r - 1)! sum_s w_s^r e_s(p_r), p_r the power sums of the
# variables' eigenvalues.
multivariance_skewness <- function(sums, w) {
  power <- function(name) elementary_symmetric(vapply(sums, function(s) s[[name]], 0))
  k2 <- 2 * sum(w^2 * power("p2"))
  k3 <- 8 * sum(w^3 * power("p3"))
  if (!(k2 > 0)) NA_real_ else k3 / k2^1.5
}

# The p-value of `observed` by the gamma law (Pearson's type III) with the
# given mean, variance and skewness, raised to `floor`; 1 when the variance
# is 0 (every relabelling gives the same statistic, up to rounding).
gamma_p_value <- function(observed, mean, variance, skewness, floor) {
  if (!(variance > 1e-12 * max(mean^2, 1e-300))) return(list(p.value = 1))
  law <- gamma_law(mean, variance, skewness)
  p <- stats::pgamma(observed - law$location, shape = law$shape, scale = law$scale, lower.tail = FALSE)
  c(list(p.value = max(p, floor)), law)
}

# The statistic of a test, as a function of the relabellings `orders` (a
# list with one permutation per variable, NULL for the first and for the
# observed data): the multivariance of `type` of the prepared variables, or
# the sequential statistic of the samples.
mutual_statistic <- function(samples, statistic, m, block) {
  if (statistic == "sequential") {
    return(function(orders = NULL) sequential_value(samples, block, orders))
  }
  vars <- lapply(samples, multivariance_variable)
  function(orders = NULL) multivariance_value(vars, statistic, m, orders)
}

# One permutation of 1..n for each variable but the first.
random_orders <- function(d, n) c(list(NULL), lapply(seq_len(d - 1L), function(k) sample.int(n)))

# The energy statistic of mutual independence: sum over k < d of the
# bias-corrected squared distance correlation of variable k against the
# later variables together (their columns side by side, or for distance
# matrices the root of the sum of the squared distances, which is the same
# for Euclidean distances). The terms are returned as the attribute
# "terms".
sequential_value <- function(samples, block, orders = NULL) {
  if (!is.null(orders)) {
    samples <- lapply(seq_along(samples), function(k) {
      o <- orders[[k]]
      s <- samples[[k]]
      if (is.null(o)) s else if (is_distance_matrix(s)) structure(s[o, o], distances = TRUE) else
        s[o, , drop = FALSE]
    })
  }
  d <- length(samples)
  terms <- vapply(seq_len(d - 1L), function(k) {
    p <- u_products(ustat_sample(samples[[k]]), ustat_sample(later_sample(samples, k)), block)
    u_correlation(p$xy, p$xx, p$yy)
  }, 0)
  structure(sum(terms), terms = terms)
}

# The variables after k as one sample.
later_sample <- function(samples, k) {
  later <- samples[(k + 1L):length(samples)]
  if (!is_distance_matrix(later[[1L]])) return(do.call(cbind, unname(later)))
  structure(sqrt(Reduce(`+`, lapply(later, function(s) s * s))), distances = TRUE)
}

# The p-value of the sequential statistic without permutations. Under the
# relabelling of a variable against fixed later ones, a bias-corrected
# term has the exact mean 0 and variance 2 / (n (n - 3)) (its U-centred
# matrices have zero diagonals and row sums), whatever the data, and two
# terms are uncorrelated: the earlier one has conditional mean 0 given the
# relabellings from the later variable on. So the sum has the exact mean 0
# and variance 2 K / (n (n - 3)) for its K terms with spread on both sides,
# and the skewness of its limit, sum_k sum_ij w_ij (Z_ij^2 - 1) with the
# weights lambda_i mu_j / sqrt(sum lambda^2 sum mu^2) of each term, is
# sum_k skew_k / K^(3/2) (limit_skewness()). `parts` are the null_parts()
# of the variables, on the subsample `rows`.
sequential_gamma <- function(samples, parts, observed, block, rows, floor) {
  n <- nrow(samples[[1L]])
  d <- length(samples)
  skews <- vapply(seq_len(d - 1L), function(k) {
    px <- parts[[k]]
    py <- if (k == d - 1L) parts[[d]] else null_parts(later_sample(samples, k), block, "gamma", rows)
    if (!(px$sums$V > 0) || !(py$sums$V > 0)) return(NA_real_)
    limit_skewness(px, py)
  }, 0)
  live <- sum(!is.na(skews))
  variance <- 2 * live / (as.double(n) * (n - 3))
  skewness <- if (live) sum(skews, na.rm = TRUE) / live^1.5 else NA_real_
  c(gamma_p_value(observed, 0, variance, skewness, floor),
    list(null = c(mean = 0, variance = variance)))
}

# The skewness of the limit fits small samples poorly: at small n with
# many variables the diagonal pairs (i = j) carry much of the statistic,
# whatever the tails, and the limit's skewness is too small. With five
# normal variables and n = 30 the skewness of 1500 relabellings was 0.96
# against 0.47 in the limit, and the gamma law with the limit's skewness
# rejected 2.5 % of the data sets at the 1 % level (of five discrete
# variables as well); at n = 100 the two were 0.39 and 0.47. So up to
# skewness_sample_small observations, and up to skewness_sample_max where
# the exact variance is more than finite_sample_ratio times its part that a
# sum of chi-squares carries (the sign of a statistic far from its limit),
# the skewness is the larger of the limit's and that of random
# relabellings: 1999 up to skewness_sample_small observations (about 1 s
# at n = 30 with five variables), 499 beyond. Given the data, the gamma law
# with the skewness of 4000 relabellings put 1.0 to 1.2 % of them above its
# 99 % quantile (five normal variables, n = 30); a sample skewness of 499
# draws was too noisy (the test rejected 2.25 % at the 1 % level), and low
# for a long right tail. A larger skewness makes the upper tail heavier, so
# the larger of the two errs on the side of the level.
skewness_sample_small <- 50L
skewness_sample_max <- 300L
finite_sample_ratio <- 2
skewness_relabellings <- c(small = 1999L, larger = 499L)

# The gamma method for the multivariance of `statistic`: the exact
# permutation moments and the limit skewness from the null_parts() of each
# variable, or for small samples the skewness of `relabelled(count)` (the
# statistics of `count` random relabellings; see skewness_sample_small).
multivariance_gamma <- function(parts, statistic, m, observed, n, floor, relabelled) {
  sums <- lapply(parts, normalised_sums)
  w <- subset_weights(statistic, m, length(parts))
  moments <- multivariance_moments(sums, w, n)
  skewness <- multivariance_skewness(sums, w)
  ratio <- if (moments[["leading"]] > 0) moments[["variance"]] / moments[["leading"]] else Inf
  small <- n <= skewness_sample_small || (ratio > finite_sample_ratio && n <= skewness_sample_max)
  if (small && moments[["variance"]] > 0) {
    draws <- relabelled(skewness_relabellings[[if (n <= skewness_sample_small) "small" else "larger"]])
    sampled <- mean((draws - moments[["mean"]])^3) / moments[["variance"]]^1.5
    skewness <- max(skewness, sampled, na.rm = TRUE)
  }
  out <- gamma_p_value(observed, moments[["mean"]], moments[["variance"]], skewness, floor)
  out$null <- c(moments[c("mean", "variance")], skewness = skewness)
  out
}

# The largest variance_ratio() of dcov_test() over the pairs of variables
# (their pair sums from null_parts()): the heavy-tail diagnosis of the
# two-sample tests, applied to every pair.
largest_pair_ratio <- function(parts, n) {
  d <- length(parts)
  ratios <- unlist(lapply(seq_len(d - 1L), function(k) lapply((k + 1L):d, function(l) {
    if (!(parts[[k]]$sums$V > 0) || !(parts[[l]]$sums$V > 0)) return(NULL)
    moments <- permutation_moments(parts[[k]]$sums, parts[[l]]$sums)
    variance_ratio(centred_sums(parts[[k]]$sums), centred_sums(parts[[l]]$sums), n,
                   moments[["variance"]])
  })))
  if (length(ratios)) max(ratios) else NULL
}

# Every relabelling of a tiny sample (d variables of n rows, (n!)^(d - 1) of
# them no more than enumeration_limit), the observed one first: the
# statistics as a vector, from the n x n matrices of the variables, each
# re-ordered by every permutation at once (one row of n^2 entries per
# permutation), and the rows of each relabelling picked from them.
every_mutual_relabelling <- function(samples, statistic, m, block) {
  n <- nrow(samples[[1L]])
  d <- length(samples)
  perms <- all_permutations(n)
  index <- cbind(1L, as.matrix(expand.grid(rep(list(seq_len(nrow(perms))), d - 1L))))
  # Entry [r, c] of a matrix re-ordered by p is entry [p_r, p_c].
  at <- perms[, rep(seq_len(n), n), drop = FALSE] + (perms[, rep(seq_len(n), each = n), drop = FALSE] - 1L) * n
  permuted <- function(b) matrix(b[at], nrow(perms))
  if (statistic == "sequential") {
    squares <- lapply(samples, function(s) {
      a <- if (is_distance_matrix(s)) s else as.matrix(stats::dist(s))
      permuted(as.vector(a * a))
    })
    return(every_sequential(squares, index, n))
  }
  vars <- lapply(samples, multivariance_variable)
  orders <- c(list(NULL), lapply(seq_len(d - 1L) + 1L, function(k) perms[index[, k], , drop = FALSE]))
  relabelled_multivariances(vars, statistic, m, orders)
}

# The multivariance of `statistic` of many relabellings of a small sample
# at once, from the n x n matrices of the variables' centred distances:
# `orders` holds for each variable a matrix of one permutation per row
# (NULL for one left as it is). The relabellings are taken in chunks whose
# matrices hold about 2^20 entries.
relabelled_multivariances <- function(vars, statistic, m, orders) {
  n <- vars[[1L]]$n
  d <- length(vars)
  count <- max(vapply(orders, NROW, 0L))
  live <- which(vapply(vars, function(v) v$kind != "constant", TRUE))
  if (length(live) < switch(statistic, total = 2L, m = m, d = d)) return(rep(0, count))
  shift <- if (statistic == "total") 1 else 0
  entries <- lapply(vars, function(v) {
    if (v$kind != "constant") as.vector(centred_entries(v, seq_len(n), later_values(v, seq_len(n)), shift))
  })
  fold <- pair_fold(statistic, m, length(live), reduce = rowSums)
  chunk <- max(1L, 2^20 %/% (n * n))
  out <- numeric(count)
  for (start in seq.int(1L, count, by = chunk)) {
    rows <- start:min(count, start + chunk - 1L)
    picked <- lapply(live, function(k) {
      b <- entries[[k]]
      p <- orders[[k]]
      if (is.null(p)) return(matrix(b, length(rows), n * n, byrow = TRUE))
      p <- p[rows, , drop = FALSE]
      # Entry [r, c] of a matrix re-ordered by p is entry [p_r, p_c].
      matrix(b[p[, rep(seq_len(n), n), drop = FALSE] + (p[, rep(seq_len(n), each = n), drop = FALSE] - 1L) * n],
             length(rows))
    })
    out[rows] <- fold(function(k) picked[[k]])
  }
  out / n / subset_count(statistic, d, m)
}

# The sequential statistic of every relabelling in `index` (one row per
# relabelling, the permutation of each variable) from the variables'
# squared distances under every permutation (`squares`), in R: each term
# is the inner product of the U-centred matrices of variable k and of the
# later variables (the root of the sum of their squared distances) over
# the root of their own products, 0 when one is 0.
every_sequential <- function(squares, index, n) {
  d <- length(squares)
  at_row <- rep(seq_len(n), n)
  at_column <- rep(seq_len(n), each = n)
  diagonal <- which(at_row == at_column)
  row_sum <- outer(seq_len(n * n), seq_len(n), function(e, r) as.double(at_row[e] == r))
  u_centred <- function(a) {
    r <- a %*% row_sum
    out <- a - (r[, at_row, drop = FALSE] + r[, at_column, drop = FALSE]) / (n - 2) +
      rowSums(r) / ((n - 1) * (n - 2))
    out[, diagonal] <- 0
    out
  }
  pick <- function(k) squares[[k]][index[, k], , drop = FALSE]
  terms <- vapply(seq_len(d - 1L), function(k) {
    a <- u_centred(sqrt(pick(k)))
    b <- u_centred(sqrt(Reduce(`+`, lapply((k + 1L):d, pick))))
    aa <- rowSums(a * a)
    bb <- rowSums(b * b)
    r <- rowSums(a * b) / sqrt(aa) / sqrt(bb)
    r[!(aa > 0) | !(bb > 0)] <- 0
    pmax(-1, pmin(1, r))
  }, numeric(nrow(index)))
  rowSums(matrix(terms, nrow(index)))
}

# The pairwise part of the result: the distance correlation of every pair
# of variables with its test and the p-values adjusted by Holm's method,
# as dcor_matrix(test = TRUE) gives them, with the gamma method's
# null_parts() (`parts`, NULL for the permutation test) reused for the
# spectral tests of the pairs. NULL when a variable is a distance matrix.
pairwise_part <- function(samples, method, R, subsample, block, parts, use) {
  if (any(vapply(samples, is_distance_matrix, TRUE))) return(NULL)
  d <- length(samples)
  n <- nrow(samples[[1L]])
  cells <- which(upper.tri(diag(d)), arr.ind = TRUE)
  values <- vapply(seq_len(nrow(cells)), function(t) {
    a <- samples[[cells[t, 1L]]]
    b <- samples[[cells[t, 2L]]]
    dcor_value <- two_sample_statistic(a, b, block, "dcor")
    if (factorial(n) <= enumeration_limit) {
      return(c(dcor_value, exact_independence_test(a, b, block)$p.value))
    }
    tested <- independence_test(a, b, block, if (method == "permutation") "permutation" else "spectral",
                                R = R, subsample = subsample, parts_x = parts[[cells[t, 1L]]],
                                parts_y = parts[[cells[t, 2L]]])
    c(dcor_value, tested$p.value)
  }, c(0, 0))
  fill <- function(v, diagonal) {
    out <- matrix(NA_real_, d, d, dimnames = list(names(samples), names(samples)))
    out[cells] <- v
    out[cells[, 2:1, drop = FALSE]] <- v
    diag(out) <- diagonal
    out
  }
  result <- fill(values[1L, ], vapply(samples, self_distance_correlation, 0))
  counts <- matrix(n, d, d, dimnames = dimnames(result))
  storage.mode(counts) <- "integer"
  attributes(result) <- c(attributes(result), list(
    n = counts, use = use, type = "V", p.value = fill(values[2L, ], NA_real_),
    p.adjusted = fill(stats::p.adjust(values[2L, ], "holm"), NA_real_),
    method = if (method == "permutation") "permutation" else "spectral"))
  if (method == "permutation") attr(result, "R") <- R else attr(result, "subsample") <- subsample
  attr(result, "adjust") <- "holm"
  class(result) <- "dcor_matrix"
  result
}

#' Test of mutual independence of several variables
#'
#' `mutual_independence_test()` tests whether two or more variables are
#' mutually independent, with the distance multivariance of
#' [dmultivariance()] or the sequential statistic of
#' `energy::mutualIndep.test()`, and a p-value without permutations
#' (`method = "gamma"`, the default) or from permutations.
#'
#' @details
#' **Reading the result.** A small p-value says that the variables are not
#' mutually independent: some of them depend on each other, in pairs or
#' only jointly. Three variables can be independent in every pair and
#' still depend jointly (two fair signs and their product); the pairwise
#' tests of [dcor_matrix()] cannot see that, this test can. The element
#' `pairwise` of the result holds those pairwise tests: when they find
#' nothing and this test rejects, the dependence is joint only. A large
#' p-value says that the data show no dependence the statistic can see at
#' this n, not that the variables are independent.
#'
#' **Statistics.** `"total"` (the default) is the total multivariance, which
#' is consistent against every alternative to mutual independence;
#' `"m"` and `"d"` the m- and d-multivariance, aimed at dependence within
#' sets of `m` variables or of all of them (see [dmultivariance()]);
#' `"sequential"` the sum over k of the bias-corrected squared distance
#' correlation [dcor2()] of variable k against the variables after it
#' together, as `energy::mutualIndep.test()` computes it (order matters
#' for its power, not for its level).
#'
#' **Methods.** Under mutual independence every relabelling of the
#' observations of each variable but the first is as likely as the data.
#' `"permutation"` draws `R` such relabellings; the p-value is
#' \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)}, with
#' ties counted as in [dcov_test()]. `"gamma"` takes a gamma law shifted
#' to the exact mean and variance of the statistic over all relabellings
#' and the skewness of its limit (a weighted sum of chi-squares whose
#' weights are products of the variables' distance eigenvalues, from a
#' subsample of `subsample` rows), as the gamma method of [dcov_test()]
#' does for two samples. Small samples are far from that limit (with many
#' variables the pairs \eqn{i = j} carry much of the statistic): up to 50
#' observations, and up to 300 where the exact variance is more than twice
#' its part that the limit carries, the skewness is the larger of the
#' limit's and that of 1999 random relabellings (499 above 50
#' observations). The sequential statistic
#' of variables with spread has the exact mean 0 and variance
#' \eqn{2(d-1)/(n(n-3))}{2 (d - 1) / (n (n - 3))} over the relabellings,
#' whatever the data. The derivation is in
#' `vignette("mutual-independence", package = "Valtorn")`. Samples with
#' at most 40,320 relabellings (\eqn{(n!)^{d-1}}) are tested by every one
#' of them, whatever the method, and the method line says "exact". With
#' heavy tails the gamma p-value of a multivariance can be wrong by a wide
#' margin; the test then warns (class `"valtorn_heavy_tails"`) and names
#' the permutation method. `"dist"` variables take the permutation method
#' only.
#'
#' **Cost.** The statistic visits the \eqn{n^2/2} pairs once, in R (see
#' [dmultivariance()]); the gamma method adds two passes of the native
#' routines and the eigenvalues of an \eqn{m \times m}{m x m} matrix per
#' variable; the permutation method `R` more visits of the pairs. The
#' sequential statistic costs a pass and the row sums of the later
#' variables for each term. A call that visits more than \eqn{10^{10}}
#' pairs says so first. Replicates run through the task runner, with one
#' random stream each, so the p-value is the same under any
#' [future::plan()].
#'
#' @inheritParams dmultivariance
#' @param statistic `"total"` (the default), `"m"`, `"d"` or
#'   `"sequential"`.
#' @param method `"gamma"` (the default) or `"permutation"` (the default
#'   when `R` is given, or a variable is a `"dist"` object).
#' @param R The number of permutation replicates, for
#'   `method = "permutation"`.
#' @param use How to treat missing values: `"complete.obs"` (the default)
#'   uses the observations where every variable is present and fails when
#'   there is none; `"everything"` gives an `NA` test; the other rules of
#'   [stats::cor()] as in [dcov_test()].
#' @param subsample The number of rows whose distance eigenvalues give the
#'   skewness of the gamma method (default 400), as in [dcov_test()].
#' @param pairwise If `TRUE` (the default), add the pairwise tests of the
#'   variables (the element `pairwise`); `FALSE` saves their cost, about
#'   that of [dcor_matrix()] with `test = TRUE`.
#'
#' @return An object of class `"htest"`: `statistic` (named after it),
#'   `parameter` (the replicates, the gamma law's `shape`, `scale` and
#'   `location`, or the number of relabellings of an exact test),
#'   `p.value`, for the sequential statistic `estimate` (its terms),
#'   `replicates` (the statistics of the relabellings drawn or
#'   enumerated), `null` (for the gamma method, the exact mean and
#'   variance), `pairwise` (a [dcor_matrix()] of the variables with
#'   p-values adjusted by Holm's method, by the spectral method or, for
#'   the permutation method, by permutations; `NULL` for `"dist"`
#'   variables and with `pairwise = FALSE`), `n`, `method` and
#'   `data.name`.
#'
#' @references Böttcher, B., Keller-Ressel, M. and Schilling, R. L. (2019).
#'   Distance multivariance: new dependence measures for random vectors.
#'   *The Annals of Statistics* 47(5), 2757--2789. \doi{10.1214/18-AOS1764}
#'
#'   Szekely, G. J. and Rizzo, M. L. (2014). Partial distance correlation
#'   with methods for dissimilarities. *The Annals of Statistics* 42(6),
#'   2382--2412. \doi{10.1214/14-AOS1255}
#'
#' @seealso [dmultivariance()], [dcor_matrix()] for the pairs,
#'   [dcov_test()] for two variables.
#'
#' @examples
#' # Two fair signs and their product, with a little noise: the pairwise
#' # tests find nothing, the mutual test finds the joint dependence
#' set.seed(1)
#' x <- sample(c(-1, 1), 100, TRUE)
#' y <- sample(c(-1, 1), 100, TRUE)
#' signs <- cbind(x, y, z = x * y + rnorm(100, sd = 0.1))
#' test <- mutual_independence_test(signs)
#' test
#' test$pairwise
#'
#' # The sequential statistic of energy, with permutations
#' mutual_independence_test(signs, statistic = "sequential", R = 99)
#' @export
mutual_independence_test <- function(x, groups = NULL, statistic = c("total", "m", "d", "sequential"),
                                     m = 2, method = c("gamma", "permutation"), R = 999,
                                     use = "complete.obs", subsample = NULL, pairwise = TRUE) {
  call <- sys.call()
  # Named once the variables have passed their checks: deparse() fails on
  # some objects that the checks refuse.
  expression <- substitute(x)
  statistic <- check_mutual_statistic(statistic, call)
  use <- check_use(use, call)
  samples <- mutual_samples(x, groups, use, call)
  data_name <- deparse1(expression)
  checked <- check_mutual_method(method, missing(method), R, !missing(R), subsample,
                                 !missing(subsample), samples, call)
  d <- if (is.null(samples)) 0L else length(samples)
  m <- if (is.null(samples)) 2L else check_subset_size(m, if (statistic == "sequential") "m" else
    statistic, if (statistic == "sequential") max(d, 2L) else d, call)
  result <- htest_result(mutual_statistic_name(statistic, m), method_parameter(checked$method, checked$R),
                         sprintf("Mutual independence test by %s (%s)", mutual_statistic_label(statistic, m),
                                 method_description(checked$method, checked$R)),
                         data_name, estimate = NULL, replicates = NULL, null = NULL, pairwise = NULL)
  if (is.null(samples)) return(not_run(result, checked$method))
  n <- nrow(samples[[1L]])
  result$n <- n
  if (statistic == "sequential" && n < 4L) {
    argument_error(sprintf("The sequential statistic needs at least 4 observations, not %d.", n), call)
  }
  if (!all(vapply(samples, function(s) all(is.finite(s)), TRUE))) {
    result$statistic[] <- NaN
    return(not_run(result, checked$method))
  }
  test <- run_mutual_test(samples, statistic, m, checked, call)
  result$statistic[] <- test$statistic
  if (statistic == "sequential") {
    result$estimate <- stats::setNames(test$terms, sprintf("R*%d", seq_along(test$terms)))
  }
  result[c("parameter", "p.value", "replicates", "null")] <- test[c("parameter", "p.value", "replicates", "null")]
  if (!is.null(test$method)) result$method <- sub("\\(.*\\)$", sprintf("(%s)", test$method), result$method)
  if (check_flag(pairwise, "pairwise", call)) {
    result$pairwise <- pairwise_part(samples, checked$method, checked$R, checked$subsample,
                                     default_block_size, test$parts, use)
  }
  result
}

# The test of checked finite samples: the statistic, its terms (sequential),
# the p-value with the parameter, the replicates or the null moments, the
# null_parts() of the variables (gamma), and the method line when the test
# is exact.
run_mutual_test <- function(samples, statistic, m, checked, call) {
  n <- nrow(samples[[1L]])
  d <- length(samples)
  block <- default_block_size
  # (n!)^(d - 1), rounded: exp() of the logarithm is not an exact integer.
  relabellings <- round(exp((d - 1) * lfactorial(n)))
  if (relabellings <= enumeration_limit) {
    replicates <- every_mutual_relabelling(samples, statistic, m, block)
    value <- mutual_statistic(samples, statistic, m, block)()
    return(list(statistic = value, terms = attr(value, "terms"), replicates = replicates,
                p.value = permutation_p_value(replicates[1L], replicates[-1L], n),
                parameter = c(relabellings = relabellings),
                method = sprintf("exact: all %s relabellings", format(relabellings, big.mark = ","))))
  }
  announce_multivariance_work(samples, if (checked$method == "permutation") checked$R + 1 else 1, call)
  of <- mutual_statistic(samples, statistic, m, block)
  observed <- of()
  out <- list(statistic = observed, terms = attr(observed, "terms"), parameter = NULL)
  if (checked$method == "permutation") {
    replicates <- unlist(run_tasks(checked$R, function(i) as.vector(of(random_orders(d, n))),
                                   task_seeds(checked$R), label = "Permutation test"))
    out$replicates <- replicates
    out$p.value <- permutation_p_value(observed, replicates, n)
    out$parameter <- c(replicates = checked$R)
    return(out)
  }
  rows <- subsample_rows(n, checked$subsample, task_seeds(1L)[[1L]])
  floor <- exp(-(d - 1) * lfactorial(n))
  out$parts <- lapply(samples, null_parts, block = block, method = "gamma", rows = rows)
  if (statistic == "sequential") {
    law <- sequential_gamma(samples, out$parts, observed, block, rows, floor)
  } else {
    relabelled <- function(count) {
      if (n > skewness_sample_small) {
        return(unlist(run_tasks(count, function(i) of(random_orders(d, n)), task_seeds(count),
                                label = "Skewness from relabellings")))
      }
      # Small samples: the permutations from the task streams, the
      # statistics at once from the n x n matrices.
      drawn <- run_tasks(count, function(i) random_orders(d, n)[-1L], task_seeds(count),
                         label = "Skewness from relabellings")
      orders <- c(list(NULL), lapply(seq_len(d - 1L), function(k) do.call(rbind, lapply(drawn, `[[`, k))))
      relabelled_multivariances(lapply(samples, multivariance_variable), statistic, m, orders)
    }
    law <- multivariance_gamma(out$parts, statistic, m, observed, n, floor, relabelled)
    warn_heavy_tails(largest_pair_ratio(out$parts, n), "gamma", call)
  }
  out$p.value <- law$p.value
  out$null <- law$null
  out$parameter <- c(shape = NA_real_, scale = NA_real_, location = NA_real_)
  if (!is.null(law$shape)) out$parameter[] <- c(law$shape, law$scale, law$location)
  out
}

check_mutual_statistic <- function(statistic, call) {
  matched <- match_choice(statistic, mutual_statistics)
  if (is.na(matched)) argument_error('`statistic` must be "total", "m", "d" or "sequential".', call)
  matched
}

# `method` with the counts that belong to it, as check_test_method() checks
# them for dcov_test(): the gamma method by default, permutations when `R`
# is given without a method or a variable is a "dist" object (which takes
# no other method).
check_mutual_method <- function(method, method_missing, R, R_given, subsample, subsample_given,
                                samples, call) {
  dist <- !is.null(samples) && any(vapply(samples, is_distance_matrix, TRUE))
  method <- if (method_missing) { if (R_given || dist) "permutation" else "gamma" } else
    match_choice(method, c("gamma", "permutation"))
  if (is.na(method)) argument_error('`method` must be "gamma" or "permutation".', call)
  if (dist && method != "permutation") {
    argument_error(paste0('A "dist" object takes only method = "permutation", not "gamma": the gamma ',
                          'method needs a Euclidean distance matrix.'), call)
  }
  if (method != "permutation" && R_given) argument_error('`R` applies only to method = "permutation".', call)
  if (method == "permutation" && subsample_given) {
    argument_error('`subsample` applies only to method = "gamma".', call)
  }
  list(method = method, R = check_count(R, "R", 1L, call),
       subsample = if (is.null(subsample)) default_subsample else check_count(subsample, "subsample", 2L, call))
}

mutual_statistic_name <- function(statistic, m) {
  switch(statistic, total = "total multivariance", m = sprintf("%d-multivariance", m),
         d = "d-multivariance", sequential = "sum R*")
}

mutual_statistic_label <- function(statistic, m) {
  switch(statistic, total = "total distance multivariance",
         m = sprintf("%d-multivariance", m), d = "distance multivariance of all variables",
         sequential = "sequential bias-corrected distance correlations")
}
