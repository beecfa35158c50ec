# energy_distance() and energy_test(): against a plain-R mean of pairwise
# distances, energy::edist() and energy::eqdist.etest().

# The energy distance as its definition reads, from the full distance matrix.
plain_energy_distance <- function(x, y) {
  x <- as.matrix(x)
  y <- as.matrix(y)
  d <- as.matrix(dist(rbind(x, y)))
  i <- seq_len(nrow(x))
  j <- nrow(x) + seq_len(nrow(y))
  2 * mean(d[i, j]) - mean(d[i, i]) - mean(d[j, j])
}

# The k-sample statistic as energy::eqdist.etest() reports it, in plain R.
plain_statistic <- function(x, g) {
  g <- factor(g)
  x <- as.matrix(x)
  total <- 0
  for (a in 1:(nlevels(g) - 1)) for (b in (a + 1):nlevels(g)) {
    xa <- x[g == levels(g)[a], , drop = FALSE]
    xb <- x[g == levels(g)[b], , drop = FALSE]
    total <- total + nrow(xa) * nrow(xb) / (nrow(xa) + nrow(xb)) * plain_energy_distance(xa, xb)
  }
  total
}

test_that("energy_distance is the mean of pairwise distances and energy::edist's value", {
  set.seed(71)
  sizes <- list(c(10, 15), c(20, 20), c(5, 40), c(30, 7), c(1, 12), c(200, 200), c(150, 60))
  for (s in sizes) for (p in c(1, 3)) {
    x <- matrix(rnorm(s[1] * p), s[1], p)
    y <- matrix(rnorm(s[2] * p, mean = 0.5, sd = 1.5), s[2], p)
    info <- paste(c(s, p), collapse = " ")
    e <- energy_distance(x, y)
    expect_equal(e, plain_energy_distance(x, y), tolerance = 1e-10, info = info)
    # The composition itself: dCov^2(z, l) = 2 n1^2 n2^2 E / N^4.
    z <- rbind(x, y)
    l <- rep(0:1, s)
    expect_equal(dcov2(z, l), 2 * s[1]^2 * s[2]^2 * e / sum(s)^4, tolerance = 1e-12, info = info)
    if (requireNamespace("energy", quietly = TRUE)) {
      # edist() reports n1 n2 / (n1 + n2) times the energy distance.
      reported <- as.numeric(energy::edist(z, s)) / (s[1] * s[2] / sum(s))
      expect_equal(e, reported, tolerance = 1e-10, info = info)
    }
  }
})

test_that("energy_distance of identical or separated samples, at any scale", {
  x <- matrix(c(1, 2, 4, 8, 3, 3), 3)
  expect_identical(energy_distance(x, x), 0)
  # Two points each, at distance 10: 2 * 10 - 0 - 0.
  expect_equal(energy_distance(c(0, 0), c(10, 10)), 20, tolerance = 1e-15)
  set.seed(72)
  a <- rnorm(30)
  b <- rnorm(17, 1)
  e <- energy_distance(a, b)
  for (k in c(2^600, 2^-600, 2^1000, 2^-1000)) {
    expect_identical(energy_distance(a * k, b * k), e * k, info = k)
  }
  # A difference only in the last digits of a large offset.
  # The distances of such values are exact differences.
  expect_equal(energy_distance(1e10 + a * 1e-3, 1e10 + b * 1e-3),
               plain_energy_distance(1e10 + a * 1e-3, 1e10 + b * 1e-3), tolerance = 1e-10)
  # Full and blocked passes agree up to rounding.
  expect_equal(energy_distance(a, b, block_size = Inf), e, tolerance = 1e-13)
  expect_equal(energy_distance(a, b, block_size = 4), e, tolerance = 1e-13)
})

