# disco(): the decomposition against energy::disco() and a plain-R
# decomposition of the distance matrix, the permutation p-values, inputs
# and bad input.

# The one-way decomposition as its definition reads, from the distance
# matrix: total N/2 mean|x_i - x_j|, within sum_k n_k/2 mean_k, between the
# difference.
plain_disco <- function(d, g) {
  g <- factor(g)
  total <- sum(d) / (2 * nrow(d))
  within <- sum(vapply(levels(g), function(l) {
    i <- g == l
    sum(d[i, i]) / (2 * sum(i))
  }, 0))
  k <- nlevels(g)
  c(between = total - within, within = within, total = total,
    F = ((total - within) / (k - 1)) / (within / (nrow(d) - k)))
}

test_that("the decomposition is energy::disco's, for one and two factors", {
  skip_if_not_installed("energy")
  one <- list(list(PlantGrowth$weight, PlantGrowth$group), list(chickwts$weight, chickwts$feed),
              list(iris[, 1:4], iris$Species), list(InsectSprays$count, InsectSprays$spray),
              list(faithful, faithful$waiting > 70))
  for (k in seq_along(one)) {
    x <- one[[k]][[1]]
    g <- one[[k]][[2]]
    ours <- disco(x, g, R = 0)
    theirs <- energy::disco(x, factor(g), R = 0)
    expect_equal(unname(ours$between), unname(theirs$between), tolerance = 1e-10, info = k)
    expect_equal(unname(ours$within), unname(theirs$withins), tolerance = 1e-10, info = k)
    expect_equal(ours$total, theirs$total, tolerance = 1e-10, info = k)
    expect_equal(unname(ours$statistic), unname(theirs$statistic), tolerance = 1e-10, info = k)
    between <- disco(x, g, R = 0, statistic = "between")$statistic
    expect_equal(unname(between), energy::disco(x, factor(g), R = 0, method = "discoB"),
                 tolerance = 1e-10, info = k)
  }
  two <- list(list(ToothGrowth$len, data.frame(supp = ToothGrowth$supp, dose = factor(ToothGrowth$dose))),
              list(warpbreaks$breaks, warpbreaks[, c("wool", "tension")]),
              list(iris[, 1:2], data.frame(species = iris$Species, wide = iris$Petal.Width > 1)))
  for (k in seq_along(two)) {
    x <- two[[k]][[1]]
    g <- two[[k]][[2]]
    ours <- disco(x, g, R = 0)
    theirs <- energy::disco(x, data.frame(lapply(g, factor)), R = 0)
    expect_equal(unname(ours$between), unname(theirs$between), tolerance = 1e-10, info = k)
    expect_equal(unname(ours$within), unname(theirs$withins), tolerance = 1e-10, info = k)
    expect_equal(ours$residual, theirs$within, tolerance = 1e-10, info = k)
    expect_equal(unname(ours$statistic), unname(theirs$statistic), tolerance = 1e-10, info = k)
    expect_identical(unname(ours$df), as.integer(theirs$Df.trt))
    expect_identical(ours$df.residual, as.integer(theirs$Df.e))
    expect_identical(names(ours$between), names(g))
  }
})

test_that("the decomposition is the plain-R one, by pairs, by sorting and from a dist object", {
  set.seed(41)
  for (n in c(7, 40, 90)) for (p in c(1, 3)) {
    x <- matrix(rexp(n * p), n, p)
    g <- sample(rep(c("a", "b", "c"), length.out = n))
    d <- as.matrix(dist(x))
    reference <- plain_disco(d, g)
    result <- disco(x, g, R = 0)
    info <- paste(n, p)
    expect_equal(c(result$between, result$within, result$total, result$statistic), unname(reference),
                 tolerance = 1e-12, ignore_attr = TRUE, info = info)
    from_dist <- disco(dist(x), g, R = 0)
    expect_equal(c(from_dist$between, from_dist$total, from_dist$statistic),
                 unname(reference[c("between", "total", "F")]), tolerance = 1e-12, ignore_attr = TRUE,
                 info = info)
    if (p == 1) {
      sorted <- disco(x, g, R = 0, algorithm = "sort")
      expect_equal(sorted$statistic, result$statistic, tolerance = 1e-12, info = info)
      expect_equal(sorted$between, result$between, tolerance = 1e-12, info = info)
    }
  }
  # An offset leaves the decomposition as it is.
  x <- c(PlantGrowth$weight)
  for (offset in c(1e8, 1e12)) {
    shifted <- disco(x + offset, PlantGrowth$group, R = 0)
    exact <- disco((x + offset) - offset, PlantGrowth$group, R = 0)
    expect_equal(shifted$statistic, exact$statistic, tolerance = 1e-9, info = offset)
  }
})

