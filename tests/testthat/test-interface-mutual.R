# dmultivariance() and mutual_independence_test(): values against plain-R
# references from full matrices and against the multivariance and energy
# packages, the exact permutation moments against every relabelling, the
# tests, and the argument errors.

# The normalised centred distance matrices of the multivariance package:
# the double-centred distance matrix with its sign turned, over the mean
# distance (0 for a constant variable).
reference_centred <- function(x) {
  a <- if (inherits(x, "dist")) as.matrix(x) else as.matrix(dist(as.matrix(x)))
  r <- rowMeans(a)
  centred <- -(a - outer(r, r, "+") + mean(a))
  if (mean(a) > 0) centred / mean(a) else centred * 0
}
reference_multivariance <- function(variables, type = "total", m = 2) {
  b <- lapply(variables, reference_centred)
  n <- nrow(b[[1]])
  d <- length(b)
  switch(type,
         total = n * (mean(Reduce(`*`, lapply(b, function(v) 1 + v))) - 1) / (2^d - d - 1),
         d = n * mean(Reduce(`*`, b)),
         m = {
           sets <- combn(d, m, simplify = FALSE)
           n * mean(Reduce(`+`, lapply(sets, function(s) Reduce(`*`, b[s])))) / length(sets)
         })
}
columns_of <- function(x, groups = seq_len(ncol(x))) {
  lapply(unique(groups), function(g) as.matrix(x)[, groups == g, drop = FALSE])
}

test_that("dmultivariance() equals plain-R products of the centred matrices", {
  set.seed(31)
  n <- 13
  cases <- list(
    normal = list(rnorm(n), rnorm(n), rnorm(n), rnorm(n)),
    columns = list(matrix(rnorm(2 * n), n), rexp(n), matrix(runif(3 * n), n)),
    ties = list(rep(1:3, length.out = n), c(rep(0, 6), rep(1, n - 6)), rnorm(n)),
    heavy = list(rcauchy(n), rcauchy(n), rt(n, 2))
  )
  for (name in names(cases)) {
    v <- lapply(cases[[name]], as.matrix)
    for (type in c("total", "m", "d")) {
      ms <- if (type == "m") 2:length(v) else 2
      for (m in ms) {
        expected <- reference_multivariance(v, type, m)
        info <- paste(name, type, m)
        expect_equal(dmultivariance(v, type = type, m = m), expected, tolerance = 1e-12, info = info)
        # The row walk of large samples, on the same pairs.
        vars <- lapply(v, Valtorn:::multivariance_variable)
        walked <- Valtorn:::multivariance_pair_sum(vars, type, m, walk = TRUE) / n /
          Valtorn:::subset_count(type, length(v), m)
        expect_equal(walked, expected, tolerance = 1e-12, info = info)
      }
    }
  }
})

test_that("dmultivariance() keeps its digits under offsets and extreme scales", {
  set.seed(32)
  n <- 20
  v <- list(rnorm(n), runif(n), matrix(rnorm(2 * n), n))
  expected <- reference_multivariance(v)
  for (offset in c(1e8, 1e12, 1e15)) {
    shifted <- lapply(v, function(s) s + offset)
    # The distances of the rounded values, exactly: the offset comes off
    # without rounding.
    rounded <- lapply(shifted, function(s) s - offset)
    expect_equal(dmultivariance(shifted), reference_multivariance(rounded), tolerance = 1e-12,
                 info = format(offset))
  }
  for (scale in c(1e-300, 1e300)) {
    expect_equal(dmultivariance(lapply(v, function(s) s * scale)), expected, tolerance = 1e-12,
                 info = format(scale))
  }
})

test_that("degenerate variables: constants, two values, factors, distance matrices", {
  set.seed(33)
  n <- 15
  x <- rnorm(n)
  y <- rnorm(n)
  # A constant variable's centred distances are 0: the total multivariance
  # keeps the sets without it, the d-multivariance is 0.
  pair <- dmultivariance(list(x, y))
  expect_equal(dmultivariance(list(x, y, rep(2, n))), pair * (2^2 - 3) / (2^3 - 4), tolerance = 1e-14)
  expect_identical(dmultivariance(list(x, y, rep(2, n)), type = "d"), 0)
  expect_identical(dmultivariance(list(rep(1, n), rep(2, n))), 0)
  # A factor is one variable, measured by the discrete metric.
  f <- factor(sample(c("a", "b", "c"), n, TRUE))
  codes <- sapply(levels(f), function(l) as.numeric(f == l)) / sqrt(2)
  expect_equal(dmultivariance(data.frame(x, y, f)), reference_multivariance(list(x, y, codes)),
               tolerance = 1e-12)
  # A "dist" object gives the value of its coordinates.
  expect_equal(dmultivariance(list(dist(x), y, cbind(x, y)^2)),
               dmultivariance(list(x, y, cbind(x, y)^2)), tolerance = 1e-12)
})

