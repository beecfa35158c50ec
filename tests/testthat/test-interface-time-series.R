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
})

test_that("lagged dCov^2 is never negative and dcor_lag lies in [0, 1] on near-degenerate series", {
  # series, lag, the native correlation's fault (NaN or above 1)
  cases <- list(
    list(c(1000, 0.1, 0.1, 1000, 1000), 1, "nan"),
    list(c(0.1, 1000, 1000, 0.1, 0.1, 0.1, 1000, 1000), 4, "nan"),
    list(c(0.2, 0.1, 0.2, 0.1, 0.3, 0.3, 0.1), 3, "nan"),
    list(c(1000, 1000, 0.2, 0.2, 1000, 1000, 0.2), 1, "nan"),
    list(c(1000.1, 0.2, 1000.1, 1000, 1000.1), 2, "above"),
    list(c(0.2, 0.1, 0.1, 0.3, 0.3), 2, "above"),
    list(c(0.1, 0.2, 0.1, 1000.1, 0.3, 0.1, 0.3), 4, "above")
  )
  for (case in cases) {
    x <- case[[1]]
    lag <- case[[2]]
    info <- paste(deparse(x), lag)
    native_r <- native("dcor_lag_full_cpp", as.matrix(x), as.integer(lag))
    if (case[[3]] == "nan") {
      expect_true(is.nan(native_r), info = info)
      expected_r <- 0
    } else {
      expect_gt(native_r, 1)
      expected_r <- 1
    }
    for (block_size in list(NULL, 1, 2, Inf)) {
      expect_identical(dcor_lag(x, lag, block_size), expected_r, info = info)
      v <- dcov2_lag(x, lag, block_size)
      expect_true(v >= 0, info = info)
      expect_identical(dacov(x, lag, block_size), sqrt(v), info = info)
    }
    # The same value as dcor() of the two segments.
    s <- segments(x, lag)
    expect_equal(dcor_lag(x, lag), dcor(s$lead, s$lagged), tolerance = 1e-7, info = info)
  }
  # A constant series, and one that repeats with the lag.
  expect_identical(dcor_lag(rep(3, 10), 2), 0)
  expect_identical(dcov2_lag(rep(3, 10), 2), 0)
  expect_identical(dcor_lag(rep(c(1, 5, 2), 4), 3), 1)
})

test_that("lagged statistics do not depend on the scale of the series", {
  x <- diff(log(EuStockMarkets[1:200, ]))
  values <- function(s, lag, block_size) {
    c(dcov2_lag(s, lag, block_size), dacov(s, lag, block_size), dcor_lag(s, lag, block_size))
  }
  t2 <- Valtorn:::times_power_of_two
  for (lag in c(1, 7)) {
    for (block_size in list(NULL, 16, Inf)) {
      base <- values(x, lag, block_size)
      for (k in c(2^600, 2^-700, 2^1000)) {
        info <- paste(k, lag, format(block_size))
        expect_identical(values(x * k, lag, block_size), base * c(k^2, k, 1), info = info)
      }
      # x * k is x * (k / 2^j) times 2^j, bit for bit, with k / 2^j near 1:
      # the statistics are those of that ordinary series, shifted back.
      for (k in c(1e153, 1e-160, 1e-170, 1e300, 1e-300)) {
        info <- paste(k, lag, format(block_size))
        j <- round(log2(k))
        near_one <- values(x * (k / 2^j), lag, block_size)
        scaled <- values(x * k, lag, block_size)
        expect_identical(scaled, c(t2(near_one[1], 2L * j), t2(near_one[2], j), near_one[3]), info = info)
        # Rounding x * k changes the correlation about as much as a factor
        # 3 does: little, but these returns cancel much.
        expect_equal(scaled[3], base[3], tolerance = 1e-10, info = info)
      }
      expect_identical(dcov2_lag(x * 1e300, lag, block_size), Inf)
      expect_identical(dcov2_lag(x * 1e-300, lag, block_size), 0)
    }
  }
  # Within the ordinary range the series is passed as it is.
  expect_identical(dcor_lag(x * 1e50, 2), native("dcor_lag_block_cpp", x * 1e50, 2L, 128L))
  expect_identical(dcov2_lag(x * 1e-50, 2, Inf), native("dcov2_lag_full_cpp", x * 1e-50, 2L))
})

test_that("an infinite value gives what the native routines give", {
  x <- c(1, 2, Inf, 4, 5, 3)
  m <- as.matrix(x)
  expect_identical(dcov2_lag(x, 1, Inf), native("dcov2_lag_full_cpp", m, 1L))
  expect_identical(dacov(x, 2, 2), native("dacov_block_cpp", m, 2L, 2L))
  expect_identical(dcor_lag(x, 2), native("dcor_lag_full_cpp", m, 2L))
  expect_true(is.nan(dcor_lag(x, 1)))
})