test_that("categorical and mixed samples are measured as energy_test measures them", {
  x <- data.frame(v = c(1, 2, 3, 5, 4, 7, 8, 6), g = factor(c("a", "b", "a", "c", "a", "b", "c", "c")))
  groups <- rep(1:2, each = 4)
  coded <- cbind(x$v, outer(as.character(x$g), c("a", "b", "c"), "==") * 0.5,
                 outer(as.character(x$g), c("a", "b", "c"), "==") * 0.5)
  reference <- plain_disco(as.matrix(dist(coded)), groups)
  result <- disco(x, groups, R = 0)
  expect_equal(unname(result$statistic), unname(reference["F"]), tolerance = 1e-13)
  letters_x <- c("a", "a", "b", "b", "b", "c", "a", "c")
  expect_equal(unname(disco(letters_x, groups, R = 0)$between),
               unname(plain_disco(1 - outer(letters_x, letters_x, "=="), groups)["between"]),
               tolerance = 1e-13)
})

test_that("the permutation p-value: F and between agree, sorting and pairs agree, tiny samples exactly", {
  x <- chickwts$weight
  g <- chickwts$feed
  set.seed(42)
  f <- disco(x, g, R = 199)
  set.seed(42)
  s <- disco(x, g, R = 199, statistic = "between")
  expect_identical(f$p.value, s$p.value)
  expect_equal(f$replicates[[1]],
               (s$replicates[[1]] / 5) / ((f$total - s$replicates[[1]]) / (length(x) - 6)))
  expect_equal(f$p.value[[1]], (1 + sum(s$replicates[[1]] >= s$statistic[[1]] * (1 - 1e-9))) / 200)
  set.seed(42)
  sorted <- disco(x, g, R = 199, algorithm = "sort")
  expect_identical(sorted$p.value, f$p.value)
  expect_equal(sorted$replicates, f$replicates, tolerance = 1e-10)
  # Groups of 3, 2 and 3 have 560 relabellings: all are taken.
  y <- c(1.2, 0.3, 2.5, 4.1, 3.3, 0.9, 5.2, 1.7)
  h <- c(1, 1, 1, 2, 2, 3, 3, 3)
  result <- disco(y, h, R = 99)
  expect_length(result$replicates[[1]], 560)
  d <- as.matrix(dist(y))
  labellings <- unique(t(replicate(20000, sample(h))))
  expect_identical(nrow(labellings), 560L)
  values <- apply(labellings, 1, function(l) plain_disco(d, l)[["F"]])
  observed <- plain_disco(d, h)[["F"]]
  expect_equal(result$p.value[[1]], mean(values >= observed * (1 - 1e-12)))
  expect_equal(sort(result$replicates[[1]]), sort(values), tolerance = 1e-10)
})

test_that("disco p-values are within Monte Carlo error of energy::disco", {
  skip_if_not_installed("energy")
  set.seed(43)
  ours <- disco(iris[1:100, 1], iris$Species[1:100, drop = TRUE], R = 499)
  theirs <- energy::disco(iris[1:100, 1], iris$Species[1:100, drop = TRUE], R = 499)
  expect_lt(abs(ours$p.value - theirs$p.value), 0.05)
  x <- PlantGrowth$weight
  ours <- disco(x, PlantGrowth$group, R = 999)
  theirs <- energy::disco(x, PlantGrowth$group, R = 999)
  expect_lt(abs(ours$p.value - theirs$p.value), 4 * sqrt(0.02 / 999) + 0.005)
})

