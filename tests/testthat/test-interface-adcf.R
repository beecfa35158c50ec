test_that("adcf values equal dcor_lag lag by lag", {
  dax <- diff(log(EuStockMarkets[1:500, "DAX"]))
  series <- list(dax = dax, stocks = diff(log(EuStockMarkets[1:300, ])), ldeaths = ldeaths)
  for (name in names(series)) {
    x <- series[[name]]
    for (block_size in list(NULL, 16, Inf)) {
      a <- adcf(x, lag_max = 8, plot = FALSE, R = 2, block_size = block_size)
      expect_s3_class(a, "adcf")
      expect_identical(a$adcf, vapply(1:8, function(k) dcor_lag(x, k, block_size), 0),
                       info = name)
    }
  }
})

test_that("lags follow stats::acf: default lag_max and units of time", {
  set.seed(31)
  x <- rnorm(200)
  a <- adcf(x, plot = FALSE, R = 0)
  expect_length(a$adcf, floor(10 * log10(200)))
  expect_identical(a$lag, as.numeric(seq_along(a$adcf)))
  # Four columns: 10 log10(n / 4) lags.
  b <- adcf(diff(log(EuStockMarkets)), plot = FALSE, R = 0)
  expect_length(b$adcf, floor(10 * log10(1859 / 4)))
  # Monthly series: lags in years, lag 12 at 1.
  m <- adcf(ldeaths, lag_max = 12, plot = FALSE, R = 0)
  expect_equal(m$lag, (1:12) / 12)
  expect_equal(m$lag, drop(acf(ldeaths, lag.max = 12, plot = FALSE)$lag)[-1])
  # Short series: at most n - 1 lags, at least one.
  expect_length(adcf(1:3, plot = FALSE, R = 0)$adcf, 2)
  expect_length(adcf(matrix(rnorm(20), 2, 10), plot = FALSE, R = 0)$adcf, 1)
})

test_that("the reference band comes from row-shuffled copies and is reproducible", {
  set.seed(32)
  x <- rnorm(120)
  set.seed(1)
  a <- adcf(x, lag_max = 5, plot = FALSE)
  set.seed(1)
  b <- adcf(x, lag_max = 5, plot = FALSE)
  expect_identical(a, b)
  expect_silent(adcf(x, lag_max = 5, plot = FALSE))
  expect_identical(a$R, 20L)  # at least 100 shuffled values by default
  expect_length(a$band, 5)
  expect_true(all(a$band > 0 & a$band < 1))
  # The pooled quantile scaled by 1 / sqrt(n - k): the band rises with the lag.
  expect_equal(a$band * sqrt(120 - 1:5), rep(a$band[1] * sqrt(119), 5))
  expect_null(adcf(x, lag_max = 5, plot = FALSE, R = 0)$band)
  # A strongly dependent series rises far above its band; an iid one mostly not.
  ar <- as.numeric(arima.sim(list(ar = 0.9), 300))
  set.seed(2)
  dep <- adcf(ar, lag_max = 3, plot = FALSE)
  expect_true(all(dep$adcf > dep$band))
  # The band is the chosen quantile of the shuffled copies: with a higher
  # level it is higher.
  set.seed(2)
  high <- adcf(ar, lag_max = 3, plot = FALSE, level = 0.99)
  expect_true(all(high$band > dep$band))
})

test_that("the band is the pooled, rescaled quantile of the shuffled copies", {
  x <- as.numeric(ldeaths)
  n <- length(x)
  set.seed(5)
  a <- adcf(x, lag_max = 4, plot = FALSE, R = 3, level = 0.9)
  # The same shuffles again: stream 1 belongs to the series itself.
  set.seed(5)
  seeds <- Valtorn:::task_seeds(4)
  shuffles <- Valtorn:::run_tasks(3, function(i) sample.int(n), seeds[-1])
  shuffled <- sapply(shuffles, function(p) vapply(1:4, function(k) dcor_lag(x[p], k), 0))
  q <- quantile(shuffled * sqrt(n - 1:4), 0.9, names = FALSE)
  expect_equal(a$band, q / sqrt(n - 1:4))
})

test_that("a missing value gives NA at every lag and no band", {
  x <- as.numeric(lh)
  x[5] <- NA
  a <- adcf(x, lag_max = 4, plot = FALSE)
  expect_identical(a$adcf, rep(NA_real_, 4))
  expect_null(a$band)
})

test_that("print and plot methods run", {
  set.seed(33)
  a <- adcf(lh, plot = FALSE)
  out <- capture.output(printed <- print(a))
  expect_identical(printed, a)
  expect_match(out, "Distance autocorrelations of series 'lh', by lag \\(n = 48\\)", all = FALSE)
  expect_match(out, "^adcf ", all = FALSE)
  expect_match(out, "^band ", all = FALSE)
  expect_match(out, "95% reference band for serial independence, from 7 row-shuffled copies",
               all = FALSE)
  expect_match(capture.output(print(a, digits = 2)), sprintf("%.2f", a$adcf[1]), all = FALSE,
               fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(a), a)
  expect_identical(plot(a, band = FALSE, band_col = "red", main = "lh"), a)
  # adcf() plots by default and returns invisibly, like acf().
  set.seed(33)
  expect_invisible(b <- adcf(lh))
  expect_identical(b, a)
  expect_visible(adcf(lh, plot = FALSE, R = 0))
  na <- adcf(c(1, NA, 3, 4, 5), plot = FALSE)
  expect_identical(plot(na), na)
  expect_output(print(na), "NA")
})
