# The missing-value rules: cor()'s five for two samples, "everything" and
# "complete.obs" (the complete pairs of each lag) for a series.

test_that("two samples follow cor()'s rules, each against dcor() of the rows it should use", {
  x <- airquality$Ozone
  y <- airquality[, c("Wind", "Temp")]
  keep <- complete.cases(x, y)
  plain <- list(dcov2 = dcov2(x[keep], y[keep, ]), dcor = dcor(x[keep], y[keep, ]))
  for (statistic in c("dcov2", "dcor")) {
    f <- getExportedValue("Valtorn", statistic)
    expect_identical(f(x, y), NA_real_, info = statistic)
    expect_identical(f(x, y, use = "everything"), NA_real_, info = statistic)
    # The default of earlier versions, passed on as it is, means "everything".
    expect_identical(f(x, y, use = c("everything", "complete.obs")), NA_real_, info = statistic)
    for (use in c("complete.obs", "na.or.complete", "pairwise.complete.obs", "pair", "na.or")) {
      expect_identical(f(x, y, use = use), plain[[statistic]], info = paste(statistic, use))
    }
    expect_error(f(x, y, use = "all.obs"), '`use` is "all.obs"', class = "valtorn_argument_error")
    # Without a missing value every rule gives the same value.
    for (use in c("everything", "all.obs", "complete.obs", "na.or.complete", "pairwise.complete.obs")) {
      expect_identical(f(faithful$eruptions, faithful$waiting, use = use),
                       f(faithful$eruptions, faithful$waiting), info = paste(statistic, use))
    }
  }
  # The pairwise value is the off-diagonal entry of dcor_matrix(), as cor()'s
  # pairwise value is that of cor() of the two columns.
  expect_identical(dcor(airquality$Ozone, airquality$Solar.R, use = "pairwise.complete.obs"),
                   as.matrix(dcor_matrix(airquality[, 1:2], use = "pairwise"))[1, 2])
  # No complete pair: an error for "complete.obs", NA for the two rules
  # that cor() answers with NA.
  a <- c(1, NA, 3, NA)
  b <- c(NA, 2, NA, 4)
  expect_error(dcor(a, b, use = "complete.obs"), "no complete observation pair",
               class = "valtorn_argument_error")
  expect_identical(dcor(a, b, use = "na.or.complete"), NA_real_)
  expect_identical(dcor(a, b, use = "pairwise.complete.obs"), NA_real_)
  expect_identical(cor(a, b, use = "na.or.complete"), NA_real_)
  expect_identical(cor(a, b, use = "pairwise.complete.obs"), NA_real_)
})

test_that("dcov_test() takes the same rules and tests the rows they keep", {
  x <- airquality$Ozone
  y <- airquality$Temp
  keep <- complete.cases(x, y)
  set.seed(3)
  plain <- dcov_test(x[keep], y[keep], R = 19)
  for (use in c("complete.obs", "na.or.complete", "pairwise.complete.obs")) {
    set.seed(3)
    t <- dcov_test(x, y, R = 19, use = use)
    expect_identical(t$statistic, plain$statistic, info = use)
    expect_identical(t$replicates, plain$replicates, info = use)
    expect_identical(t$n, sum(keep), info = use)
  }
  expect_identical(dcov_test(x, y, R = 19, use = "everything")$p.value, NA_real_)
  expect_error(dcov_test(x, y, R = 19, use = "all.obs"), '`use` is "all.obs"',
               class = "valtorn_argument_error")
  none <- dcov_test(c(1, NA, 3), c(NA, 2, NA), R = 9, use = "na.or.complete")
  expect_identical(none$p.value, NA_real_)
  expect_null(none$replicates)
})

test_that("dcov_test() drops incomplete pairs by default, as cor.test() does, and notes their number", {
  x <- airquality$Ozone
  y <- airquality$Wind
  keep <- complete.cases(x, y)
  set.seed(3)
  t <- dcov_test(x, y, R = 19)
  set.seed(3)
  plain <- dcov_test(x[keep], y[keep], R = 19)
  expect_identical(t$statistic, plain$statistic)
  expect_identical(t$replicates, plain$replicates)
  expect_identical(t$n, sum(keep))
  expect_identical(t$n, as.integer(cor.test(x, y)$parameter + 2))
  expect_identical(t$data.name, sprintf("x and y (%d incomplete pairs dropped)", sum(!keep)))
  expect_identical(dcov_test(c(NA, 1:6), 1:7, method = "gamma")$data.name,
                   "c(NA, 1:6) and 1:7 (1 incomplete pair dropped)")
  # Nothing dropped, nothing noted.
  expect_identical(dcov_test(x[keep], y[keep], R = 19)$data.name, "x[keep] and y[keep]")
  # The other functions keep cor()'s default.
  expect_identical(dcor(x, y), NA_real_)
})

