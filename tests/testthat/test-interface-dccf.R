# The rows of x and y that lag k compares: x[t + k] against y[t].
lag_rows <- function(n, k) {
  if (k >= 0) list(x = (1 + k):n, y = 1:(n - k)) else list(x = 1:(n + k), y = (1 - k):n)
}

test_that("each lag is dcor() of x[t + k] and y[t]", {
  r <- diff(log(EuStockMarkets))[1:300, ]
  cases <- list(
    univariate = list(r[, "DAX"], r[, "FTSE"]),
    multivariate = list(r[, 1:2], r[, 3:4]),
    mixed = list(as.data.frame(r[, 1:3]), r[, "FTSE"]^2),
    plain_vectors = list(as.numeric(mdeaths), as.numeric(fdeaths))
  )
  for (name in names(cases)) {
    x <- as.matrix(cases[[name]][[1]])
    y <- as.matrix(cases[[name]][[2]])
    n <- nrow(x)
    for (block_size in list(NULL, 8, Inf)) {
      d <- dccf(cases[[name]][[1]], cases[[name]][[2]], lag_max = 4, plot = FALSE, R = 0,
                block_size = block_size)
      expected <- vapply(-4:4, function(k) {
        rows <- lag_rows(n, k)
        dcor(x[rows$x, , drop = FALSE], y[rows$y, , drop = FALSE], block_size = block_size)
      }, 0)
      expect_identical(d$dccf, expected, info = paste(name, format(block_size)))
      expect_identical(d$pairs, n - abs(-4:4), info = name)
    }
  }
})

test_that("lags follow stats::ccf: direction, default lag_max, units of time, alignment", {
  # y leads x by three steps: x[t] = y[t - 3] + noise, so lag +3 stands out,
  # where ccf() also peaks.
  set.seed(51)
  y <- rnorm(200)
  x <- c(rnorm(3), y[1:197]) + rnorm(200, sd = 0.3)
  d <- dccf(x, y, plot = FALSE, R = 0)
  c <- ccf(x, y, plot = FALSE)
  expect_identical(d$lag, as.numeric(drop(c$lag)))
  expect_identical(d$lag[which.max(d$dccf)], 3)
  expect_identical(d$lag[which.max(abs(c$acf))], 3)
  # Default lag_max: 10 log10(n / p) for p columns in all, as ccf() for two series.
  expect_length(dccf(mdeaths, fdeaths, plot = FALSE, R = 0)$dccf,
                length(ccf(mdeaths, fdeaths, plot = FALSE)$lag))
  expect_length(dccf(matrix(rnorm(400), 100), rnorm(100), plot = FALSE, R = 0)$dccf,
                2 * floor(10 * log10(100 / 5)) + 1)
  expect_length(dccf(1:3, 3:1, plot = FALSE, R = 0)$dccf, 3)
  # Monthly series: lags in years; two ts objects are cut to the span they share.
  m <- dccf(mdeaths, fdeaths, lag_max = 12, plot = FALSE, R = 0)
  expect_equal(m$lag, (-12:12) / 12)
  late <- window(fdeaths, start = c(1975, 1))
  cut <- dccf(mdeaths, late, lag_max = 3, plot = FALSE, R = 0)
  expect_identical(cut$dccf, dccf(as.numeric(window(mdeaths, start = c(1975, 1))),
                                  as.numeric(late), lag_max = 3, plot = FALSE, R = 0)$dccf)
  expect_identical(cut$n.used, 60L)
  expect_equal(dccf(EuStockMarkets[, 1], EuStockMarkets[, 2], lag_max = 2, plot = FALSE,
                    R = 0)$lag, (-2:2) / 260)
})

test_that("the reference band: reproducible, within (0, 1], below a dependent pair", {
  set.seed(52)
  x <- rnorm(100)
  y <- rnorm(100)
  set.seed(1)
  a <- dccf(x, y, lag_max = 5, plot = FALSE)
  set.seed(1)
  expect_identical(dccf(x, y, lag_max = 5, plot = FALSE), a)
  expect_silent(dccf(x, y, lag_max = 5, plot = FALSE))
  expect_gte(a$R * 11, 1000)
  expect_true(all(a$band > 0 & a$band <= 1))
  # Symmetric in the lag: lag k and -k have as many pairs.
  expect_equal(a$band, rev(a$band))
  expect_lte(sum(a$dccf > a$band), 3)
  expect_null(dccf(x, y, lag_max = 5, plot = FALSE, R = 0)$band)
  # A nonlinear dependence of z[t] on x[t] and x[t + 2]: lags 0 and 2 stand
  # far above the band.
  set.seed(2)
  z <- x^2 + c(x[3:100], 0, 0)^2
  dep <- dccf(x, z, lag_max = 3, plot = FALSE, R = 50)
  expect_true(all((dep$dccf > dep$band)[dep$lag %in% c(0, 2)]))
  # The last lags keep the band at most 1.
  set.seed(3)
  last <- dccf(x[1:20], y[1:20], lag_max = 19, plot = FALSE, R = 20)
  expect_true(all(last$band > 0 & last$band <= 1))
})