test_that("dmultivariance() agrees with the multivariance package on R's data sets", {
  skip_if_not_installed("multivariance")
  data <- list(
    mtcars = list(mtcars[, c("mpg", "disp", "hp", "wt", "qsec")], c(1, 2, 2, 3, 4)),
    iris = list(iris[, 1:4], c(1, 1, 2, 2)),
    swiss = list(swiss, c(1, 1, 2, 3, 3, 4)),
    trees = list(trees, c(1, 2, 2)),
    airquality = list(na.omit(airquality)[, 1:4], c(1, 2, 3, 3)),
    USArrests = list(USArrests, c(1, 1, 2, 3)),
    stackloss = list(stackloss, c(1, 2, 2, 3)),
    attitude = list(attitude, c(1, 1, 2, 2, 3, 3, 4))
  )
  for (name in names(data)) {
    x <- as.matrix(data[[name]][[1]])
    for (vec in list(seq_len(ncol(x)), data[[name]][[2]])) {
      info <- paste(name, paste(vec, collapse = ""))
      d <- max(vec)
      expect_equal(dmultivariance(x, groups = vec), multivariance::total.multivariance(x, vec = vec),
                   tolerance = 1e-10, info = info)
      expect_equal(dmultivariance(x, groups = vec, type = "d"), multivariance::multivariance(x, vec = vec),
                   tolerance = 1e-10, info = info)
      for (m in intersect(2:3, seq_len(d))) {
        expect_equal(dmultivariance(x, groups = vec, type = "m", m = m),
                     multivariance::m.multivariance(x, vec = vec, m = m), tolerance = 1e-10,
                     info = paste(info, m))
      }
    }
  }
})

test_that("the sequential statistic is energy's sum of bias-corrected correlations", {
  skip_if_not_installed("energy")
  data <- list(mtcars[, c("mpg", "disp", "hp", "wt")], iris[, 1:4], swiss, trees, faithful,
               na.omit(airquality)[, 1:4], stackloss)
  for (x in data) {
    x <- as.matrix(x)
    d <- ncol(x)
    expected <- sum(vapply(seq_len(d - 1), function(k) energy::bcdcor(x[, k], x[, (k + 1):d]), 0))
    test <- mutual_independence_test(x, statistic = "sequential")
    expect_equal(unname(test$statistic), expected, tolerance = 1e-10)
    expect_equal(sum(test$estimate), unname(test$statistic), tolerance = 1e-14)
  }
})

test_that("the exact permutation moments equal those of every relabelling", {
  set.seed(34)
  ns <- asNamespace("Valtorn")
  cases <- list(
    five = list(matrix(rnorm(5)), matrix(rexp(5)), matrix(runif(10), 5)),
    ties = list(matrix(rnorm(4)), matrix(c(1, 1, 2, 3)), matrix(c(0, 1, 0, 1)), matrix(runif(8), 4)),
    two = list(matrix(rnorm(7)), matrix(rnorm(14), 7))
  )
  for (name in names(cases)) {
    samples <- cases[[name]]
    d <- length(samples)
    parts <- lapply(samples, ns$null_parts, block = 128L, method = "gamma", rows = NULL)
    sums <- lapply(parts, ns$normalised_sums)
    for (type in c("total", "m", "d")) {
      for (m in if (type == "m") 2:d else 2) {
        info <- paste(name, type, m)
        all <- ns$every_mutual_relabelling(samples, type, m, 128L)
        moments <- ns$multivariance_moments(sums, ns$subset_weights(type, m, d), nrow(samples[[1]]))
        expect_equal(moments[["mean"]], mean(all), tolerance = 1e-12, info = info)
        expect_equal(moments[["variance"]], mean((all - mean(all))^2), tolerance = 1e-10, info = info)
      }
    }
    # The sequential statistic: mean 0 and variance 2 (d - 1) / (n (n - 3)).
    if (nrow(samples[[1]]) >= 4) {
      all <- ns$every_mutual_relabelling(samples, "sequential", 2, 128L)
      n <- nrow(samples[[1]])
      expect_lt(abs(mean(all)), 1e-14)
      expect_equal(mean(all^2), 2 * (d - 1) / (n * (n - 3)), tolerance = 1e-12, info = name)
    }
  }
})

