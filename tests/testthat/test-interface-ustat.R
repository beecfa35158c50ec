# The U-statistics (dcov2(type = "U"), dcor2(), pdcov(), pdcor(), their tests
# and dcor_t_test()) and distance matrices as input.

# Plain-R references from the full matrices: the U-centred matrix and the
# inner product of Szekely and Rizzo (2014).
u_centred <- function(a) {
  n <- nrow(a)
  r <- rowSums(a)
  out <- a - outer(r, r, "+") / (n - 2) + sum(a) / ((n - 1) * (n - 2))
  diag(out) <- 0
  out
}
# Agreement within an absolute tolerance: relative ones fail near zero.
expect_within <- function(actual, expected, tolerance, info = NULL) {
  expect_lte(abs(actual - unname(expected)), tolerance, label = paste("difference", info))
}
u_inner <- function(a, b) sum(u_centred(a) * u_centred(b)) / (nrow(a) * (nrow(a) - 3))
distances_of <- function(x) as.matrix(dist(as.matrix(x)))

# Data sets shipped with R: pairs (x, y) and a third sample z for the
# partial statistics.
ustat_data <- function() {
  aq <- na.omit(airquality)
  list(
    iris = list(iris[, 1:2], iris[, 3:4], iris[, 1]),
    mtcars = list(mtcars[, c("mpg", "disp")], mtcars[, c("hp", "drat", "qsec")], mtcars$wt),
    faithful = list(faithful$eruptions, faithful$waiting, seq_len(nrow(faithful))),
    trees = list(trees$Girth, trees$Height, trees$Volume),
    airquality = list(aq$Ozone, aq[, c("Wind", "Temp")], aq$Solar.R),
    USArrests = list(USArrests[, 1:2], USArrests$UrbanPop, USArrests$Rape),
    swiss = list(swiss[, 1:3], swiss[, 4:5], swiss$Infant.Mortality),
    stackloss = list(stackloss[, 1:2], stackloss$stack.loss, stackloss$Acid.Conc.),
    rock = list(rock$area, rock[, c("peri", "shape")], rock$perm),
    LifeCycleSavings = list(LifeCycleSavings[, 1:2], LifeCycleSavings[, 3:5], LifeCycleSavings$ddpi),
    attitude = list(attitude[, 1:3], attitude[, 4:7], attitude$rating)
  )
}

test_that("the U-statistics equal the plain-R U-centred products", {
  set.seed(21)
  cases <- list(
    one_column = list(rnorm(12), rnorm(12)),
    columns = list(matrix(rnorm(40), 10), matrix(rnorm(30), 10)),
    ties = list(c(1, 1, 2, 2, 3, 3, 3, 4), matrix(c(0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 2, 2, 5, 5, 5, 5), 8)),
    four = list(c(1, 3, 2, 7), matrix(c(2, 2, 5, 1, 0, 3, 1, 1), 4))
  )
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    y <- cases[[name]][[2]]
    a <- distances_of(x)
    b <- distances_of(y)
    xy <- u_inner(a, b)
    scale <- sqrt(u_inner(a, a) * u_inner(b, b))
    for (block_size in list(NULL, 3, Inf)) {
      info <- paste(name, format(block_size))
      expect_equal(dcov2(x, y, block_size = block_size, type = "U"), xy,
                   tolerance = 1e-12 * scale / abs(xy), info = info)
      expect_equal(dcor2(x, y, block_size = block_size, type = "U"), xy / scale,
                   tolerance = 1e-12, info = info)
    }
    expect_equal(dcor2(x, y), dcor(x, y)^2, tolerance = 1e-15, info = name)
    expect_equal(dcov2(x, y, type = "V"), dcov2(x, y), info = name)
  }
})

test_that("row sums by blocks agree with sums of exact differences", {
  set.seed(22)
  # Rows far from the mean and close to each other, where the Gram form
  # would lose digits, ties, and a spread over many magnitudes.
  far <- matrix(rnorm(600, mean = 1e6), 200) + rep(c(0, 1e-9), each = 100)
  ties <- matrix(sample(0:2, 600, replace = TRUE), 200)
  spread <- matrix(rnorm(600) * 10^runif(600, -5, 5), 200)
  for (x in list(far, ties, spread)) {
    exact <- rowSums(as.matrix(dist(x)))
    expect_equal(Valtorn:::distance_row_sums(x), unname(exact), tolerance = 1e-12)
  }
})

