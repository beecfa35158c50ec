# adcf(components = TRUE) and dcov_serial_test(components = TRUE): the
# entries of a multivariate series, pair of components by pair of
# components, in the layout of stats::acf().

# The component i of a series as given, as dcor() takes it.
component <- function(x, i) if (is.data.frame(x)) x[[i]] else as.matrix(x)[, i]

test_that("each entry [k + 1, i, j] is dcor() of component i at t + k and j at t", {
  stocks <- diff(log(EuStockMarkets[1:120, ]))
  deaths <- cbind(male = mdeaths, female = fdeaths)
  mixed <- data.frame(temp = airquality$Temp[1:60], month = factor(airquality$Month[1:60]),
                      hot = airquality$Temp[1:60] > 80)
  series <- list(stocks = stocks, deaths = deaths, mixed = mixed)
  for (name in names(series)) {
    x <- series[[name]]
    n <- NROW(x)
    p <- NCOL(x)
    for (block_size in list(NULL, 7, Inf)) {
      a <- adcf(x, lag_max = 3, R = 2, plot = FALSE, block_size = block_size, components = TRUE)
      expect_identical(dim(a$adcf), c(4L, p, p))
      for (k in 0:3) for (i in seq_len(p)) for (j in seq_len(p)) {
        info <- paste(name, format(block_size), k, i, j)
        xi <- component(x, i)
        xj <- component(x, j)
        expect_identical(a$adcf[k + 1, i, j],
                         dcor(xi[(1 + k):n], xj[seq_len(n - k)], block_size = block_size),
                         info = info)
        expect_identical(a$pairs[k + 1, i, j], n - k, info = info)
      }
    }
  }
})

test_that("algorithm applies to each pair of components", {
  stocks <- diff(log(EuStockMarkets[1:100, 1:2]))
  n <- nrow(stocks)
  a <- adcf(stocks, lag_max = 2, R = 0, plot = FALSE, components = TRUE, algorithm = "sort")
  for (k in 0:2) for (i in 1:2) for (j in 1:2) {
    expect_identical(a$adcf[k + 1, i, j],
                     dcor(stocks[(1 + k):n, i], stocks[1:(n - k), j], algorithm = "sort"))
  }
  mixed <- data.frame(month = factor(airquality$Month), temp = airquality$Temp)
  expect_argument_errors(list(
    list(quote(adcf(mixed, components = TRUE, algorithm = "sort", plot = FALSE, R = 0)),
         "component `month` of `x` is not")
  ))
})

test_that("the layout, lags and names are those of acf()", {
  stocks <- diff(log(EuStockMarkets))
  a <- adcf(stocks, lag_max = 2, R = 0, plot = FALSE, components = TRUE)
  ref <- acf(stocks, lag.max = 2, plot = FALSE)
  n <- nrow(stocks)
  for (k in 0:2) for (i in 1:4) for (j in 1:4) {
    expect_identical(a$adcf[k + 1, i, j], dcor(stocks[(1 + k):n, i], stocks[1:(n - k), j]))
  }
  expect_identical(dim(a$adcf), dim(ref$acf))
  expect_equal(unname(a$lag), ref$lag)
  expect_identical(a$snames, ref$snames)
  expect_identical(dimnames(a$adcf)[[2]], colnames(stocks))
  expect_identical(unname(diag(a$adcf[1, , ])), rep(1, 4))
  # The diagonal panels are the distance autocorrelations of the components.
  for (i in 1:4) {
    expect_equal(a$adcf[-1, i, i], adcf(stocks[, i], lag_max = 2, R = 0, plot = FALSE)$adcf,
                 tolerance = 1e-14)
  }
  # The direction of a lag: the second component repeats the first one step
  # later, so both acf() and adcf() peak at [2, 2, 1], lag -1.
  set.seed(3)
  z <- rnorm(101)
  lead <- cbind(first = z[2:101], second = z[1:100])
  l <- acf(lead, lag.max = 2, plot = FALSE)
  d <- adcf(lead, lag_max = 2, R = 0, plot = FALSE, components = TRUE)
  expect_identical(which.max(abs(l$acf[-1, , ])), which.max(d$adcf[-1, , ]))
  expect_identical(d$adcf[2, 2, 1], 1)
  expect_identical(d$lag[2, 2, 1], -1)
  # A univariate series is one component; monthly lags are in years.
  u <- adcf(ldeaths, lag_max = 12, R = 0, plot = FALSE, components = TRUE)
  expect_identical(dim(u$adcf), c(13L, 1L, 1L))
  expect_identical(u$snames, "ldeaths")
  expect_equal(unname(u$lag), acf(ldeaths, lag.max = 12, plot = FALSE)$lag)
  expect_identical(class(u), c("adcf_components", "adcf"))
})

