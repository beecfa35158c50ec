# The one-column engine by sorting against plain R sums over all pairs.

plain_row_sums <- function(x) rowSums(abs(outer(x, x, "-")))
plain_cross_sum <- function(x, y) sum(abs(outer(x, x, "-")) * abs(outer(y, y, "-")))

sort_fixtures <- function() {
  set.seed(22)
  n <- 60
  u <- rnorm(n)
  list(
    normal = list(u, rnorm(n)),
    dependent = list(u, u^2 + rnorm(n, sd = 0.1)),
    ties = list(round(u), sample(c(-1, 0, 2), n, TRUE)),
    offset = list(1e8 + u, 1e8 - u + rnorm(n, sd = 1e-3)),
    cauchy = list(rcauchy(n), rcauchy(n)),
    binary = list(rbinom(n, 1, 0.5) + 0, rbinom(n, 1, 0.3) + 0),
    constant = list(rep(3.5, n), u),
    both_constant = list(rep(-1, n), rep(0, n)),
    tiny = list(u * 1e-200, rnorm(n) * 1e-200),
    n1 = list(2, -7),
    n2 = list(c(1, 3), c(5, -1)),
    n3 = list(c(1, 3, 2), c(0, 0, 1)),
    n4 = list(c(4, 1, 1, 4), c(2, 7, 1, 8)),
    n5 = list(c(0.5, -2, 9, 3, 3), c(1, 1, 2, -5, 0)),
    sorted = list(seq_len(n) + 0, seq_len(n) + 0),
    reversed = list(seq_len(n) + 0, -seq_len(n) + 0)
  )
}

test_that("row sums and the cross sum agree with the sums over all pairs", {
  for (name in names(sort_fixtures())) {
    case <- sort_fixtures()[[name]]
    x <- case[[1]]
    y <- case[[2]]
    expect_equal(sort_row_sums(x), plain_row_sums(x), tolerance = 1e-13, info = name)
    expect_equal(sort_row_sums(y), plain_row_sums(y), tolerance = 1e-13, info = name)
    expect_equal(sort_cross_sum(x, y), plain_cross_sum(x, y), tolerance = 1e-13, info = name)
    expect_equal(sort_cross_sum(y, x), plain_cross_sum(x, y), tolerance = 1e-13, info = name)
  }
})

test_that("the engine in pieces agrees with the sums over all pairs at every piece size", {
  # Pieces of 2, 4, 8 and 32 positions send these sizes through
  # every path: the rounds over the whole sample (groups larger than a
  # piece), the rounds within full and short pieces, the pairs within
  # groups of 16 and of fewer, and samples of one group or one piece.
  set.seed(31)
  sizes <- c(2, 3, 15, 16, 17, 33, 63, 64, 65, 128, 129, 257)
  for (n in sizes) {
    u <- rnorm(n)
    kinds <- list(normal = list(u, u^2 + rnorm(n)),
                  ties = list(round(2 * u), sample(c(-1, 0, 2), n, TRUE)),
                  offset = list(1e8 + u, 1e8 - u + rnorm(n, sd = 1e-3)))
    for (kind in names(kinds)) {
      x <- kinds[[kind]][[1]]
      y <- kinds[[kind]][[2]]
      cross <- plain_cross_sum(x, y)
      rows <- plain_row_sums(x)
      for (b in c(1, 2, 3, 5, sort_piece_bits)) {
        info <- sprintf("n = %d, %s, pieces of 2^%d", n, kind, b)
        expect_equal(sort_cross_sum(x, y, b), cross, tolerance = 1e-13, info = info)
        expect_equal(sort_row_sums(x, b), rows, tolerance = 1e-13, info = info)
      }
    }
  }
})

test_that("re-paired rows give the same cross sums in pieces as in one piece", {
  set.seed(32)
  x <- rnorm(200)
  y <- x + rnorm(200)
  rows <- sample(200)
  px <- sort_prepare(x, piece_bits = 3L)
  py <- sort_prepare(y, ranks = TRUE, piece_bits = 3L)
  expect_equal(sort_cross_prepared(px, py, rows, piece_bits = 3L), plain_cross_sum(x, y[rows]),
               tolerance = 1e-13)
  expect_equal(sort_cross_prepared(px, py, rows, piece_bits = 3L),
               sort_cross_prepared(sort_prepare(x), sort_prepare(y, ranks = TRUE), rows), tolerance = 1e-14)
})

test_that("a constant sample and a single observation give exact zeros", {
  expect_identical(sort_row_sums(rep(2.5, 9)), numeric(9))
  expect_identical(sort_cross_sum(rep(2.5, 9), rnorm(9)), 0)
  expect_identical(sort_row_sums(4), 0)
  expect_identical(sort_cross_sum(4, 1), 0)
})

test_that("integer and logical samples count as their numbers", {
  x <- c(3L, 1L, 4L, 1L, 5L, 9L, 2L)
  y <- c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE)
  expect_identical(sort_row_sums(x), plain_row_sums(as.double(x)))
  expect_identical(sort_cross_sum(x, y), plain_cross_sum(as.double(x), as.double(y)))
})