test_that("energy_distance pools categorical columns across the samples", {
  x <- data.frame(v = c(1, 2, 3), g = factor(c("a", "b", "a")))
  y <- data.frame(v = c(2, 5), g = c("c", "b"))
  # The discrete metric on the pooled labels; the levels of x and y differ.
  coded <- function(v, g) cbind(v, outer(g, c("a", "b", "c"), "==") * sqrt(0.5))
  expected <- plain_energy_distance(coded(x$v, as.character(x$g)), coded(y$v, y$g))
  expect_equal(energy_distance(x, y), expected, tolerance = 1e-14)
  # A lone factor against a character vector.
  expect_equal(energy_distance(factor(c("a", "a", "b")), c("b", "c")),
               plain_energy_distance(outer(c("a", "a", "b"), c("a", "b", "c"), "==") * sqrt(0.5),
                                     outer(c("b", "c"), c("a", "b", "c"), "==") * sqrt(0.5)),
               tolerance = 1e-14)
  # Dates with dates.
  expect_identical(energy_distance(as.Date("2026-01-01") + 0:3, as.Date("2026-01-03") + 0:4),
                   energy_distance(0:3, 2:6))
})

test_that("missing values in energy_distance", {
  x <- c(1, NA, 3, 4)
  y <- c(2, 6, NA)
  expect_identical(energy_distance(x, y), NA_real_)
  expect_identical(energy_distance(x, y, use = "complete.obs"), energy_distance(c(1, 3, 4), c(2, 6)))
  expect_identical(energy_distance(c(1, Inf), c(2, 3)), NaN)
  # The rules of cor(), each sample keeping its own complete observations.
  dropped <- energy_distance(c(1, 3, 4), c(2, 6))
  expect_identical(energy_distance(x, y, use = "pairwise.complete.obs"), dropped)
  expect_identical(energy_distance(x, y, use = "na.or.complete"), dropped)
  expect_error(energy_distance(x, y, use = "all.obs"), "`x` or `y` has a missing value",
               class = "valtorn_argument_error")
  expect_identical(energy_distance(c(NA, NA), y, use = "na.or.complete"), NA_real_)
  expect_identical(energy_distance(c(NA, NA), y, use = "pairwise"), NA_real_)
  expect_identical(energy_distance(1:4, 2:6, use = "all.obs"), energy_distance(1:4, 2:6))
  # A number pooled with a factor is a category; a missing number stays missing.
  expect_identical(energy_distance(factor("b"), NaN), NA_real_)
  expect_identical(energy_distance(factor(c("a", "b")), c(NaN, 1), use = "complete.obs"),
                   energy_distance(c("a", "b"), "1"))
})

test_that("energy_test reports energy's statistic, two samples and k samples", {
  skip_if_not_installed("energy")
  s1 <- sleep$extra[sleep$group == 1]
  s2 <- sleep$extra[sleep$group == 2]
  ordered_by <- function(x, g) {
    o <- order(g)
    list(x = as.matrix(x)[o, , drop = FALSE], sizes = as.vector(table(g)))
  }
  cases <- list(
    sleep = list(quote(energy_test(s1, s2, R = 9)), c(s1, s2), c(10, 10)),
    plants = list(quote(energy_test(PlantGrowth$weight, groups = PlantGrowth$group, R = 9)),
                  PlantGrowth$weight, as.vector(table(PlantGrowth$group)), PlantGrowth$group),
    chicks = list(quote(energy_test(chickwts$weight, groups = chickwts$feed, R = 9)),
                  chickwts$weight, as.vector(table(chickwts$feed)), chickwts$feed),
    iris = list(quote(energy_test(iris[, 1:4], groups = iris$Species, R = 9)),
                iris[, 1:4], c(50, 50, 50), iris$Species)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    t <- eval(case[[1]])
    x <- case[[2]]
    if (length(case) == 4) x <- ordered_by(x, case[[4]])$x
    reference <- energy::eqdist.etest(x, case[[3]], R = 0)$statistic
    expect_equal(unname(t$statistic), unname(reference), tolerance = 1e-12, info = name)
    expect_identical(names(t$statistic), "E-statistic")
    expect_identical(unname(t$sizes), as.integer(case[[3]]), info = name)
  }
})

test_that("the k-sample statistic is the sum over pairs of groups", {
  set.seed(73)
  x <- cbind(rnorm(36), rexp(36))
  g <- rep(c("p", "q", "r", "s"), c(6, 6, 20, 4))
  t <- energy_test(x, groups = g, R = 19)
  expect_equal(unname(t$statistic), plain_statistic(x, g), tolerance = 1e-12)
  expect_identical(dimnames(t$distances), list(c("p", "q", "r", "s"), c("p", "q", "r", "s")))
  expect_equal(t$distances["q", "r"], plain_energy_distance(x[g == "q", ], x[g == "r", ]),
               tolerance = 1e-12)
  expect_identical(t$distances, t(t$distances))
  expect_identical(unname(diag(t$distances)), rep(0, 4))
  expect_null(t$estimate)
  expect_length(t$replicates, 19)
  expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic)) / 20)
})