test_that("the cross sum by sorting gives the U-statistics of the pass", {
  # The sorted cross sum takes over from n = ustat_sort_min on; lowered here
  # so that both ways meet on a small sample.
  threshold <- Valtorn:::ustat_sort_min
  on.exit(assignInNamespace("ustat_sort_min", threshold, "Valtorn"))
  set.seed(28)
  x <- rnorm(300)
  y <- x^2 + rnorm(300)
  z <- c(rep(1, 100), sample(1:5, 200, replace = TRUE))
  by_pass <- c(dcov2(x, y, type = "U"), dcor2(x, z, type = "U"), pdcor(x, y, z), pdcov(y, z, x))
  assignInNamespace("ustat_sort_min", 4L, "Valtorn")
  by_sorting <- c(dcov2(x, y, type = "U"), dcor2(x, z, type = "U"), pdcor(x, y, z), pdcov(y, z, x))
  expect_equal(by_sorting, by_pass, tolerance = 1e-12)
  set.seed(29)
  a <- pdcov_test(x, y, z, R = 19)
  assignInNamespace("ustat_sort_min", threshold, "Valtorn")
  set.seed(29)
  b <- pdcov_test(x, y, z, R = 19)
  expect_equal(a$replicates, b$replicates, tolerance = 1e-10)
})

test_that("the U-statistics agree with energy on data sets shipped with R", {
  skip_if_not_installed("energy")
  for (name in names(ustat_data())) {
    d <- ustat_data()[[name]]
    x <- as.matrix(d[[1]])
    y <- as.matrix(d[[2]])
    z <- as.matrix(d[[3]])
    scale <- sqrt(energy::dcovU(x, x) * energy::dcovU(y, y))
    expect_within(dcor2(d[[1]], d[[2]], type = "U"), energy::bcdcor(x, y), 1e-10, name)
    expect_within(dcov2(d[[1]], d[[2]], type = "U"), energy::dcovU(x, y), 1e-10 * scale, name)
    expect_within(pdcor(d[[1]], d[[2]], d[[3]]), energy::pdcor(x, y, z), 1e-10, name)
    expect_within(pdcov(d[[1]], d[[2]], d[[3]]), energy::pdcov(x, y, z), 1e-10 * scale, name)
    ours <- dcor_t_test(d[[1]], d[[2]])
    theirs <- energy::dcorT.test(x, y)
    expect_within(unname(ours$statistic), unname(theirs$statistic), 1e-9,
                 info = name)
    expect_within(ours$p.value, theirs$p.value, 1e-9, info = name)
    expect_equal(unname(ours$parameter), unname(theirs$parameter), info = name)
  }
})

test_that("a replicate of the partial test is the paper's: P_x permuted, P_y kept", {
  skip_if_not_installed("energy")
  x <- as.matrix(mtcars[, c("mpg", "disp")])
  y <- as.matrix(mtcars$hp)
  z <- as.matrix(mtcars$wt)
  n <- nrow(x)
  s <- lapply(list(x, y, z), Valtorn:::ustat_sample)
  p <- Valtorn:::partial_parts(s[[1]], s[[2]], s[[3]], 128L)
  pxz <- energy:::projection(distances_of(x), distances_of(z))
  pyz <- energy:::projection(distances_of(y), distances_of(z))
  set.seed(23)
  sigma <- sample.int(n)
  pi <- order(sigma)
  ours <- Valtorn:::u_product(s[[1]], s[[2]], sigma) - p$beta * Valtorn:::u_product(s[[1]], s[[3]], sigma) -
    p$alpha * Valtorn:::u_product(s[[3]], s[[2]], sigma) +
    p$alpha * p$beta * Valtorn:::u_product(s[[3]], s[[3]], sigma)
  expect_equal(ours, energy:::U_product(pxz[pi, pi], pyz), tolerance = 1e-10)
})

test_that("the partial tests are reproducible and share their p-value", {
  set.seed(24)
  a <- pdcov_test(mtcars$mpg, mtcars$hp, mtcars$wt, R = 99)
  set.seed(24)
  b <- pdcor_test(mtcars$mpg, mtcars$hp, mtcars$wt, R = 99)
  set.seed(24)
  expect_identical(pdcov_test(mtcars$mpg, mtcars$hp, mtcars$wt, R = 99), a)
  expect_s3_class(a, "htest")
  expect_identical(a$p.value, b$p.value)
  expect_equal(unname(a$statistic), nrow(mtcars) * pdcov(mtcars$mpg, mtcars$hp, mtcars$wt))
  expect_equal(unname(b$statistic), pdcor(mtcars$mpg, mtcars$hp, mtcars$wt))
  expect_equal(unname(a$estimate), unname(b$statistic))
  expect_length(a$replicates, 99L)
})

