# Categorical, date and time samples. Reference values come from energy on
# dist objects of the discrete metric, and from exact sums where the
# distances are whole numbers.

discrete <- function(g) as.dist(outer(g, g, "!=") * 1)

# The 8 codewords of the simplex code of length 7 in coordinates +-1/4:
# any two differ by 1/2 in exactly four columns, so every squared distance
# is four squares of exactly 1/4, which is 1 with no rounding anywhere. An
# encoding independent of the package's, with the same exact distances.
simplex_code <- function(g) {
  codes <- as.integer(factor(g))
  stopifnot(max(codes, na.rm = TRUE) <= 8)
  h <- matrix(1, 1, 1)
  for (i in 1:3) h <- rbind(cbind(h, h), cbind(h, -h))
  m <- h[codes, -1, drop = FALSE] / 4
  m[is.na(codes), ] <- NA
  m
}

test_that("categorical samples agree with energy on the discrete metric", {
  skip_if_not_installed("energy")
  cw <- ChickWeight
  mixed <- data.frame(mpg = mtcars$mpg, cyl = factor(mtcars$cyl), wt = mtcars$wt)
  mixed_distance <- as.dist(sqrt(as.matrix(dist(mixed[, c("mpg", "wt")]))^2 +
                                   outer(mixed$cyl, mixed$cyl, "!=")))
  time_diet <- as.dist(sqrt(as.matrix(dist(cw$Time))^2 + outer(cw$Diet, cw$Diet, "!=")))
  # x, y, and the dist objects energy is given; blocks to try.
  cases <- list(
    iris_species = list(iris[, 1:4], iris$Species, dist(iris[, 1:4]), discrete(iris$Species)),
    species_alone = list(iris$Species, iris$Petal.Width, discrete(iris$Species), dist(iris$Petal.Width)),
    mtcars_mixed = list(mixed, mtcars[, c("hp", "qsec")], mixed_distance, dist(mtcars[, c("hp", "qsec")])),
    gear_as_text = list(as.character(mtcars$gear), mtcars$mpg, discrete(mtcars$gear), dist(mtcars$mpg)),
    chick_diet_dcov2 = list(cw$weight, cw$Diet, dist(cw$weight), discrete(cw$Diet)),
    chick_time_diet = list(cw[, c("Time", "Diet")], cw$weight, time_diet, dist(cw$weight)),
    warpbreaks_two_factors = list(warpbreaks[, c("wool", "tension")], warpbreaks$breaks,
                                  as.dist(sqrt(outer(warpbreaks$wool, warpbreaks$wool, "!=") +
                                                 outer(warpbreaks$tension, warpbreaks$tension, "!="))),
                                  dist(warpbreaks$breaks))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (block_size in list(NULL, 7)) {
      info <- paste(name, format(block_size))
      expect_equal(dcov2(case[[1]], case[[2]], block_size = block_size),
                   energy::dcov(case[[3]], case[[4]])^2, tolerance = 1e-12, info = info)
      # energy's own distance correlation of weight and diet is 9e-13 off
      # the exact value (next test); the squared covariance is compared there.
      if (name != "chick_diet_dcov2") {
        expect_equal(dcor(case[[1]], case[[2]], block_size = block_size),
                     energy::dcor(case[[3]], case[[4]]), tolerance = 1e-12, info = info)
      }
    }
  }
})

test_that("weight against diet and chick matches the exact sums", {
  # Weights are whole numbers and the discrete distances 0 or 1, so every
  # sum of the three terms of dCov^2 is a whole number below 2^53: their
  # combination n^2 sum(ab) + sum(a) sum(b) - 2 n sum(row_a row_b) is
  # exact in doubles, and the distance correlation is then off by a few
  # roundings only.
  numerator <- function(a, b) {
    n <- nrow(a)
    n^2 * sum(a * b) + sum(a) * sum(b) - 2 * n * sum(rowSums(a) * rowSums(b))
  }
  w <- ChickWeight$weight
  a <- abs(outer(w, w, "-"))
  for (factor_name in c("Diet", "Chick")) {
    g <- ChickWeight[[factor_name]]
    b <- outer(g, g, "!=") * 1
    n <- length(w)
    exact_dcor <- sqrt(numerator(a, b) / sqrt(numerator(a, a) * numerator(b, b)))
    for (block_size in list(NULL, 7, Inf)) {
      info <- paste(factor_name, format(block_size))
      expect_equal(dcor(w, g, block_size = block_size), exact_dcor, tolerance = 2e-13, info = info)
      expect_equal(dcov2(g, w, block_size = block_size), numerator(a, b) / n^4, tolerance = 1e-12,
                   info = info)
    }
  }
})

