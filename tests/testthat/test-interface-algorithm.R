# The argument `algorithm` of the exported functions: the choice of "auto",
# the errors, and sorting against the pair pass through each function.

test_that("algorithm is checked, with the pair pass's block size and the samples' columns", {
  x <- c(1, 4, 2, 8, 5, 7)
  y <- c(2, 1, 4, 3, 6, 5)
  m <- cbind(x, y)
  three <- factor(c("a", "b", "c", "a", "b", "c"))
  cases <- list(
    list(quote(dcor(x, y, algorithm = "fast")), '`algorithm` must be "auto", "pairs" or "sort"'),
    list(quote(dcor(x, y, algorithm = NA)), "`algorithm` must be"),
    list(quote(dcor(x, y, algorithm = c("sort", "pairs"))), "`algorithm` must be"),
    list(quote(dcov2(x, y, block_size = 2, algorithm = "sort")),
         "`block_size` applies only to the pair pass.*algorithm"),
    list(quote(dcor(m, y, algorithm = "sort")), '`algorithm = "sort"` needs every sample to be one column.*`x` is not'),
    list(quote(dcor(x, three, algorithm = "sort")), "`y` is not"),
    list(quote(dcov_test(x, m, R = 9, algorithm = "sort")), "`y` is not"),
    list(quote(dcov_test(x, y, R = 9, block_size = 3, algorithm = "sort")), "`block_size`"),
    list(quote(energy_distance(m, m, algorithm = "sort")), "`x` is not"),
    list(quote(energy_test(x, y, R = 9, algorithm = 1)), "`algorithm` must be"),
    list(quote(energy_test(x, groups = rep(1:2, 3), R = 9, block_size = 2, algorithm = "sort")),
         "`block_size`"),
    list(quote(dcor_lag(m, 1, algorithm = "sort")), "`x` is not"),
    list(quote(dacov(x, 1, block_size = Inf, algorithm = "sort")), "`block_size`"),
    # Abbreviations, and what auto does with a block size or wide samples.
    list(quote(dcor(x, y, algorithm = "so")), NA),
    list(quote(dcor(x, y, algorithm = "p")), NA),
    list(quote(dcor(m, y, algorithm = "auto")), NA),
    list(quote(dcor(x, y, block_size = 2, algorithm = "auto")), NA),
    list(quote(dcor(x, three, algorithm = "auto")), NA)
  )
  expect_argument_errors(cases)
})

test_that("auto sorts one-column samples from the crossover on, and otherwise makes the pair pass", {
  set.seed(31)
  n <- sort_crossover
  x <- rnorm(n)
  y <- x + rnorm(n)
  sorted <- dcor(x, y, algorithm = "sort")
  pairs <- dcor(x, y, algorithm = "pairs")
  # The two differ in the last bits here, so identical() tells which ran.
  expect_false(identical(sorted, pairs))
  expect_identical(dcor(x, y), sorted)
  expect_identical(dcor(x, y, algorithm = "auto"), sorted)
  expect_identical(dcor(x, y, block_size = 128), pairs)
  expect_identical(dcor(x[-1], y[-1]), dcor(x[-1], y[-1], algorithm = "pairs"))
  expect_identical(dcor(cbind(x, 0), y), dcor(cbind(x, 0), y, algorithm = "pairs"))
  # After dropping incomplete pairs, the size left decides.
  xm <- x
  xm[1] <- NA
  expect_identical(dcor(xm, y, use = "complete.obs"), dcor(x[-1], y[-1], algorithm = "pairs"))
  expect_identical(pass_algorithm("auto", n), "sort")
  expect_identical(pass_algorithm("auto", n - 1L), "pairs")
})

test_that("the pair pass is the default pass of before at every size", {
  set.seed(32)
  for (n in c(1L, 5L, 300L)) {
    x <- rnorm(n)
    y <- rnorm(n)
    expect_identical(dcor(x, y, algorithm = "pairs"), dcor(x, y, NULL, "everything"))
    expect_identical(dcov2(x, y), dcov2(x, y, algorithm = "pairs"))
  }
})

# Fixtures of one-column samples, each a pair (x, y).
algorithm_fixtures <- function() {
  set.seed(33)
  n <- 80
  u <- rnorm(n)
  list(
    normal = list(u, rnorm(n)),
    dependent = list(u, sin(3 * u) + rnorm(n, sd = 0.2)),
    ties = list(round(u), sample(c(-1, 0, 2), n, TRUE)),
    offset = list(1e8 + u, 1e8 + u^2 + rnorm(n, sd = 0.01)),
    cauchy = list(rcauchy(n), rcauchy(n)),
    binary = list(factor(sample(c("a", "b"), n, TRUE)), u > 0),
    dates = list(as.Date("2020-01-01") + sample(0:400, n, TRUE), u),
    integers = list(sample(1:5, n, TRUE), sample(-3:3, n, TRUE)),
    constant = list(rep(7, n), u),
    huge = list(u * 1e300, -u * 1e300),
    subnormal = list(u * 1e-310, rnorm(n) * 1e-310),
    n1 = list(1, 2),
    n2 = list(c(1, 2), c(3, 1)),
    n3 = list(c(1, 2, 2), c(0, 5, 1)),
    n4 = list(c(3, 1, 4, 1), c(5, 9, 2, 6)),
    n5 = list(c(2, 7, 1, 8, 2), c(8, 1, 8, 2, 8))
  )
}

