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

test_that("the reference band is reproducible, within (0, 1], and pools 1000 values", {
  set.seed(32)
  x <- rnorm(120)
  set.seed(1)
  a <- adcf(x, lag_max = 5, plot = FALSE)
  set.seed(1)
  expect_identical(adcf(x, lag_max = 5, plot = FALSE), a)
  expect_silent(adcf(x, lag_max = 5, plot = FALSE))
  expect_false(identical(adcf(x, lag_max = 5, plot = FALSE)$band, a$band))
  expect_gte(a$R * 5, 1000)
  expect_length(a$band, 5)
  expect_true(all(a$band > 0 & a$band <= 1))
  # With fewer pairs at larger lags the band rises.
  expect_true(all(diff(a$band) > 0))
  expect_null(adcf(x, lag_max = 5, plot = FALSE, R = 0)$band)
  # Up to the last lag, where a single pair is left, the band stays at most 1.
  set.seed(2)
  last <- adcf(x[1:30], lag_max = 29, plot = FALSE, R = 20)
  expect_true(all(last$band > 0 & last$band <= 1))
  expect_identical(last$band[29], 1)
})

test_that("a dependent series rises above its band, an independent one mostly not", {
  set.seed(34)
  ar <- as.numeric(arima.sim(list(ar = 0.9), 300))
  # Volatility clustering without autocorrelation: an ARCH(1) series.
  arch <- numeric(400)
  for (t in 2:400) arch[t] <- rnorm(1, sd = sqrt(0.2 + 0.7 * arch[t - 1]^2))
  set.seed(2)
  dep <- adcf(ar, lag_max = 3, plot = FALSE, R = 100)
  expect_true(all(dep$adcf > dep$band))
  set.seed(2)
  expect_gt(adcf(arch, lag_max = 2, plot = FALSE, R = 100)$adcf[1],
            adcf(arch, lag_max = 2, plot = FALSE, R = 100)$band[1])
  set.seed(3)
  iid <- adcf(rnorm(300), lag_max = 20, plot = FALSE, R = 50)
  expect_lte(sum(iid$adcf > iid$band), 4)
})

test_that("the band rises with the level and varies less with more copies", {
  x <- as.numeric(lh)
  set.seed(5)
  low <- adcf(x, lag_max = 4, plot = FALSE, R = 200, level = 0.8)
  set.seed(5)
  mid <- adcf(x, lag_max = 4, plot = FALSE, R = 200, level = 0.95)
  set.seed(5)
  high <- adcf(x, lag_max = 4, plot = FALSE, R = 200, level = 0.99)
  expect_true(all(low$band < mid$band & mid$band < high$band))
  # The band at lag 1 over ten seeds, from 2 and from 200 shuffled copies.
  spread <- function(R) {
    sd(vapply(1:10, function(s) {
      set.seed(s)
      adcf(x, lag_max = 4, plot = FALSE, R = R)$band[1]
    }, 0))
  }
  expect_lt(spread(200), spread(2) / 2)
})

test_that("with gaps, each lag is dcor() of its complete pairs", {
  ozone <- airquality$Ozone
  n <- length(ozone)
  set.seed(6)
  a <- adcf(ozone, lag_max = 6, plot = FALSE, use = "complete.obs", R = 30)
  for (k in 1:6) {
    t <- which(!is.na(ozone[1:(n - k)]) & !is.na(ozone[(1 + k):n]))
    expect_identical(a$adcf[k], dcor(ozone[t], ozone[t + k]), info = k)
    expect_identical(a$pairs[k], length(t), info = k)
  }
  expect_true(all(a$band > 0 & a$band <= 1))
  expect_identical(a$use, "complete.obs")
  # A multivariate series: a row is present when all its columns are.
  air <- airquality[, c("Ozone", "Solar.R")]
  present <- stats::complete.cases(air)
  b <- adcf(air, lag_max = 2, plot = FALSE, use = "complete", R = 0)
  t <- which(present[1:(n - 2)] & present[3:n])
  expect_identical(b$adcf[2], dcor(air[t, ], air[t + 2, ]))
  # Without gaps "complete.obs" changes nothing; a lag without a complete
  # pair is NA.
  set.seed(7)
  full <- adcf(lh, lag_max = 3, plot = FALSE, use = "complete.obs")
  set.seed(7)
  expect_identical(full[names(full) != "use"], adcf(lh, lag_max = 3, plot = FALSE)[names(full) != "use"])
  sparse <- c(1, NA, 3, NA, 5, NA, 7, NA)
  s <- adcf(sparse, lag_max = 3, plot = FALSE, use = "complete.obs", R = 5)
  expect_identical(s$pairs, c(0L, 3L, 0L))
  expect_identical(is.na(s$adcf), c(TRUE, FALSE, TRUE))
  expect_identical(is.na(s$band), c(TRUE, FALSE, TRUE))
})

