# Estimates and tests by random projections against plain R: the directions
# drawn from the same random number streams, the statistics of each
# projected pair from full distance matrices.

# Plain R: the double-centred and U-centred matrices of a one-column
# sample's distances, and the V and U statistics of two of them.
plain_distances <- function(v) abs(outer(as.vector(v), as.vector(v), "-"))
plain_double <- function(d) d - outer(rowMeans(d), colMeans(d), "+") + mean(d)
plain_u_centred <- function(d) {
  n <- nrow(d)
  u <- d - outer(rowSums(d), colSums(d), "+") / (n - 2) + sum(d) / ((n - 1) * (n - 2))
  diag(u) <- 0
  u
}
plain_v <- function(a, b) mean(plain_double(plain_distances(a)) * plain_double(plain_distances(b)))
plain_u <- function(a, b) {
  a <- as.vector(a)
  n <- length(a)
  sum(plain_u_centred(plain_distances(a)) * plain_u_centred(plain_distances(b))) / (n * (n - 3))
}
unit <- function(p) {
  u <- rnorm(p)
  u / sqrt(sum(u * u))
}
# The directions the projection tasks draw: `projections` statistic
# projections in tasks of two; without pairs each task draws x's direction
# and then y's for each of its projections; with pairs, two of x and then
# two of y. A sample of one column is not projected (a direction of 1).
drawn_directions <- function(seed, projections, p, q, pairs) {
  # Each stream switches the generator to L'Ecuyer-CMRG; the caller's kind
  # comes back at the end, as run_tasks() brings it back.
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]))
  set.seed(seed)
  tasks <- (projections + 1) %/% 2
  seeds <- task_seeds(tasks)
  draw <- function(d) if (d == 1) 1 else unit(d)
  out <- list()
  for (t in seq_len(tasks)) {
    assign(".Random.seed", seeds[[t]], envir = globalenv())
    count <- if (t == tasks && projections %% 2 == 1) 1 else 2
    if (pairs) {
      dirs <- list(u1 = draw(p), u2 = draw(p), v1 = draw(q), v2 = draw(q))
      out[[t]] <- c(dirs, count = count)
    } else {
      out[[t]] <- lapply(seq_len(count), function(k) list(u = draw(p), v = draw(q)))
    }
  }
  out
}
constant <- function(p) if (p == 1) 1 else sqrt(pi) * gamma((p + 1) / 2) / gamma(p / 2)

test_that("the constant C_p is the mean of |u_1| over the sphere, inverted", {
  expect_identical(projection_constant(1L), 1)
  expect_equal(projection_constant(2L), pi / 2, tolerance = 1e-15)
  expect_equal(projection_constant(3L), 2, tolerance = 1e-15)
  # The first coordinate of a uniform direction of R^p has the density
  # proportional to (1 - t^2)^((p - 3) / 2) on (-1, 1).
  for (p in c(4, 7, 20, 150)) {
    density <- function(t) (1 - t^2)^((p - 3) / 2)
    mean_abs <- integrate(function(t) abs(t) * density(t), -1, 1)$value / integrate(density, -1, 1)$value
    expect_equal(projection_constant(p), 1 / mean_abs, tolerance = 1e-7, info = p)
  }
})

