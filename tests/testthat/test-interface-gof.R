# energy_gof_test(): the statistic against energy's mvnorm.e(), normal.e()
# and poisson.e() and against plain-R O(n^2) statistics whose E|x - X| comes
# from integrate(); the closed forms of each family; the bootstrap and the
# limit law; bad input.

# The statistic as its definition reads: E|y_i - X| by numerical
# integration against the density on its support (split at y_i, where
# |y_i - t| has its kink), E|X - X'| = 2 int F (1 - F) from the distribution
# function, and the mean of all n^2 distances from the distance matrix.
plain_gof_statistic <- function(y, density, distribution, lower, upper) {
  n <- length(y)
  part <- function(f, a, b) if (a < b) integrate(f, a, b, rel.tol = 1e-13, subdivisions = 1000L)$value else 0
  to_point <- function(v) {
    f <- function(t) abs(v - t) * density(t)
    part(f, lower, min(max(v, lower), upper)) + part(f, min(max(v, lower), upper), upper)
  }
  expected <- vapply(y, to_point, 0)
  between <- 2 * integrate(function(t) distribution(t) * (1 - distribution(t)), lower, upper,
                           rel.tol = 1e-13, subdivisions = 1000L)$value
  n * (2 * mean(expected) - between - mean(as.matrix(dist(y))))
}

# E|y - Z| for Z standard normal in d dimensions: E sqrt(W) for W noncentral
# chi-square with d degrees of freedom and noncentrality |y|^2, from its
# density over the range that carries its mass.
plain_chi_mean <- function(ncp, d) {
  centre <- d + ncp
  spread <- sqrt(2 * (d + 2 * ncp))
  integrate(function(w) sqrt(w) * dchisq(w, d, ncp), max(0, centre - 40 * spread), centre + 40 * spread,
            rel.tol = 1e-13, subdivisions = 1000L)$value
}

test_that("the normal statistic is energy's mvnorm.e and normal.e on R's data sets", {
  skip_if_not_installed("energy")
  samples <- list(
    faithful$eruptions, faithful$waiting, trees$Girth, trees$Height, trees$Volume,
    mtcars$mpg, mtcars$wt, mtcars$qsec, rivers,
    iris[iris$Species == "setosa", 1], iris[iris$Species == "virginica", 3])
  for (k in seq_along(samples)) {
    x <- samples[[k]]
    expect_equal(unname(energy_gof_test(x, R = 0)$statistic), energy::normal.e(x),
                 tolerance = 1e-10, info = k)
  }
  # energy's mvnorm.e() gives NA (with a warning) without the package gsl.
  skip_if(is.na(suppressWarnings(energy::mvnorm.e(as.matrix(trees)))), "mvnorm.e() needs gsl")
  tables <- list(faithful, trees, mtcars[, c("mpg", "disp", "hp", "wt")],
                 iris[iris$Species == "setosa", 1:4], iris[iris$Species == "versicolor", 1:4],
                 iris[iris$Species == "virginica", 1:4], iris[, 1:4])
  for (k in seq_along(tables)) {
    x <- tables[[k]]
    expect_equal(unname(energy_gof_test(x, R = 0)$statistic), energy::mvnorm.e(as.matrix(x)),
                 tolerance = 1e-10, info = k)
  }
})

test_that("the Poisson statistic is energy's poisson.e", {
  skip_if_not_installed("energy")
  for (x in list(discoveries, InsectSprays$count, warpbreaks$breaks, c(0, 0, 1, 0, 2))) {
    expect_equal(unname(energy_gof_test(x, "poisson", R = 0)$statistic),
                 unname(energy::poisson.e(as.integer(x))), tolerance = 1e-10)
  }
  # rivers (lambda = 591): poisson.e()'s Bessel functions overflow there,
  # so its E|X - X'| comes from the sum over the support.
  lambda <- mean(rivers)
  k <- 0:3000
  p <- dpois(k, lambda)
  between <- 2 * sum(ppois(k, lambda) * (1 - ppois(k, lambda)))
  expected <- vapply(rivers, function(v) sum(abs(v - k) * p), 0)
  plain <- length(rivers) * (2 * mean(expected) - between - mean(as.matrix(dist(rivers))))
  expect_equal(unname(energy_gof_test(rivers, "poisson", R = 0)$statistic), plain, tolerance = 1e-10)
})