test_that("degenerate samples give the stated values", {
  x <- c(1, 4, 2, 8, 5, 7)
  # A constant sample has no spread: correlations 0.
  expect_identical(dcor2(x, rep(3, 6), type = "U"), 0)
  # y a similarity transform of z: its projection is 0, and so is pdCor.
  expect_identical(pdcor(x, 2 * x + 1, x), 0)
  # z constant: the partial statistics are the plain ones.
  expect_equal(pdcor(x, rev(x), rep(1, 6)), dcor2(x, rev(x), type = "U"))
  expect_equal(pdcov(x, rev(x), rep(1, 6)), dcov2(x, rev(x), type = "U"))
  # Missing and infinite values.
  expect_identical(dcov2(c(x, NA), c(x, 1), type = "U"), NA_real_)
  expect_equal(dcor2(c(x, NA), c(x, 1), type = "U", use = "complete.obs"), dcor2(x, x, type = "U"))
  expect_identical(pdcor(c(x, Inf), c(x, 1), c(x, 2)), NaN)
  expect_identical(dcor_t_test(c(x, NA), c(x, 1))$p.value, NA_real_)
})

test_that("distance matrices equal the coordinates they come from", {
  set.seed(25)
  x <- matrix(rnorm(60), 20)
  y <- rnorm(20)
  z <- matrix(rnorm(40), 20)
  for (f in list(dcov2, dcor, dcor2)) {
    expect_equal(f(dist(x), y), f(x, y), tolerance = 1e-10)
    expect_equal(f(x, dist(y)), f(x, y), tolerance = 1e-10)
  }
  expect_equal(dcov2(dist(x), dist(y), type = "U"), dcov2(x, y, type = "U"), tolerance = 1e-10)
  expect_equal(dcor2(dist(x), y, type = "U"), dcor2(x, y, type = "U"), tolerance = 1e-10)
  expect_equal(pdcor(dist(x), y, dist(z)), pdcor(x, y, z), tolerance = 1e-10)
  expect_equal(pdcov(x, dist(y), z), pdcov(x, y, z), tolerance = 1e-10)
  expect_equal(dcor_t_test(dist(x), y)$statistic, dcor_t_test(x, y)$statistic, tolerance = 1e-10)
  # A factor next to a "dist" object is measured by the discrete metric.
  g <- factor(rep(c("a", "b", "c", "d"), 5))
  expect_equal(dcor(dist(x), g), dcor(x, g), tolerance = 1e-10)
  # The example of the user report: the "dist" object is not read as numbers.
  expect_equal(dcor(dist(c(1, 2, 4)), c(1, 5, 2)), dcor(c(1, 2, 4), c(1, 5, 2)), tolerance = 1e-12)
  set.seed(26)
  a <- dcov_test(dist(x), y, R = 49)
  set.seed(26)
  b <- dcov_test(x, y, R = 49)
  expect_equal(a$statistic, b$statistic, tolerance = 1e-10)
  expect_equal(a$estimate, b$estimate, tolerance = 1e-10)
})

test_that("non-Euclidean dissimilarities agree with energy", {
  skip_if_not_installed("energy")
  for (d in list(iris[, 1:4], mtcars[, 1:5], swiss)) {
    dm <- dist(d, method = "manhattan")
    y <- as.matrix(d[, 1])
    expect_equal(dcov2(dm, y), energy::dcov(dm, y)^2, tolerance = 1e-12)
    expect_equal(dcor(dm, y), energy::dcor(dm, y), tolerance = 1e-12)
    expect_within(dcor2(dm, y, type = "U"), energy::bcdcor(dm, y), 1e-10)
    expect_within(pdcor(dm, y, d[, 2]), energy::pdcor(dm, y, d[, 2]), 1e-10)
  }
})

test_that("wrong arguments of the U-statistics and distance matrices are argument errors", {
  x <- c(1, 4, 2, 8, 5)
  expect_argument_errors(list(
    list(quote(dcov2(x, x, type = "W")), "`type` must be \"V\" or \"U\""),
    list(quote(dcor2(x, x, type = NA)), "`type` must be"),
    list(quote(dcov2(1:3, 3:1, type = "U")), "at least 4 observations, not 3"),
    list(quote(pdcor(1:3, 3:1, c(1, 1, 2))), "at least 4 observations"),
    list(quote(dcor(dist(1:5), 1:4)), "same number of observations, not 5 and 4"),
    list(quote(pdcov(x, x, dist(1:4))), "`x` and `z` must have the same number"),
    list(quote(dcor2(structure(c(1, 2), Size = 3L, class = "dist"), 1:3)), "does not match its size"),
    list(quote(dcor(as.dist(matrix(c(0, -1, 1, -1, 0, 1, 1, 1, 0), 3)), 1:3)), "negative dissimilarity"),
    list(quote(dcov_test(dist(x), x, subsample = 3)), "`subsample` applies only to method"),
    list(quote(dcov_test(dist(x), x, R = 9, method = "gamma")), "`R` applies only to method"),
    list(quote(energy_test(dist(x), groups = c(1, 1, 2, 2, 2), subsample = 3)),
         "`subsample` applies only to method"),
    list(quote(dcor_lag(dist(x), 1)), "\"dist\" object, which this function does not take"),
    list(quote(energy_distance(dist(x), x)), "\"dist\" object"),
    list(quote(pdcov_test(x, x, x, R = 0)), "`R` must be a whole number >= 1"),
    list(quote(dcov2(x, x, type = "U", algorithm = "bogus")), "`algorithm` must be"),
    list(quote(dcor(as.dist(matrix(c(0, NA, 1, NA, 0, 1, 1, 1, 0), 3)), 1:3, use = "complete.obs")),
         "missing value")
  ))
  expect_identical(dcor(as.dist(matrix(c(0, NA, 1, NA, 0, 1, 1, 1, 0), 3)), 1:3), NA_real_)
})

