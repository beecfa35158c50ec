# Each entry of a matrix is dcor() of the two variables it stands for, over
# the rows the missing-value rule gives that pair. `vars_x` and `vars_y` are
# lists of column indices (one element per variable), `rows(i, j)` the rows
# of pair (i, j), or NULL for NA.
expected_matrix <- function(x, y, vars_x, vars_y, rows, block_size = NULL) {
  x <- as.matrix(x)
  y <- as.matrix(y)
  out <- matrix(NA_real_, length(vars_x), length(vars_y))
  for (i in seq_along(vars_x)) {
    for (j in seq_along(vars_y)) {
      r <- rows(i, j)
      if (!is.null(r)) {
        out[i, j] <- dcor(x[r, vars_x[[i]], drop = FALSE], y[r, vars_y[[j]], drop = FALSE],
                          block_size = block_size)
      }
    }
  }
  out
}

test_that("every entry is dcor() of its two variables over the rows it should use", {
  air <- airquality[, 1:4]  # Ozone and Solar.R have gaps
  ok <- !is.na(air)
  all_rows <- function(i, j) seq_len(nrow(air))
  complete <- which(stats::complete.cases(air))
  cars <- as.matrix(mtcars)
  columns <- function(p) as.list(seq_len(p))
  cases <- list(
    list(name = "one sample", one = TRUE, args = list(mtcars[, 1:6]), x = cars, y = cars,
         vx = columns(6), vy = columns(6), rows = function(i, j) seq_len(32)),
    list(name = "two samples", args = list(mtcars[, 1:3], mtcars[, 4:8]),
         x = cars[, 1:3], y = cars[, 4:8], vx = columns(3), vy = columns(5),
         rows = function(i, j) seq_len(32)),
    list(name = "full pass", one = TRUE, args = list(cars[, 1:4], block_size = Inf), x = cars, y = cars,
         vx = columns(4), vy = columns(4), rows = function(i, j) seq_len(32), block = Inf),
    list(name = "small blocks", args = list(cars[, 1:4], cars[, 5:6], block_size = 5),
         x = cars[, 1:4], y = cars[, 5:6], vx = columns(4), vy = columns(2),
         rows = function(i, j) seq_len(32), block = 5),
    list(name = "groups by index and name, other columns after them", one = TRUE,
         args = list(iris[, 1:4], groups = list(Sepal = 1:2, Petal = c("Petal.Length", "Petal.Width"))),
         x = iris[, 1:4], y = iris[, 1:4], vx = list(1:2, 3:4), vy = list(1:2, 3:4),
         rows = function(i, j) seq_len(150)),
    list(name = "one group and single columns", one = TRUE,
         args = list(mtcars[, 1:5], groups = list(engine = c("cyl", "disp", "hp"))),
         x = cars, y = cars, vx = list(2:4, 1, 5), vy = list(2:4, 1, 5),
         rows = function(i, j) seq_len(32)),
    list(name = "overlapping groups", one = TRUE, args = list(cars[, 1:4], groups = list(a = 1:3, b = 2:4)),
         x = cars, y = cars, vx = list(1:3, 2:4), vy = list(1:3, 2:4),
         rows = function(i, j) seq_len(32)),
    list(name = "groups of x and of y",
         args = list(cars[, 1:3], cars[, 4:7], groups = list(x = NULL, y = list(rear = 2:3))),
         x = cars[, 1:3], y = cars[, 4:7], vx = columns(3), vy = list(2:3, 1, 4),
         rows = function(i, j) seq_len(32)),
    list(name = "groups of x with y", args = list(cars[, 1:3], cars[, 4:5], groups = list(g = c(1, 3))),
         x = cars[, 1:3], y = cars[, 4:5], vx = list(c(1, 3), 2), vy = columns(2),
         rows = function(i, j) seq_len(32)),
    list(name = "everything", one = TRUE, args = list(air), x = air, y = air, vx = columns(4), vy = columns(4),
         rows = function(i, j) if (all(ok[, i] & ok[, j])) seq_len(153)),
    list(name = "complete.obs", one = TRUE, args = list(air, use = "complete.obs"), x = air, y = air,
         vx = columns(4), vy = columns(4), rows = function(i, j) complete),
    list(name = "na.or.complete", one = TRUE, args = list(air, use = "na.or"), x = air, y = air,
         vx = columns(4), vy = columns(4), rows = function(i, j) complete),
    list(name = "pairwise.complete.obs", one = TRUE, args = list(air, use = "pairwise.complete.obs"),
         x = air, y = air, vx = columns(4), vy = columns(4),
         rows = function(i, j) which(ok[, i] & ok[, j])),
    list(name = "pairwise with y", args = list(air[, 1:2], air[, 3:4], use = "pairwise"),
         x = air[, 1:2], y = air[, 3:4], vx = columns(2), vy = columns(2),
         rows = function(i, j) which(ok[, i])),
    list(name = "pairwise, group missing where any column is", one = TRUE,
         args = list(air, groups = list(sun_ozone = 1:2), use = "pairwise"),
         x = air, y = air, vx = list(1:2, 3, 4), vy = list(1:2, 3, 4),
         rows = function(i, j) {
           present <- cbind(ok[, 1] & ok[, 2], ok[, 3], ok[, 4])
           which(present[, i] & present[, j])
         })
  )
  for (case in cases) {
    m <- do.call(dcor_matrix, case$args)
    expect_s3_class(m, "dcor_matrix")
    expected <- expected_matrix(case$x, case$y, case$vx, case$vy, case$rows, case$block)
    plain <- unname(as.matrix(m))
    if (isTRUE(case$one)) {
      # One sample: off-diagonal entries only, the diagonal is checked below.
      off <- row(plain) != col(plain)
      expect_identical(plain[off], expected[off], info = case$name)
    } else {
      expect_identical(plain, expected, info = case$name)
    }
  }
})