test_that("the exponential, uniform and normal statistics are the plain-R statistic with integrate()", {
  for (x in list(rivers, faithful$eruptions, trees$Volume)) {
    rate <- 1 / mean(x)
    expect_equal(unname(energy_gof_test(x, "exponential", R = 0)$statistic),
                 plain_gof_statistic(x * rate, dexp, pexp, 0, Inf), tolerance = 1e-10)
    expect_equal(unname(energy_gof_test(x, "exponential", rate = 0.5 * rate, R = 0)$statistic),
                 plain_gof_statistic(x * 0.5 * rate, dexp, pexp, 0, Inf), tolerance = 1e-10)
    y <- (x - min(x)) / (max(x) - min(x))
    expect_equal(unname(energy_gof_test(x, "uniform", R = 0)$statistic),
                 plain_gof_statistic(y, dunif, punif, 0, 1), tolerance = 1e-10)
    low <- min(x) - 1
    high <- max(x) + 2
    expect_equal(unname(energy_gof_test(x, "uniform", min = low, max = high, R = 0)$statistic),
                 plain_gof_statistic((x - low) / (high - low), dunif, punif, 0, 1), tolerance = 1e-10)
    # The normal family with given parameters, and with the mean given.
    m <- mean(x) + 1
    s <- sd(x) * 1.5
    expect_equal(unname(energy_gof_test(x, mean = m, sd = s, R = 0)$statistic),
                 plain_gof_statistic((x - m) / s, dnorm, pnorm, -Inf, Inf), tolerance = 1e-10)
    expect_equal(unname(energy_gof_test(x, mean = m, R = 0)$statistic),
                 plain_gof_statistic((x - m) / sqrt(mean((x - m)^2)), dnorm, pnorm, -Inf, Inf),
                 tolerance = 1e-10)
  }
})

test_that("E|y - Z| in d dimensions is the mean of a noncentral chi, at any |y| and d", {
  chi_mean <- Valtorn:::chi_mean
  for (d in c(2, 3, 5, 10, 50)) {
    # Near 0, around the switch to the asymptotic expansion, and far.
    lambda <- c(0, 1e-8, 0.3, 2, 10, 39 + d^2 / 40, 41 + d^2 / 40, 200, 1e4, 1e8)
    values <- chi_mean(lambda, d)
    reference <- vapply(lambda, function(l) {
      if (l < 500) plain_chi_mean(2 * l, d) else NA_real_
    }, 0)
    ok <- !is.na(reference)
    expect_equal(values[ok], reference[ok], tolerance = 1e-11, info = d)
    # Far out: sqrt(2 lambda + d - 1) to first order.
    far <- lambda >= 1e4
    expect_equal(values[far], sqrt(2 * lambda[far] + d - 1), tolerance = 1e-7, info = d)
    # The mean of a central chi at 0, and the value grows with |y|.
    expect_equal(values[1], sqrt(2) * exp(lgamma((d + 1) / 2) - lgamma(d / 2)), tolerance = 1e-14)
    expect_true(all(diff(values) >= 0))
  }
  # d = 3 has a closed form: (r + 1/r) erf(r / sqrt(2)) + sqrt(2 / pi) exp(-r^2 / 2).
  r <- c(1e-3, 0.5, 2, 7, 9, 30)
  exact <- (r + 1 / r) * (2 * pnorm(r) - 1) + sqrt(2 / pi) * exp(-r^2 / 2)
  expect_equal(chi_mean(r^2 / 2, 3), exact, tolerance = 1e-13)
  # Kummer's form of the same mean, sqrt(2) Gamma((d + 1)/2) / Gamma(d/2) 1F1(-1/2; d/2; -lambda),
  # where its alternating power series converges without cancellation (small lambda).
  kummer <- function(lambda, d) {
    k <- 1:60
    terms <- cumprod((k - 1.5) / ((d / 2 + k - 1) * k) * -lambda)
    sqrt(2) * exp(lgamma((d + 1) / 2) - lgamma(d / 2)) * (1 + sum(terms))
  }
  for (d in c(2, 4, 7, 20, 50)) {
    lambda <- c(0.01, 0.3, 1, 2.5)
    expect_equal(chi_mean(lambda, d), vapply(lambda, kummer, 0, d = d), tolerance = 1e-13, info = d)
  }
})