test_that("tiny samples are tested by every relabelling", {
  set.seed(35)
  x <- matrix(rnorm(12), 4)
  perms <- Valtorn:::all_permutations(4)
  observed <- reference_multivariance(columns_of(x))
  count <- 0
  for (p in seq_len(nrow(perms))) for (q in seq_len(nrow(perms))) {
    relabelled <- list(x[, 1], x[perms[p, ], 2], x[perms[q, ], 3])
    count <- count + (reference_multivariance(relabelled) >= observed - 1e-12)
  }
  for (method in c("gamma", "permutation")) {
    test <- mutual_independence_test(x, method = method)
    expect_equal(test$p.value, count / 576, info = method)
    expect_match(test$method, "exact: all 576 relabellings", fixed = TRUE)
    expect_equal(unname(test$parameter), 576)
  }
})

test_that("the joint dependence of signs is found where the pairs show none", {
  set.seed(36)
  x <- sample(c(-1, 1), 100, TRUE)
  y <- sample(c(-1, 1), 100, TRUE)
  signs <- cbind(x, y, z = x * y + rnorm(100, sd = 0.1))
  test <- mutual_independence_test(signs)
  expect_s3_class(test, "htest")
  expect_lt(test$p.value, 1e-6)
  expect_equal(unname(test$statistic), dmultivariance(signs), tolerance = 1e-14)
  expect_true(all(attr(test$pairwise, "p.adjusted") > 0.05, na.rm = TRUE))
  expect_s3_class(test$pairwise, "dcor_matrix")
  pairs <- dcor_matrix(signs, test = TRUE)
  expect_equal(as.matrix(test$pairwise), as.matrix(pairs), tolerance = 1e-12)
  expect_equal(attr(test$pairwise, "p.adjusted"), attr(pairs, "p.adjusted"), tolerance = 1e-12)
  # Permutations from the task runner's streams: the same seed, the same
  # p-value.
  set.seed(1)
  first <- mutual_independence_test(signs, R = 49)
  set.seed(1)
  again <- mutual_independence_test(signs, R = 49)
  expect_identical(first$replicates, again$replicates)
  expect_equal(first$p.value, 1 / 50)
  expect_match(first$method, "49 permutations")
})

test_that("the gamma p-value follows permutations on independent and dependent data", {
  set.seed(37)
  n <- 60
  independent <- matrix(rnorm(3 * n), n)
  dependent <- cbind(independent[, 1:2], independent[, 1] * independent[, 2] + rnorm(n, sd = 2))
  # 30 rows of five variables take the skewness from relabellings.
  small <- matrix(rnorm(150), 30)
  cases <- list(list("total", independent), list("total", dependent), list("m", dependent),
                list("d", dependent), list("sequential", independent), list("sequential", dependent),
                list("total", small))
  for (case in cases) {
    gamma <- mutual_independence_test(case[[2]], statistic = case[[1]])$p.value
    permuted <- mutual_independence_test(case[[2]], statistic = case[[1]], R = 499)$p.value
    # Within five Monte Carlo standard errors of 499 permutations.
    expect_lt(abs(gamma - permuted), 5 * sqrt(permuted * (1 - permuted) / 499) + 0.005,
              label = paste(case[[1]], gamma, permuted))
  }
})

test_that("the permutation test does not depend on the plan", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  set.seed(34)
  x <- matrix(rnorm(120), 40)
  x[, 3] <- x[, 3] + x[, 1] * x[, 2]
  set.seed(35)
  reference <- mutual_independence_test(x, R = 19, pairwise = FALSE)
  set.seed(35)
  sequential <- mutual_independence_test(x, statistic = "sequential", R = 19, pairwise = FALSE)
  future::plan("multicore", workers = 2)
  set.seed(35)
  expect_identical(mutual_independence_test(x, R = 19, pairwise = FALSE), reference)
  set.seed(35)
  expect_identical(mutual_independence_test(x, statistic = "sequential", R = 19, pairwise = FALSE), sequential)
})