test_that("dimnames come from the column names or the group names", {
  m <- matrix(rnorm(40), 10, 4)
  cases <- list(
    list(dcor_matrix(mtcars[, 1:3]), list(c("mpg", "cyl", "disp"), c("mpg", "cyl", "disp"))),
    list(dcor_matrix(m), NULL),
    list(dcor_matrix(m, groups = list(a = 2:3)), list(c("a", "V1", "V4"), c("a", "V1", "V4"))),
    list(dcor_matrix(EuStockMarkets[1:50, 1:2], EuStockMarkets[1:50, 3:4]),
         list(c("DAX", "SMI"), c("CAC", "FTSE"))),
    list(dcor_matrix(faithful$eruptions, faithful), list(NULL, c("eruptions", "waiting"))),
    list(dcor_matrix(mtcars[, 1:2], mtcars[, 3:4], groups = list(x = list(both = 1:2), y = NULL)),
         list("both", c("disp", "hp")))
  )
  for (i in seq_along(cases)) {
    expect_identical(dimnames(cases[[i]][[1]]), cases[[i]][[2]], info = i)
  }
  # Dimensions as cor() arranges them: variables of x in rows, of y in columns.
  expect_identical(dim(dcor_matrix(mtcars[, 1:2], mtcars[, 3:7])), c(2L, 5L))
  expect_identical(dim(dcor_matrix(1:10)), c(1L, 1L))
})