test_that("the closed forms of E|x - X| and E|X - X'| of each family", {
  # Poisson against the direct sum over its support, at small and large lambda.
  for (lambda in c(0.2, 3.1, 40, 900)) {
    x <- c(0, 1, 2, round(lambda), round(lambda + 3 * sqrt(lambda)), round(5 * lambda) + 10)
    k <- 0:(10 * lambda + 100)
    direct <- vapply(x, function(v) sum(abs(v - k) * dpois(k, lambda)), 0)
    fit <- Valtorn:::poisson_family(list(lambda = lambda), NULL)$fit(matrix(x), list(lambda = lambda))
    expect_equal(fit$expected, direct, tolerance = 1e-12)
    # E|X - X'| = 2 sum_k F(k) (1 - F(k)) for a law on the integers.
    between <- 2 * sum(ppois(k, lambda) * ppois(k, lambda, lower.tail = FALSE))
    expect_equal(fit$mean_distance, between, tolerance = 1e-12)
    if (lambda < 5) {
      pairs <- sum(outer(k, k, function(a, b) abs(a - b)) * outer(dpois(k, lambda), dpois(k, lambda)))
      expect_equal(fit$mean_distance, pairs, tolerance = 1e-12)
    }
  }
  # Poisson E|X - X'| far out, where besselI() underflows: 2 sqrt(lambda / pi)
  # to first order, and the expansion and the Bessel functions agree where
  # both apply.
  mean_distance <- Valtorn:::poisson_mean_distance
  expect_equal(mean_distance(1e12), 2 * sqrt(1e12 / pi) * (1 - 1 / 16e12), tolerance = 1e-15)
  a <- 2 * c(5000, 8000)
  expect_equal(vapply(c(5000, 8000), mean_distance, 0),
               sqrt(a / (2 * pi)) * (2 - 1 / (4 * a) - 3 / (64 * a^2) - 15 / (512 * a^3)), tolerance = 1e-14)
  expect_equal(mean_distance(5000), 1e4 * (besselI(1e4, 0, TRUE) + besselI(1e4, 1, TRUE)), tolerance = 1e-14)
  # Normal in d dimensions: E|Z - Z'| = sqrt(2) E|Z|.
  for (d in c(1, 2, 5, 50)) {
    expect_equal(Valtorn:::normal_mean_distance(d),
                 sqrt(2) * plain_chi_mean(0, d), tolerance = 1e-12)
  }
})

test_that("a user's family: the gamma law of the help", {
  family <- list(
    name = "gamma",
    sampler = function(n, shape, rate) rgamma(n, shape, rate),
    expected = function(x, shape, rate) {
      m <- shape / rate
      x * (2 * pgamma(x, shape, rate) - 1) + m * (1 - 2 * pgamma(x, shape + 1, rate))
    },
    mean_distance = function(shape, rate) 2 * exp(lgamma(shape + 0.5) - lgamma(shape)) / (rate * sqrt(pi)),
    estimate = function(x) c(shape = mean(x)^2 / var(x), rate = mean(x) / var(x)))
  x <- trees$Volume
  fitted <- family$estimate(x)
  expect_equal(unname(energy_gof_test(x, family, R = 0)$statistic),
               plain_gof_statistic(x, function(t) dgamma(t, fitted[["shape"]], fitted[["rate"]]),
                                   function(t) pgamma(t, fitted[["shape"]], fitted[["rate"]]), 0, Inf),
               tolerance = 1e-9)
  # A given shape is kept; the rate comes from the estimator.
  result <- energy_gof_test(x, family, shape = 3, R = 0)
  expect_identical(result$estimate[["shape"]], 3)
  expect_equal(result$estimate[["rate"]], fitted[["rate"]])
  expect_match(result$method, "gamma law, shape given")
  set.seed(11)
  result <- energy_gof_test(x, family, R = 19)
  expect_length(result$replicates, 19)
  expect_true(result$p.value > 0 && result$p.value <= 1)
})