test_that("the estimates are C_p C_q times the mean statistic of the projections drawn from the streams", {
  set.seed(1)
  n <- 23
  x <- matrix(rnorm(n * 3), n)
  y <- cbind(x[, 1]^2, rnorm(n)) + matrix(rnorm(n * 2), n)
  cases <- list(list(x = x, y = y), list(x = x, y = y[, 1]), list(x = x[, 2], y = y))
  for (case in cases) {
    p <- NCOL(case$x)
    q <- NCOL(case$y)
    xm <- as.matrix(case$x)
    ym <- as.matrix(case$y)
    for (k in c(2, 5)) {
      dirs <- unlist(drawn_directions(3, k, p, q, pairs = FALSE), recursive = FALSE)
      for (type in c("V", "U")) {
        plain <- if (type == "V") plain_v else plain_u
        values <- vapply(dirs, function(d) plain(xm %*% d$u, ym %*% d$v), 0)
        set.seed(3)
        estimate <- dcov2(case$x, case$y, type = type, algorithm = "projection", projections = k)
        info <- sprintf("p = %d, q = %d, K = %d, type %s", p, q, k, type)
        expect_s3_class(estimate, "valtorn_estimate")
        expect_equal(as.numeric(estimate), constant(p) * constant(q) * mean(values), tolerance = 1e-12,
                     info = info)
        expect_equal(attr(estimate, "std.error"), constant(p) * constant(q) * sd(values) / sqrt(k),
                     tolerance = 1e-10, info = info)
        expect_identical(attr(estimate, "projections"), as.integer(k))
      }
    }
  }
})

test_that("the estimates of dCor^2 are ratios of means over each task's two projections", {
  set.seed(2)
  n <- 19
  x <- matrix(rnorm(n * 4), n)
  y <- cbind(sin(x[, 1]), x[, 2]) + matrix(rnorm(n * 2), n)
  for (k in c(4, 5)) {
    dirs <- drawn_directions(4, k, 4, 2, pairs = TRUE)
    for (type in c("V", "U")) {
      plain <- if (type == "V") plain_v else plain_u
      stat <- ab <- aa <- bb <- c()
      per_task <- c()
      for (d in dirs) {
        a1 <- x %*% d$u1
        a2 <- x %*% d$u2
        b1 <- y %*% d$v1
        b2 <- y %*% d$v2
        s <- plain(a1, b1)
        if (d$count == 2) s <- c(s, plain(a2, b2))
        stat <- c(stat, s)
        per_task <- c(per_task, sum(s))
        aa <- c(aa, plain(a1, a2))
        bb <- c(bb, plain(b1, b2))
      }
      value <- mean(stat) / sqrt(mean(aa) * mean(bb))
      # The delta method over the tasks, their statistics weighted by
      # their number of projections.
      tasks <- length(dirs)
      counts <- vapply(dirs, function(d) d$count, 0)
      z <- (per_task - counts * mean(stat)) / (k / tasks) / sqrt(mean(aa) * mean(bb)) -
        value * ((aa - mean(aa)) / (2 * mean(aa)) + (bb - mean(bb)) / (2 * mean(bb)))
      set.seed(4)
      estimate <- dcor2(x, y, type = type, algorithm = "projection", projections = k)
      expect_equal(as.numeric(estimate), value, tolerance = 1e-12, info = type)
      expect_equal(attr(estimate, "std.error"), sqrt(sum(z^2) / (tasks * (tasks - 1))), tolerance = 1e-10,
                   info = type)
    }
  }
})

test_that("the energy distance by projections is C_p times the mean over projections of the pooled sample", {
  set.seed(5)
  x <- matrix(rnorm(15 * 3), 15)
  y <- matrix(rnorm(11 * 3, mean = 0.5), 11)
  plain_energy <- function(a, b) {
    2 * mean(abs(outer(a, b, "-"))) - mean(abs(outer(a, a, "-"))) - mean(abs(outer(b, b, "-")))
  }
  dirs <- unlist(drawn_directions(6, 7, 3, 1, pairs = FALSE), recursive = FALSE)
  values <- vapply(dirs, function(d) plain_energy(x %*% d$u, y %*% d$u), 0)
  set.seed(6)
  estimate <- energy_distance(x, y, algorithm = "projection", projections = 7)
  expect_equal(as.numeric(estimate), constant(3) * mean(values), tolerance = 1e-12)
  expect_equal(attr(estimate, "std.error"), constant(3) * sd(values) / sqrt(7), tolerance = 1e-10)
})