test_that("heavy tails make the gamma method warn", {
  set.seed(38)
  x <- matrix(rcauchy(3 * 80), 80)
  expect_warning(mutual_independence_test(x), class = "valtorn_heavy_tails")
  expect_no_warning(mutual_independence_test(x, R = 19))
})

test_that("missing and infinite values", {
  x <- cbind(a = c(1, 2, NA, 4, 5, 7, 3, 9, 2, 6), b = c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3),
             c = c(2, 7, 1, 8, 2, 8, 1, 8, 2, 8))
  expect_identical(dmultivariance(x), NA_real_)
  expect_equal(dmultivariance(x, use = "complete.obs"), dmultivariance(x[-3, ]))
  expect_equal(dmultivariance(x, use = "pairwise.complete.obs"), dmultivariance(x[-3, ]))
  na_test <- mutual_independence_test(x, use = "everything", R = 9)
  expect_identical(na_test$p.value, NA_real_)
  expect_identical(unname(na_test$parameter), 0L)
  expect_equal(mutual_independence_test(x)$statistic, mutual_independence_test(x[-3, ])$statistic)
  expect_identical(dmultivariance(x, use = "na.or.complete"), dmultivariance(x[-3, ]))
  x[5, 2] <- Inf
  expect_identical(dmultivariance(x, use = "complete.obs"), NaN)
  expect_identical(unname(mutual_independence_test(x)$statistic), NaN)
})

test_that("bad input is an argument error naming the problem", {
  x <- matrix(rnorm(30), 10)
  d <- dist(rnorm(10))
  expect_argument_errors(list(
    list(quote(dmultivariance(rnorm(10))), "at least two variables, not 1"),
    list(quote(dmultivariance(list(rnorm(10)))), "at least two variables, not 1"),
    list(quote(dmultivariance(list(rnorm(10), rnorm(9)))),
         "`x\\[\\[1\\]\\]` and `x\\[\\[2\\]\\]` must have the same number of observations, not 10 and 9"),
    list(quote(dmultivariance(iris[, 1:4], groups = list(a = 1:2, b = 3))),
         "column `Petal.Width` is in none"),
    list(quote(dmultivariance(iris[, 1:4], groups = list(a = 1:2, b = 2:4))),
         "column `Sepal.Width` is in more than one"),
    list(quote(dmultivariance(x, groups = c(1, 2))), "one group label per column of `x` \\(3\\)"),
    list(quote(dmultivariance(list(rnorm(10), rnorm(10)), groups = 1:2)), "each element of a list"),
    list(quote(dmultivariance(d)), "single \"dist\" object"),
    list(quote(dmultivariance(x, type = "m", m = 4)), "`m` must be a whole number from 2 to 3"),
    list(quote(dmultivariance(x, type = "pairs")), "`type` must be"),
    list(quote(dmultivariance(x, use = "all")), NA),
    list(quote(dmultivariance(rbind(x, NA), use = "all.obs")), "all.obs"),
    list(quote(dmultivariance(matrix(NA_real_, 4, 3), use = "complete.obs")), "no complete observation"),
    list(quote(mutual_independence_test(x[1:3, ], statistic = "sequential")),
         "needs at least 4 observations, not 3"),
    list(quote(mutual_independence_test(x, statistic = "joint")), "`statistic` must be"),
    list(quote(mutual_independence_test(x, method = "spectral")), "`method` must be \"gamma\" or"),
    list(quote(mutual_independence_test(x, method = "gamma", R = 99)), "`R` applies only"),
    list(quote(mutual_independence_test(x, method = "permutation", subsample = 50)), "`subsample` applies"),
    list(quote(mutual_independence_test(list(d, rnorm(10)), method = "gamma")), "takes only method"),
    list(quote(mutual_independence_test(x, R = 0)), "`R` must be a whole number >= 1")
  ))
})

test_that("distance matrices take permutations, with the result of their coordinates", {
  set.seed(39)
  x <- rnorm(30)
  y <- rnorm(30)
  z <- x^2 + rnorm(30, sd = 0.1)
  set.seed(2)
  with_dist <- mutual_independence_test(list(dist(x), y, z), R = 99)
  set.seed(2)
  with_values <- mutual_independence_test(list(x, y, z), R = 99)
  expect_match(with_dist$method, "99 permutations")
  expect_equal(with_dist$statistic, with_values$statistic, tolerance = 1e-12)
  expect_equal(with_dist$replicates, with_values$replicates, tolerance = 1e-12)
  expect_null(with_dist$pairwise)
})