test_that("location and scale do not change the normal statistic, at any offset", {
  set.seed(21)
  x <- rnorm(40)
  y <- matrix(rnorm(60), 20)
  reference <- energy_gof_test(x, R = 0)$statistic
  reference_y <- energy_gof_test(y, R = 0)$statistic
  for (offset in c(1e8, 1e12, 1e15)) {
    shifted <- x + offset
    # The shifted values are rounded: compare with the statistic of what they
    # hold, shifted back exactly.
    expect_equal(energy_gof_test(shifted, R = 0)$statistic,
                 energy_gof_test(shifted - offset, R = 0)$statistic, tolerance = 1e-12, info = offset)
    shifted_y <- y + offset
    expect_equal(energy_gof_test(shifted_y, R = 0)$statistic,
                 energy_gof_test(shifted_y - offset, R = 0)$statistic, tolerance = 1e-11, info = offset)
  }
  for (scale in c(2^-600, 1e-5, 1e7, 2^600)) {
    expect_equal(energy_gof_test(x * scale, R = 0)$statistic, reference, tolerance = 1e-13)
    expect_equal(energy_gof_test(y * scale, R = 0)$statistic, reference_y, tolerance = 1e-12)
    expect_equal(energy_gof_test((x + 3) * scale, "uniform", R = 0)$statistic,
                 energy_gof_test(x, "uniform", R = 0)$statistic, tolerance = 1e-12)
  }
  # An affine map of several columns: the standardised sample is the same up
  # to a rotation.
  a <- matrix(c(2, 1, 0, 0, 1, 3, 1, 0, 1), 3)
  expect_equal(energy_gof_test(y %*% a + 5, R = 0)$statistic, reference_y, tolerance = 1e-12)
})

test_that("the sum of the distances of one column and of several, as plain R gives it", {
  distance_total <- Valtorn:::distance_total
  set.seed(22)
  for (n in c(2, 3, 10, 101)) {
    x <- matrix(rnorm(n), n)
    expect_equal(distance_total(x), sum(dist(x)) * 2, tolerance = 1e-14)
    # Several columns: the pass loses a few digits to its own cancellation.
    x <- matrix(rexp(3 * n), n)
    expect_equal(distance_total(x), sum(dist(x)) * 2, tolerance = 1e-12)
    expect_equal(distance_total(x, block = 4L), sum(dist(x)) * 2, tolerance = 1e-12)
    expect_equal(distance_total(x, exact = TRUE), sum(dist(x)) * 2, tolerance = 1e-15)
    expect_equal(distance_total(x * 2^600, exact = TRUE), sum(dist(x)) * 2^601, tolerance = 1e-15)
  }
  # Offsets and ties: every term is a distance.
  x <- matrix(c(1e15, 1e15 + 2, 1e15 + 2, 1e15 + 8, 1e15), 5)
  expect_identical(distance_total(x), 2 * sum(dist(x - 1e15)))
  expect_identical(distance_total(matrix(5, 4, 1)), 0)
  expect_equal(distance_total(cbind(x, x)), 2 * sqrt(2) * sum(dist(x - 1e15)), tolerance = 1e-9)
})

test_that("disco() near the largest double: the parts are finite where the dispersions are", {
  # The sums over ordered pairs overflow here, the dispersions (sums over
  # 2n) do not: plain R takes them at a scale of 2^-600.
  plain <- function(v) {
    d <- as.matrix(dist(v * 2^-600))
    sum(d) / (2 * nrow(d)) * 2^600
  }
  set.seed(23)
  g <- rep(1:2, 10)
  for (p in 1:2) {
    x <- matrix(rnorm(20 * p), 20)
    x[3, 1] <- .Machine$double.xmax / 3
    parts <- disco(x, g, R = 0)
    expect_equal(parts$total, plain(x), tolerance = 1e-12, info = p)
    expect_equal(unname(parts$within), plain(x[g == 1, , drop = FALSE]) + plain(x[g == 2, , drop = FALSE]),
                 tolerance = 1e-12, info = p)
    expect_true(is.finite(parts$statistic), info = p)
  }
})

