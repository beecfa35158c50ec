# Every argument error of the exported functions: the call, the message it
# must give (a regular expression) and the argument the message names.

test_that("argument errors name the argument and say what is wrong", {
  x <- rnorm(10)
  y <- rnorm(10)
  cases <- list(
    list(quote(dcor(list("a"), y)), "`x` must be a numeric vector, matrix, data frame or time series, not a list"),
    list(quote(dcor(x, factor(y))), NA),
    list(quote(dcor(letters[1:10], y)), NA),
    list(quote(dcov2(NULL, y)), "`x` must be .* not NULL"),
    list(quote(dcov2(list(1, 2), 1:2)), "`x` must be .* not a list"),
    list(quote(dcov2(x, y + 0i)), "`y` must be .* not a complex vector"),
    list(quote(dcov2(array(1:8, c(2, 2, 2)), 1:2)), "`x` must be .* not an integer array"),
    list(quote(dcov2(Sys.Date() + 1:3, 1:3)), NA),
    list(quote(dcov2(structure(1i * 1:3, class = "phase"), 1:3)), "`x` must be .* not an object of class <phase>"),
    list(quote(dcor(numeric(0), numeric(0))), "`x` has no observations"),
    list(quote(dcor(matrix(0, 3, 0), 1:3)), "`x` has no columns"),
    list(quote(dcor(iris, 1:150)), NA),
    list(quote(dcor(1:3, data.frame(a = 1:3, b = 1i * 1:3))), "Column `b` of `y` is a complex vector"),
    list(quote(dcor(1:3, 1:4)), "`x` and `y` must have the same number of observations, not 3 and 4"),
    list(quote(dcov_test(1:5, 1:6)), "`x` and `y` must have the same number of observations, not 5 and 6"),
    list(quote(dcor(x, y, block_size = 2.7)), "`block_size` must be NULL, a whole number >= 1, or Inf"),
    list(quote(dcor(x, y, block_size = -1)), "`block_size` must be"),
    list(quote(dcov2(x, y, block_size = 0)), "`block_size` must be"),
    list(quote(dcov2(x, y, block_size = NA)), "`block_size` must be"),
    list(quote(dcov2(x, y, block_size = c(8, 16))), "`block_size` must be"),
    list(quote(dcov2(x, y, block_size = "8")), "`block_size` must be"),
    list(quote(dcor_lag(x, block_size = -Inf)), "`block_size` must be"),
    list(quote(dcor(x, y, use = "pairs")), '`use` must be one of "everything", "all.obs", "complete.obs", "na.or.complete", "pairwise.complete.obs"'),
    list(quote(dcor_lag(x, use = "pairwise")), '`use` must be "everything" or "complete.obs"'),
    list(quote(dcov_serial_test(x, use = "all.obs")), '`use` must be "everything" or "complete.obs"'),
    list(quote(adcf(x, use = "na.or.complete", plot = FALSE)), '`use` must be "everything" or "complete.obs"'),
    list(quote(dcor(c(x[-1], NA), y, use = "all.obs")), '`x` or `y` has a missing value, and `use` is "all.obs"'),
    list(quote(dcov_test(x, c(NA, y[-1]), use = "all.obs")), '`x` or `y` has a missing value, and `use` is "all.obs"'),
    list(quote(dcov2(c(NA, 1), c(1, NA), use = "complete.obs")), "`x` and `y` have no complete observation pair"),
    list(quote(dcor(x, y, use = NA)), "`use` must be"),
    list(quote(dcor_lag(x, lag = 2.7)), "`lag` must be a whole number from 1 to 9, one less than the number of observations"),
    list(quote(dcov2_lag(x, lag = -1)), "`lag` must be a whole number from 1 to 9"),
    list(quote(dacov(x, lag = 0)), "`lag` must be a whole number from 1 to 9"),
    list(quote(dacov(x, lag = 10)), "`lag` must be a whole number from 1 to 9"),
    list(quote(dcor_lag(x, lag = NA)), "`lag` must be"),
    list(quote(dcor_lag(x, lag = 1:2)), "`lag` must be"),
    list(quote(dcor_lag(x, lag = Inf)), "`lag` must be"),
    list(quote(dcor_lag(1, lag = 1)), "`lag` must be a whole number from 1 to n - 1, and `x` has a single observation"),
    list(quote(dcor_lag(list("a", "b"))), "`x` must be .* not a list"),
    list(quote(dcov_test(x, y, R = 0)), "`R` must be a whole number >= 1"),
    list(quote(dcov_test(x, y, R = 9.5)), "`R` must be a whole number >= 1"),
    list(quote(dcov_test(x, y, R = Inf)), "`R` must be a whole number >= 1"),
    list(quote(dcov_test(x, y, R = 3e9)), "`R` must be a whole number >= 1 and <= 2147483647"),
    list(quote(dcov_test(x, y, block_size = 0.5)), "`block_size` must be"),
    list(quote(dcov_test(x, y, use = "every.obs")), "`use` must be"),
    list(quote(adcf(x, lag_max = 10, plot = FALSE)), "`lag_max` must be a whole number from 1 to 9"),
    list(quote(adcf(x, lag_max = 1.5, plot = FALSE)), "`lag_max` must be"),
    list(quote(adcf(1, plot = FALSE)), "`x` must have at least two observations"),
    list(quote(adcf(x, plot = NA)), "`plot` must be TRUE or FALSE"),
    list(quote(adcf(x, plot = FALSE, R = -1)), "`R` must be a whole number >= 0"),
    list(quote(adcf(x, plot = FALSE, level = 1)), "`level` must be a number between 0 and 1"),
    list(quote(adcf(x, plot = FALSE, level = "95%")), "`level` must be"),
    list(quote(adcf(x, plot = FALSE, block_size = 2.5)), "`block_size` must be"),
    list(quote(adcf(list(x), plot = FALSE)), "`x` must be .* not a list"),
    list(quote(dcor(new.env(), 1:3)), "`x` must be .* not an environment\\.$"),
    list(quote(dcov2(1:3, quote(a))), "`y` must be .* not a symbol\\.$")
  )
  expect_argument_errors(cases)
})