test_that("two samples by y and by groups, and the dcov_test of the label, are one test", {
  set.seed(74)
  x <- matrix(rnorm(40), 20, 2)
  y <- matrix(rnorm(30, 0.4), 15, 2)
  set.seed(5)
  by_y <- energy_test(x, y, R = 49)
  set.seed(5)
  by_groups <- energy_test(rbind(x, y), groups = rep(c("x", "y"), c(20, 15)), R = 49)
  expect_identical(by_y$statistic, by_groups$statistic)
  expect_identical(by_y$replicates, by_groups$replicates)
  expect_identical(by_y$p.value, by_groups$p.value)
  expect_identical(unname(by_y$estimate), energy_distance(x, y))
  expect_identical(by_y$data.name, "x and y")
  set.seed(5)
  d <- dcov_test(rbind(x, y), rep(0:1, c(20, 15)), R = 49)
  expect_identical(d$p.value, by_y$p.value)
  expect_equal(by_y$replicates, d$replicates * 35^2 / (2 * 20 * 15), tolerance = 1e-14)
})

test_that("the spectral and gamma methods are dcov_test's on the pooled sample and its label", {
  set.seed(78)
  x <- matrix(rnorm(60), 30, 2)
  y <- matrix(rnorm(40, 0.5), 20, 2)
  z <- rbind(x, y)
  l <- rep(0:1, c(30, 20))
  permutation <- energy_test(x, y, R = 19)
  for (method in c("spectral", "gamma")) {
    set.seed(9)
    t <- energy_test(x, y, method = method)
    set.seed(9)
    d <- dcov_test(z, l, method = method)
    expect_identical(t$p.value, d$p.value, info = method)
    expect_equal(t$statistic, permutation$statistic, tolerance = 1e-14, info = method)
    expect_equal(t$estimate, permutation$estimate, tolerance = 1e-14, info = method)
    expect_equal(unname(t$null), unname(d$null) * c(50^2 / (2 * 30 * 20), (50^2 / (2 * 30 * 20))^2),
                 tolerance = 1e-14, info = method)
    expect_null(t$replicates)
    expect_match(t$method, "2 samples")
    # By groups, the same test.
    set.seed(9)
    g <- energy_test(z, groups = l, method = method)
    expect_identical(g$p.value, t$p.value, info = method)
  }
  expect_equal(unname(energy_test(x, y, method = "gamma")$parameter[["scale"]]),
               unname(dcov_test(z, l, method = "gamma")$parameter[["scale"]]) * 50^2 / (2 * 30 * 20),
               tolerance = 1e-14)
  # Two groups of sleep: the spectral p-value near the permutation one.
  s1 <- sleep$extra[sleep$group == 1]
  s2 <- sleep$extra[sleep$group == 2]
  set.seed(10)
  expect_lt(abs(energy_test(s1, s2, method = "spectral")$p.value - energy_test(s1, s2, R = 1999)$p.value),
            0.05)
})

# Every assignment of the rows to groups of the given sizes, one row each.
every_labelling <- function(sizes) {
  fill <- function(labels, free, a) {
    if (a == length(sizes)) {
      labels[free] <- a
      return(list(labels))
    }
    chosen <- combn(length(free), sizes[a])
    unlist(lapply(seq_len(ncol(chosen)), function(j) {
      labels[free[chosen[, j]]] <- a
      fill(labels, free[-chosen[, j]], a + 1)
    }), recursive = FALSE)
  }
  do.call(rbind, fill(integer(sum(sizes)), seq_len(sum(sizes)), 1))
}

# The k-sample statistic of every relabelling, in plain R.
relabelled_statistics <- function(x, sizes) {
  labellings <- every_labelling(sizes)
  apply(labellings, 1, function(l) plain_statistic(x, l))
}