test_that("disco is reproducible, does not depend on the plan, and prints a table", {
  set.seed(44)
  a <- disco(ToothGrowth$len, ToothGrowth[, c("supp", "dose")], R = 29)
  set.seed(44)
  expect_identical(disco(ToothGrowth$len, ToothGrowth[, c("supp", "dose")], R = 29), a)
  expect_s3_class(a, "disco")
  printed <- capture.output(print(a))
  expect_match(printed, "Df +Sum Dist +Mean Dist +F-ratio +p-value", all = FALSE)
  expect_match(printed, "^Within +56 ", all = FALSE)
  expect_match(printed, "^Total +59 ", all = FALSE)
  expect_match(capture.output(print(disco(ToothGrowth$len, ToothGrowth$supp, R = 0,
                                          statistic = "between"))), "Between", all = FALSE)
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  old <- future::plan("multicore", workers = 2)
  on.exit(future::plan(old))
  set.seed(44)
  expect_identical(disco(ToothGrowth$len, ToothGrowth[, c("supp", "dose")], R = 29), a)
})

test_that("missing values in disco under each use", {
  x <- c(PlantGrowth$weight, NA, 5)
  g <- c(as.character(PlantGrowth$group), "ctrl", NA)
  complete <- disco(PlantGrowth$weight, PlantGrowth$group, R = 0)
  expect_true(is.na(disco(x, g, R = 0)$statistic))
  expect_identical(names(disco(x, g, R = 0)$statistic), "g")
  for (use in c("complete.obs", "na.or.complete", "pairwise.complete.obs")) {
    result <- disco(x, g, R = 0, use = use)
    expect_equal(unname(result$statistic), unname(complete$statistic))
    expect_identical(result$N, 30L)
  }
  expect_true(is.na(disco(c(NA, 1, NA, 3), c(1, NA, 2, NA), R = 0, use = "na.or.complete")$total))
  # A level left without observations is dropped.
  h <- factor(c(rep("a", 3), rep("b", 3), "c"), levels = c("a", "b", "c"))
  expect_identical(disco(c(1:6, NA), h, R = 0, use = "complete.obs")$df, c(h = 1L))
})

test_that("argument errors of disco name the problem", {
  x <- PlantGrowth$weight
  g <- PlantGrowth$group
  expect_argument_errors(list(
    list(quote(disco(x, rep("a", 30))), "`groups` must have at least two groups with observations, not 1"),
    list(quote(disco(x, c(rep(1:2, 14), 3, 3))), NA),
    list(quote(disco(x, c(rep(1:2, 14), 1, 3))), "Group `3` of factor .* has a single observation"),
    list(quote(disco(x, g[-1])), "`groups` must have one element per observation of `x` \\(30\\), not 29"),
    list(quote(disco(x, data.frame(a = g, b = rep("z", 30)))),
         "Column `b` of `groups` must have at least two groups"),
    list(quote(disco(x, list(g))), "`groups` must be a factor"),
    list(quote(disco(x, data.frame())), "`groups` has no columns"),
    list(quote(disco(c(x[-1], Inf), g)), "infinite value"),
    list(quote(disco(c(x[-1], NA), g, use = "all.obs")), 'missing value, and `use` is "all.obs"'),
    list(quote(disco(rep(NA_real_, 30), g, use = "complete.obs")), "no complete observation"),
    list(quote(disco(c(1, 2, NA, 4), c(1, 1, 2, 2), use = "complete.obs")), "single observation"),
    list(quote(disco(x, g, statistic = "G")), '`statistic` must be "F" or "between"'),
    list(quote(disco(x, g, R = -1)), "`R` must be a whole number >= 0"),
    list(quote(disco(x, g, algorithm = "sort", block_size = 4)), "`block_size` applies only"),
    list(quote(disco(iris[, 1:2], iris$Species, algorithm = "sort")), "needs every sample to be one column"),
    list(quote(disco(x, g, use = "any")), "`use` must be one of")
  ))
})