test_that("a factor is one component, and the default lag_max counts components", {
  mixed <- data.frame(temp = airquality$Temp, month = factor(airquality$Month))
  a <- adcf(mixed, R = 0, plot = FALSE, components = TRUE)
  expect_identical(a$snames, c("temp", "month"))
  expect_identical(dim(a$adcf)[1], as.integer(floor(10 * log10(153 / 2))) + 1L)
  expect_identical(a$adcf[1, 2, 2], 1)
  expect_true(all(a$adcf >= 0 & a$adcf <= 1))
})

test_that("the band pools the two panels of each pair of components", {
  stocks <- diff(log(EuStockMarkets[1:150, 1:3]))
  set.seed(4)
  a <- adcf(stocks, lag_max = 4, R = 30, plot = FALSE, components = TRUE)
  set.seed(4)
  expect_identical(adcf(stocks, lag_max = 4, R = 30, plot = FALSE, components = TRUE), a)
  expect_true(all(is.na(a$band[1, , ])))
  expect_true(all(a$band[-1, , ] > 0 & a$band[-1, , ] <= 1))
  # One band for panels (i, j) and (j, i); rising as the pairs get fewer.
  expect_identical(a$band[, 1, 2], a$band[, 2, 1])
  expect_true(all(diff(a$band[-1, 1, 3]) > 0))
  expect_false(identical(a$band[, 1, 1], a$band[, 2, 2]))
  expect_identical(a$R, 30L)
  # The default R gives at least 1000 shuffled values to a diagonal panel.
  expect_identical(adcf(stocks[1:20, 1], lag_max = 4, plot = FALSE, components = TRUE)$R, 250L)
})

test_that("with gaps an entry uses the time points where both components are present", {
  air <- airquality[, c("Ozone", "Solar.R", "Wind")]
  n <- nrow(air)
  set.seed(5)
  a <- adcf(air, lag_max = 2, R = 5, plot = FALSE, use = "complete.obs", components = TRUE)
  for (k in 0:2) for (i in 1:3) for (j in 1:3) {
    t <- which(!is.na(air[[i]][(1 + k):n]) & !is.na(air[[j]][seq_len(n - k)]))
    expect_identical(a$adcf[k + 1, i, j], dcor(air[[i]][t + k], air[[j]][t]), info = paste(k, i, j))
    expect_identical(a$pairs[k + 1, i, j], length(t))
  }
  expect_true(all(a$band[-1, , ] > 0))
  # As for one series: no empty panels, but an error naming the remedy.
  gap <- air
  gap$Wind[3] <- Inf
  expect_argument_errors(list(
    list(quote(adcf(air, lag_max = 2, plot = FALSE, components = TRUE)), "use = \"complete.obs\""),
    list(quote(adcf(gap, lag_max = 2, plot = FALSE, use = "complete", components = TRUE)),
         "non-finite values \\(Inf at time point 3\\)")
  ))
})

test_that("the component test sums normalised, weighted dCov^2 of shifted components", {
  stocks <- diff(log(EuStockMarkets[1:100, 1:3]))
  mixed <- data.frame(temp = airquality$Temp[1:50], month = factor(airquality$Month[1:50]))
  for (x in list(stocks, mixed)) {
    n <- NROW(x)
    p <- NCOL(x)
    set.seed(6)
    t <- dcov_serial_test(x, lag_max = 3, R = 9, components = TRUE)
    w <- (1 - (1:3) / 4)^2
    dvar <- vapply(seq_len(p), function(i) sqrt(dcov2(component(x, i), component(x, i))), 0)
    total <- 0
    for (k in 1:3) for (i in seq_len(p)) for (j in seq_len(p)) {
      v <- dcov2(component(x, i)[(1 + k):n], component(x, j)[seq_len(n - k)])
      expect_equal(t$terms[k, i, j], v / (dvar[i] * dvar[j]), tolerance = 1e-12)
      total <- total + w[k] * (n - k) * v / (dvar[i] * dvar[j])
    }
    expect_equal(unname(t$statistic), total, tolerance = 1e-12)
    expect_identical(t$weights, w)
    expect_length(t$replicates, 9)
    tie <- 1024 * n^2 * .Machine$double.eps * mean(t$replicates)
    expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic - tie)) / 10)
    expect_s3_class(t, "htest")
    expect_match(t$method, "component by component \\(lags 1 to 3, Bartlett weights, 9 permutations\\)")
  }
})