test_that("the exact relabelling moments of the k-sample statistic equal enumeration", {
  # Three groups of 3, 2 and 3 rows: one column with a tie, and two columns;
  # four groups of 2, 2, 1 and 3 rows.
  set.seed(79)
  cases <- list(
    list(x = c(0.3, 1.2, 1.2, -0.7, 2.5, 0.1, 3.3, -1.4), sizes = c(3, 2, 3)),
    list(x = matrix(rnorm(16), 8), sizes = c(3, 2, 3)),
    list(x = matrix(rexp(16), 8), sizes = c(2, 2, 1, 3))
  )
  for (case in cases) {
    x <- as.matrix(case$x)
    sizes <- case$sizes
    info <- paste(sizes, collapse = ",")
    values <- relabelled_statistics(x, sizes)
    n <- sum(sizes)
    coefficients <- Valtorn:::group_coefficients(sizes)
    sums <- Valtorn:::pair_sums(x, 128L)
    moments <- Valtorn:::centred_moments(Valtorn:::centred_sums(sums),
                                         Valtorn:::group_sums(coefficients, sizes), n)
    scale <- 2^-sums$exponent
    expect_equal(n * moments[["mean"]] * scale, mean(values), tolerance = 1e-12, info = info)
    expect_equal(n^2 * moments[["variance"]] * scale^2, mean(values^2) - mean(values)^2,
                 tolerance = 1e-10, info = info)
    # The statistic is sum_uv a_uv C_g(u)g(v).
    g <- rep(seq_along(sizes), sizes)
    expect_equal(sum(as.matrix(dist(x)) * coefficients[g, g]), plain_statistic(x, g),
                 tolerance = 1e-13, info = info)
    # The ratio of the heavy-tail warning: the variance over all
    # relabellings against its part 2 F_A F_B / n_2, with F the sums of
    # squares off the diagonal of A and of B_uv = C_g(u)g(v).
    off <- function(m) sum(m^2) - sum(diag(m)^2)
    d <- as.matrix(dist(x))
    centred <- d - outer(rowMeans(d), colMeans(d), "+") + mean(d)
    leading <- 2 * off(centred) * off(coefficients[g, g]) / (n * (n - 1))
    expect_equal(Valtorn:::variance_ratio(Valtorn:::centred_sums(sums),
                                          Valtorn:::group_sums(coefficients, sizes), n,
                                          moments[["variance"]]),
                 (mean(values^2) - mean(values)^2) / leading, tolerance = 1e-10, info = info)
  }
  # The first case, whose enumeration gives mean 5.6892857 and variance
  # 6.1293452 (to 8 digits): the fixture itself is stable.
  values <- relabelled_statistics(as.matrix(cases[[1]]$x), c(3, 2, 3))
  expect_equal(c(mean(values), mean(values^2) - mean(values)^2), c(5.6892857, 6.1293452),
               tolerance = 1e-7)
})

