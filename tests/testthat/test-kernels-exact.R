# Every routine against the plain-R loops of helper-reference.R, bit for bit.
# `block = NULL` stands for the full pass.

block_cases <- function(m) list(NULL, 1L, 2L, 3L, as.integer(m), as.integer(m) + 1L, 2147483647L)

fixture_two_sample <- function(n, p, q) {
  list(x = rmat(n, p), y = rmat(n, q))
}

two_sample_shapes <- list(
  c(n = 1, p = 1, q = 1),
  c(n = 2, p = 1, q = 1),
  c(n = 5, p = 0, q = 2),
  c(n = 6, p = 2, q = 0),
  c(n = 9, p = 3, q = 1),
  c(n = 13, p = 2, q = 2),
  c(n = 17, p = 1, q = 3),
  # Blocks of 1 to 4 fill more than one group of vector lanes, partly filled
  # groups and short last blocks included.
  c(n = 40, p = 1, q = 1),
  c(n = 41, p = 10, q = 10),
  c(n = 38, p = 0, q = 1)
)

test_that("two-sample statistics equal the reference loops bit for bit", {
  set.seed(101)
  for (shape in two_sample_shapes) {
    d <- fixture_two_sample(shape[["n"]], shape[["p"]], shape[["q"]])
    for (block in block_cases(shape[["n"]])) {
      label <- sprintf("n=%d p=%d q=%d block=%s", shape[["n"]], shape[["p"]], shape[["q"]],
                       if (is.null(block)) "full" else block)
      got <- c(native_statistic("dcov2", d$x, d$y, block = block),
               native_statistic("dcor", d$x, d$y, block = block))
      expect_identical(got, c(ref_dcov2(d$x, d$y, block), ref_dcor(d$x, d$y, block)),
                       label = label)
    }
  }
})

test_that("ties and repeated rows reproduce exactly", {
  # Integer-valued data gives many equal and zero distances.
  set.seed(7)
  x <- matrix(sample(0:2, 30, replace = TRUE), 15, 2)
  y <- matrix(sample(0:1, 15, replace = TRUE), 15, 1)
  for (block in list(NULL, 2L, 4L)) {
    got <- c(native_statistic("dcov2", x, y, block = block),
             native_statistic("dcor", x, y, block = block))
    expect_identical(got, c(ref_dcov2(x, y, block), ref_dcor(x, y, block)))
  }
})

lag_shapes <- list(
  c(n = 2, p = 1, lag = 1),
  c(n = 5, p = 0, lag = 2),
  c(n = 8, p = 2, lag = 1),
  c(n = 9, p = 1, lag = 3),
  c(n = 11, p = 3, lag = 5),
  c(n = 14, p = 2, lag = 2),
  c(n = 10, p = 1, lag = 9),
  c(n = 44, p = 3, lag = 4),
  # 2 * lag > n: rows 17 to 22 belong to neither segment.
  c(n = 40, p = 1, lag = 23)
)

test_that("one value off the one-column range or not finite reproduces exactly", {
  # A tiny or huge value makes the squares underflow or overflow, so the
  # distance of that column is no longer |t|; Inf and NaN poison the sums of
  # the lane that holds their row.
  set.seed(303)
  values <- list(tiny = 2^-600, huge = 2^600, inf = Inf, nan = NaN)
  for (kind in names(values)) {
    x <- rmat(40, 1)
    x[c(tiny = 7, huge = 11, inf = 18, nan = 23)[[kind]]] <- values[[kind]]
    y <- rmat(40, 1)
    for (block in list(NULL, 2L, 3L, 4L)) {
      got <- c(native_statistic("dcov2", x, y, block = block),
               native_statistic("dcor", x, y, block = block))
      expect_identical(got, c(ref_dcov2(x, y, block), ref_dcor(x, y, block)),
                       label = sprintf("%s block=%s", kind, if (is.null(block)) "full" else block))
    }
  }
})

lag_routines <- function(block) {
  statistic <- function(name) function(x, lag) native_statistic(name, x, lag = lag, block = block)
  list(dcov2 = statistic("dcov2"), dacov = statistic("dacov"), dcor = statistic("dcor"))
}

test_that("lagged statistics equal the reference loops bit for bit", {
  set.seed(202)
  for (shape in lag_shapes) {
    x <- rmat(shape[["n"]], shape[["p"]])
    lag <- as.integer(shape[["lag"]])
    m <- shape[["n"]] - lag
    for (block in block_cases(m)) {
      f <- lag_routines(block)
      label <- sprintf("n=%d p=%d lag=%d block=%s", shape[["n"]], shape[["p"]], lag,
                       if (is.null(block)) "full" else block)
      expect_identical(
        c(f$dcov2(x, lag), f$dacov(x, lag), f$dcor(x, lag)),
        c(ref_dcov2_lag(x, lag, block), ref_dacov(x, lag, block), ref_dcor_lag(x, lag, block)),
        label = label
      )
    }
  }
})

test_that("a lagged correlation is the correlation of the two segments", {
  # The lagged correlation doubles each cross sum before dividing it by m^3,
  # the paired one after; the two give the same double unless the doubled sum
  # overflows or the quotient is subnormal, which these values never reach.
  set.seed(5)
  x <- rmat(25, 2)
  for (lag in c(1L, 4L, 12L)) {
    m <- nrow(x) - lag
    lead <- x[seq_len(m), , drop = FALSE]
    lagged <- x[lag + seq_len(m), , drop = FALSE]
    for (block in list(NULL, 3L)) {
      expect_identical(native_statistic("dcor", x, lag = lag, block = block),
                       native_statistic("dcor", lead, lagged, block = block),
                       label = paste("lag", lag, "block", if (is.null(block)) "full" else block))
    }
  }
})
