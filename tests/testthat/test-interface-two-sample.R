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

# Near-degenerate samples: ties, few distinct values, tiny spreads on large
# offsets. Rounding makes the native dCov^2 of some of them slightly negative
# (and the native correlation NaN) or the correlation slightly above 1.
near_degenerate <- function() {
  lin <- c(-0.8, -1.4, -0.3, -1, 0, -0.4, -1.1, -1)
  list(
    spread_on_offset = list(x = c(1000, .1, .1, 1000), y = c(.2, .2, .1, .1), dcov2 = 0, dcor = 0),
    four_values_crossed = list(x = rep(c(0.1, 0.2, 0.3, 1000), 4), y = rep(c(0.1, 0.2, 0.3, 1000), each = 4),
                               dcov2 = 0, dcor = 0),
    two_values_crossed = list(x = rep(c(0, 1), 50), y = rep(c(0, 1), each = 50), dcov2 = 0, dcor = 0),
    two_values_on_offsets = list(x = 1e6 + rep(c(0, 0.001), 50), y = 1e9 + rep(c(0, 1e-6), each = 50),
                                 dcov2 = 0, dcor = 0),
    constant = list(x = rep(5, 6), y = c(1, 4, 2, 8, 5, 7), dcov2 = 0, dcor = 0),
    ties_identical = list(x = c(1, 1, 1, 2), y = c(1, 1, 1, 2), dcov2 = NULL, dcor = 1),
    linear = list(x = lin, y = lin * 7 + 0.3, dcov2 = NULL, dcor = 1),
    linear_columns = list(x = cbind(lin, 2 * lin), y = lin * 7 + 0.3, dcov2 = NULL, dcor = 1)
  )
}

test_that("dCov^2 is never negative and dcor lies in [0, 1] on near-degenerate samples", {
  cases <- near_degenerate()
  for (name in names(cases)) {
    case <- cases[[name]]
    for (block_size in list(NULL, 1, 2, 3, Inf)) {
      info <- paste(name, format(block_size))
      v <- dcov2(case$x, case$y, block_size = block_size)
      r <- dcor(case$x, case$y, block_size = block_size)
      expect_true(v >= 0, info = info)
      expect_true(r >= 0 && r <= 1, info = info)
      # Zero in exact arithmetic; rounding leaves at most a tiny positive value.
      if (!is.null(case$dcov2)) expect_lt(v, 1e-8)
      expect_equal(r, case$dcor, tolerance = 1e-7, info = info)
      if (case$dcor == 1) expect_lte(r, 1)
    }
    set.seed(1)
    t <- dcov_test(case$x, case$y, R = 9)
    expect_identical(unname(t$estimate), dcor(case$x, case$y), info = name)
    expect_identical(unname(t$statistic), length(case$y) * dcov2(case$x, case$y), info = name)
    expect_true(all(t$replicates >= 0), info = name)
  }
})

test_that("the near-degenerate fixtures do reach the native rounding faults", {
  m <- function(v) as.matrix(as.double(v))
  cases <- near_degenerate()
  offset <- cases$spread_on_offset
  expect_lt(native("dcov2_full_cpp", m(offset$x), m(offset$y)), 0)
  expect_true(is.nan(native("dcor_full_cpp", m(offset$x), m(offset$y))))
  crossed <- cases$four_values_crossed
  expect_true(is.nan(native("dcor_block_cpp", m(crossed$x), m(crossed$y), 1L)))
  lin <- cases$linear
  expect_gt(native("dcor_full_cpp", m(lin$x), m(lin$y)), 1)
  # The R functions give 0 and 1 there.
  expect_identical(dcor(c(1000, .1, .1, 1000), c(.2, .2, .1, .1)), 0)
  expect_identical(dcov2(c(1000, .1, .1, 1000), c(.2, .2, .1, .1)), 0)
  expect_identical(dcor(offset$x, offset$y, block_size = Inf), 0)
  expect_identical(dcor(crossed$x, crossed$y, block_size = 1), 0)
  expect_identical(dcor(lin$x, lin$y, block_size = Inf), 1)
})