test_that("a one-sample matrix is symmetric with 1 on the diagonal, 0 for a constant", {
  x <- cbind(a = rnorm(20), b = rnorm(20), constant = 3, c = rnorm(20))
  m <- as.matrix(dcor_matrix(x))
  expect_true(isSymmetric(m))
  expect_identical(unname(diag(m)), c(1, 1, 0, 1))
  expect_identical(unname(m["constant", -3]), c(0, 0, 0))
  expect_true(all(m >= 0 & m <= 1))
  # The diagonal of a variable with missing values is 1 under every rule,
  # from its own rows, as cor() puts 1 there under "everything".
  air <- airquality[, 1:3]
  for (use in c("everything", "complete.obs", "na.or.complete", "pairwise.complete.obs")) {
    m <- dcor_matrix(air, use = use)
    expect_identical(unname(diag(as.matrix(m))), c(1, 1, 1), info = use)
    expect_identical(unname(diag(attr(m, "n"))), as.integer(colSums(!is.na(air))), info = use)
  }
  expect_identical(unname(diag(cor(air))), c(1, 1, 1))
  # 0 for a variable constant on its present rows, NA for one never present.
  gaps <- data.frame(a = c(1, NA, 3, 4), constant = c(2, 2, NA, 2), never = NA_real_)
  expect_identical(unname(diag(as.matrix(dcor_matrix(gaps)))), c(1, 0, NA))
  expect_identical(unname(diag(attr(dcor_matrix(gaps), "n"))), c(3L, 3L, 0L))
  # An infinite value: NaN, as dcor(x, x) gives.
  x[2, "a"] <- Inf
  expect_identical(unname(diag(as.matrix(dcor_matrix(x)))[1]), NaN)
})

test_that("the rows used by each pair are kept in the attribute n", {
  air <- airquality[, 1:4]
  ok <- !is.na(air)
  n <- attr(dcor_matrix(air, use = "pairwise"), "n")
  expect_equal(unname(n), unname(crossprod(ok)))
  expect_type(n, "integer")
  n_complete <- attr(dcor_matrix(air, use = "complete"), "n")
  expect_true(all(n_complete[upper.tri(n_complete)] == 111L))
  n_everything <- attr(dcor_matrix(air), "n")
  expect_identical(unname(n_everything[3, 4]), 153L)
  expect_identical(unname(n_everything[1, 3]), 0L)
  expect_output(print(dcor_matrix(air, use = "pairwise")), "n = 111 to 153")
})

test_that("no complete row: NA with na.or.complete, an error with complete.obs", {
  x <- cbind(a = c(1, NA, 3, 4), b = c(NA, 2, NA, NA))
  # The pair is NA; each variable with itself is 1, or 0 for `b`, constant
  # on its single present row.
  expect_identical(unname(as.matrix(dcor_matrix(x, use = "na.or.complete"))),
                   matrix(c(1, NA, NA, 0), 2, 2))
  expect_error(dcor_matrix(x, use = "complete.obs"), "`x` has no complete observation",
               class = "valtorn_argument_error")
  # Pairwise: the pair has no common row, so it is NA; each diagonal has its rows.
  m <- as.matrix(dcor_matrix(x, use = "pairwise"))
  expect_identical(unname(m[1, 2]), NA_real_)
  expect_identical(unname(diag(m)), c(1, 0))
})

test_that("permutation p-values: small for dependent pairs, adjusted, reproducible", {
  set.seed(61)
  x <- cbind(a = rnorm(40), b = rnorm(40))
  x <- cbind(x, c = x[, "a"]^2 + rnorm(40, sd = 0.1), d = rnorm(40))
  set.seed(1)
  m <- dcor_matrix(x, test = TRUE, R = 99)
  set.seed(1)
  expect_identical(dcor_matrix(x, test = TRUE, R = 99), m)
  p <- attr(m, "p.value")
  expect_true(isSymmetric(p))
  expect_identical(unname(diag(p)), rep(NA_real_, 4))
  expect_identical(p[["a", "c"]], 1 / 100)
  expect_true(all(p[upper.tri(p)] >= 1 / 100 & p[upper.tri(p)] <= 1))
  expect_gt(p[["b", "d"]], 0.01)
  # Holm's method over the six distinct pairs.
  expected <- p
  expected[upper.tri(p)] <- p.adjust(p[upper.tri(p)], "holm")
  expected[lower.tri(p)] <- t(expected)[lower.tri(p)]
  expect_identical(attr(m, "p.adjusted"), expected)
  expect_identical(attr(m, "R"), 99L)
  set.seed(1)
  none <- dcor_matrix(x, test = TRUE, R = 99, adjust = "none")
  expect_identical(attr(none, "p.adjusted"), p)
  # The values are the same with and without tests; no test, no p-values.
  expect_identical(as.matrix(m), as.matrix(dcor_matrix(x)))
  expect_null(attr(dcor_matrix(x), "p.value"))
  # Two samples: every entry counts.
  set.seed(2)
  r <- dcor_matrix(x[, 1:2], x[, 3:4], test = TRUE, R = 49, adjust = "bonferroni")
  expect_identical(attr(r, "p.adjusted"), pmin(4 * attr(r, "p.value"), 1))
  # A pair with a missing value has no p-value.
  set.seed(3)
  air <- attr(dcor_matrix(airquality[, 1:4], test = TRUE, R = 9), "p.value")
  expect_identical(which(!is.na(air)), c(12L, 15L))  # Wind and Temp
  # A pair with an infinite value has its value but no p-value.
  x[7, "d"] <- Inf
  set.seed(4)
  inf <- dcor_matrix(x, test = TRUE, R = 19)
  p <- attr(inf, "p.value")
  expect_identical(unname(p[c("a", "b", "c"), "d"]), rep(NA_real_, 3))
  expect_false(anyNA(p[c("a", "b"), "c"]))
  expect_identical(inf[["a", "d"]], dcor(x[, "a"], x[, "d"]))
})