test_that("an NA or NaN test claims no replicate it did not run", {
  ozone <- airquality$Ozone
  cases <- list(
    missing = list(x = ozone, y = airquality$Wind, use = "everything", statistic = NA_real_),
    none = list(x = c(1, NA, 3), y = c(NA, 2, NA), use = "na.or.complete", statistic = NA_real_),
    infinite = list(x = c(1, 2, Inf, 4, 5), y = 1:5, use = "complete.obs", statistic = NaN))
  for (name in names(cases)) {
    case <- cases[[name]]
    t <- dcov_test(case$x, case$y, R = 999, use = case$use)
    expect_identical(unname(t$statistic), case$statistic, info = name)
    expect_identical(t$parameter, c(replicates = 0L), info = name)
    expect_null(t$replicates)
    expect_match(t$method, "no permutation run", info = name)
    printed <- capture.output(print(t))
    expect_false(any(grepl("999", printed)), info = name)
    # The approximations report no parameter either.
    g <- dcov_test(case$x, case$y, method = "gamma", use = case$use)
    expect_identical(unname(g$parameter), rep(NA_real_, 3), info = name)
  }
  # The serial test too, which keeps the number of lags.
  x <- as.numeric(lh)
  for (s in list(replace(x, 5, NA), replace(x, 5, Inf))) {
    t <- dcov_serial_test(s, lag_max = 3, R = 99)
    expect_identical(t$parameter, c(lags = 3L, replicates = 0L))
    expect_identical(t$method,
                     "Distance covariance test of serial independence (lags 1 to 3, no permutation run)")
  }
  # The energy test too.
  for (x in list(c(1, NA, 3), c(1, Inf, 3))) {
    e <- energy_test(x, c(4, 5, 6), R = 999)
    expect_identical(e$parameter, c(replicates = 0L))
    expect_identical(e$method, "Energy test of equal distributions, 2 samples (no permutation run)")
  }
})

test_that("lagged statistics with gaps use each lag's complete pairs, as adcf() does", {
  x <- airquality$Ozone
  n <- length(x)
  set.seed(1)
  a <- adcf(x, lag_max = 6, R = 0, plot = FALSE, use = "complete.obs")
  for (k in 1:6) {
    t <- which(!is.na(x[1:(n - k)]) & !is.na(x[(1 + k):n]))
    lead <- x[t]
    later <- x[t + k]
    info <- paste("lag", k)
    expect_identical(dcor_lag(x, k, use = "complete.obs"), dcor(lead, later), info = info)
    expect_identical(dcor_lag(x, k, use = "complete.obs"), a$adcf[k], info = info)
    expect_identical(dcov2_lag(x, k, use = "complete.obs"), dcov2(lead, later), info = info)
    expect_equal(dacov(x, k, use = "complete.obs"), sqrt(dcov2(lead, later)), tolerance = 1e-15,
                 info = info)
    for (f in list(dcov2_lag, dacov, dcor_lag)) expect_identical(f(x, k), NA_real_, info = info)
  }
  # A multivariate series: a row is present when all its columns are.
  m <- as.matrix(airquality[, 1:3])
  t <- which(complete.cases(m[1:(n - 2), ]) & complete.cases(m[3:n, ]))
  expect_identical(dcor_lag(m, 2, use = "complete"), dcor(m[t, ], m[t + 2, ]))
  # Without a gap both rules give the lagged routine's value.
  for (f in list(dcov2_lag, dacov, dcor_lag)) {
    expect_identical(f(lh, 3, use = "complete.obs"), f(lh, 3))
  }
  # A lag without a complete pair is NA.
  expect_identical(dcor_lag(c(1, NA, 2, NA, 3, NA), 1, use = "complete.obs"), NA_real_)
})

test_that("the distance autocovariance with gaps does not depend on the scale", {
  x <- airquality$Ozone
  for (k in c(-1000, -601, -600, 1, 600, 601)) {
    expect_equal(dacov(x * 2^k, 2, use = "complete.obs") / 2^(k),
                 dacov(x, 2, use = "complete.obs"), tolerance = 1e-15, info = k)
  }
})

test_that("the serial test with gaps sums m_k dCov^2_k and shuffles as adcf()'s band", {
  x <- as.numeric(lh)
  x[c(5, 17, 18, 40)] <- NA
  n <- length(x)
  present <- !is.na(x)
  lag_max <- 4
  m <- vapply(1:lag_max, function(k) sum(present[1:(n - k)] & present[(1 + k):n]), 0)
  statistic <- function(s) {
    sum(vapply(1:lag_max, function(k) {
      t <- which(!is.na(s[1:(n - k)]) & !is.na(s[(1 + k):n]))
      length(t) * dcov2(s[t], s[t + k])
    }, 0))
  }
  set.seed(5)
  t <- dcov_serial_test(x, lag_max = lag_max, R = 19, use = "complete.obs")
  expect_identical(names(t$statistic), "sum m_k dCov^2_k")
  expect_identical(t$pairs, as.integer(m))
  expect_equal(unname(t$statistic), statistic(x), tolerance = 1e-14)
  expect_identical(t$dcov2, vapply(1:lag_max, function(k) dcov2_lag(x, k, use = "complete"), 0))
  # The copies: the present values shuffled among the present time points,
  # each from its own stream, as the band of adcf() draws them.
  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  set.seed(5)
  seeds <- Valtorn:::task_seeds(19)
  copies <- vapply(seeds, function(seed) {
    assign(".Random.seed", seed, envir = globalenv())
    copy <- x
    copy[present] <- x[present][sample.int(sum(present))]
    statistic(copy)
  }, 0)
  RNGkind(kinds[1], kinds[2], kinds[3])
  expect_equal(t$replicates, copies, tolerance = 1e-14)
  expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic)) / 20)
  # "everything" keeps NA; without gaps both rules give the same test.
  expect_identical(unname(dcov_serial_test(x, lag_max = 2, R = 9)$statistic), NA_real_)
  set.seed(6)
  plain <- dcov_serial_test(lh, lag_max = 3, R = 19)
  set.seed(6)
  expect_identical(dcov_serial_test(lh, lag_max = 3, R = 19, use = "complete.obs"), plain)
})