test_that("the bootstrap draws from the fitted law, reproducibly; R = 0 gives the statistic alone", {
  set.seed(31)
  a <- energy_gof_test(trees$Height, R = 49)
  set.seed(31)
  b <- energy_gof_test(trees$Height, R = 49)
  expect_identical(a, b)
  expect_length(a$replicates, 49)
  expect_identical(a$parameter, c(replicates = 49L))
  expect_equal(a$p.value, (1 + sum(a$replicates >= a$statistic)) / 50)
  none <- energy_gof_test(trees$Height, R = 0)
  expect_identical(none$statistic, a$statistic)
  expect_true(is.na(none$p.value))
  expect_match(none$method, "no bootstrap run")
  # The replicates of a normal column, drawn in fewer passes, are the
  # statistics of the same draws fitted as the data are.
  for (given in list(list(), list(mean = 1), list(sd = 2), list(mean = 1, sd = 2))) {
    family <- Valtorn:::gof_family("normal", given, 1L, NULL)
    for (n in c(5, 60)) {
      set.seed(n)
      fast <- family$replicate(n)()
      set.seed(n)
      z <- matrix(Valtorn:::sorted_standard_normal(n))
      expect_equal(fast, Valtorn:::gof_statistic(family$fit(z, family$standard)), tolerance = 1e-12)
    }
  }
  # A Poisson sample drawn again counts as at least the statistic.
  set.seed(32)
  result <- energy_gof_test(c(1, 1, 1, 1), "poisson", R = 99)
  expect_equal(result$p.value, (1 + sum(result$replicates >= result$statistic - 1e-12)) / 100)
  expect_true(any(result$replicates == result$statistic) || result$p.value > 0)
})

test_that("the sorted normal draws are the order statistics of a normal sample", {
  sorted_normal <- Valtorn:::sorted_standard_normal
  # Against the plain form qnorm(S_k / S_(n+1)) of the same exponentials:
  # the upper half, taken through the upper tail, agrees to rounding.
  for (n in c(2, 3, 10, 1001)) {
    set.seed(n)
    z <- sorted_normal(n)
    set.seed(n)
    sums <- cumsum(-log(runif(n + 1)))
    expect_equal(z, qnorm(sums[1:n] / sums[n + 1]), tolerance = 1e-10, info = n)
    expect_false(is.unsorted(z))
  }
  # The law: means of the order statistics of 5 against their values
  # (E Z_(1) = -E Z_(5) = 1.16296, E Z_(2) = -E Z_(4) = 0.49502), within
  # 4 standard errors of 4000 draws; the pooled draws against pnorm().
  set.seed(34)
  draws <- replicate(4000, sorted_normal(5))
  expected <- c(-1.16296, -0.49502, 0, 0.49502, 1.16296)
  errors <- apply(draws, 1, sd) / sqrt(4000)
  expect_true(all(abs(rowMeans(draws) - expected) < 4 * errors))
  expect_gt(ks.test(as.vector(draws), "pnorm")$p.value, 1e-3)
})

test_that("energy_gof_test does not depend on the plan", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  set.seed(33)
  reference <- energy_gof_test(iris[1:50, 1:2], R = 19)
  set.seed(33)
  column <- energy_gof_test(trees$Height, R = 19)
  future::plan("multicore", workers = 2)
  set.seed(33)
  expect_identical(energy_gof_test(iris[1:50, 1:2], R = 19), reference)
  set.seed(33)
  expect_identical(energy_gof_test(trees$Height, R = 19), column)
})