test_that("the k-sample null of the spectral and gamma methods", {
  # The weights of the limiting shape: the nonzero eigenvalues of
  # -P^(1/2) C P^(1/2) (C scaled by N), as found by hand.
  weights <- function(sizes) {
    root <- sqrt(sizes)
    values <- eigen(-Valtorn:::group_coefficients(sizes) * outer(root, root), only.values = TRUE)$values
    values[values > 1e-12]
  }
  expect_equal(weights(c(10, 10, 10)), c(1.5, 1.5), tolerance = 1e-14)
  expect_equal(weights(c(10, 20, 70)), c(1.846944, 1.153056), tolerance = 1e-6)
  # For two groups the single weight is 1, and the k-sample moments are
  # those of dcov_test() on the pooled sample and its label.
  expect_equal(weights(c(7, 30)), 1, tolerance = 1e-14)
  set.seed(80)
  x <- matrix(rnorm(60), 30)
  sizes <- c(12, 18)
  coefficients <- Valtorn:::group_coefficients(sizes)
  moments <- Valtorn:::centred_moments(Valtorn:::centred_sums(Valtorn:::pair_sums(x, 128L)),
                                       Valtorn:::group_sums(coefficients, sizes), 30)
  two <- energy_test(x[1:12, ], x[13:30, ], method = "gamma")
  expect_equal(c(30 * moments[["mean"]], 900 * moments[["variance"]]), unname(two$null),
               tolerance = 1e-12)
  # Three groups: the fields of the result, at any scale.
  x <- matrix(rnorm(72), 36)
  g <- rep(c("a", "b", "c"), c(10, 12, 14))
  set.seed(1)
  spectral <- energy_test(x, groups = g, method = "spectral")
  gamma <- energy_test(x, groups = g, method = "gamma")
  permutation <- energy_test(x, groups = g, R = 9)
  expect_identical(spectral$statistic, permutation$statistic)
  expect_identical(spectral$distances, permutation$distances)
  expect_identical(spectral$null, gamma$null)
  expect_identical(spectral$parameter, c(subsample = 36))
  expect_match(spectral$method, "3 samples \\(spectral approximation\\)")
  expect_match(gamma$method, "3 samples \\(gamma approximation\\)")
  # The gamma law shifted to the exact mean and variance and to the
  # skewness of sum_jr lambda_j mu_r Z_jr^2 (every row: 36 < 400).
  centred <- function(d) d - rowMeans(d)[row(d)] - colMeans(d)[col(d)] + mean(d)
  lambda <- eigen(-centred(as.matrix(dist(x))) / 36, symmetric = TRUE)$values
  lambda <- lambda[lambda > 1e-12 * lambda[1]]
  sizes <- c(10, 12, 14)
  mu <- eigen(-Valtorn:::group_coefficients(sizes) * sqrt(outer(sizes, sizes)), symmetric = TRUE)$values[1:2]
  skewness <- 8 * sum(outer(lambda, mu)^3) / (2 * sum(outer(lambda, mu)^2))^1.5
  shape <- 4 / skewness^2
  scale <- sqrt(gamma$null[[2]] / shape)
  expect_equal(gamma$parameter, c(shape = shape, scale = scale, location = gamma$null[[1]] - shape * scale),
               tolerance = 1e-10)
  expect_equal(gamma$p.value, pgamma(unname(gamma$statistic) - gamma$parameter[["location"]], shape,
                                     scale = scale, lower.tail = FALSE), tolerance = 1e-9)
  expect_null(spectral$replicates)
  for (k in c(2^600, 2^-600)) {
    set.seed(1)
    scaled <- energy_test(x * k, groups = g, method = "spectral")
    expect_identical(scaled$p.value, spectral$p.value, info = k)
    expect_identical(scaled$null, spectral$null * c(k, k^2), info = k)
  }
  # No spread: every relabelling gives the same statistic.
  flat <- energy_test(rep(1, 40), groups = rep(1:3, c(10, 10, 20)), method = "spectral")
  expect_identical(flat$p.value, 1)
})

test_that("replicates of equal groups are the statistics of the shuffles", {
  # The points of groups of equal sizes: a regular simplex with the
  # distances C_ab - (C_aa + C_bb) / 2 of the matrix C scaled by N.
  points <- Valtorn:::group_points(c(6, 6, 6, 6))
  expect_equal(as.vector(dist(points)), rep(4 / 2 * 24 / 6, 6), tolerance = 1e-13)
  expect_null(Valtorn:::group_points(c(10, 20, 70)))
  set.seed(82)
  x <- matrix(rnorm(48), 24)
  g <- rep(1:4, each = 6)
  set.seed(6)
  t <- energy_test(x, groups = g, R = 7)
  set.seed(6)
  seeds <- Valtorn:::task_seeds(7)
  # The shuffles are drawn from the tasks' streams, as the test drew them;
  # the session's generator (its kind too) is put back afterwards.
  saved <- .Random.seed
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  shuffled <- vapply(seeds, function(seed) {
    assign(".Random.seed", seed, envir = globalenv())
    plain_statistic(x, g[sample.int(24)])
  }, 0)
  # The replicates come from the sums within the groups, to about 1e-10 of
  # their size here; the p-value is that of the statistics themselves.
  expect_equal(t$replicates, shuffled, tolerance = 1e-9)
  expect_equal(unname(t$statistic), plain_statistic(x, g), tolerance = 1e-13)
  expect_identical(t$p.value, (1 + sum(shuffled >= plain_statistic(x, g))) / 8)
  # Every relabelling of one distinct value among equal ones gives the same
  # statistic: every replicate lies near the observed one and is computed
  # again by the one pass, so that all count as ties.
  x <- c(rep(0, 23), 1)
  set.seed(7)
  t <- energy_test(x, groups = g, R = 9)
  expect_identical(t$p.value, 1)
  expect_equal(t$replicates, rep(unname(t$statistic), 9), tolerance = 1e-13)
  quick <- Valtorn:::equal_groups_statistic(matrix(x), rep(6L, 4), 128L)
  expect_equal(quick(sample(g)), unname(t$statistic), tolerance = 1e-9)
})