test_that("with many projections the estimates fall within a few standard errors of the statistics", {
  set.seed(7)
  n <- 40
  x <- matrix(rnorm(n * 3), n)
  y <- cbind(x[, 1]^2, x[, 2] + rnorm(n))
  estimates <- list(
    list(dcov2(x, y, algorithm = "projection", projections = 300), dcov2(x, y)),
    list(dcov2(x, y, type = "U", algorithm = "projection", projections = 300), dcov2(x, y, type = "U")),
    list(dcor2(x, y, algorithm = "projection", projections = 300), dcor2(x, y)),
    list(energy_distance(x[1:20, ], x[21:40, ] + 1, algorithm = "projection", projections = 300),
         energy_distance(x[1:20, ], x[21:40, ] + 1)))
  for (e in estimates) {
    expect_lt(abs(as.numeric(e[[1]]) - e[[2]]), 4 * attr(e[[1]], "std.error"))
  }
})

test_that("an estimate prints as one, and arithmetic on it gives plain numbers", {
  e <- new_estimate(0.25, 0.0125, 40L)
  expect_output(print(e), "0\\.25.*an estimate from 40 random projections; standard error 0\\.0125", )
  expect_identical(e * 2, 0.5)
  expect_identical(sqrt(e), 0.5)
  expect_identical(e - new_estimate(0.05, 0.01, 40L), 0.2)
  expect_identical(as.numeric(e), 0.25)
  expect_identical(format(e), "0.25")
})

test_that("the estimates are the same under every plan, and missing values follow `use`", {
  skip_if_not_installed("future.apply")
  set.seed(8)
  x <- matrix(rnorm(60), 30)
  y <- matrix(rnorm(60), 30)
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  set.seed(9)
  sequential <- dcor2(x, y, algorithm = "projection", projections = 6)
  future::plan("multicore", workers = 2)
  set.seed(9)
  expect_identical(dcor2(x, y, algorithm = "projection", projections = 6), sequential)
  future::plan("sequential")
  x[3, 1] <- NA
  expect_true(is.na(dcov2(x, y, algorithm = "projection", projections = 4)))
  expect_s3_class(dcov2(x, y, algorithm = "projection", projections = 4), "valtorn_estimate")
  expect_false(is.na(dcov2(x, y, algorithm = "projection", projections = 4, use = "complete.obs")))
  x[3, 1] <- Inf
  expect_true(is.nan(dcor2(x, y, algorithm = "projection", projections = 4)))
})

