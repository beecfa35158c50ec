# Degenerate samples and odd input at the edges: U-statistics whose sums
# cancel, "dist" objects with infinite or non-numeric values, arguments
# that do not apply to the input, and dissimilarities of negative type.

u_centred_of <- function(x) {
  a <- as.matrix(dist(as.matrix(x)))
  n <- nrow(a)
  r <- rowSums(a)
  out <- a - outer(r, r, "+") / (n - 2) + sum(a) / ((n - 1) * (n - 2))
  diag(out) <- 0
  out
}
plain_dcor2_u <- function(x, y) {
  a <- u_centred_of(x)
  b <- u_centred_of(y)
  sum(a * b) / sqrt(sum(a * a) * sum(b * b))
}

# Samples whose U-centred distance matrix is exactly zero (its distances
# are a_ij = u_i + u_j off the diagonal), and samples close to them whose
# matrix is not. The categorical ones go through their coordinates.
degenerate_fixtures <- function() {
  list(
    outlier = list(x = c(rep(0, 99), 1), zero = TRUE),
    outlier_low_1000 = list(x = c(-5, rep(2, 999)), zero = TRUE),
    outlier_columns = list(x = rbind(matrix(rep(c(1, 2), each = 49), 49), c(3, 7)), zero = TRUE),
    constant_but_one_offset = list(x = c(rep(1e8, 30), 1e8 + 0.5), zero = TRUE),
    levels_once = list(x = letters[1:6], zero = TRUE),
    levels_once_factor = list(x = factor(c("b", "a", "d", "c")), zero = TRUE),
    two_values = list(x = rep(c(0, 1), 50), zero = FALSE),
    constant_but_two = list(x = c(rep(0, 98), 1, 1), zero = FALSE),
    levels_twice = list(x = rep(letters[1:3], 2), zero = FALSE),
    n4 = list(x = c(1, 2, 3, 4), zero = FALSE),
    n5 = list(x = c(0.5, -2, 9, 3, 3), zero = FALSE),
    n6 = list(x = c(4, 1, 1, 4, 2, 7), zero = FALSE)
  )
}

test_that("a U-centred matrix that is zero gives exact zeros, whatever the algorithm", {
  set.seed(31)
  for (name in names(degenerate_fixtures())) {
    case <- degenerate_fixtures()[[name]]
    if (!case$zero) next
    x <- case$x
    n <- NROW(x)
    expect_lte(max(abs(u_centred_of(if (is.numeric(x)) x else Valtorn:::as_sample(x, "x", NULL)))),
               1e-12 * n)
    y <- rnorm(n)
    z <- rnorm(n)
    one_column <- is.numeric(x) && NCOL(x) == 1L
    for (algorithm in c("auto", "pairs", if (one_column) "sort")) {
      info <- paste(name, algorithm)
      expect_identical(dcov2(x, x, type = "U", algorithm = algorithm), 0, info = info)
      expect_identical(dcov2(x, y, type = "U", algorithm = algorithm), 0, info = info)
      expect_identical(dcor2(x, x, type = "U", algorithm = algorithm), 0, info = info)
      expect_identical(dcor2(y, x, type = "U", algorithm = algorithm), 0, info = info)
      expect_identical(pdcor(x, x, z, algorithm = algorithm), 0, info = info)
      expect_equal(pdcor(y, z, x, algorithm = algorithm),
                   dcor2(y, z, type = "U", algorithm = algorithm), tolerance = 1e-12, info = info)
      expect_identical(unname(dcor_t_test(x, x, algorithm = algorithm)$statistic), 0, info = info)
    }
    if (NCOL(x) == 1L) {
      expect_identical(dcor_matrix(data.frame(a = x, b = x), type = "U")[1, 2], 0, info = name)
    }
    if (is.numeric(x)) expect_identical(dcor2(dist(x), x, type = "U"), 0, info = name)
  }
})