test_that("accepted forms of block_size, lag and use", {
  x <- rnorm(30)
  y <- rnorm(30)
  expect_identical(dcor(x, y, block_size = 8L), dcor(x, y, block_size = 8))
  expect_identical(dcor(x, y, block_size = Inf), dcor(x, y, block_size = 1e12))
  expect_identical(dcor_lag(x, lag = 2L), dcor_lag(x, lag = 2))
  expect_identical(dcor(x, y, use = "complete"), dcor(x, y))
  expect_identical(dcor(x, y, use = "every"), dcor(x, y))
})

test_that("one-dimensional arrays, such as tables, are one column", {
  counts <- table(c(1, 1, 2, 3, 3, 3, 4))
  values <- as.numeric(counts)
  expect_identical(dcor(counts, 1:4), dcor(values, 1:4))
  expect_identical(dcov2(array(values, 4), 1:4), dcov2(values, 1:4))
})

test_that("the native routines are not reached with a bad argument", {
  # 2.7 would be truncated to 2 by the native conversion; the R interface
  # refuses it instead.
  x <- rnorm(20)
  expect_error(dcov2_lag(x, lag = 2.7), "`lag`")
  expect_error(dcov2(x, x, block_size = 2.7), "`block_size`")
})

test_that("check_count accepts whole numbers from min to max and names the argument otherwise", {
  check_count <- Valtorn:::check_count
  call <- quote(f(R = value))
  accepted <- list(
    list(1, 1, .Machine$integer.max, 1L),
    list(7L, 1, .Machine$integer.max, 7L),
    list(0, 0, .Machine$integer.max, 0L),
    list(.Machine$integer.max, 1, .Machine$integer.max, .Machine$integer.max),
    list(2e9, 1, .Machine$integer.max, 2000000000L),
    list(10, 1, 10, 10L)
  )
  for (case in accepted) {
    expect_identical(check_count(case[[1]], "R", case[[2]], call, max = case[[3]]), case[[4]])
  }
  rejected <- list(
    list(0, 1, .Machine$integer.max, "`R` must be a whole number >= 1 and <= 2147483647, the largest integer\\.$"),
    list(-1, 0, .Machine$integer.max, "`R` must be a whole number >= 0 and <="),
    list(2.5, 1, .Machine$integer.max, "`R` must be a whole number >= 1"),
    list(3e9, 1, .Machine$integer.max, "`R` must be a whole number >= 1 and <= 2147483647"),
    list(2^31, 1, .Machine$integer.max, "<= 2147483647"),
    list(1e300, 1, .Machine$integer.max, "<= 2147483647"),
    list(Inf, 1, .Machine$integer.max, "`R`"),
    list(-Inf, 1, .Machine$integer.max, "`R`"),
    list(NA, 1, .Machine$integer.max, "`R`"),
    list(NA_integer_, 1, .Machine$integer.max, "`R`"),
    list(NaN, 1, .Machine$integer.max, "`R`"),
    list(TRUE, 1, .Machine$integer.max, "`R`"),
    list("10", 1, .Machine$integer.max, "`R`"),
    list(c(1, 2), 1, .Machine$integer.max, "`R`"),
    list(integer(0), 1, .Machine$integer.max, "`R`"),
    list(NULL, 1, .Machine$integer.max, "`R`"),
    list(1 + 0i, 1, .Machine$integer.max, "`R`"),
    list(list(5), 1, .Machine$integer.max, "`R`"),
    list(11, 1, 10, "`R` must be a whole number >= 1 and <= 10\\.$"),
    list(3e7, 0, 21474836, "`R` must be a whole number >= 0 and <= 21474836\\.$")
  )
  for (case in rejected) {
    info <- paste(deparse(case[[1]]), collapse = "")
    expect_no_warning(err <- expect_error(check_count(case[[1]], "R", case[[2]], call, max = case[[3]]),
                                          case[[4]], class = "valtorn_argument_error", info = info))
    expect_identical(err$call, call, info = info)
  }
})