test_that("argument errors of the projections say why", {
  x <- matrix(rnorm(40), 20)
  y <- matrix(rnorm(40), 20)
  v <- rnorm(20)
  expect_argument_errors(list(
    list(quote(dcov2(x, y, algorithm = "projection", projections = 1)), "`projections` must be a whole number >= 2"),
    list(quote(dcov2(x, y, algorithm = "projection", projections = 2.5)), "`projections` must be a whole number"),
    list(quote(dcor2(x, y, algorithm = "projection", projections = "10")), "`projections` must be"),
    list(quote(dcov2(x, y, projections = 10)), '`projections` applies only to `algorithm = "projection"`'),
    list(quote(dcor2(x, y, algorithm = "sort", projections = 10)), "`projections` applies only"),
    list(quote(dcov2(x, y, algorithm = "bogus")), '`algorithm` must be "auto", "pairs", "sort" or "projection"'),
    list(quote(dcov2(v, v + 1, algorithm = "projection")), "needs a sample of several columns"),
    list(quote(dcor2(v, v, type = "U", algorithm = "proj")), "needs a sample of several columns"),
    list(quote(energy_distance(v, v + 1, algorithm = "projection")), "needs samples of several columns"),
    list(quote(dcov2(dist(x), y, algorithm = "projection")), "a \"dist\" object holds only their distances"),
    list(quote(dcov2(x, y, block_size = 64, algorithm = "projection")), "`block_size` applies only to the pair pass"),
    list(quote(dcor(x, y, algorithm = "projection")), "use dcor2\\(x, y, algorithm = \"projection\"\\)"),
    list(quote(dcov2_lag(x, 1, algorithm = "projection")), "computes its statistics exactly"),
    list(quote(adcf(x[, 1], algorithm = "projection")), "computes its statistics exactly"),
    list(quote(dcov_test(x, y, algorithm = "projection")), 'the test by projections is method = "projection"'),
    list(quote(dcov_test(v, v, method = "projection")), "needs a sample of several columns"),
    list(quote(dcov_test(x, y, method = "projection", R = 99)), "`R` applies only"),
    list(quote(dcov_test(x, y, projections = 10)), '`projections` applies only to method = "projection"'),
    list(quote(dcov_test(x, y, method = "projection", block_size = 64)), "`block_size` and `algorithm` choose the pair pass"),
    list(quote(dcov_test(dist(x), dist(y), method = "projection")), "which cannot be projected"),
    list(quote(energy_test(x, y, method = "projection", projections = 1)), "`projections` must be"),
    list(quote(energy_test(dist(rbind(x, y)), groups = rep(1:2, each = 20), method = "projection")),
         "which cannot be projected"),
    list(quote(dcor_matrix(cbind(x, y), test = TRUE, method = "projection")), "not to dcor_matrix\\(\\)"),
    list(quote(dcov2(x, y, algorithm = "p")), NA),
    list(quote(dcov_test(x, y, method = "p", R = 9)), NA),
    list(quote(dcov2(x, y, type = "U", algorithm = "projection", projections = 2)), NA)))
  expect_argument_errors(list(
    list(quote(dcov2(x[1:3, ], y[1:3, ], type = "U", algorithm = "projection")), "at least 4 observations")))
})

# Every permutation of 1..n, one per row.
every_permutation <- function(n) {
  if (n == 1) return(matrix(1L, 1, 1))
  rest <- every_permutation(n - 1)
  do.call(rbind, lapply(seq_len(n), function(k) cbind(k, rest + (rest >= k))))
}

test_that("with two projections the null moments of the test are those of every re-pairing", {
  # With one task its own two projections give the covariance between
  # them, so the variance is the exact permutation variance given the
  # directions; with more tasks only that covariance is averaged.
  set.seed(10)
  n <- 7
  x <- matrix(rnorm(n * 3), n)
  y <- cbind(x[, 1] + rnorm(n), rnorm(n))
  d <- drawn_directions(11, 2, 3, 2, pairs = TRUE)[[1]]
  a <- lapply(list(x %*% d$u1, x %*% d$u2), function(v) plain_double(plain_distances(v)))
  b <- lapply(list(y %*% d$v1, y %*% d$v2), function(v) plain_double(plain_distances(v)))
  perms <- every_permutation(n)
  statistic <- apply(perms, 1, function(p) {
    n * mean(c(mean(a[[1]] * b[[1]][p, p]), mean(a[[2]] * b[[2]][p, p])))
  }) * constant(3) * constant(2)
  set.seed(11)
  test <- projection_independence_test(x, y, 2L, 400L, NULL)
  expect_equal(test$statistic, statistic[1], tolerance = 1e-12)
  expect_equal(test$null[["mean"]], mean(statistic), tolerance = 1e-12)
  expect_equal(test$null[["variance"]], mean((statistic - mean(statistic))^2), tolerance = 1e-10)
})