test_that("statistics do not depend on the scale of the samples", {
  set.seed(14)
  x <- matrix(rnorm(120), 60, 2)
  y <- sin(x[, 1]) + rnorm(60, sd = 0.5)
  r <- dcor(x, y)
  v <- dcov2(x, y)
  # Multiplier of x, multiplier of y. Powers of two give the very same bits.
  exact <- list(c(2^600, 1), c(2^-600, 1), c(1, 2^1000), c(2^-1000, 2^900), c(2^300, 2^-300))
  for (k in exact) {
    info <- format(k)
    expect_identical(dcor(x * k[1], y * k[2]), r, info = info)
    expect_identical(dcor(x * k[1], y * k[2], block_size = Inf), dcor(x, y, block_size = Inf), info = info)
    expect_identical(dcov2(x * k[1], y * k[2]), v * k[1] * k[2], info = info)
  }
  near <- list(c(1e153, 1), c(1e-160, 1), c(1e-170, 1), c(1, 1e300), c(1e-300, 1), c(1e-300, 1e300),
               c(1e200, 1e100), c(1e-200, 1e-100), c(1e250, 1e-250), c(1e307, 1))
  t2 <- Valtorn:::times_power_of_two
  for (k in near) {
    info <- format(k)
    expect_equal(dcor(x * k[1], y * k[2]), r, tolerance = 1e-12, info = info)
    expect_equal(dcor(x * k[1], y * k[2], block_size = 7), dcor(x, y, block_size = 7),
                 tolerance = 1e-12, info = info)
    expect_equal(dcov2(x * k[1], y * k[2]) / k[1] / k[2], v, tolerance = 1e-12, info = info)
    # x * k is x * (k / 2^j) times 2^j, bit for bit, with k / 2^j near 1:
    # the statistics are those of the ordinary samples, shifted back.
    j <- round(log2(k))
    kx <- x * (k[1] / 2^j[1])
    ky <- y * (k[2] / 2^j[2])
    expect_identical(dcor(x * k[1], y * k[2]), dcor(kx, ky), info = info)
    expect_identical(dcov2(x * k[1], y * k[2], block_size = Inf),
                     t2(dcov2(kx, ky, block_size = Inf), as.integer(sum(j))), info = info)
  }
  # A dCov^2 that does not fit in a double overflows or underflows; the
  # correlation is still right.
  expect_identical(dcov2(x * 1e300, y * 1e300), Inf)
  expect_identical(dcov2(x * 1e-300, y * 1e-300), 0)
  expect_equal(dcor(x * 1e300, y * 1e300), r, tolerance = 1e-12)
  expect_equal(dcor(x * 1e-300, y * 1e-300), r, tolerance = 1e-12)
  # Within the ordinary range the samples are passed as they are.
  for (k in c(1e-60, 1e-30, 1, 1e30, 1e60)) {
    expect_identical(dcor(x * k, y), native("dcor_block_cpp", x * k, as.matrix(y), 128L), info = k)
    expect_identical(dcov2(x, y * k, block_size = Inf), native("dcov2_full_cpp", x, as.matrix(y * k)), info = k)
  }
})

test_that("infinite values give what the native routines give", {
  m <- function(v) as.matrix(as.double(v))
  cases <- list(
    list(c(1, Inf, 3, 4), c(1, 2, 3, 5)),
    list(c(1, -Inf, 3, 4), c(2, 2, 2, 2)),
    list(c(1, 2, 3, 4), c(Inf, 2, -Inf, 5)),
    list(c(1e300, Inf, 3, 4), c(1e-300, 2e-300, 1, 5))
  )
  for (case in cases) {
    info <- deparse(case)
    expect_identical(dcov2(case[[1]], case[[2]], block_size = Inf),
                     native("dcov2_full_cpp", m(case[[1]]), m(case[[2]])), info = info)
    expect_identical(dcor(case[[1]], case[[2]], block_size = 2),
                     native("dcor_block_cpp", m(case[[1]]), m(case[[2]]), 2L), info = info)
  }
  expect_identical(dcor(c(1, Inf, 3, 4), c(1, 2, 3, 5)), NaN)
})