test_that("adcf() and dccf() stop where they would draw nothing sound, naming the remedy", {
  lh_gap <- LakeHuron
  lh_gap[10] <- NA
  x <- as.numeric(lh)
  with_inf <- replace(x, 5, Inf)
  with_nan <- replace(x, c(5, 9), NaN)
  alternate <- rep(c(1, NA), 20)
  pdf(NULL)
  on.exit(dev.off())
  cases <- list(
    # A missing value under the default rule: every value would be NA.
    list(quote(adcf(lh_gap)), 'missing values \\(at time point 10\\); use = "complete.obs"'),
    list(quote(adcf(lh_gap, plot = FALSE, R = 0)), 'use = "complete.obs"'),
    list(quote(dccf(lh_gap, LakeHuron)), '`x` has missing values .*use = "complete.obs"'),
    list(quote(dccf(x, replace(x, 3:9, NA), plot = FALSE)),
         "`y` has missing values \\(at time points 3, 4, 5, 6, 7, \\.\\.\\.\\)"),
    # Inf, which "complete.obs" keeps, and NaN: the values are named.
    list(quote(adcf(with_inf)), "non-finite values \\(Inf at time point 5\\)"),
    list(quote(adcf(with_inf, use = "complete.obs", plot = FALSE)), "Inf at time point 5"),
    list(quote(adcf(with_nan, plot = FALSE)),
         'NaN at time points 5, 9\\).*use = "complete.obs" to count NaN as missing'),
    list(quote(dccf(x, -with_inf, use = "complete.obs")), "`y` has non-finite values \\(Inf"),
    list(quote(adcf(replace(with_nan, 1, -Inf))), "Inf at time point 1; NaN at time points 5, 9"),
    # Gaps that leave no lag a complete pair.
    list(quote(adcf(alternate, lag_max = 1, use = "complete.obs")), "No lag has a pair"),
    list(quote(dccf(c(rnorm(5), rep(NA, 7)), c(rep(NA, 7), rnorm(5)), lag_max = 2,
                    use = "complete.obs")), "No lag has a pair"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "valtorn_argument_error",
                 info = deparse1(case[[1]]))
  }
  # What "complete.obs" can use, it uses: NaN counts as missing, and a lag
  # with pairs is computed even when others have none.
  set.seed(3)
  a <- adcf(with_nan, lag_max = 4, R = 0, plot = FALSE, use = "complete.obs")
  expect_identical(a$adcf, vapply(1:4, function(k) dcor_lag(with_nan, k, use = "complete.obs"), 0))
  b <- adcf(alternate, lag_max = 2, R = 0, plot = FALSE, use = "complete.obs")
  expect_identical(b$pairs, c(0L, 19L))
})

test_that("counts beyond what R can allocate name the argument", {
  x <- rnorm(50)
  expect_argument_errors(list(
    list(quote(adcf(x, R = 1e10, plot = FALSE)), "`R` must be a whole number >= 0"),
    list(quote(adcf(x, lag_max = 1e10, plot = FALSE)), "`lag_max` must be a whole number"),
    list(quote(adcf(x, lag_max = 10, R = .Machine$integer.max, plot = FALSE)), "`R` must be"),
    list(quote(adcf(x, use = "pairwise", plot = FALSE)), "`use` must be")
  ))
})