test_that("energy_test() takes the \"dist\" object of a pooled sample with its groups", {
  set.seed(27)
  a <- energy_test(dist(iris[, 1:4]), groups = iris$Species, R = 49)
  set.seed(27)
  b <- energy_test(iris[, 1:4], groups = iris$Species, R = 49)
  expect_equal(a$statistic, b$statistic, tolerance = 1e-10)
  expect_equal(a$distances, b$distances, tolerance = 1e-10)
  expect_equal(a$replicates, b$replicates, tolerance = 1e-10)
  expect_identical(a$p.value, b$p.value)
  expect_identical(a$sizes, b$sizes)
  skip_if_not_installed("energy")
  w <- PlantGrowth$weight[1:20]
  d <- dist(w, method = "manhattan")
  e <- energy::eqdist.etest(d, sizes = c(10, 10), distance = TRUE, R = 9)
  ours <- energy_test(d, groups = PlantGrowth$group[1:20], R = 9)
  expect_equal(unname(ours$statistic), unname(e$statistic), tolerance = 1e-12)
  x <- c(1, 4, 2, 8, 5, 3)
  expect_argument_errors(list(
    list(quote(energy_test(dist(x), x)), "not a second sample `y`"),
    list(quote(energy_test(dist(x))), "`groups` must be given"),
    list(quote(energy_test(dist(x), groups = rep(1:2, 4))), "one element per observation"),
    list(quote(energy_test(dist(x), groups = rep(1:2, 3), method = "gamma", algorithm = "x")),
         "`algorithm` must be")
  ))
})

test_that("dcor2() reports its own argument errors and applies the missing-value rules", {
  x <- c(1, 4, NA, 8, 5, 3)
  y <- c(2, 1, 7, 3, 3, 9)
  expect_argument_errors(list(
    list(quote(dcor2(x, y, use = "all.obs")), "has a missing value"),
    list(quote(dcor2(x, y[-1])), "same number of observations"),
    list(quote(dcor2(x, y, block_size = 0)), "`block_size` must be"),
    list(quote(dcor2(x, y, use = "bogus")), "`use` must be one of")
  ))
  expect_identical(dcor2(x, y), NA_real_)
  expect_identical(dcor2(x, y, use = "complete.obs"), dcor(x[-3], y[-3])^2)
})

test_that("dcor_matrix(type = \"U\") holds dcor2(type = \"U\") of each pair", {
  m <- dcor_matrix(mtcars[, 1:4], type = "U")
  for (i in 1:4) for (j in 1:4) {
    expected <- if (i == j) 1 else dcor2(mtcars[, i], mtcars[, j], type = "U")
    expect_equal(m[i, j], expected, tolerance = 1e-12, info = paste(i, j))
  }
  expect_identical(attr(m, "type"), "U")
  expect_identical(attr(dcor_matrix(mtcars[, 1:2]), "type"), "V")
  aq <- airquality[, 1:3]
  pw <- dcor_matrix(aq, use = "pairwise.complete.obs", type = "U")
  keep <- complete.cases(aq[, 1:2])
  expect_equal(pw[1, 2], dcor2(aq[keep, 1], aq[keep, 2], type = "U"), tolerance = 1e-12)
  expect_output(print(pw), "Bias-corrected squared distance correlations")
  expect_argument_errors(list(list(quote(dcor_matrix(mtcars, type = "X")), "`type` must be")))
})

test_that("the U-statistics announce long work", {
  old <- options(valtorn.long_work_pairs = 10)
  on.exit(options(old))
  x <- matrix(rnorm(20), 10)
  expect_message(dcov2(x, x[, 1], type = "U"), class = "valtorn_long_work")
  expect_message(pdcor(x, x[, 1], x[, 2]), class = "valtorn_long_work")
  expect_message(pdcov_test(x, x[, 1], x[, 2], R = 2), "passes", class = "valtorn_long_work")
  expect_no_message(dcor2(dist(x), x[, 1], type = "U"))
})