test_that("the rule keeps the value of samples near the degenerate ones", {
  set.seed(32)
  for (name in names(degenerate_fixtures())) {
    case <- degenerate_fixtures()[[name]]
    if (case$zero) next
    x <- case$x
    n <- NROW(x)
    coordinates <- if (is.numeric(x)) x else Valtorn:::as_sample(x, "x", NULL)
    y <- rnorm(n)
    expected <- plain_dcor2_u(coordinates, y)
    for (algorithm in c("auto", "pairs", if (is.numeric(x)) "sort")) {
      info <- paste(name, algorithm)
      expect_equal(dcor2(x, y, type = "U", algorithm = algorithm), expected, tolerance = 1e-10,
                   info = info)
      # A sample against itself, and against a similarity transform of
      # itself: proportional U-centred matrices, exactly 1.
      expect_identical(dcor2(x, x, type = "U", algorithm = algorithm), 1, info = info)
      if (is.numeric(x)) {
        expect_identical(dcor2(x, 2.5 * x - 7, type = "U", algorithm = algorithm), 1, info = info)
      }
      expect_identical(unname(dcor_t_test(x, x, algorithm = algorithm)$statistic), Inf, info = info)
    }
  }
})

test_that("proportional U-centred matrices of four rows give 1 and an infinite T, as energy", {
  expect_equal(plain_dcor2_u(1:4, c(2, 1, 4, 3)), 1, tolerance = 1e-14)
  t <- dcor_t_test(1:4, c(2, 1, 4, 3))
  expect_identical(unname(t$estimate), 1)
  expect_identical(unname(t$statistic), Inf)
  expect_identical(t$p.value, 0)
  skip_if_not_installed("energy")
  expect_identical(unname(energy::dcorT.test(1:4, c(2, 1, 4, 3))$statistic), Inf)
})

test_that("the partial statistics of degenerate samples follow their projections", {
  set.seed(33)
  x <- c(rep(0, 59), 1)
  y <- rnorm(60)
  z <- rnorm(60)
  # z without spread beyond one observation: nothing to partial out.
  expect_identical(pdcor(y, z, x), dcor2(y, z, type = "U"))
  expect_identical(pdcov(y, z, x), dcov2(y, z, type = "U"))
  # x a similarity transform of z, or degenerate: its projection is 0.
  expect_identical(pdcor(3 * z + 1, y, z), 0)
  expect_identical(pdcov(x, y, z), 0)
  skip_if_not_installed("energy")
  expect_equal(pdcor(y, z, 2 * y), unname(energy::pdcor(y, z, 2 * y)), tolerance = 1e-10)
})

test_that("infinite dissimilarities give NaN, as infinite coordinates do", {
  d <- dist(c(1, 2, Inf, 4, 5, 6, 7, 8, 9, 10))
  expect_identical(dcor(d, 1:10), NaN)
  expect_identical(dcov2(d, 1:10), NaN)
  expect_identical(dcor2(d, 1:10, type = "U"), NaN)
  expect_identical(dcor(c(1, 2, Inf, 4, 5, 6, 7, 8, 9, 10), 1:10), NaN)
  for (test in list(dcov_test(d, 1:10, R = 9), energy_test(d, groups = rep(1:2, 5), R = 9))) {
    expect_identical(unname(test$statistic), NaN)
    expect_identical(test$p.value, NA_real_)
    expect_identical(test$parameter[["replicates"]], 0L)
  }
  expect_identical(unname(dcov_test(c(1, 2, Inf, 4, 5, 6, 7, 8, 9, 10), 1:10, R = 9)$statistic), NaN)
})