test_that("sorting agrees with the pair pass on every statistic of two samples", {
  fixtures <- algorithm_fixtures()
  for (name in names(fixtures)) {
    x <- fixtures[[name]][[1]]
    y <- fixtures[[name]][[2]]
    pairs_cov <- dcov2(x, y, algorithm = "pairs")
    scale <- sqrt(dcov2(x, x, algorithm = "pairs") * dcov2(y, y, algorithm = "pairs"))
    if (is.finite(scale)) {
      expect_lte(abs(dcov2(x, y, algorithm = "sort") - pairs_cov), 1e-12 * scale)
    } else {
      # dCov^2 of values near 1e300 overflows by either algorithm.
      expect_identical(dcov2(x, y, algorithm = "sort"), pairs_cov)
    }
    expect_lte(abs(dcor(x, y, algorithm = "sort")^2 - dcor(x, y, algorithm = "pairs")^2), 1e-12)
    # Pooled, a factor and a logical vector are four categories.
    if (name %in% c("binary", "dates")) next
    expect_equal(energy_distance(x, y, algorithm = "sort"), energy_distance(x, y, algorithm = "pairs"),
                 tolerance = 1e-10, info = name)
  }
})

test_that("missing and infinite values follow `use` as with the pair pass", {
  x <- c(1, 5, NA, 2, 9, 4, NaN, 3)
  y <- c(2, 3, 1, 7, 8, 1, 2, Inf)
  for (use in c("everything", "complete.obs", "na.or.complete")) {
    for (f in list(dcor, dcov2)) {
      expect_equal(f(x, y, use = use, algorithm = "sort"), f(x, y, use = use, algorithm = "pairs"),
                   tolerance = 1e-13)
    }
  }
  expect_identical(dcor(c(1, 2, Inf), c(1, 2, 3), algorithm = "sort"), NaN)
  expect_identical(dcor(c(1, 2, NA), c(1, 2, 3), algorithm = "sort"), NA_real_)
  expect_error(dcor(c(1, 2, NA), c(1, 2, 3), use = "all.obs", algorithm = "sort"),
               class = "valtorn_argument_error")
  expect_equal(dcor_lag(x, 1, use = "complete.obs", algorithm = "sort"),
               dcor_lag(x, 1, use = "complete.obs", algorithm = "pairs"), tolerance = 1e-13)
})

test_that("the lagged statistics by sorting agree with the pair pass", {
  set.seed(34)
  x <- cumsum(rnorm(200))
  for (lag in c(1L, 7L, 199L)) {
    for (f in list(dcov2_lag, dacov, dcor_lag)) {
      expect_equal(f(x, lag, algorithm = "sort"), f(x, lag, algorithm = "pairs"), tolerance = 1e-10)
    }
  }
  expect_equal(dacov(x * 2^900, 3, algorithm = "sort"), dacov(x * 2^900, 3, algorithm = "pairs"),
               tolerance = 1e-10)
  xm <- x
  xm[c(5, 50)] <- NA
  expect_equal(dacov(xm, 2, use = "complete.obs", algorithm = "sort"),
               dacov(xm, 2, use = "complete.obs", algorithm = "pairs"), tolerance = 1e-10)
})

test_that("tests by sorting give the pair pass's statistics, replicates and p-values", {
  set.seed(35)
  x <- rnorm(60)
  y <- x^2 + rnorm(60)
  for (method in c("permutation", "spectral", "gamma")) {
    extra <- if (method == "permutation") list(R = 49) else list()
    run <- function(f, ...) {
      set.seed(1)
      do.call(f, c(list(...), extra, list(method = method)))
    }
    for (f in c("dcov_test", "energy_test")) {
      a <- run(f, x, y + 0.5, algorithm = "pairs")
      b <- run(f, x, y + 0.5, algorithm = "sort")
      info <- paste(f, method)
      expect_equal(b$statistic, a$statistic, tolerance = 1e-12, info = info)
      expect_equal(b$estimate, a$estimate, tolerance = 1e-12, info = info)
      expect_equal(b$p.value, a$p.value, tolerance = 1e-8, info = info)
      expect_equal(b$replicates, a$replicates, tolerance = 1e-10, info = info)
      expect_equal(b$null, a$null, tolerance = 1e-10, info = info)
      expect_equal(b$parameter, a$parameter, tolerance = 1e-8, info = info)
    }
  }
  groups <- rep(c("a", "b", "c"), 20)
  set.seed(2)
  a <- energy_test(y, groups = groups, R = 49, algorithm = "pairs")
  set.seed(2)
  b <- energy_test(y, groups = groups, R = 49, algorithm = "sort")
  expect_equal(b$replicates, a$replicates, tolerance = 1e-10)
  expect_equal(b$distances, a$distances, tolerance = 1e-10)
  expect_identical(b$p.value, a$p.value)
})

