# Properties shared by the analyses built on the native passes: their results
# do not depend on the scale of the data or on the future plan.

test_that("the analyses give the same correlations and p-values at any scale", {
  x <- as.numeric(lh)
  y <- as.numeric(ldeaths[1:48])
  # Each call with the data at a given scale; the result that must not change.
  cases <- list(
    adcf = function(s) adcf(x * s, lag_max = 4, plot = FALSE, R = 10)[c("adcf", "band")],
    dccf = function(s) dccf(x * s, y, lag_max = 3, plot = FALSE, R = 10)[c("dccf", "band")],
    dcor_matrix = function(s) {
      m <- dcor_matrix(cbind(x * s, y, x^2 * s), test = TRUE, R = 19)
      list(as.matrix(m), attr(m, "p.value"))
    },
    dcov_serial_test = function(s) dcov_serial_test(x * s, lag_max = 3, R = 19)$p.value
  )
  for (name in names(cases)) {
    set.seed(9)
    plain <- cases[[name]](1)
    for (scale in c(2^600, 2^-600, 1e153, 1e-160)) {
      set.seed(9)
      expect_equal(cases[[name]](scale), plain, tolerance = 1e-12,
                   info = paste(name, format(scale)))
    }
  }
  # The serial test reports its statistic at the scale of the data.
  set.seed(9)
  small <- dcov_serial_test(x * 2^-300, lag_max = 3, R = 19)
  set.seed(9)
  plain <- dcov_serial_test(x, lag_max = 3, R = 19)
  expect_identical(unname(small$statistic), unname(plain$statistic) * 2^-600)
  expect_identical(small$replicates, plain$replicates * 2^-600)
})

test_that("the analyses do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  x <- as.numeric(mdeaths)
  y <- as.numeric(fdeaths)
  calls <- list(
    function() dcor_matrix(mtcars[, 1:4], test = TRUE, R = 19),
    function() dccf(x, y, lag_max = 3, plot = FALSE, R = 10),
    function() adcf(airquality$Ozone, lag_max = 3, plot = FALSE, R = 10, use = "complete.obs"),
    function() dcov_serial_test(x, lag_max = 3, R = 19)
  )
  sequential <- lapply(calls, function(f) {
    set.seed(8)
    f()
  })
  old <- future::plan("multicore", workers = 2)
  on.exit(future::plan(old))
  for (i in seq_along(calls)) {
    set.seed(8)
    expect_identical(calls[[i]](), sequential[[i]], info = i)
  }
})

test_that("the analyses agree with energy on real data", {
  skip_if_not_installed("energy")
  r <- diff(log(EuStockMarkets))[1:400, ]
  n <- nrow(r)
  ozone <- airquality$Ozone
  keep <- which(!is.na(ozone[1:152]) & !is.na(ozone[2:153]))
  cases <- list(
    "dcor_matrix, groups" = list(
      as.matrix(dcor_matrix(r, groups = list(continent = 1:3)))["continent", "FTSE"],
      energy::dcor(r[, 1:3], r[, 4])),
    "dccf at lag 2" = list(
      dccf(r[, "DAX"], r[, "FTSE"], lag_max = 2, plot = FALSE, R = 0)$dccf[5],
      energy::dcor(r[3:n, "DAX"], r[1:(n - 2), "FTSE"])),
    "dccf at lag -1, multivariate" = list(
      dccf(r[, 1:2], r[, 3:4], lag_max = 1, plot = FALSE, R = 0)$dccf[1],
      energy::dcor(r[1:(n - 1), 1:2], r[2:n, 3:4])),
    "adcf with gaps" = list(
      adcf(ozone, lag_max = 1, plot = FALSE, R = 0, use = "complete.obs")$adcf,
      energy::dcor(ozone[keep], ozone[keep + 1])),
    "serial test, dCov^2 at lag 3" = list(
      dcov_serial_test(r[, "DAX"]^2, lag_max = 3, R = 1)$dcov2[3],
      energy::dcov(r[1:(n - 3), "DAX"]^2, r[4:n, "DAX"]^2)^2)
  )
  for (name in names(cases)) {
    expect_equal(cases[[name]][[1]], cases[[name]][[2]], tolerance = 1e-10, info = name)
  }
})
