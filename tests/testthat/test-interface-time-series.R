# The two segments of a lagged statistic, as plain matrices.
segments <- function(x, lag) {
  x <- as.matrix(x)
  n <- nrow(x)
  list(lead = x[seq_len(n - lag), , drop = FALSE], lagged = x[(lag + 1):n, , drop = FALSE])
}

test_that("lagged statistics agree with energy on the two segments", {
  skip_if_not_installed("energy")
  returns <- diff(log(EuStockMarkets))[1:400, ]
  series <- list(univariate = returns[, "DAX"], multivariate = returns,
                 data_frame = as.data.frame(returns[, 1:2]), monthly = ldeaths)
  for (name in names(series)) {
    for (lag in c(1, 5)) {
      s <- segments(series[[name]], lag)
      for (block_size in list(NULL, 9, Inf)) {
        info <- paste(name, lag, format(block_size))
        v <- energy::dcov(s$lead, s$lagged)^2
        expect_equal(dcov2_lag(series[[name]], lag, block_size), v, tolerance = 1e-10, info = info)
        expect_equal(dacov(series[[name]], lag, block_size), sqrt(v), tolerance = 1e-10, info = info)
        expect_equal(dcor_lag(series[[name]], lag, block_size), energy::dcor(s$lead, s$lagged),
                     tolerance = 1e-10, info = info)
      }
    }
  }
})

test_that("lagged statistics call the matching native routine", {
  set.seed(21)
  x <- matrix(rnorm(150), 50, 3)
  native <- function(routine, ...) .Call(paste0("_Valtorn_", routine), ..., PACKAGE = "Valtorn")
  expect_identical(dcov2_lag(x, 3, Inf), native("dcov2_lag_full_cpp", x, 3L))
  expect_identical(dacov(x, 3, Inf), native("dacov_full_cpp", x, 3L))
  expect_identical(dcor_lag(x, 3, Inf), native("dcor_lag_full_cpp", x, 3L))
  expect_identical(dcov2_lag(x, 3, 8), native("dcov2_lag_block_cpp", x, 3L, 8L))
  expect_identical(dacov(x, 3, 8), native("dacov_block_cpp", x, 3L, 8L))
  expect_identical(dcor_lag(x, 3, 8), native("dcor_lag_block_cpp", x, 3L, 8L))
  # lag = 1 by default
  expect_identical(dcor_lag(x), dcor_lag(x, 1))
})

test_that("a missing value gives NA and no row is ever dropped", {
  x <- as.numeric(ldeaths)
  x[10] <- NA
  for (f in list(dcov2_lag, dacov, dcor_lag)) {
    expect_identical(f(x), NA_real_)
    expect_identical(f(x, lag = 12, block_size = Inf), NA_real_)
  }
  # No way to ask for dropping rows: there is no `use` argument.
  expect_error(dcor_lag(x, use = "complete.obs"), "unused argument")
})