test_that("with two projections the null moments of k groups are those of every relabelling", {
  set.seed(12)
  sizes <- c(2L, 2L, 3L)
  codes <- rep(1:3, sizes)
  z <- matrix(rnorm(7 * 3), 7) + codes / 2
  d <- drawn_directions(13, 2, 3, 1, pairs = TRUE)[[1]]
  coefficients <- group_coefficients(sizes)
  projected <- list(z %*% d$u1, z %*% d$u2)
  statistic_of <- function(g) {
    mean(vapply(projected, function(v) sum(plain_distances(v) * coefficients[g, g]), 0)) * constant(3)
  }
  perms <- every_permutation(7)
  statistic <- apply(perms, 1, function(p) statistic_of(codes[p]))
  result <- htest_result("E-statistic", method_parameter("projection", 2L), "", "",
                         replicates = NULL, sizes = stats::setNames(sizes, c("a", "b", "c")))
  set.seed(13)
  result <- projection_ksample_method(result, z, codes, sizes, 2L, 400L, NULL)
  expect_equal(result$statistic[[1]], statistic_of(codes), tolerance = 1e-12)
  expect_equal(result$null[["mean"]], mean(statistic), tolerance = 1e-12)
  expect_equal(result$null[["variance"]], mean((statistic - mean(statistic))^2), tolerance = 1e-10)
  expect_equal(result$distances[1, 2], constant(3) * mean(vapply(projected, function(v) {
    a <- v[codes == 1]
    b <- v[codes == 2]
    2 * mean(abs(outer(a, b, "-"))) - mean(abs(outer(a, a, "-"))) - mean(abs(outer(b, b, "-")))
  }, 0)), tolerance = 1e-12)
})

test_that("the projection tests say what they rest on and agree with each other", {
  set.seed(14)
  x <- matrix(rnorm(30 * 4), 30)
  y <- cbind(x[, 1]^2, rnorm(30))
  d <- drawn_directions(15, 6, 4, 2, pairs = TRUE)
  values <- unlist(lapply(d, function(t) c(plain_v(x %*% t$u1, y %*% t$v1), plain_v(x %*% t$u2, y %*% t$v2))))
  set.seed(15)
  test <- dcov_test(x, y, method = "projection", projections = 6)
  expect_s3_class(test, "htest")
  expect_match(test$method, "6 random projections, gamma approximation")
  expect_identical(names(test$parameter), c("projections", "shape", "scale", "location"))
  expect_equal(test$statistic[[1]], 30 * constant(4) * constant(2) * mean(values), tolerance = 1e-12)
  expect_true(test$p.value >= 0 && test$p.value <= 1)
  expect_lt(test$p.value, 0.01)
  # Two groups: the energy test is the test of the pooled rows against
  # their label, with the same p-value and a fixed multiple of its statistic.
  a <- matrix(rnorm(15 * 3), 15)
  b <- matrix(rnorm(12 * 3, mean = 0.4), 12)
  set.seed(16)
  energy <- energy_test(a, b, method = "projection", projections = 8)
  set.seed(16)
  pooled <- dcov_test(rbind(a, b), rep(0:1, c(15, 12)), method = "projection", projections = 8)
  expect_equal(energy$p.value, pooled$p.value, tolerance = 1e-12)
  expect_equal(energy$statistic[[1]], pooled$statistic[[1]] * 27^2 / (2 * 15 * 12), tolerance = 1e-12)
  expect_match(energy$method, "2 samples \\(8 random projections")
  # Tiny samples take every re-pairing, of the samples themselves.
  tiny <- dcov_test(x[1:7, ], y[1:7, ], method = "projection")
  expect_match(tiny$method, "exact: all 5,040 permutations")
  expect_equal(tiny$p.value, dcov_test(x[1:7, ], y[1:7, ], method = "gamma")$p.value)
})

test_that("long work by projections is announced by its number of projections", {
  x <- matrix(rnorm(60), 20)
  y <- matrix(rnorm(40), 20)
  old <- options(valtorn.long_work_pairs = 1)
  on.exit(options(old))
  expect_message(dcov2(x, y, algorithm = "projection", projections = 4),
                 "sorts 4 random projections of 20 observations each", class = "valtorn_long_work")
  expect_message(dcov_test(x, y, method = "projection", projections = 6), "sorts 6 random projections",
                 class = "valtorn_long_work")
  options(valtorn.long_work_pairs = 1e10)
  expect_no_message(dcov2(x, y, algorithm = "projection", projections = 4))
})