test_that("different values are exactly distance 1 apart, alone or among other columns", {
  set.seed(61)
  x <- matrix(rnorm(80), 40, 2)
  v <- rnorm(40)
  for (k in c(2, 3, 5, 8)) {
    f <- factor(sample(letters[1:k], 40, replace = TRUE), levels = letters[1:k])
    h <- factor(sample(LETTERS[1:3], 40, replace = TRUE))
    info <- paste(k, "levels")
    # Alone: the distances are exactly 0 and 1, as in the simplex code.
    expect_identical(dcov2(x, f), dcov2(x, simplex_code(f)), info = info)
    expect_identical(dcor(f, x, block_size = Inf), dcor(simplex_code(f), x, block_size = Inf), info = info)
    # With other columns each factor adds exactly 1 to the squared
    # distance where its values differ.
    expect_identical(dcov2(x, data.frame(v, f)), dcov2(x, cbind(v, simplex_code(f))), info = info)
    expect_identical(dcor(data.frame(f, h), x), dcor(cbind(simplex_code(f), simplex_code(h)), x),
                     info = info)
  }
  # Two levels: one column of 0 and 1, the coding of a logical variable.
  g <- factor(sample(c("no", "yes"), 40, replace = TRUE))
  expect_identical(dcor(x, g), dcor(x, g == "yes"))
})

test_that("factors, ordered factors, characters and logicals are read alike", {
  set.seed(62)
  x <- rnorm(30)
  labels <- sample(c("low", "mid", "high"), 30, replace = TRUE)
  expected <- dcor(x, factor(labels))
  forms <- list(
    character = labels,
    ordered = factor(labels, levels = c("low", "mid", "high"), ordered = TRUE),
    other_level_order = factor(labels, levels = c("mid", "high", "low")),
    unused_levels = factor(labels, levels = c("low", "mid", "high", "none")),
    data_frame = data.frame(g = labels),
    character_matrix = matrix(labels),
    data_frame_factor = data.frame(g = factor(labels))
  )
  for (name in names(forms)) {
    expect_identical(dcor(x, forms[[name]]), expected, info = name)
  }
  # An ordered factor is categorical: its order is used only as numbers.
  o <- factor(labels, levels = c("low", "mid", "high"), ordered = TRUE)
  expect_identical(dcor(x, as.integer(o)), dcor(x, match(labels, c("low", "mid", "high"))))
  expect_false(identical(dcor(x, as.integer(o)), expected))
  # A logical is the two-level variable it looks like.
  b <- x > 0
  expect_identical(dcor(x, b), dcor(x, factor(b)))
  expect_identical(dcor(x, b), dcor(x, as.character(b)))
})

test_that("a factor with one level present is a constant variable", {
  x <- rnorm(12)
  cases <- list(
    one_level = factor(rep("a", 12)),
    unused_second_level = factor(rep("a", 12), levels = c("a", "b")),
    one_string = rep("same", 12),
    frame = data.frame(g = factor(rep("a", 12)))
  )
  for (name in names(cases)) {
    expect_identical(dcor(x, cases[[name]]), 0, info = name)
    expect_identical(dcov2(cases[[name]], x), 0, info = name)
    expect_identical(dcor(x, cases[[name]]), dcor(x, rep(1, 12)), info = name)
  }
  # Among other columns it adds nothing.
  expect_identical(dcor(x, data.frame(v = x^2, g = cases$one_level)), dcor(x, x^2))
})

test_that("missing values of factors and characters count under `use`", {
  set.seed(63)
  x <- rnorm(25)
  g <- factor(sample(c("a", "b", "c"), 25, replace = TRUE))
  g[c(3, 17)] <- NA
  keep <- !is.na(g)
  for (form in list(g, as.character(g), data.frame(g, v = x^2))) {
    expect_identical(dcor(x, form), NA_real_)
    expect_identical(dcov2(form, x), NA_real_)
    kept <- if (is.data.frame(form)) form[keep, ] else form[keep]
    expect_identical(dcor(x, form, use = "complete.obs"), dcor(x[keep], kept))
  }
  # Dropping observations can leave a single level: a constant variable.
  h <- factor(c("a", "a", "b", "a", "a"))
  expect_identical(dcor(c(1, 2, NA, 4, 5), h, use = "complete.obs"), 0)
})

test_that("dates, times and time differences count by their numeric values", {
  days <- as.Date("2026-01-01") + c(0, 3, 10, 11, 40, 41)
  seconds <- as.POSIXct("2026-01-01 00:00:00", tz = "UTC") + c(0, 90, 3600, 7200, 7300, 86400)
  y <- c(2, 1, 5, 3, 8, 7)
  cases <- list(
    date = list(days, as.numeric(days)),
    posixct = list(seconds, as.numeric(seconds)),
    posixlt = list(as.POSIXlt(seconds), as.numeric(seconds)),
    difftime_days = list(diff(c(days, days[6] + 2)), as.numeric(diff(c(days, days[6] + 2)))),
    difftime_mins = list(as.difftime(c(1, 5, 2, 8, 3, 9), units = "mins"), c(1, 5, 2, 8, 3, 9)),
    frame = list(data.frame(d = days, s = seconds), cbind(as.numeric(days), as.numeric(seconds)))
  )
  for (name in names(cases)) {
    expect_identical(dcov2(cases[[name]][[1]], y), dcov2(cases[[name]][[2]], y), info = name)
    expect_identical(dcor(y, cases[[name]][[1]]), dcor(y, cases[[name]][[2]]), info = name)
  }
  # airquality's days as dates, mixed with a factor of the month.
  aq <- airquality[!is.na(airquality$Ozone), ]
  when <- data.frame(date = as.Date(sprintf("1973-%02d-%02d", aq$Month, aq$Day)), month = factor(aq$Month))
  expect_identical(dcor(aq$Ozone, when),
                   dcor(aq$Ozone, data.frame(as.numeric(when$date), when$month)))
})