test_that("every argument is checked, whatever the input", {
  d <- dist(1:6)
  text <- structure(c("a", "b", "c"), Size = 3L, class = "dist")
  expect_argument_errors(list(
    list(quote(dcor(text, 1:3)), "values are not numbers but a character vector"),
    list(quote(dcor(d, d, algorithm = "bogus")), "`algorithm` must be"),
    list(quote(dcov2(d, 1:6, block_size = 0)), "`block_size` must be"),
    list(quote(dcor2(d, 1:6, algorithm = "bogus")), "`algorithm` must be"),
    list(quote(dcor2(d, 1:6, type = "U", algorithm = "bogus")), "`algorithm` must be"),
    list(quote(dcov_test(d, 1:6, algorithm = "bogus")), "`algorithm` must be"),
    list(quote(dcov_test(d, 1:6, block_size = -1)), "`block_size` must be"),
    list(quote(dcor_matrix(data.frame(a = 1:3, b = c(3, 1, 2)), type = "U")),
         "at least 4 observations, not 3"),
    list(quote(dcor_matrix(data.frame(a = c(1:3, NA, NA), b = c(3, 1, 2, 5, NA)), type = "U",
                           use = "pairwise.complete.obs")), "at least 4 observations, not 3"),
    list(quote(dcor2(c(1, 4, 2, 8), 1:4, type = "U", algorithm = "sort", block_size = 2)),
         "`block_size` applies only to the pair pass"),
    list(quote(dcor2(matrix(1:8, 4), 1:4, type = "U", algorithm = "sort")), "one column"),
    list(quote(dcov_serial_test(matrix(rnorm(40), 20), algorithm = "sort")), "one column"),
    list(quote(dcor2(1:5, 5:1, type = "x")), "`type` must be \"V\" or \"U\""),
    list(quote(dcor2(1:5, c(3, 1, 2, 5, 4), type = "u")), NA),
    list(quote(dcov2(1:5, c(3, 1, 2, 5, 4), type = "v")), NA),
    list(quote(dcor_matrix(mtcars[, 1:3], type = "u")), NA)
  ))
  expect_identical(dcor2(1:5, c(3, 1, 2, 5, 4), type = "u"), dcor2(1:5, c(3, 1, 2, 5, 4), type = "U"))
})

test_that("the bias-corrected functions compute the same by pairs and by sorting", {
  set.seed(34)
  x <- rnorm(200)
  y <- x^2 + rnorm(200)
  z <- sin(3 * x) + rnorm(200)
  values <- function(algorithm) {
    c(dcov2(x, y, type = "U", algorithm = algorithm), dcor2(x, y, type = "U", algorithm = algorithm),
      pdcor(x, y, z, algorithm = algorithm), pdcov(x, y, z, algorithm = algorithm),
      dcor_t_test(x, y, algorithm = algorithm)$statistic)
  }
  expect_equal(values("sort"), values("pairs"), tolerance = 1e-12)
  expect_equal(values("auto"), values("pairs"), tolerance = 1e-12)
  set.seed(35)
  a <- pdcor_test(x, y, z, R = 19, algorithm = "sort")
  set.seed(35)
  b <- pdcor_test(x, y, z, R = 19, algorithm = "pairs")
  expect_equal(a$replicates, b$replicates, tolerance = 1e-10)
  expect_identical(a$p.value, b$p.value)
  m <- dcor_matrix(data.frame(x, y, z), type = "U", algorithm = "sort")
  expect_equal(m[1, 2], dcor2(x, y, type = "U"), tolerance = 1e-12)
})

test_that("dcov_serial_test() sorts as adcf() does", {
  set.seed(36)
  x <- as.numeric(arima.sim(list(ar = 0.4), 300))
  set.seed(37)
  a <- dcov_serial_test(x, lag_max = 4, R = 49, algorithm = "sort")
  set.seed(37)
  b <- dcov_serial_test(x, lag_max = 4, R = 49, algorithm = "pairs")
  expect_equal(a$statistic, b$statistic, tolerance = 1e-10)
  expect_equal(a$replicates, b$replicates, tolerance = 1e-10)
  expect_identical(a$p.value, b$p.value)
  y <- cbind(x, rev(x))
  set.seed(38)
  c1 <- dcov_serial_test(y, lag_max = 2, R = 19, components = TRUE, algorithm = "sort")
  set.seed(38)
  c2 <- dcov_serial_test(y, lag_max = 2, R = 19, components = TRUE, algorithm = "pairs")
  expect_equal(c1$statistic, c2$statistic, tolerance = 1e-10)
  expect_identical(c1$p.value, c2$p.value)
})

