# Agreement with the reference package energy, which builds full distance
# matrices, on data sets shipped with R. The lagged statistics are compared
# with energy on the two segments in test-interface-time-series.R.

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
    for (block in list(NULL, 16L)) {
      label <- paste(nm, if (is.null(block)) "full" else paste("block", block))
      expect_equal(native_statistic("dcov2", x, y, block = block), v, tolerance = 1e-10,
                   label = label)
      expect_equal(native_statistic("dcor", x, y, block = block), r, tolerance = 1e-10,
                   label = label)
    }
  }
})