test_that("p-values are uniform-ish and the matrix agrees with energy", {
  skip_if_not_installed("energy")
  m <- as.matrix(dcor_matrix(mtcars[, 1:5]))
  for (i in 1:4) {
    for (j in (i + 1):5) {
      expect_equal(m[i, j], energy::dcor(mtcars[, i], mtcars[, j]), tolerance = 1e-12)
    }
  }
  set.seed(4)
  noise <- matrix(rnorm(30 * 8), 30, 8)
  p <- attr(dcor_matrix(noise, test = TRUE, R = 19, adjust = "none"), "p.value")
  p <- p[upper.tri(p)]
  expect_gt(mean(p), 0.25)
  expect_lt(mean(p), 0.75)
})

test_that("results do not depend on the future plan", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  x <- mtcars[, 1:4]
  set.seed(5)
  sequential <- dcor_matrix(x, test = TRUE, R = 19)
  old <- future::plan("multicore", workers = 2)
  on.exit(future::plan(old))
  set.seed(5)
  expect_identical(dcor_matrix(x, test = TRUE, R = 19), sequential)
})

test_that("argument errors of dcor_matrix name the argument", {
  x <- mtcars[, 1:3]
  cases <- list(
    list(quote(dcor_matrix(list(1, 2))), "`x` must be a numeric vector"),
    list(quote(dcor_matrix(data.frame(a = 1:3, z = 1i * 1:3))), "Column `z` of `x` is a complex vector"),
    list(quote(dcor_matrix(x, 1:5)), "`x` and `y` must have the same number of observations, not 32 and 5"),
    list(quote(dcor_matrix(x, list(1))), "`y` must be .* not a list"),
    list(quote(dcor_matrix(x, groups = 1:2)), "`groups` must be a named list"),
    list(quote(dcor_matrix(x, groups = list(1:2))), "`groups` must be a named list"),
    list(quote(dcor_matrix(x, groups = list(a = 1, a = 2))), "distinct name for each group"),
    list(quote(dcor_matrix(x, groups = list(a = "weight"))),
         "Group `a` of `groups` names column `weight`, which `x` does not have"),
    list(quote(dcor_matrix(x, groups = list(a = 2:4))), "Group `a` of `groups` refers to column 4, but `x` has 3 columns"),
    list(quote(dcor_matrix(x, groups = list(a = 0))), "refers to column 0"),
    list(quote(dcor_matrix(x, groups = list(a = 1.5))), "Group `a` of `groups` must be a vector of column names or whole column numbers"),
    list(quote(dcor_matrix(x, groups = list(a = NA))), "Group `a` of `groups` must be"),
    list(quote(dcor_matrix(x, groups = list(a = character(0)))), "Group `a` of `groups` must be"),
    list(quote(dcor_matrix(x, groups = list(a = list(1)))), "Group `a` of `groups` must be"),
    list(quote(dcor_matrix(x, x, groups = list(x = NULL, y = list(b = "hp")))),
         "Group `b` of `groups\\$y` names column `hp`, which `y` does not have"),
    list(quote(dcor_matrix(x, x, groups = list(x = list(5), y = NULL))), "`groups\\$x` must be a named list"),
    list(quote(dcor_matrix(x, use = "pairwise.complete")), NA),
    list(quote(dcor_matrix(x, use = "some")), '`use` must be one of "everything", "all.obs"'),
    list(quote(dcor_matrix(x, use = NA)), "`use` must be one of"),
    list(quote(dcor_matrix(airquality, use = "all.obs")), '`x` has a missing value, and `use` is "all.obs"'),
    list(quote(dcor_matrix(x, airquality[1:32, ], use = "all.obs")), "`x` or `y` has a missing value"),
    list(quote(dcor_matrix(x, test = NA)), "`test` must be TRUE or FALSE"),
    list(quote(dcor_matrix(x, test = TRUE, R = 0)), "`R` must be a whole number"),
    list(quote(dcor_matrix(x, R = 1e10)), "`R` must be a whole number"),
    list(quote(dcor_matrix(x, adjust = "tukey")), '`adjust` must be one of "holm"'),
    list(quote(dcor_matrix(x, adjust = NULL)), "`adjust` must be one of"),
    list(quote(dcor_matrix(x, block_size = 0)), "`block_size` must be")
  )
  expect_argument_errors(cases)
})