# Values of every type and extreme, for the scalar arguments.
bad_counts <- list(
  NA, NA_integer_, NaN, -Inf, 0, -1, -0, 2.5, 1e-300, 5e-324, -2^31, "3", TRUE, FALSE, 3 + 0i,
  as.raw(3), list(3), c(2, 3), integer(0), factor(3), Sys.Date(), as.POSIXct("2020-01-01", tz = "UTC"),
  structure(3, class = "difftime", units = "secs"), function() 3, new.env(), expression(3),
  quote(f(3)), matrix(1:4, 2)
)

test_that("every bad value of every scalar argument gets an argument error naming it", {
  x <- rnorm(10)
  y <- rnorm(10)
  huge <- list(Inf, 10, 1e10, 2^31, 3e9, 1e300, .Machine$integer.max)
  # function, argument, bad values beyond the common ones
  cases <- list(
    list("dcov2_lag", "lag", c(list(NULL), huge)),
    list("dacov", "lag", c(list(NULL), huge)),
    list("dcor_lag", "lag", c(list(NULL), huge)),
    list("dcov2", "block_size", list()),
    list("dcor", "block_size", list()),
    list("dcov2_lag", "block_size", list()),
    list("dacov", "block_size", list()),
    list("dcor_lag", "block_size", list()),
    list("dcov_test", "block_size", list()),
    list("dcov_test", "R", list(NULL, Inf, 2^31, 3e9, 1e300))
  )
  for (case in cases) {
    f <- getExportedValue("Valtorn", case[[1]])
    base <- if (case[[1]] %in% c("dcov2", "dcor", "dcov_test")) list(x, y) else list(x)
    for (value in c(bad_counts, case[[3]])) {
      args <- c(base, setNames(list(value), case[[2]]))
      info <- paste(case[[1]], case[[2]], paste(deparse(value), collapse = " "))
      expect_no_warning(expect_error(do.call(f, args, quote = TRUE),
                                     paste0("`", case[[2]], "` must be"),
                                     class = "valtorn_argument_error", info = info))
    }
  }
  bad_use <- list(NA, NA_character_, "", "COMPLETE", 1, TRUE, NULL, character(0),
                  list("everything"), factor("everything"), c("everything", "complete.obs", "x"),
                  c("complete.obs", "everything"))
  for (f in list(dcov2, dcor, function(x, y, use) dcov_test(x, y, R = 9, use = use))) {
    for (use in bad_use) {
      expect_no_warning(expect_error(f(x, y, use = use), '`use` must be one of "everything", "all.obs"',
                                     class = "valtorn_argument_error", info = deparse(use)))
    }
  }
  # A series takes two rules: the other three of cor() have no meaning there.
  series <- list(dcov2_lag, dacov, dcor_lag, function(x, use) dcov_serial_test(x, R = 9, use = use),
                 function(x, use) adcf(x, R = 0, plot = FALSE, use = use),
                 function(x, use) dccf(x, x, R = 0, plot = FALSE, use = use))
  for (f in series) {
    for (use in c(bad_use, "all.obs", "na.or.complete", "pairwise.complete.obs")) {
      expect_no_warning(expect_error(f(x, use = use), '`use` must be "everything" or "complete.obs"',
                                     class = "valtorn_argument_error", info = deparse(use)))
    }
  }
})

test_that("whole numbers of every numeric form and size are accepted", {
  x <- rnorm(10)
  y <- rnorm(10)
  v <- dcov2(x, y, block_size = 3)
  for (value in list(3L, 3, c(a = 3), matrix(3), structure(3, note = "n"))) {
    expect_identical(dcov2(x, y, block_size = value), v)
    expect_identical(dcor_lag(x, lag = value), dcor_lag(x, 3))
    set.seed(1)
    expect_length(dcov_test(x, y, R = value)$replicates, 3)
  }
  # Any block size from the number of observations up is the full pass.
  full <- dcov2(x, y, block_size = Inf)
  for (value in list(10, 11L, 1e10, 2^31, 1e300, .Machine$double.xmax)) {
    expect_identical(dcov2(x, y, block_size = value), full)
    expect_identical(dcor_lag(x, 2, block_size = value), dcor_lag(x, 2, Inf))
  }
  expect_identical(dcor_lag(x, lag = 9), 0)
})