test_that("with gaps, each lag is dcor() of its complete pairs", {
  ozone <- airquality$Ozone
  temp <- airquality$Temp
  solar <- airquality$Solar.R
  n <- length(ozone)
  set.seed(53)
  d <- dccf(ozone, solar, lag_max = 4, plot = FALSE, use = "complete.obs", R = 20)
  for (k in -4:4) {
    rows <- lag_rows(n, k)
    keep <- !is.na(ozone[rows$x]) & !is.na(solar[rows$y])
    expect_identical(d$dccf[k + 5], dcor(ozone[rows$x[keep]], solar[rows$y[keep]]), info = k)
    expect_identical(d$pairs[k + 5], sum(keep), info = k)
  }
  expect_true(all(d$band > 0 & d$band <= 1))
  # By default a missing value is an error that names "complete.obs".
  expect_error(dccf(ozone, temp, lag_max = 2, plot = FALSE), 'use = "complete.obs"',
               class = "valtorn_argument_error")
  # Without gaps "complete.obs" changes nothing.
  set.seed(4)
  a <- dccf(temp, airquality$Wind, lag_max = 2, plot = FALSE, use = "complete.obs")
  set.seed(4)
  b <- dccf(temp, airquality$Wind, lag_max = 2, plot = FALSE)
  expect_identical(a[names(a) != "use"], b[names(b) != "use"])
  # An infinite value is an error that names it.
  x <- rnorm(30)
  x[30] <- Inf
  expect_error(dccf(x, rnorm(30), lag_max = 2, plot = FALSE), "Inf at time point 30",
               class = "valtorn_argument_error")
  # Lags without a complete pair: NA, no pairs, and no band there.
  x <- c(rnorm(12), rep(NA, 8))
  y <- c(rep(NA, 8), rnorm(12))
  set.seed(5)
  g <- dccf(x, y, lag_max = 5, plot = FALSE, use = "complete.obs", R = 20)
  none <- g$lag >= 4
  expect_identical(g$pairs[none], c(0L, 0L))
  expect_identical(g$dccf[none], c(NA_real_, NA_real_))
  expect_identical(g$band[none], c(NA_real_, NA_real_))
  expect_false(anyNA(g$dccf[!none]) || anyNA(g$band[!none]))
  rows <- lag_rows(20, 3)
  keep <- !is.na(x[rows$x]) & !is.na(y[rows$y])
  expect_identical(g$dccf[g$lag == 3], dcor(x[rows$x[keep]], y[rows$y[keep]]))
})

test_that("two multivariate series are cut to the span they share", {
  set.seed(57)
  a <- ts(matrix(rnorm(60), 30, dimnames = list(NULL, c("a1", "a2"))), start = 1)
  b <- ts(matrix(rnorm(90), 30), start = 6)
  d <- dccf(a, b, lag_max = 3, plot = FALSE, R = 0)
  expect_identical(d$n.used, 25L)
  expect_identical(d$dccf, dccf(unclass(a)[6:30, ], unclass(b)[1:25, ], lag_max = 3,
                                plot = FALSE, R = 0)$dccf)
})

test_that("argument errors of dccf name the argument", {
  x <- rnorm(20)
  y <- rnorm(20)
  cases <- list(
    list(quote(dccf(list(1, 2), y)), "`x` must be a numeric vector"),
    list(quote(dccf(x, y + 0i)), "`y` must be .* not a complex vector"),
    list(quote(dccf(x, 1:5)), "`x` and `y` must have the same number of observations, not 20 and 5"),
    list(quote(dccf(1, 2)), "`x` and `y` must have at least two observations"),
    list(quote(dccf(ts(x, frequency = 4), ts(y, frequency = 12))),
         "`x` and `y` must have the same frequency, not 4 and 12"),
    list(quote(dccf(ts(x, start = 1), ts(y, start = 100))), "`x` and `y` have no time point in common"),
    list(quote(dccf(x, y, lag_max = 20)), "`lag_max` must be a whole number from 1 to 19"),
    list(quote(dccf(x, y, lag_max = 0)), "`lag_max` must be"),
    list(quote(dccf(x, y, lag_max = 1e10)), "`lag_max` must be"),
    list(quote(dccf(x, y, plot = "yes")), "`plot` must be TRUE or FALSE"),
    list(quote(dccf(x, y, plot = FALSE, R = -1)), "`R` must be a whole number >= 0"),
    list(quote(dccf(x, y, plot = FALSE, R = 1e10)), "`R` must be a whole number >= 0"),
    list(quote(dccf(x, y, plot = FALSE, level = 0)), "`level` must be a number between 0 and 1"),
    list(quote(dccf(x, y, plot = FALSE, block_size = -2)), "`block_size` must be"),
    list(quote(dccf(x, y, plot = FALSE, use = "pairwise")), '`use` must be "everything" or "complete.obs"')
  )
  expect_argument_errors(cases)
})

test_that("print and plot methods, and dccf() plots by default", {
  set.seed(54)
  d <- dccf(mdeaths, fdeaths, lag_max = 6, plot = FALSE)
  out <- capture.output(printed <- print(d))
  expect_identical(printed, d)
  expect_match(out, "Distance cross-correlations of 'mdeaths' \\(t \\+ lag\\) and 'fdeaths' \\(t\\)",
               all = FALSE)
  expect_match(out, "^dccf ", all = FALSE)
  expect_match(out, "^band ", all = FALSE)
  expect_match(out, "from 77 row-shuffled copies of 'fdeaths'", all = FALSE)
  gaps <- dccf(airquality$Ozone, airquality$Temp, lag_max = 2, plot = FALSE, R = 0,
               use = "complete.obs")
  expect_match(capture.output(print(gaps)), "^pairs ", all = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
  expect_identical(plot(d, band = FALSE, band_col = "red", main = "deaths", ylim = c(0, 1)), d)
  set.seed(54)
  expect_invisible(shown <- dccf(mdeaths, fdeaths, lag_max = 6))
  expect_identical(shown, d)
  na <- dccf(c(1, NA, 3, 4, 5, NA), 1:6, lag_max = 2, R = 0, plot = FALSE, use = "complete.obs")
  expect_identical(plot(na), na)
})