test_that("print, plot and as.matrix", {
  set.seed(6)
  m <- dcor_matrix(swiss[, 1:4], test = TRUE, R = 49)
  out <- capture.output(printed <- print(m))
  expect_identical(printed, m)
  expect_match(out, "Distance correlations \\(n = 47\\)", all = FALSE)
  expect_match(out, "Permutation p-values \\(49 replicates\\), adjusted by the method \"holm\"",
               all = FALSE)
  expect_match(capture.output(print(m, digits = 1)), "Fertility *1.0 *0.3", all = FALSE)
  plain <- as.matrix(m)
  expect_identical(attributes(plain), list(dim = c(4L, 4L), dimnames = dimnames(m)))
  expect_output(print(dcor_matrix(matrix(rnorm(20), 10))), "1.000")
  pdf(NULL)
  on.exit(dev.off())
  for (obj in list(m, dcor_matrix(airquality), dcor_matrix(mtcars[, 1:2], mtcars[, 3:9]),
                   dcor_matrix(matrix(rnorm(300), 10, 30)))) {
    expect_identical(plot(obj), obj)
  }
  expect_identical(plot(m, values = FALSE, main = "swiss", alpha = 0.01), m)
})

test_that("each entry is dcor() of its two variables, whatever their scale and values", {
  # The variables are checked and rescaled once for all their pairs; each
  # entry must still be what dcor() gives for the pair.
  set.seed(11)
  x <- cbind(a = rnorm(40), huge = rnorm(40) * 2^700, tiny = rnorm(40) * 2^-700,
             constant = 2, edge = rnorm(40) * 2^100, inf = c(Inf, rnorm(39)))
  for (block_size in list(NULL, 6, Inf)) {
    m <- as.matrix(dcor_matrix(x, block_size = block_size))
    for (i in 1:5) for (j in (i + 1):6) {
      expect_identical(m[i, j], dcor(x[, i], x[, j], block_size = block_size),
                       info = paste(i, j, format(block_size)))
    }
    y <- cbind(rnorm(40), x[, "huge"] + 1)
    m <- as.matrix(dcor_matrix(x, y, block_size = block_size))
    for (i in 1:6) for (j in 1:2) {
      expect_identical(unname(m[i, j]), dcor(x[, i], y[, j], block_size = block_size),
                       info = paste(i, j, format(block_size)))
    }
  }
})