test_that("dcor_matrix keeps a factor column as one variable", {
  m <- dcor_matrix(iris)
  expect_identical(dim(m), c(5L, 5L))
  expect_identical(rownames(m), names(iris))
  for (j in 1:4) {
    expect_identical(m[j, "Species"], dcor(iris[[j]], iris$Species), info = j)
  }
  expect_identical(m["Species", "Species"], 1)
  # Groups refer to the data frame's columns: 5 is the species.
  g <- dcor_matrix(iris, groups = list(sepal = 1:2, kind = c(5, 3)))
  expect_identical(rownames(g), c("sepal", "kind", "Petal.Width"))
  expect_identical(g["sepal", "kind"], dcor(iris[, 1:2], iris[, c(5, 3)]))
  expect_identical(g["kind", "Petal.Width"], dcor(iris[, c("Species", "Petal.Length")], iris$Petal.Width))
  by_name <- dcor_matrix(iris, groups = list(kind = "Species"))
  expect_identical(by_name["kind", "Sepal.Length"], m["Species", "Sepal.Length"])
  # Rectangular, a factor on either side.
  r <- dcor_matrix(ChickWeight[, c("weight", "Time")], ChickWeight[, c("Chick", "Diet")])
  expect_identical(dim(r), c(2L, 2L))
  expect_identical(r["Time", "Diet"], dcor(ChickWeight$Time, ChickWeight$Diet))
  # A one-level factor is a constant variable: 0 off the diagonal and on it.
  one <- data.frame(a = 1:6, g = factor(rep("z", 6)), b = c(2, 1, 4, 3, 6, 5))
  c1 <- dcor_matrix(one)
  expect_identical(unname(c1["g", ]), c(0, 0, 0))
  expect_error(dcor_matrix(iris, groups = list(a = 6)), "refers to column 6, but `x` has 5 columns",
               class = "valtorn_argument_error")
})

test_that("dcov_test with a factor is the distance covariance test against the groups", {
  set.seed(64)
  x <- c(rnorm(20), rnorm(25, 0.8))
  g <- factor(rep(c("a", "b"), c(20, 25)))
  set.seed(3)
  t <- dcov_test(x, g, R = 99)
  expect_identical(unname(t$statistic), 45 * dcov2(x, g))
  # With two groups it is the energy test: the same shuffles give the same
  # p-value, and the statistics differ by the factor N^2 / (2 n1 n2).
  set.seed(3)
  e <- energy_test(x, groups = g, R = 99)
  expect_identical(e$p.value, t$p.value)
  expect_equal(e$replicates, t$replicates * 45^2 / (2 * 20 * 25), tolerance = 1e-14)
  # Three groups, character labels.
  set.seed(4)
  t3 <- dcov_test(PlantGrowth$weight, as.character(PlantGrowth$group), R = 49)
  expect_identical(unname(t3$statistic), 30 * dcov2(PlantGrowth$weight, PlantGrowth$group))
})

test_that("columns that cannot be read are refused with the column named", {
  cases <- list(
    list(quote(dcor(data.frame(a = 1:3, b = I(list(1, 2, 3))), 1:3)),
         "Column `b` of `x` is a list; every column must be numeric, logical, a factor, character, or a date or time"),
    list(quote(dcor(1:3, data.frame(a = 1:3, z = 1i * 1:3))), "Column `z` of `y` is a complex vector"),
    list(quote(dcor(1:2, data.frame(a = 1:2, m = I(matrix(1:4, 2))))), "Column `m` of `y` is an object of class <AsIs>"),
    list(quote(dcor(iris, 1:150)), NA),
    list(quote(dcov2(factor(letters[1:3]), 1:3)), NA),
    list(quote(dcor(letters, 1:3)), "`x` and `y` must have the same number of observations, not 26 and 3"),
    list(quote(dcor(factor(character(0)), numeric(0))), "`x` has no observations"),
    list(quote(dcor(data.frame(), 1)), "`x` has no observations"),
    list(quote(dcor(iris[, 0], 1:150)), "`x` has no columns")
  )
  expect_argument_errors(cases)
})