test_that("tiny samples get the exact p-value by enumeration, by every method", {
  set.seed(81)
  cases <- list(
    list(x = c(rep(1, 5), rep(2, 6)), sizes = c(5, 6)),
    list(x = rnorm(11), sizes = c(5, 6)),
    list(x = c(1, 1, 2, 2, 1, 1, 2, 2), sizes = c(4, 4)),
    list(x = matrix(rnorm(16), 8), sizes = c(3, 2, 3)),
    list(x = rpois(7, 2), sizes = c(2, 2, 1, 2))
  )
  for (case in cases) {
    x <- as.matrix(case$x)
    sizes <- case$sizes
    g <- rep(seq_along(sizes), sizes)
    values <- relabelled_statistics(x, sizes)
    observed <- plain_statistic(x, g)
    expected <- mean(values >= observed - 1e-9 * max(values))
    count <- length(values)
    for (method in c("permutation", "spectral", "gamma")) {
      info <- paste(paste(sizes, collapse = ","), method)
      t <- energy_test(x, groups = g, method = method)
      expect_equal(t$p.value, expected, tolerance = 1e-14, info = info)
      expect_identical(t$parameter, c(relabellings = count), info = info)
      expect_identical(t$method, sprintf(
        "Energy test of equal distributions, %d samples (exact: all %d relabellings)", length(sizes), count),
        info = info)
      expect_equal(sort(t$replicates), sort(values), tolerance = 1e-12, info = info)
      expect_equal(unname(t$statistic), observed, tolerance = 1e-13, info = info)
    }
  }
  # The user's example: the smallest p-value five and six rows can give.
  expect_identical(energy_test(rep(1, 5), rep(2, 6), method = "spectral")$p.value, 1 / 462)
  expect_match(energy_test(rep(1, 5), rep(2, 6), method = "spectral")$method, "exact: all 462 relabellings")
  # Past the count, the approximations stay above the smallest p-value.
  t <- energy_test(c(rep(1, 8), rep(2, 8)), method = "spectral", groups = rep(1:2, each = 8))
  expect_false(grepl("exact", t$method))
  expect_gte(t$p.value, 1 / choose(16, 8))
})

test_that("energy_test p-values are within Monte Carlo error of energy::eqdist.etest", {
  skip_if_not_installed("energy")
  R <- 999
  aq <- airquality[!is.na(airquality$Ozone), ]
  cases <- list(
    sleep = list(sleep$extra, sleep$group),
    plants = list(PlantGrowth$weight, PlantGrowth$group),
    chicks = list(chickwts$weight, chickwts$feed),
    ozone_by_month = list(aq$Ozone, aq$Month),
    unequal = list(c(iris$Sepal.Width[1:6], iris$Sepal.Width[51:56], iris$Sepal.Width[101:148]),
                   rep(1:3, c(6, 6, 48)))
  )
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    g <- factor(cases[[name]][[2]])
    set.seed(75)
    p <- energy_test(x, groups = g, R = R)$p.value
    o <- order(g)
    set.seed(76)
    q <- energy::eqdist.etest(x[o], as.vector(table(g)), R = R)$p.value
    # Both are estimates of the same p-value from R shuffles each.
    se <- sqrt(2 * max(p, q, 0.01) * (1 - min(p, q)) / R)
    expect_lt(abs(p - q), 4 * se + 2 / (R + 1), label = name)
  }
})