test_that("tests by default can reach small adjusted p-values, and settings that cannot say so", {
  four <- mtcars[, 1:4]  # 6 pairs
  tiny <- data.frame(a = c(1, 2, 3, 4), b = c(2, 1, 4, 3), c = c(1, 3, 2, 4))
  unreachable <- "valtorn_unreachable_level"
  cases <- list(
    # Holm: the smallest adjusted p-value is pairs / (R + 1).
    list(quote(dcor_matrix(four, test = TRUE, R = 19)), "the smallest is 0.3.*R >= 119 would"),
    list(quote(dcor_matrix(four, test = TRUE, R = 119)), NA),
    list(quote(dcor_matrix(four, test = TRUE, R = 118)), "R >= 119 would"),
    list(quote(dcor_matrix(mtcars[, c("mpg", "wt")], mtcars[, c("hp", "qsec", "gear")], test = TRUE,
                           R = 49, adjust = "bonferroni")), "6 pairs .* 0.12"),
    # Adjustments that leave the smallest p-value where it is.
    list(quote(dcor_matrix(four, test = TRUE, R = 19, adjust = "BH")), NA),
    list(quote(dcor_matrix(four, test = TRUE, R = 19, adjust = "none")), NA),
    # Without a test there is nothing to reach.
    list(quote(dcor_matrix(four, R = 19)), NA),
    # Four rows: 24 re-pairings in all, whatever the method.
    list(quote(dcor_matrix(tiny, test = TRUE, method = "gamma")), "4 rows .* 1/24.*More observations"),
    list(quote(dcor_matrix(tiny, test = TRUE)), "1/24"),
    # The defaults.
    list(quote(dcor_matrix(four, test = TRUE)), NA))
  for (case in cases) {
    info <- deparse1(case[[1]])
    if (is.na(case[[2]])) {
      expect_no_message(eval(case[[1]]), class = unreachable)
    } else {
      expect_message(eval(case[[1]]), case[[2]], class = unreachable, info = info)
    }
  }
  # One message, before the tests run.
  messages <- 0
  withCallingHandlers(dcor_matrix(four, test = TRUE, R = 19),
                      valtorn_unreachable_level = function(m) {
                        messages <<- messages + 1
                        invokeRestart("muffleMessage")
                      })
  expect_identical(messages, 1)
  # The default method is spectral; R given without a method asks for
  # permutations.
  expect_identical(attr(dcor_matrix(four, test = TRUE), "method"), "spectral")
  set.seed(1)
  p <- suppressMessages(dcor_matrix(four, test = TRUE, R = 19))
  expect_identical(attr(p, "method"), "permutation")
  expect_identical(attr(p, "R"), 19L)
  # With the defaults, 91 pairs of clearly dependent variables reach
  # adjusted p-values far below 0.01.
  wide <- cbind(mtcars, log_mpg = log(mtcars$mpg), log_hp = log(mtcars$hp), log_wt = log(mtcars$wt))
  m <- expect_no_message(dcor_matrix(wide, test = TRUE), class = unreachable)
  expect_identical(sum(upper.tri(m)), 91L)
  expect_lt(min(attr(m, "p.adjusted"), na.rm = TRUE), 0.01)
  expect_lt(attr(m, "p.adjusted")["mpg", "log_mpg"], 0.01)
})