test_that("print and plot methods run", {
  set.seed(33)
  a <- adcf(lh, plot = FALSE)
  out <- capture.output(printed <- print(a))
  expect_identical(printed, a)
  expect_match(out, "Distance autocorrelations of series 'lh', by lag \\(n = 48\\)", all = FALSE)
  expect_match(out, "^adcf ", all = FALSE)
  expect_match(out, "^band ", all = FALSE)
  expect_match(out, "95% reference band for serial independence, from 63 row-shuffled copies",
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
  # A lag without a complete pair prints and plots as NA among the others.
  na <- adcf(c(1, NA, 3, NA, 5, 6, 7, NA), lag_max = 2, R = 0, plot = FALSE, use = "complete.obs")
  expect_identical(plot(na), na)
  expect_output(print(na), "NA")
})

test_that("`...` of adcf() and dccf() reaches the plot and nothing else", {
  x <- as.numeric(lh)
  pdf(NULL)
  on.exit(dev.off())
  cases <- list(
    # Spellings of acf() and ccf(): pointed to the argument meant.
    list(quote(adcf(lynx, lag.max = 5, plot = FALSE, R = 0)),
         "`lag.max` is not an argument of `adcf\\(\\)`; did you mean `lag_max`\\?"),
    list(quote(adcf(lynx, lag.max = 5, R = 0)), "did you mean `lag_max`"),
    list(quote(dccf(mdeaths, fdeaths, lag.max = 3, plot = FALSE)),
         "`lag.max` is not an argument of `dccf\\(\\)`; did you mean `lag_max`\\?"),
    list(quote(adcf(x, block.size = 8, plot = FALSE)), "did you mean `block_size`"),
    # With plot = FALSE nothing may be passed, graphical or not.
    list(quote(adcf(x, na.action = na.pass, plot = FALSE)),
         "`na.action` is not an argument of `adcf\\(\\)`, and with `plot = FALSE` there is no plot"),
    list(quote(adcf(x, main = "lh", plot = FALSE, R = 0)), "`main` .* `plot = FALSE`"),
    list(quote(dccf(x, x, col = "red", plot = FALSE, R = 0)), "`col` .* `plot = FALSE`"),
    list(quote(adcf(x, 5, FALSE, 0, 0.9, NULL, "everything", 3)), "unnamed argument .* `plot = FALSE`"),
    # With plot = TRUE only graphical parameters.
    list(quote(adcf(x, na.action = na.pass, R = 0)),
         "`na.action` is neither an argument of `adcf\\(\\)` nor a graphical parameter of its plot"),
    list(quote(dccf(x, x, demean = TRUE, R = 0)), "`demean` is neither an argument of `dccf\\(\\)`"),
    list(quote(adcf(x, 5, TRUE, 0, 0.9, NULL, "everything", "red")), "unnamed argument .* must be named"),
    list(quote(adcf(x, R = 0, main = "lh", col = "red", lwd = 2, ylim = c(0, 1), xlim = c(0, 20),
                    band_col = "black", las = 1, frame.plot = FALSE, sub = "x")), NA),
    list(quote(dccf(x, x, R = 0, main = "lh", cex.axis = 0.8, band = FALSE, log = "")), NA)
  )
  expect_argument_errors(cases)
  # No pass runs before the check: the notice would come first otherwise.
  old <- options(valtorn.long_work_pairs = 0)
  on.exit(options(old), add = TRUE)
  expect_error(suppressMessages(adcf(x, lag.max = 3, plot = FALSE)), class = "valtorn_argument_error")
  expect_silent(tryCatch(adcf(x, lag.max = 3, plot = FALSE), valtorn_argument_error = function(e) NULL))
})

test_that("the graphical parameters allowed are those par() knows", {
  pdf(NULL)
  on.exit(dev.off())
  expect_setequal(Valtorn:::graphical_parameters, names(par()))
  expect_true(all(Valtorn:::plot_default_arguments %in% names(formals(plot.default))))
})
