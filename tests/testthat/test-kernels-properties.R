# Properties of the statistics that hold for any input, beyond the reference.

# Every routine of a form, named by statistic and pass (dcov2_full, ...), in
# the order of the routine table; blocked routines take `block`.
all_routines <- function(form, values, block) {
  rows <- native_routines[native_routines$form == form, , drop = FALSE]
  values$block_size <- block
  out <- vapply(seq_len(nrow(rows)), function(k) {
    routine_caller(rows$statistic[k], form, rows$pass[k])(
      x = values$x, y = values$y, lag = values$lag, block_size = values$block_size)
  }, 0.0)
  names(out) <- paste(rows$statistic, rows$pass, sep = "_")
  out
}

all_two_sample <- function(x, y, block = 3L) all_routines("paired", list(x = x, y = y), block)

all_lagged <- function(x, lag, block = 3L) all_routines("lagged", list(x = x, lag = lag), block)

test_that("each routine returns a bare double of length one", {
  set.seed(1)
  x <- rmat(6, 2)
  dimnames(x) <- list(letters[1:6], c("u", "v"))
  attr(x, "extra") <- "kept out"
  values <- list(native("dcov2_full_cpp", x, x), native("dcor_block_cpp", x, x, 2L),
                 native("dacov_full_cpp", x, 1L), native("dcor_lag_block_cpp", x, 2L, 2L))
  for (v in values) {
    expect_type(v, "double")
    expect_length(v, 1)
    expect_null(attributes(v))
  }
})

test_that("one block is the full pass bit for bit; several blocks agree up to rounding", {
  set.seed(11)
  x <- rmat(301, 2)
  y <- x[, 1, drop = FALSE]^2 + rmat(301, 1)
  full <- c(native("dcov2_full_cpp", x, y), native("dcor_full_cpp", x, y))
  for (block in c(301L, 302L, 2147483647L)) {
    expect_identical(c(native("dcov2_block_cpp", x, y, block),
                       native("dcor_block_cpp", x, y, block)), full)
  }
  for (block in c(1L, 2L, 7L, 64L, 300L)) {
    expect_equal(c(native("dcov2_block_cpp", x, y, block),
                   native("dcor_block_cpp", x, y, block)), full, tolerance = 1e-12)
  }
  lag <- 5L
  m <- nrow(x) - lag
  lag_full <- all_lagged(x, lag)[c("dcov2_full", "dacov_full", "dcor_full")]
  for (block in c(m, m + 1L, 2147483647L)) {
    expect_identical(unname(all_lagged(x, lag, block)[4:6]), unname(lag_full))
  }
  for (block in c(1L, 13L, m - 1L)) {
    # the lagged series is independent, so dCov^2 is a small difference of
    # large terms and carries more relative rounding
    expect_equal(unname(all_lagged(x, lag, block)[4:6]), unname(lag_full), tolerance = 1e-9)
  }
})

test_that("the lagged covariance is the covariance of the two segments copied out", {
  set.seed(12)
  x <- rmat(40, 3)
  for (lag in c(1L, 2L, 13L, 20L, 27L, 39L)) {
    m <- nrow(x) - lag
    lead <- x[seq_len(m), , drop = FALSE]
    lagged <- x[lag + seq_len(m), , drop = FALSE]
    v <- native("dcov2_full_cpp", lead, lagged)
    expect_identical(native("dcov2_lag_full_cpp", x, lag), v)
    expect_identical(native("dacov_full_cpp", x, lag), sqrt(max(v, 0)))
  }
})

test_that("rows outside both segments are never read", {
  set.seed(13)
  x <- rmat(10, 2)
  lag <- 7L  # m = 3: rows 4..7 (1-based) belong to neither segment
  clean <- all_lagged(x, lag, 2L)
  x[4:7, ] <- NaN
  expect_identical(all_lagged(x, lag, 2L), clean)
  x[4:7, ] <- Inf
  expect_identical(all_lagged(x, lag, 2L), clean)
})

