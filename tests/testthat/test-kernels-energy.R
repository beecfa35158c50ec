# Agreement with the reference package energy, which builds full distance
# matrices, on data sets shipped with R.

skip_if_not_installed("energy")

two_sample_data <- list(
  iris = list(as.matrix(iris[, 1:2]), as.matrix(iris[, 3:4])),
  faithful = list(as.matrix(faithful[, 1, drop = FALSE]), as.matrix(faithful[, 2, drop = FALSE])),
  mtcars = list(as.matrix(mtcars[, c("mpg", "hp", "wt")]), as.matrix(mtcars[, c("qsec", "disp")])),
  airquality = local({
    aq <- as.matrix(na.omit(airquality[, 1:4]))
    list(aq[, 1:2], aq[, 3:4])
  })
)

test_that("dCov^2 and dCor agree with energy on real data", {
  for (nm in names(two_sample_data)) {
    x <- two_sample_data[[nm]][[1]]
    y <- two_sample_data[[nm]][[2]]
    v <- energy::dcov(x, y)^2
    r <- energy::dcor(x, y)
    expect_equal(native("dcov2_full_cpp", x, y), v, tolerance = 1e-10, label = nm)
    expect_equal(native("dcov2_block_cpp", x, y, 16L), v, tolerance = 1e-10, label = nm)
    expect_equal(native("dcor_full_cpp", x, y), r, tolerance = 1e-10, label = nm)
    expect_equal(native("dcor_block_cpp", x, y, 16L), r, tolerance = 1e-10, label = nm)
  }
})

test_that("lagged statistics agree with energy on the two segments", {
  x <- diff(log(EuStockMarkets))[1:400, ]
  for (lag in c(1L, 5L)) {
    m <- nrow(x) - lag
    lead <- x[seq_len(m), ]
    lagged <- x[lag + seq_len(m), ]
    v <- energy::dcov(lead, lagged)^2
    r <- energy::dcor(lead, lagged)
    expect_equal(native("dcov2_lag_full_cpp", x, lag), v, tolerance = 1e-10)
    expect_equal(native("dcov2_lag_block_cpp", x, lag, 50L), v, tolerance = 1e-10)
    expect_equal(native("dacov_block_cpp", x, lag, 50L), sqrt(v), tolerance = 1e-10)
    expect_equal(native("dcor_lag_full_cpp", x, lag), r, tolerance = 1e-10)
    expect_equal(native("dcor_lag_block_cpp", x, lag, 50L), r, tolerance = 1e-10)
  }
})