test_that("the long-work notice says what is done: pairs visited, or samples sorted", {
  old <- options(valtorn.long_work_pairs = 1e6)
  on.exit(options(old))
  set.seed(39)
  x <- rnorm(3000)
  expect_message(adcf(x, lag_max = 2, R = 4, plot = FALSE, algorithm = "sort"),
                 "sorts 10 samples of up to 3,000 observations, which", class = "valtorn_long_work")
  expect_message(adcf(x, lag_max = 2, R = 4, plot = FALSE, algorithm = "pairs"),
                 "visits .* pairs", class = "valtorn_long_work")
  expect_message(dcov_serial_test(x, lag_max = 2, R = 4, algorithm = "sort"), "sorts",
                 class = "valtorn_long_work")
  options(valtorn.long_work_pairs = 1e10)
  expect_no_message(adcf(x, lag_max = 2, R = 4, plot = FALSE, algorithm = "sort"))
})

test_that("the spectral and gamma methods take dissimilarities of negative type", {
  set.seed(40)
  x <- matrix(rnorm(120), 40)
  y <- x[, 1] + rnorm(40)
  for (method in c("spectral", "gamma")) {
    # Euclidean distances given as a "dist" object test as the coordinates.
    set.seed(41)
    a <- dcov_test(dist(x), y, method = method)
    set.seed(41)
    b <- dcov_test(x, y, method = method)
    expect_equal(a$statistic, b$statistic, tolerance = 1e-10, info = method)
    expect_equal(a$p.value, b$p.value, tolerance = 1e-8, info = method)
    expect_equal(a$null, b$null, tolerance = 1e-10, info = method)
    expect_equal(a$parameter, b$parameter, tolerance = 1e-8, info = method)
    # Manhattan, squared Euclidean and Gower dissimilarities are of negative
    # type: accepted, with a p-value near the permutation test's.
    set.seed(42)
    for (d in list(dist(x, method = "manhattan"), dist(x)^2)) {
      p <- dcov_test(d, y, method = method)$p.value
      expect_true(p >= 0 && p <= 1, info = method)
    }
  }
  iris_l1 <- dist(iris[, 1:4], method = "manhattan")
  set.seed(43)
  spectral <- dcov_test(iris_l1, iris$Petal.Width[150:1], method = "spectral")$p.value
  set.seed(43)
  permutation <- dcov_test(iris_l1, iris$Petal.Width[150:1], R = 1999)$p.value
  expect_lt(abs(spectral - permutation), 0.05)
  skip_if_not_installed("cluster")
  gower <- cluster::daisy(data.frame(iris[, 1:2], Species = iris$Species), metric = "gower")
  expect_no_error(dcov_test(gower, iris$Petal.Length, method = "gamma"))
})

test_that("the energy test of a \"dist\" object takes the spectral and gamma methods", {
  set.seed(46)
  z <- rbind(matrix(rnorm(60), 20), matrix(rnorm(60, 0.5), 20), matrix(rnorm(60), 20))
  for (k in 2:3) {
    rows <- seq_len(20 * k)
    g <- rep(seq_len(k), each = 20)
    for (method in c("spectral", "gamma")) {
      info <- paste(k, method)
      set.seed(47)
      a <- energy_test(dist(z[rows, ]), groups = g, method = method)
      set.seed(47)
      b <- energy_test(z[rows, ], groups = g, method = method)
      expect_equal(a$statistic, b$statistic, tolerance = 1e-10, info = info)
      expect_equal(a$p.value, b$p.value, tolerance = 1e-8, info = info)
      expect_equal(a$null, b$null, tolerance = 1e-10, info = info)
      expect_match(a$method, paste(method, "approximation"), info = info)
    }
  }
  expect_argument_errors(list(
    list(quote(energy_test(dist(z, method = "maximum"), groups = rep(1:3, each = 20),
                           method = "spectral")), "not of negative type")
  ))
})

test_that("a dissimilarity that is not of negative type is refused by the spectral and gamma methods", {
  set.seed(44)
  # The largest coordinate difference (Chebyshev) of three columns: its
  # double-centred matrix has a clearly positive eigenvalue.
  d <- dist(matrix(rnorm(150), 50), method = "maximum")
  y <- rnorm(50)
  expect_argument_errors(list(
    list(quote(dcov_test(d, y, method = "spectral")), "not of negative type"),
    list(quote(dcov_test(y, d, method = "gamma")), "`y` is a \"dist\" object whose double-centred"),
    list(quote(dcov_test(d, y, R = 9)), NA)
  ))
})