test_that("the limit law's eigenvalues: their sum, energy's table, and the bootstrap", {
  terms <- Valtorn:::normal_limit_terms
  cases <- list(c(FALSE, FALSE), c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE))
  traces <- c(2, 1, 1.75, 0.75) / sqrt(pi)
  for (k in 1:4) {
    t <- terms(cases[[k]][1], cases[[k]][2])
    expect_equal(sum(t$w * t$h), traces[k], tolerance = 1e-12)
    expect_true(all(t$w > 0) && all(diff(t$w[1:20]) < 0))
  }
  skip_if_not_installed("energy")
  # energy's table: Case1 simple, Case2 mean estimated, Case3 sd estimated,
  # Case4 both. Its first eigenvalues; further down the table its values
  # fall off faster than the kernel's.
  table <- energy::EVnormal
  for (k in 1:4) {
    t <- terms(cases[[k]][1], cases[[k]][2])
    expect_equal(t$w[1:5], table[1:5, k + 1], tolerance = 1e-6, info = k)
    expect_equal(t$w[1:12], table[1:12, k + 1], tolerance = 1e-4, info = k)
  }
  # The limit p-value of a sample is near its bootstrap p-value.
  set.seed(34)
  x <- rnorm(200) + rexp(200) / 3
  limit <- energy_gof_test(x, method = "limit")
  boot <- energy_gof_test(x, R = 999)
  expect_lt(abs(limit$p.value - boot$p.value), 4 * sqrt(boot$p.value * (1 - boot$p.value) / 999) + 0.01)
  expect_null(limit$parameter)
  expect_match(limit$method, "limit distribution")
})

test_that("the limit law of several columns: its mean, the projections, and the bootstrap", {
  terms <- Valtorn:::normal_limit_terms_columns
  # With the parameters given, the mean of the limit law is E h(Z, Z) = E|Z - Z'|.
  given <- terms(3L, FALSE, FALSE)
  expect_equal(sum(given$w * given$h), Valtorn:::normal_mean_distance(3), tolerance = 1e-12)
  # Estimating takes something out of the leading eigenvalues: the mean's
  # from degree 1 (multiplicity d), the covariance's from degrees 0 and 2.
  both <- terms(3L, TRUE, TRUE)
  expect_lt(sum(both$w * both$h), sum(given$w * given$h))
  expect_true(all(both$w > 0) && all(both$h > 0))
  expect_identical(given$h[1], 3)
  # The limit p-value of a normal sample of three columns against 499
  # bootstrap replicates.
  set.seed(35)
  x <- matrix(rnorm(1500), 500) %*% matrix(c(1, 0.5, 0, 0, 1, 0.3, 0, 0, 2), 3)
  x[, 1] <- x[, 1] + rexp(500) / 4
  limit <- energy_gof_test(x, method = "limit")
  boot <- energy_gof_test(x, R = 499)
  expect_lt(abs(limit$p.value - boot$p.value), 4 * sqrt(boot$p.value * (1 - boot$p.value) / 499) + 0.02)
})

test_that("missing values under each use", {
  x <- c(trees$Height, NA)
  reference <- energy_gof_test(trees$Height, R = 0)
  expect_true(is.na(energy_gof_test(x, R = 0)$statistic))
  expect_true(is.na(energy_gof_test(c(x, NaN), R = 5)$p.value))
  for (use in c("complete.obs", "na.or.complete", "pairwise.complete.obs")) {
    expect_identical(energy_gof_test(x, R = 0, use = use)$statistic, reference$statistic)
  }
  expect_true(is.na(energy_gof_test(c(NA, NA), R = 0, use = "na.or.complete")$statistic))
  m <- as.matrix(trees)
  m[3, 2] <- NA
  expect_equal(energy_gof_test(m, R = 0, use = "complete.obs")$statistic,
               energy_gof_test(m[-3, ], R = 0)$statistic)
  expect_identical(energy_gof_test(m, R = 0, use = "complete.obs")$n, 30L)
})