test_that("heavy tails draw one warning for the whole matrix, naming the pairs", {
  # The warnings of the matrix, caught; the matrix itself is returned.
  warnings_of <- function(expr) {
    caught <- character()
    value <- withCallingHandlers(expr, valtorn_heavy_tails = function(w) {
      caught <<- c(caught, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, caught = caught)
  }
  set.seed(82)
  d <- data.frame(a = rcauchy(60), b = rcauchy(60), c = rnorm(60), e = runif(60))
  for (method in c("spectral", "gamma")) {
    expect_warning(dcor_matrix(d, test = TRUE, method = method), class = "valtorn_heavy_tails")
    run <- warnings_of(dcor_matrix(d, test = TRUE, method = method))
    expect_length(run$caught, 1L)
    expect_match(run$caught, sprintf("the %s p-values of these pairs.*method = \"permutation\"", method))
    # The pairs named are those for which dcov_test() warns, and no other.
    for (pair in list(c("a", "b"), c("a", "c"), c("a", "e"), c("b", "c"), c("b", "e"), c("c", "e"))) {
      warned <- length(warnings_of(dcov_test(d[[pair[1]]], d[[pair[2]]], method = method))$caught) > 0
      expect_identical(grepl(sprintf("`%s` and `%s`", pair[1], pair[2]), run$caught, fixed = TRUE), warned,
                       info = paste(method, pair[1], pair[2]))
    }
    expect_match(run$caught, "in 3 of the 6 pairs")
    # The p-values are those of the pairs, warning or not.
    expect_equal(attr(run$value, "p.value")["a", "b"],
                 warnings_of(dcov_test(d$a, d$b, method = method))$value$p.value, tolerance = 1e-12)
    # Light tails, and the permutation method: no warning.
    expect_no_warning(dcor_matrix(d[c("c", "e")], cbind(x = rexp(60), y = rnorm(60)), test = TRUE,
                                  method = method))
  }
  expect_no_warning(dcor_matrix(d, test = TRUE, R = 19, adjust = "none"))
  expect_no_warning(dcor_matrix(d))
  # Without names, pairs are named by their cell; past five, by their number.
  set.seed(83)
  m <- matrix(rcauchy(7 * 40), 40)
  run <- warnings_of(dcor_matrix(m, test = TRUE, method = "gamma"))
  expect_length(run$caught, 1L)
  expect_match(run$caught, "\\(\\[1, 2\\], .*, [0-9]+ more\\)")
})

test_that("pairs of at most 8 rows get the exact p-value of every re-pairing, by every method", {
  d <- data.frame(u = c(2.1, 3.5, 1.2, 4.8, 5.9, 3.3, 6.7, 7.4, 8.8, 9.1),
                  v = c(1.9, 3.9, 1.1, 5.2, 6.3, 2.8, 7.1, 7.0, 9.4, 8.6),
                  w = c(4, 1, 3, 2, 2, 5, 1, 4, 3, 5))
  # Missing values leave the pairs 8, 7 and 6 rows under the pairwise rule.
  d$v[9:10] <- NA
  d$w[c(1, 8, 9)] <- NA
  pairs <- list(c("u", "v"), c("u", "w"), c("v", "w"))
  for (method in c("permutation", "spectral", "gamma")) {
    # Three pairs, R = 9 and Holm's adjustment: permutation p-values could
    # not reach 0.05; every re-pairing of 6 to 8 rows can, so no message.
    extra <- if (method == "permutation") list(R = 9) else list()
    expect_no_message(m <- do.call(dcor_matrix, c(list(d, use = "pairwise.complete.obs", test = TRUE,
                                                       method = method, adjust = "holm"), extra)))
    for (pair in pairs) {
      rows <- stats::complete.cases(d[pair])
      exact <- dcov_test(d[rows, pair[1]], d[rows, pair[2]])
      expect_match(exact$method, "exact")
      expect_identical(attr(m, "p.value")[pair[1], pair[2]], exact$p.value,
                       info = paste(method, pair[1], pair[2]))
    }
    # The dependent pair of 8 rows: far below 1 / (R + 1).
    expect_lt(attr(m, "p.value")["u", "v"], 0.01)
  }
  # Nine rows: the method asked for, here R = 9 permutations, with the
  # message that they cannot reach 0.05.
  d9 <- data.frame(u = d$u[1:9], v = d$u[1:9] + c(0.2, -0.1, 0.3, 0, 0.1, -0.2, 0.4, 0, 0.1))
  set.seed(3)
  expect_message(m <- dcor_matrix(d9, test = TRUE, R = 9), class = "valtorn_unreachable_level")
  expect_identical(attr(m, "p.value")["u", "v"], 0.1)
})