test_that("energy_test is reproducible under set.seed and quiet", {
  x <- PlantGrowth$weight
  g <- PlantGrowth$group
  set.seed(1)
  a <- energy_test(x, groups = g, R = 29)
  set.seed(1)
  b <- energy_test(x, groups = g, R = 29)
  expect_identical(a, b)
  expect_silent(energy_test(x, groups = g, R = 29))
  expect_s3_class(a, "htest")
  expect_identical(unname(a$parameter), 29L)
  expect_match(a$method, "3 samples \\(29 permutations\\)")
  expect_identical(a$data.name, "x by g")
  expect_output(print(a), "E-statistic")
})

test_that("energy_test with missing and infinite values", {
  x <- c(1, 2, NA, 4, 5, 6, 7, 9)
  g <- c("a", "a", "a", "b", "b", NA, "b", "b")
  t <- energy_test(x, groups = g, R = 9)
  expect_identical(unname(t$statistic), NA_real_)
  expect_identical(t$p.value, NA_real_)
  expect_null(t$replicates)
  set.seed(2)
  t <- energy_test(x, groups = g, R = 9, use = "complete.obs")
  keep <- !is.na(x) & !is.na(g)
  expect_identical(t$n, sum(keep))
  expect_equal(unname(t$statistic), plain_statistic(x[keep], g[keep]), tolerance = 1e-13)
  # A NaN group is a missing group, not a group of its own.
  set.seed(2)
  t_nan <- energy_test(x, groups = c(1, 1, 1, 2, 2, NaN, 2, 2), R = 9, use = "complete.obs")
  expect_identical(t_nan$statistic, t$statistic)
  expect_identical(unname(t_nan$sizes), c(2L, 4L))
  # Two samples: each loses its own incomplete rows.
  t2 <- energy_test(c(1, NA, 3), c(5, 6, 7, 8), R = 9, use = "complete.obs")
  expect_identical(unname(t2$sizes), c(2L, 4L))
  # An infinite value: NaN at once, whatever R.
  elapsed <- system.time(t3 <- energy_test(c(1, Inf, 3), c(4, 5), R = 2e9))[["elapsed"]]
  expect_lt(elapsed, 5)
  expect_identical(unname(t3$statistic), NaN)
  expect_identical(t3$p.value, NA_real_)
})

test_that("energy_test compares at the scale of the passes", {
  set.seed(77)
  x <- rnorm(20)
  g <- rep(1:3, c(5, 7, 8))
  set.seed(3)
  base <- energy_test(x, groups = g, R = 19)
  for (k in c(2^600, 2^-600)) {
    set.seed(3)
    t <- energy_test(x * k, groups = g, R = 19)
    expect_identical(t$statistic, base$statistic * k, info = k)
    expect_identical(t$p.value, base$p.value, info = k)
  }
  set.seed(3)
  t <- energy_test(x * 1e-300, groups = g, R = 19)
  expect_identical(t$p.value, base$p.value)
})