test_that("argument errors of energy_gof_test name the problem", {
  x <- trees$Height
  singular <- cbind(x, 2 * x)
  expect_argument_errors(list(
    list(quote(energy_gof_test(1)), "needs at least 3 observations, not 1"),
    list(quote(energy_gof_test(c(1, 2), mean = 0)), "needs at least 3 observations, not 2"),
    list(quote(energy_gof_test(c(1, 2), mean = 0, sd = 1)), NA),
    list(quote(energy_gof_test(1, mean = 0, sd = 1)), "needs at least 2 observations, not 1"),
    list(quote(energy_gof_test(iris[1:5, 1:4])), "needs at least 6 observations, not 5"),
    list(quote(energy_gof_test(rep(3, 10))), "covariance of `x` is singular"),
    list(quote(energy_gof_test(singular)), "covariance of `x` is singular"),
    list(quote(energy_gof_test(x, sd = 0)), "`sd` must be a finite number > 0"),
    list(quote(energy_gof_test(x, sd = 1, cov = 1)), "Give `sd` or `cov`, not both"),
    list(quote(energy_gof_test(trees, cov = diag(c(1, 1, 0)))), "`cov` is not positive definite"),
    list(quote(energy_gof_test(trees, cov = matrix(1:9, 3))), "`cov` must be symmetric"),
    list(quote(energy_gof_test(trees, cov = diag(2))), "`cov` must be a 3 x 3 matrix"),
    list(quote(energy_gof_test(trees, mean = 1)), "`mean` must be 3 finite numbers"),
    list(quote(energy_gof_test(trees, sd = 1)), "`sd` applies to one column"),
    list(quote(energy_gof_test(x, rate = 1)), "`rate` is not a parameter of the normal family"),
    list(quote(energy_gof_test(x, "normal", 1)), "must be named"),
    list(quote(energy_gof_test(x, 1)), "`distribution` must be"),
    list(quote(energy_gof_test(x, "gamma")), "`distribution` must be"),
    list(quote(energy_gof_test(trees, "exponential")), "takes a sample of one column, not 3"),
    list(quote(energy_gof_test(c(1, -1, 2), "exponential")), "negative value, outside the support"),
    list(quote(energy_gof_test(c(0, 0, 0), "exponential")), "all zeros"),
    list(quote(energy_gof_test(x, "exponential", rate = -1)), "`rate` must be a finite number > 0"),
    list(quote(energy_gof_test(c(1, 2.5), "poisson")), "whole numbers >= 0"),
    list(quote(energy_gof_test(c(1, -2), "poisson")), "whole numbers >= 0"),
    list(quote(energy_gof_test(x, "uniform", min = 70, max = 80)), "outside \\[70, 80\\]"),
    list(quote(energy_gof_test(x, "uniform", min = 2, max = 1)), "`max` must be greater than `min`"),
    list(quote(energy_gof_test(c(4, 4), "uniform")), "single value"),
    list(quote(energy_gof_test(c(x, Inf))), "infinite value"),
    list(quote(energy_gof_test(c(x, -Inf), use = "complete.obs")), "infinite value"),
    list(quote(energy_gof_test(c(x, NA), use = "all.obs")), 'missing value, and `use` is "all.obs"'),
    list(quote(energy_gof_test(c(NA, NA), use = "complete.obs")), "no complete observation"),
    list(quote(energy_gof_test(c(x[1:2], NA), use = "complete.obs")), "at least 3 observations, not 2"),
    list(quote(energy_gof_test(x, use = "some")), "`use` must be one of"),
    list(quote(energy_gof_test(x, method = "exact")), '`method` must be "bootstrap" or "limit"'),
    list(quote(energy_gof_test(x, method = "limit", R = 9)), "`R` applies only"),
    list(quote(energy_gof_test(x, "exponential", method = "limit")), "applies to the normal family"),
    list(quote(energy_gof_test(x, R = -1)), "`R` must be a whole number >= 0"),
    list(quote(energy_gof_test(factor(x))), "must be a numeric vector"),
    list(quote(energy_gof_test(dist(x))), "must be a numeric vector"),
    list(quote(energy_gof_test(x, list(sampler = rnorm))), "needs `expected`"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = 1, mean_distance = 1))),
         "`expected` of the family must be a function"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = function(x) 1, mean_distance = 1))),
         "must return 31 finite numbers"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = function(x) x / 0, mean_distance = 1))),
         "must return 31 finite numbers"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = abs, mean_distance = NaN))),
         "`mean_distance` must be a finite number"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = abs, mean_distance = function() 1:2))),
         "must be \\(or return\\) one finite number"),
    list(quote(energy_gof_test(x, list(sampler = function(n) 1:3, expected = abs, mean_distance = 1), R = 3)),
         "`sampler` of the family must return 31 finite numbers"),
    list(quote(energy_gof_test(x, list(sampler = rnorm, expected = abs, mean_distance = 1,
                                       estimate = function(x) 1))),
         "must return named parameters")
  ))
})
