test_that("the statistic sums (n - k) dcov2_lag() over the lags, the p-value counts the copies", {
  series <- list(univariate = as.numeric(lh), multivariate = diff(log(EuStockMarkets[1:200, ])),
                 monthly = ldeaths)
  for (name in names(series)) {
    x <- series[[name]]
    n <- NROW(x)
    for (block_size in list(NULL, 4, Inf)) {
      set.seed(1)
      t <- dcov_serial_test(x, lag_max = 3, R = 19, block_size = block_size)
      dcov2 <- vapply(1:3, function(k) dcov2_lag(x, k, block_size), 0)
      info <- paste(name, format(block_size))
      expect_identical(t$dcov2, dcov2, info = info)
      expect_equal(unname(t$statistic), sum((n - 1:3) * dcov2), tolerance = 1e-15, info = info)
      expect_length(t$replicates, 19)
      tie <- 1024 * n^2 * .Machine$double.eps * mean(t$replicates)
      expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic - tie)) / 20, info = info)
    }
  }
})

test_that("dcov_serial_test returns an htest that prints", {
  set.seed(71)
  t <- dcov_serial_test(lh, R = 49)
  expect_s3_class(t, "htest")
  expect_identical(names(t$statistic), "sum (n - k) dCov^2_k")
  # Default number of lags as adcf() and acf(): 10 log10(48).
  expect_identical(t$parameter, c(lags = 16L, replicates = 49L))
  expect_identical(t$n, 48L)
  expect_identical(t$data.name, "lh")
  expect_output(print(t), "Distance covariance test of serial independence")
  expect_output(print(t), "lags 1 to 16, 49")
  set.seed(71)
  expect_identical(dcov_serial_test(lh, R = 49), t)
  expect_silent(dcov_serial_test(lh, R = 49))
})

test_that("the test finds serial dependence, linear or not, and keeps its level on noise", {
  set.seed(72)
  ar <- as.numeric(arima.sim(list(ar = 0.5), 150))
  # ARCH(1): uncorrelated, but the size of a move depends on the last one.
  arch <- numeric(300)
  for (t in 2:300) arch[t] <- rnorm(1, sd = sqrt(0.2 + 0.7 * arch[t - 1]^2))
  expect_identical(dcov_serial_test(ar, lag_max = 3, R = 49)$p.value, 1 / 50)
  expect_identical(dcov_serial_test(arch, lag_max = 3, R = 49)$p.value, 1 / 50)
  p <- vapply(1:20, function(i) dcov_serial_test(rnorm(40), lag_max = 2, R = 19)$p.value, 0)
  expect_true(all(p >= 1 / 20 & p <= 1))
  expect_gt(mean(p), 0.3)
  expect_lt(mean(p), 0.7)
})

test_that("missing and infinite values return at once, without copies", {
  x <- as.numeric(lh)
  x[3] <- NA
  t <- dcov_serial_test(x, lag_max = 2, R = 99)
  expect_identical(unname(t$statistic), NA_real_)
  expect_identical(t$p.value, NA_real_)
  expect_null(t$replicates)
  x[3] <- Inf
  t <- dcov_serial_test(x, lag_max = 2, R = 99)
  expect_true(is.nan(t$statistic))
  expect_identical(t$p.value, NA_real_)
  expect_null(t$replicates)
})

test_that("argument errors of dcov_serial_test name the argument", {
  x <- rnorm(15)
  cases <- list(
    list(quote(dcov_serial_test(1:3 + 0i)), "`x` must be a numeric vector"),
    list(quote(dcov_serial_test(list(x))), "`x` must be .* not a list"),
    list(quote(dcov_serial_test(1)), "`x` must have at least two observations"),
    list(quote(dcov_serial_test(x, lag_max = 15)), "`lag_max` must be a whole number from 1 to 14"),
    list(quote(dcov_serial_test(x, lag_max = 2.5)), "`lag_max` must be"),
    list(quote(dcov_serial_test(x, lag_max = 1e10)), "`lag_max` must be"),
    list(quote(dcov_serial_test(x, R = 0)), "`R` must be a whole number >= 1"),
    list(quote(dcov_serial_test(x, R = 3e9)), "`R` must be a whole number >= 1"),
    list(quote(dcov_serial_test(x, R = NA)), "`R` must be"),
    list(quote(dcov_serial_test(x, block_size = 0)), "`block_size` must be")
  )
  expect_argument_errors(cases)
})