test_that("argument errors of energy_distance and energy_test name the argument", {
  x <- rnorm(10)
  g <- rep(c("a", "b"), 5)
  cases <- list(
    list(quote(energy_distance(cbind(x, x), x)), "`x` and `y` must have the same number of columns, not 2 and 1"),
    list(quote(energy_test(cbind(x, x), x)), "`x` and `y` must have the same number of columns, not 2 and 1"),
    list(quote(energy_distance(list(1), x)), "`x` must be .* not a list"),
    list(quote(energy_distance(x, numeric(0))), "`y` has no observations"),
    list(quote(energy_distance(x, x, use = "some")), "`use` must be one of \"everything\", \"all.obs\""),
    list(quote(energy_test(c(x, NA), groups = c(g, "a"), use = "all.obs")), '`x` or `groups` has a missing value, and `use` is "all.obs"'),
    list(quote(energy_distance(x, x, block_size = 0)), "`block_size` must be"),
    list(quote(energy_distance(c(NA, NA), c(NA, 2), use = "complete.obs")), "`x` has no complete observation"),
    list(quote(energy_distance(c(1, 2), c(NA, NA), use = "complete.obs")), "`y` has no complete observation"),
    list(quote(energy_test(x)), "`y` or `groups` must be given"),
    list(quote(energy_test(x, x, groups = g)), "`y` and `groups` cannot both be given"),
    list(quote(energy_test(x, groups = g[-1])), "`groups` must have one element per observation of `x` \\(10\\), not 9"),
    list(quote(energy_test(x, groups = rep("a", 10))), "`groups` must have at least two groups with observations, not 1"),
    list(quote(energy_test(x, groups = factor(rep("a", 10), levels = c("a", "b")))), "`groups` must have at least two groups with observations, not 1"),
    list(quote(energy_test(x, groups = rep(NA, 10))), "`groups` must have at least two groups with observations, not 0"),
    list(quote(energy_test(x, groups = list(g))), "`groups` must be a factor or a character, logical or numeric vector, not a list"),
    list(quote(energy_test(x, groups = matrix(g, 5))), "`groups` must be a factor .* not a character matrix"),
    list(quote(energy_test(c(NA, NA, x[3:10]), groups = c("c", "c", g[3:10]), use = "complete.obs")),
         "Group `c` of `groups` has no complete observation"),
    list(quote(energy_test(x, groups = g, R = 0)), "`R` must be a whole number >= 1"),
    list(quote(energy_test(x, groups = g, method = "exact")), '`method` must be "permutation", "spectral", "gamma" or "projection"'),
    list(quote(energy_test(x, groups = rep(1:3, length.out = 10), method = "gamma")), NA),
    list(quote(energy_test(x, groups = g, use = NA)), "`use` must be"),
    list(quote(energy_test(x, x + 1, method = "gamma", R = 99)), '`R` applies only to method = "permutation"'),
    list(quote(energy_test(x, x + 1, subsample = 50)), '`subsample` applies only to method = "spectral"'),
    list(quote(energy_test(x, x + 1, method = "spectral", subsample = 1)), "`subsample` must be a whole number >= 2"),
    list(quote(energy_test(x, x + 1, method = "spectral", subsample = 5)), NA),
    list(quote(energy_test(x, groups = g, block_size = -1)), "`block_size` must be"),
    list(quote(energy_test(x, groups = g, R = 5)), NA),
    list(quote(energy_test(x, groups = c(TRUE, FALSE), R = 5)), "`groups` must have one element per observation"),
    list(quote(energy_test(x, groups = x > 0, R = 5)), NA)
  )
  expect_argument_errors(cases)
})

test_that("energy_test does not depend on the plan or the progress bar", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  x <- chickwts$weight
  g <- chickwts$feed
  set.seed(8)
  reference <- energy_test(x, groups = g, R = 39)
  future::plan("multicore", workers = 2)
  old_options <- options(valtorn.progress = TRUE, cli.progress_show_after = 0)
  on.exit(options(old_options), add = TRUE)
  set.seed(8)
  expect_identical(suppressMessages(energy_test(x, groups = g, R = 39)), reference)
})

test_that("heavy tails draw the warning of dcov_test(), for two groups and for more", {
  # Cauchy data in groups of unequal sizes: a few extreme rows carry the
  # distances, and the exact variance of the statistic is 3.8 (two groups)
  # and 6.5 (three) times the part a sum of chi-squares carries. Normal data
  # in the same groups stay near 1.
  set.seed(82)
  heavy <- rcauchy(100)
  set.seed(80)
  light <- rnorm(100)
  layouts <- list(two = rep(1:2, c(20, 80)), three = rep(1:3, c(10, 30, 60)))
  for (name in names(layouts)) {
    g <- layouts[[name]]
    for (method in c("spectral", "gamma")) {
      info <- paste(name, method)
      expect_warning(t <- energy_test(heavy, groups = g, method = method), class = "valtorn_heavy_tails")
      expect_true(t$p.value > 0 && t$p.value <= 1, info = info)
      expect_warning(energy_test(heavy, groups = g, method = method),
                     sprintf("heavy tails.*the %s p-value.*method = \"permutation\"", method))
      expect_no_warning(energy_test(light, groups = g, method = method))
    }
    expect_no_warning(energy_test(heavy, groups = g, R = 19))
  }
  # Two samples as x and y: the same test, the same warning.
  expect_warning(energy_test(heavy[1:20], heavy[21:100], method = "gamma"), class = "valtorn_heavy_tails")
  expect_no_warning(energy_test(light[1:20], light[21:100], method = "gamma"))
})