test_that("sample_exponent leaves ordinary samples alone and brings others to [1, 2)", {
  e <- Valtorn:::sample_exponent
  # sample, number of positions, exponent
  cases <- list(
    list(matrix(c(0.5, -3, 2)), 3, 0L),
    list(matrix(c(1e-60, 3e60)), 2, 0L),
    list(matrix(2^200), 10, 0L),
    list(matrix(2^200), 2^31, 0L),
    list(matrix(2^206), 2^31, 0L),
    list(matrix(2^207), 2^31, -207L),
    list(matrix(2^200, 1, 1000), 2^31, 0L),
    list(matrix(2^200, 1, 10000), 2^31, -200L),
    list(matrix(2^253), 1, 0L),
    list(matrix(2^254), 1, -254L),
    list(matrix(c(-2^600, 1)), 2, -600L),
    list(matrix(1e153), 4, -508L),
    list(matrix(2^-204), 1, 0L),
    list(matrix(2^-205), 1, 205L),
    list(matrix(2^-180), 2^31, 181L - 1L),
    list(matrix(2^-172), 2^31, 0L),
    list(matrix(5e-324), 2, 1074L),
    list(matrix(0, 3, 2), 3, 0L),
    list(matrix(c(1, Inf)), 2, 0L),
    list(matrix(c(1e300, -Inf)), 2, 0L),
    list(matrix(numeric(0), 3, 0), 3, 0L)
  )
  for (case in cases) {
    info <- paste(format(case[[1]][1]), case[[2]], ncol(case[[1]]))
    expect_identical(e(case[[1]], case[[2]]), case[[3]], info = info)
  }
})

test_that("times_power_of_two rounds at most once", {
  t2 <- Valtorn:::times_power_of_two
  # value, shift, expected (from a single multiplication or exact arithmetic)
  cases <- list(
    list(3, 0L, 3),
    list(3, 10L, 3072),
    list(1.5, -1074L, 1.5 * 2^-1074),
    list(2^-1000, 2000L, 2^1000),
    list(2^1000, -2000L, 2^-1000),
    list(1.75 * 2^1000, -2073L, 0.875 * 2^-1072),
    list(1.75 * 2^1000, -2100L, 0),
    list(3, 1100L, Inf),
    list(-3, 1100L, -Inf),
    list(0, -5000L, 0),
    list(0, 5000L, 0),
    list(NaN, -3L, NaN),
    list(Inf, -2000L, Inf),
    list(2^-1074, 2097L, 2^1023),
    list(2^-600 * 1.25, -500L, 1.25 * 2^-1100)
  )
  for (case in cases) {
    info <- paste(format(case[[1]]), case[[2]])
    expect_identical(t2(case[[1]], case[[2]]), case[[3]], info = info)
  }
  # Samples: element by element, subnormal values brought up exactly.
  tiny <- c(5e-324, 1e-310, -2e-320)
  expect_identical(t2(tiny, 1074L), tiny * 2^1000 * 2^74)
  expect_identical(t2(tiny, 1074L)[1], 1)
  expect_identical(t2(matrix(c(2^1023, 3)), -1023L), matrix(c(1, 3 * 2^-1023)))
})

test_that("samples at the edges of the ordinary magnitudes give the rescaled pass's values", {
  # Below 2^-100 and from 2^100 up a sample is rescaled; in between it is
  # passed as it is. Multiplying by a power of two changes no digit of a
  # distance, so on either side dCor keeps its value and dCov^2 scales by
  # exactly that power.
  set.seed(9)
  x <- cbind(rnorm(30), rnorm(30))
  y <- rnorm(30)
  x <- x / max(abs(x))  # largest magnitude exactly 1
  for (k in c(-400, -101, -100, -99, 0, 99, 100, 101, 400)) {
    for (block_size in list(NULL, 7, Inf)) {
      info <- paste(k, format(block_size))
      expect_identical(dcor(x * 2^k, y, block_size = block_size),
                       dcor(x, y, block_size = block_size), info = info)
      expect_identical(dcov2(x * 2^k, y, block_size = block_size),
                       dcov2(x, y, block_size = block_size) * 2^k, info = info)
      expect_identical(dcov2(y, x * 2^k, block_size = block_size),
                       dcov2(y, x, block_size = block_size) * 2^k, info = info)
    }
  }
})

test_that("plain double vectors and matrices are used as they are, other samples converted", {
  set.seed(10)
  x <- rnorm(25)
  y <- matrix(rnorm(50), 25, dimnames = list(NULL, c("a", "b")))
  v <- dcor(x, y)
  same <- list(
    list(setNames(x, letters[seq_along(x)]), y), list(matrix(x), y), list(x, unname(y)),
    list(ts(x), y), list(x, as.data.frame(y)), list(structure(x, note = "kept"), y))
  for (case in same) expect_identical(dcor(case[[1]], case[[2]]), v)
  expect_identical(dcor(1:25, y), dcor(as.double(1:25), y))
  expect_identical(dcor(x > 0, y), dcor(as.double(x > 0), y))
  # The caller's objects are left as they were.
  expect_null(dim(x))
  expect_identical(dimnames(y), list(NULL, c("a", "b")))
})