test_that("sorting agrees with energy's O(n log n) statistics", {
  skip_if_not_installed("energy")
  fixtures <- algorithm_fixtures()
  for (name in c("normal", "dependent", "ties", "cauchy", "integers", "n5")) {
    x <- fixtures[[name]][[1]]
    y <- fixtures[[name]][[2]]
    expect_equal(dcov2(x, y, algorithm = "sort"), unname(energy::dcov2d(x, y)), tolerance = 1e-10,
                 info = name)
    expect_equal(dcor(x, y, algorithm = "sort")^2, unname(energy::dcor2d(x, y)), tolerance = 1e-10,
                 info = name)
  }
})

test_that("adcf() and dccf() by sorting give the pair pass's values and bands", {
  set.seed(36)
  x <- cumsum(rnorm(150))
  y <- c(x[-1], 0) + rnorm(150)
  gaps <- replace(x, c(20, 21), NA)
  # A missing value stops adcf() and dccf() under "everything": that rule
  # takes the series without its gaps.
  for (use in c("everything", "complete.obs")) {
    x <- if (use == "everything") x else gaps
    set.seed(3)
    a <- adcf(x, lag_max = 4, R = 5, plot = FALSE, use = use, algorithm = "pairs")
    set.seed(3)
    b <- adcf(x, lag_max = 4, R = 5, plot = FALSE, use = use, algorithm = "sort")
    expect_equal(b$adcf, a$adcf, tolerance = 1e-10)
    expect_equal(b$band, a$band, tolerance = 1e-10)
    set.seed(4)
    a <- dccf(x, y, lag_max = 3, R = 5, plot = FALSE, use = use, algorithm = "pairs")
    set.seed(4)
    b <- dccf(x, y, lag_max = 3, R = 5, plot = FALSE, use = use, algorithm = "sort")
    expect_equal(b$dccf, a$dccf, tolerance = 1e-10)
    expect_equal(b$band, a$band, tolerance = 1e-10)
  }
  expect_argument_errors(list(
    list(quote(adcf(cbind(x, y), algorithm = "sort", plot = FALSE)), "`x` is not"),
    list(quote(dccf(x, y, block_size = 4, algorithm = "sort", plot = FALSE)), "`block_size`"),
    list(quote(dccf(x, y, algorithm = "none", plot = FALSE)), "`algorithm` must be")
  ))
})

test_that("dcor_matrix() by sorting gives the pair pass's matrix, tests and errors", {
  set.seed(37)
  d <- data.frame(a = rnorm(50), b = rcauchy(50), c = rbinom(50, 1, 0.5) > 0)
  d$d <- d$a^2 + rnorm(50)
  d$b[3] <- NA
  for (use in c("everything", "pairwise.complete.obs", "complete.obs")) {
    expect_equal(unclass(dcor_matrix(d, use = use, algorithm = "sort")),
                 unclass(dcor_matrix(d, use = use, algorithm = "pairs")), tolerance = 1e-10)
  }
  expect_equal(unclass(dcor_matrix(d[1:2], d[3:4], use = "complete.obs", algorithm = "sort")),
               unclass(dcor_matrix(d[1:2], d[3:4], use = "complete.obs", algorithm = "pairs")),
               tolerance = 1e-10)
  for (method in c("permutation", "spectral", "gamma")) {
    extra <- if (method == "permutation") list(R = 19) else list()
    # The Cauchy column draws the warning of heavy tails for the spectral
    # and gamma methods; it is not what this test is about.
    run <- function(algorithm) {
      set.seed(5)
      withCallingHandlers(
        do.call(dcor_matrix, c(list(d, use = "complete.obs", test = TRUE, method = method,
                                    algorithm = algorithm), extra)),
        valtorn_heavy_tails = function(w) invokeRestart("muffleWarning"))
    }
    expect_equal(attr(run("sort"), "p.value"), attr(run("pairs"), "p.value"), tolerance = 1e-8,
                 info = method)
  }
  d$f <- factor(rep(c("u", "v", "w"), length.out = 50))
  expect_argument_errors(list(
    list(quote(dcor_matrix(d, algorithm = "sort")), "variable `f` is not"),
    list(quote(dcor_matrix(as.matrix(d[1:2]), groups = list(g = 1:2), algorithm = "sort")),
         "variable `g` is not"),
    list(quote(dcor_matrix(d[1:2], block_size = 8, algorithm = "sort")), "`block_size`"),
    list(quote(dcor_matrix(d, algorithm = "auto")), NA)
  ))
})