test_that("sums of integers are exact whatever the order of ties", {
  # Every term is a whole number far below 2^53, so any order of summation
  # gives the same double.
  set.seed(5)
  x <- sample(0:20, 300, TRUE) + 0
  y <- sample(c(-3, 0, 7), 300, TRUE)
  expect_identical(sort_row_sums(x), plain_row_sums(x))
  expect_identical(sort_cross_sum(x, y), plain_cross_sum(x, y))
})

test_that("a prepared sample re-paired by rows gives the cross sum of the re-paired rows", {
  set.seed(7)
  x <- rnorm(40)
  y <- x + rnorm(40)
  px <- sort_prepare(x)
  py <- sort_prepare(y, ranks = TRUE)
  for (rows in list(NULL, 40:1, sample(40))) {
    yr <- if (is.null(rows)) y else y[rows]
    expect_equal(sort_cross_prepared(px, py, rows), plain_cross_sum(x, yr), tolerance = 1e-13)
    expect_equal(sort_dcov2_prepared(px, py, rows), dcov2(x, yr, block_size = Inf),
                 tolerance = 1e-12)
  }
})

test_that("the statistics by sorting agree with the pair pass", {
  for (name in names(sort_fixtures())) {
    case <- sort_fixtures()[[name]]
    x <- case[[1]]
    y <- case[[2]]
    scale <- sqrt(dcov2(x, x) * dcov2(y, y))
    expect_lte(abs(sort_statistic(x, y, "dcov2") - dcov2(x, y)), 1e-12 * scale + 1e-300)
    expect_lte(abs(sort_statistic(x, y, "dcor")^2 - dcor(x, y)^2), 1e-12)
  }
})

test_that("values near the ends of the double range are scaled as the pair pass scales them", {
  set.seed(8)
  x <- rnorm(30)
  y <- x^2 + rnorm(30)
  for (k in c(-600, 0, 600, 1000)) {
    xs <- x * 2^k
    expect_identical(sort_statistic(xs, y, "dcor"), sort_statistic(x, y, "dcor"))
    expect_equal(sort_statistic(xs, y, "dcov2"), dcov2(xs, y), tolerance = 1e-12)
  }
  # Subnormal values: rounded where they were made, then scaled exactly.
  xs <- x * 2^-1060
  expect_equal(sort_statistic(xs, y, "dcor"), dcor(xs, y), tolerance = 1e-12)
  expect_equal(sort_statistic(xs, y * 2^-1040, "dcov2"), dcov2(xs, y * 2^-1040), tolerance = 1e-12)
  expect_equal(sort_statistic(c(1e300, -1e300, 5e299), c(1, 2, 4), "dcov2"),
               dcov2(c(1e300, -1e300, 5e299), c(1, 2, 4)), tolerance = 1e-12)
})

test_that("the statistics by sorting agree with energy's O(n log n) statistics", {
  skip_if_not_installed("energy")
  for (name in c("normal", "dependent", "ties", "cauchy", "binary", "n4", "n5")) {
    case <- sort_fixtures()[[name]]
    x <- case[[1]]
    y <- case[[2]]
    expect_equal(sort_statistic(x, y, "dcov2"), unname(energy::dcov2d(x, y)),
                 tolerance = 1e-10, info = name)
    expect_equal(sort_statistic(x, y, "dcor")^2, unname(energy::dcor2d(x, y)),
                 tolerance = 1e-10, info = name)
  }
})

test_that("sorting agrees with the pair pass under large offsets", {
  # The same doubles by both ways: the pair pass forms every difference
  # exactly, and so must the sums of squares the sorting combines with
  # its cross sums (about the median, not about a rounded mean).
  for (name in names(sort_fixtures())) {
    case <- sort_fixtures()[[name]]
    if (length(case[[1]]) < 4L) next
    for (offset in c(1e8, 1e12, 1e15, -1e15)) {
      x <- offset + case[[1]]
      y <- offset / 2 + case[[2]]
      info <- paste(name, offset)
      expect_lte(abs(dcor(x, y, algorithm = "sort")^2 - dcor(x, y, algorithm = "pairs")^2), 3e-10,
                 label = info)
      expect_lte(abs(dcor2(x, y, type = "U", algorithm = "sort") -
                       dcor2(x, y, type = "U", algorithm = "pairs")), 3e-10, label = info)
      expect_equal(Valtorn:::pair_square_sum(x), sum(outer(x, x, "-")^2), tolerance = 1e-13,
                   info = info)
    }
  }
})

test_that("the U-statistics of several columns hold under large offsets", {
  set.seed(45)
  x <- matrix(rnorm(180), 60)
  y <- cbind(x[, 1]^2, rnorm(60), rcauchy(60))
  for (offset in c(1e8, 1e12, 1e15, -1e15)) {
    info <- format(offset)
    reference <- dcor2(dist(offset + x), dist(offset + y), type = "U")
    expect_lte(abs(dcor2(offset + x, offset + y, type = "U") - reference), 3e-10, label = info)
    expect_lte(abs(dcor(offset + x, offset + y)^2 - dcor(dist(offset + x), dist(offset + y))^2),
               3e-10, label = info)
    expect_equal(Valtorn:::pair_square_sum(offset + x), sum(as.matrix(dist(offset + x))^2),
                 tolerance = 1e-13, info = info)
  }
})
