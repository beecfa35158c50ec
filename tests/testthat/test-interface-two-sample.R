test_that("dcov2 and dcor agree with energy on vectors, matrices and data frames", {
  skip_if_not_installed("energy")
  set.seed(11)
  x_mat <- matrix(rnorm(90), 30, 3)
  y_mat <- cbind(x_mat[, 1]^2, rnorm(30))
  samples <- list(
    vectors = list(faithful$eruptions, faithful$waiting),
    integer_vectors = list(as.integer(round(10 * faithful$eruptions)), faithful$waiting),
    matrices = list(x_mat, y_mat),
    data_frames = list(iris[, 1:2], iris[, 3:4]),
    mixed = list(as.data.frame(x_mat), y_mat[, 1]),
    time_series = list(EuStockMarkets[1:300, 1:2], EuStockMarkets[1:300, 3:4])
  )
  for (name in names(samples)) {
    x <- samples[[name]][[1]]
    y <- samples[[name]][[2]]
    ex <- as.matrix(x)
    ey <- as.matrix(y)
    for (block_size in list(NULL, 7, Inf)) {
      info <- paste(name, format(block_size))
      expect_equal(dcov2(x, y, block_size = block_size), energy::dcov(ex, ey)^2,
                   tolerance = 1e-12, info = info)
      expect_equal(dcor(x, y, block_size = block_size), energy::dcor(ex, ey),
                   tolerance = 1e-12, info = info)
    }
  }
})

test_that("the R interface returns exactly what the native routine returns", {
  set.seed(12)
  x <- matrix(rnorm(200), 100, 2)
  y <- matrix(rnorm(100), 100, 1)
  native <- function(routine, ...) .Call(paste0("_Valtorn_", routine), ..., PACKAGE = "Valtorn")
  expect_identical(dcov2(x, y, block_size = Inf), native("dcov2_full_cpp", x, y))
  expect_identical(dcor(x, y, block_size = Inf), native("dcor_full_cpp", x, y))
  expect_identical(dcov2(x, y, block_size = 16), native("dcov2_block_cpp", x, y, 16L))
  expect_identical(dcor(x, y, block_size = 16), native("dcor_block_cpp", x, y, 16L))
  # The default is the blocked pass with the package's default block size.
  expect_identical(dcor(x, y), native("dcor_block_cpp", x, y, Valtorn:::default_block_size))
  # A block covering every observation is the full pass.
  expect_identical(dcor(x, y, block_size = 100), native("dcor_full_cpp", x, y))
})

test_that("vector, one-column matrix, data frame, logical and ts forms give the same value", {
  set.seed(13)
  x <- rnorm(40)
  y <- rbinom(40, 1, plogis(x)) == 1
  expected <- dcor(matrix(x), matrix(as.double(y)))
  expect_identical(dcor(x, y), expected)
  expect_identical(dcor(data.frame(x = x), data.frame(y = y)), expected)
  expect_identical(dcor(ts(x), as.integer(y)), expected)
  expect_identical(dcor(matrix(x), matrix(y)), expected)
})

test_that("missing values give NA by default and are dropped pairwise with complete.obs", {
  ozone <- airquality$Ozone
  weather <- airquality[, c("Wind", "Temp", "Solar.R")]
  keep <- stats::complete.cases(ozone, weather)
  for (f in list(dcov2, dcor)) {
    expect_identical(f(ozone, weather), NA_real_)
    expect_identical(f(ozone, weather, use = "everything"), NA_real_)
    expect_identical(f(ozone, weather, use = "complete.obs"), f(ozone[keep], weather[keep, ]))
  }
  # NaN counts as missing, as in stats::cor().
  expect_identical(dcor(c(1, NaN, 3, 4), 1:4), NA_real_)
  expect_error(dcor(c(NA, 1, 2), c(1, NA, NA), use = "complete.obs"),
               "`x` and `y` have no complete observation pair", class = "valtorn_argument_error")
})