test_that("degenerate samples give exactly zero", {
  set.seed(14)
  cases <- list(
    one_row = list(x = rmat(1, 2), y = rmat(1, 1)),
    no_columns_x = list(x = matrix(0, 7, 0), y = rmat(7, 2)),
    no_columns_y = list(x = rmat(7, 2), y = matrix(0, 7, 0)),
    constant_x = list(x = matrix(3, 8, 2), y = rmat(8, 1))
  )
  for (nm in names(cases)) {
    d <- cases[[nm]]
    expect_identical(unname(all_two_sample(d$x, d$y)), c(0, 0, 0, 0), label = nm)
  }
  expect_identical(unname(all_lagged(rmat(6, 2), 5L)), rep(0, 6))
  expect_identical(unname(all_lagged(matrix(0, 9, 0), 2L)), rep(0, 6))
  expect_identical(unname(all_lagged(matrix(-1.5, 9, 3), 4L)), rep(0, 6))
})

test_that("the statistics are symmetric and a sample is perfectly correlated with itself", {
  set.seed(15)
  x <- rmat(50, 3)
  y <- rmat(50, 1)
  expect_identical(all_two_sample(x, y), all_two_sample(y, x))
  expect_identical(native("dcor_full_cpp", x, x), 1)
  expect_identical(native("dcor_block_cpp", x, x, 8L), 1)
})

test_that("integer and logical matrices are read as doubles", {
  set.seed(16)
  xi <- matrix(sample(-5:5, 24, replace = TRUE), 12, 2)
  yl <- matrix(sample(c(TRUE, FALSE), 12, replace = TRUE), 12, 1)
  storage.mode(yl) <- "logical"
  expect_identical(all_two_sample(xi, yl), all_two_sample(xi * 1.0, yl * 1.0))
  expect_identical(all_lagged(xi, 2L), all_lagged(xi * 1.0, 2L))
  yl[3] <- NA
  expect_true(is.na(native("dcov2_full_cpp", xi, yl)))
})

test_that("non-finite coordinates propagate", {
  set.seed(17)
  x <- rmat(10, 2)
  y <- rmat(10, 1)
  for (bad in c(NaN, Inf, -Inf)) {
    xb <- x
    xb[4, 2] <- bad
    v <- all_two_sample(xb, y)
    expect_true(all(is.nan(v)), label = paste("x holds", bad))
    expect_true(all(is.nan(all_two_sample(y, xb))), label = paste("y holds", bad))
    # a constant partner has zero distance variance: the correlation is 0
    flat <- matrix(1, 10, 1)
    expect_identical(unname(all_two_sample(xb, flat)[c("dcor_full", "dcor_block")]), c(0, 0))
    expect_true(is.nan(all_two_sample(xb, flat)[["dcov2_full"]]))
    # the lagged statistics see the value in either segment
    expect_true(all(is.nan(all_lagged(xb, 1L))))
  }
  # NaN only in the lagged segment, leading segment constant: correlation 0
  z <- matrix(c(rep(2, 6), NaN, 2, 2), 9, 1)
  v <- all_lagged(z, 3L)
  expect_identical(unname(v[c("dcor_full", "dcor_block")]), c(0, 0))
  expect_true(all(is.nan(v[c("dcov2_full", "dacov_full", "dcov2_block", "dacov_block")])))
})

test_that("a slightly negative covariance clamps the autocovariance and voids the correlation", {
  # Exactly, both statistics below are 0; rounding leaves them just below.
  x <- matrix(c(1000, 1000, 0.3, 0.3, 1000), 5, 1)
  expect_lt(native("dcov2_lag_full_cpp", x, 1L), 0)
  expect_identical(native("dacov_full_cpp", x, 1L), 0)
  expect_identical(native("dacov_block_cpp", x, 1L, 4L), 0)
  expect_true(is.nan(native("dcor_lag_full_cpp", x, 1L)))

  x <- matrix(c(1000, 0.1, 0.1, 1000), 4, 1)
  y <- matrix(c(0.2, 0.2, 0.1, 0.1), 4, 1)
  expect_lt(native("dcov2_full_cpp", x, y), 0)
  expect_true(is.nan(native("dcor_full_cpp", x, y)))
  expect_true(is.nan(native("dcor_block_cpp", x, y, 4L)))
})
