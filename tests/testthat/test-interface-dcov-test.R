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
  # Replicates count from the statistic less the tie tolerance, 1024 n^2 units
  # of rounding of their mean.
  tie <- 1024 * length(x)^2 * .Machine$double.eps * mean(t$replicates)
  expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic - tie)) / 100)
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

test_that("results do not depend on the plan, the number of workers or the progress bar", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  set.seed(43)
  x <- matrix(rnorm(120), 60, 2)
  y <- sin(x[, 1]) + rnorm(60)
  compute <- function() {
    set.seed(7)
    list(test = dcov_test(x, y, R = 29),
         adcf = adcf(y, lag_max = 3, plot = FALSE, R = 4),
         shuffles = Valtorn:::run_tasks(12, function(i) sample.int(60), Valtorn:::task_seeds(12)))
  }
  reference <- compute()
  # The replicates are n dCov^2 of the rows of y that the streams shuffle.
  set.seed(7)
  seeds <- Valtorn:::task_seeds(29)
  shuffles <- Valtorn:::run_tasks(29, function(i) sample.int(60), seeds, future = FALSE)
  expect_identical(reference$test$replicates, vapply(shuffles, function(p) 60 * dcov2(x, y[p]), 0))
  # plan, workers, valtorn.progress
  setups <- list(
    list("sequential", 1, FALSE),
    list("sequential", 1, TRUE),
    list("multicore", 1, FALSE),
    list("multicore", 2, FALSE),
    list("multicore", 2, TRUE)
  )
  for (setup in setups) {
    info <- paste(format(setup), collapse = " ")
    strategy <- getExportedValue("future", setup[[1]])
    if (setup[[1]] == "sequential") future::plan(strategy) else future::plan(strategy, workers = setup[[2]])
    old_options <- options(valtorn.progress = setup[[3]], cli.progress_show_after = 0)
    result <- suppressMessages(compute())
    options(old_options)
    expect_identical(result, reference, info = info)
  }
  # The same streams through future.apply under a sequential plan.
  future::plan("sequential")
  expect_identical(Valtorn:::run_tasks(29, function(i) sample.int(60), seeds, future = TRUE), shuffles)
})

test_that("dcov_test handles missing values like dcor", {
  ozone <- airquality$Ozone
  weather <- airquality[, c("Wind", "Temp")]
  t <- dcov_test(ozone, weather, R = 19, use = "everything")
  expect_true(is.na(t$statistic) && is.na(t$estimate) && is.na(t$p.value))
  expect_null(t$replicates)
  set.seed(44)
  t <- dcov_test(ozone, weather, R = 19, use = "complete.obs")
  keep <- stats::complete.cases(ozone, weather)
  expect_identical(t$n, sum(keep))
  expect_identical(unname(t$statistic), sum(keep) * dcov2(ozone[keep], weather[keep, ]))
  expect_identical(t$data.name, sprintf("ozone and weather (%d incomplete pairs dropped)", sum(!keep)))
})

test_that("an infinite value returns at once with a NaN statistic and no replicate", {
  x <- c(1, 2, Inf, 4, 5, 6)
  y <- c(2, 1, 4, 3, 6, 5)
  # With R = 2e9 the replicates would run for hours; none is started.
  cases <- list(list(x, y), list(y, -x), list(cbind(y, x), y))
  for (case in cases) {
    elapsed <- system.time(t <- dcov_test(case[[1]], case[[2]], R = 2e9))[["elapsed"]]
    expect_lt(elapsed, 5)
    expect_identical(unname(t$statistic), NaN)
    expect_identical(unname(t$estimate), NaN)
    expect_identical(t$p.value, NA_real_)
    expect_null(t$replicates)
    expect_identical(t$n, 6L)
  }
  expect_output(print(t), "p-value = NA")
  # Dropped with an observation that has a missing value.
  set.seed(45)
  t <- dcov_test(c(NA, x[-3]), c(Inf, y[-3]), R = 19, use = "complete.obs")
  expect_identical(t$n, 5L)
  expect_true(is.finite(t$statistic) && is.finite(t$p.value))
})

test_that("statistic, estimate and replicates are right at any scale", {
  set.seed(46)
  x <- rnorm(40)
  y <- x^2 + rnorm(40)
  set.seed(2)
  base <- dcov_test(x, y, R = 19)
  for (k in c(2^600, 2^-600)) {
    set.seed(2)
    t <- dcov_test(x * k, y, R = 19)
    expect_identical(t$statistic, base$statistic * k, info = k)
    expect_identical(t$estimate, base$estimate, info = k)
    expect_identical(t$replicates, base$replicates * k, info = k)
    expect_identical(t$p.value, base$p.value, info = k)
  }
  set.seed(2)
  t <- dcov_test(x * 1e300, y * 1e300, R = 19)
  expect_identical(unname(t$statistic), Inf)
  expect_equal(t$estimate, base$estimate, tolerance = 1e-12)
  # Statistic and replicates overflow, or underflow to 0, when scaled back;
  # they are compared at the scale of the passes, so the p-value is that of
  # the samples themselves.
  expect_identical(t$p.value, base$p.value)
  set.seed(2)
  t <- dcov_test(x * 1e-200, y * 1e-200, R = 19)
  expect_identical(unname(t$statistic), 0)
  expect_identical(t$p.value, base$p.value)
})