test_that("the component test does not depend on the scales of the components", {
  stocks <- diff(log(EuStockMarkets[1:80, 1:3]))
  set.seed(7)
  t <- dcov_serial_test(stocks, lag_max = 2, R = 19, components = TRUE)
  scaled <- stocks %*% diag(c(2^600, 1, 2^-600))
  set.seed(7)
  s <- dcov_serial_test(scaled, lag_max = 2, R = 19, components = TRUE)
  expect_identical(s$statistic, t$statistic)
  expect_identical(s$p.value, t$p.value)
  # A constant component adds nothing.
  set.seed(7)
  c0 <- dcov_serial_test(cbind(stocks, 1), lag_max = 2, R = 19, components = TRUE)
  expect_equal(unname(c0$statistic), unname(t$statistic), tolerance = 1e-12)
  expect_identical(unname(c0$terms[, 4, ]), matrix(0, 2, 4))
})

test_that("the component test p-value is reproducible, whatever the plan", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  stocks <- diff(log(EuStockMarkets[1:60, 1:2]))
  run <- function() {
    set.seed(8)
    list(dcov_serial_test(stocks, lag_max = 2, R = 19, components = TRUE),
         adcf(stocks, lag_max = 2, R = 5, plot = FALSE, components = TRUE))
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  sequential <- run()
  expect_identical(run(), sequential)
  future::plan("multicore", workers = 2)
  expect_identical(run(), sequential)
})

test_that("the component test returns NA at a missing value, no copies at an infinite one", {
  x <- diff(log(EuStockMarkets[1:60, 1:2]))
  x[4, 2] <- NA
  expect_identical(dcov_serial_test(x, lag_max = 2, R = 9, components = TRUE)$p.value, NA_real_)
  x[4, 2] <- Inf
  inf <- dcov_serial_test(x, lag_max = 2, R = 9, components = TRUE)
  expect_true(is.nan(inf$statistic))
  expect_null(inf$replicates)
})

test_that("print and plot follow acf(), a panel per pair of components", {
  stocks <- diff(log(EuStockMarkets[1:100, ]))
  set.seed(9)
  a <- adcf(stocks, lag_max = 3, R = 10, plot = FALSE, components = TRUE)
  out <- capture.output(printed <- print(a))
  expect_identical(printed, a)
  expect_match(out, "Distance autocorrelations of the components of series 'stocks'", all = FALSE)
  expect_match(out, "^, , FTSE$", all = FALSE)
  expect_match(out, "from 10 row-shuffled copies", all = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  mfrow <- par("mfrow")
  expect_identical(plot(a, band_col = "red", las = 1), a)
  expect_identical(par("mfrow"), mfrow)
  expect_identical(adcf(stocks, lag_max = 3, R = 2, components = TRUE, main = "x")$R, 2L)
})

test_that("argument errors of the component forms name the argument", {
  x <- matrix(rnorm(40), 20, 2)
  expect_argument_errors(list(
    list(quote(adcf(x, components = NA, plot = FALSE)), "`components` must be TRUE or FALSE"),
    list(quote(adcf(x, components = "yes", plot = FALSE)), "`components` must be TRUE or FALSE"),
    list(quote(dcov_serial_test(x, components = c(TRUE, FALSE))), "`components` must be TRUE or FALSE"),
    list(quote(adcf(x, lag_max = 5, R = .Machine$integer.max %/% 24, components = TRUE,
                    plot = FALSE)), "`R` must be a whole number >= 0 and <="),
    list(quote(adcf(x, lag_max = 20, components = TRUE, plot = FALSE)), "`lag_max` must be"),
    list(quote(adcf(x, components = TRUE, plot = FALSE, lag.max = 2)), "did you mean `lag_max`")
  ))
})
