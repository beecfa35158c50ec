test_that("dcov_test returns an htest with n dCov^2, dCor and the permutation p-value", {
  x <- faithful$eruptions
  y <- faithful$waiting
  set.seed(41)
  t <- dcov_test(x, y, R = 99)
  expect_s3_class(t, "htest")
  expect_identical(unname(t$statistic), length(x) * dcov2(x, y))
  expect_identical(names(t$statistic), "n dCov^2")
  expect_identical(unname(t$estimate), dcor(x, y))
  expect_identical(names(t$estimate), "dCor")
  expect_identical(unname(t$parameter), 99L)
  # Clearly dependent: no replicate reaches the statistic.
  expect_identical(t$p.value, 1 / 100)
  expect_length(t$replicates, 99)
  expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic)) / 100)
  expect_identical(t$data.name, "x and y")
  expect_match(t$method, "permutation")
  expect_output(print(t), "p-value = 0.01")
})

test_that("replicates equal to the statistic count against independence", {
  # A constant sample: every replicate ties with the statistic 0, so p = 1.
  t <- dcov_test(faithful$waiting, rep(1, nrow(faithful)), R = 19)
  expect_identical(unname(t$statistic), 0)
  expect_identical(t$p.value, 1)
})

test_that("dcov_test is reproducible under set.seed and moves the RNG on", {
  set.seed(42)
  x <- rnorm(60)
  y <- x^2 + rnorm(60, sd = 2)
  set.seed(1)
  a <- dcov_test(x, y, R = 49)
  b <- dcov_test(x, y, R = 49)
  set.seed(1)
  c <- dcov_test(x, y, R = 49)
  expect_identical(a, c)
  # A short run stays quiet: no progress bar, message or warning.
  expect_silent(dcov_test(x, y, R = 49))
  expect_false(identical(a$replicates, b$replicates))
  # Independent samples: the p-value is roughly uniform, not stuck at the minimum.
  set.seed(3)
  p <- replicate(20, dcov_test(rnorm(30), rnorm(30), R = 19)$p.value)
  expect_true(all(p >= 1 / 20 & p <= 1))
  expect_gt(mean(p), 0.2)
})

test_that("replicates do not depend on the future plan or on future.apply", {
  skip_if_not_installed("future.apply")
  set.seed(43)
  x <- rnorm(50)
  y <- sin(x) + rnorm(50)
  set.seed(7)
  sequential <- dcov_test(x, y, R = 29)
  # The same streams with and without future.apply.
  set.seed(7)
  seeds <- Valtorn:::task_seeds(29)
  shuffle <- function(i) sample.int(50)
  with_future <- Valtorn:::run_tasks(29, shuffle, seeds, future = TRUE)
  expect_identical(Valtorn:::run_tasks(29, shuffle, seeds, future = FALSE), with_future)
  expect_identical(sequential$replicates,
                   vapply(with_future, function(p) 50 * dcov2(x, y[p]), 0))
  skip_on_os("windows")
  old <- future::plan("multicore", workers = 2)
  on.exit(future::plan(old))
  set.seed(7)
  expect_identical(dcov_test(x, y, R = 29), sequential)
  set.seed(7)
  s1 <- adcf(x, lag_max = 3, plot = FALSE, R = 4)
  future::plan("sequential")
  set.seed(7)
  expect_identical(adcf(x, lag_max = 3, plot = FALSE, R = 4), s1)
})

test_that("dcov_test handles missing values like dcor", {
  ozone <- airquality$Ozone
  weather <- airquality[, c("Wind", "Temp")]
  t <- dcov_test(ozone, weather, R = 19)
  expect_true(is.na(t$statistic) && is.na(t$estimate) && is.na(t$p.value))
  expect_null(t$replicates)
  set.seed(44)
  t <- dcov_test(ozone, weather, R = 19, use = "complete.obs")
  keep <- stats::complete.cases(ozone, weather)
  expect_identical(t$n, sum(keep))
  expect_identical(unname(t$statistic), sum(keep) * dcov2(ozone[keep], weather[keep, ]))
  expect_identical(t$data.name, "ozone and weather")
})
