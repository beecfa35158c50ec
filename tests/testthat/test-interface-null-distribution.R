# The p-values without permutations: pair sums from passes, the exact
# permutation moments, the spectral and gamma methods of dcov_test() and
# dcor_matrix(), and the tie tolerance of permutation p-values.

# Plain R: distances, pair sums and the double-centred matrix of a sample.
plain_sums <- function(x) {
  a <- as.matrix(dist(as.matrix(x)))
  list(T = sum(a), Q = sum(a^2), S = sum(rowSums(a)^2), V = mean(centre(a)^2))
}
centre <- function(a) a - rowMeans(a)[row(a)] - colMeans(a)[col(a)] + mean(a)

# Plain R: the gamma method's law, shifted to the exact mean and variance
# and to the skewness of sum_ij lambda_i mu_j Z_ij^2 for the eigenvalues of
# -A / n and -B / n of every row.
plain_gamma_law <- function(x, y, mean, variance) {
  eigenvalues <- function(v) {
    e <- eigen(-centre(as.matrix(dist(as.matrix(v)))) / NROW(v), symmetric = TRUE)$values
    e[e > 1e-12 * max(e)]
  }
  l <- eigenvalues(x)
  m <- eigenvalues(y)
  skewness <- 8 * sum(outer(l, m)^3) / (2 * sum(outer(l, m)^2))^1.5
  shape <- 4 / skewness^2
  scale <- sqrt(variance / shape)
  c(shape = shape, scale = scale, location = mean - shape * scale)
}

# All permutations of 1..n, one per row.
permutations <- function(n) {
  if (n == 1L) return(matrix(1L, 1L, 1L))
  p <- permutations(n - 1L)
  do.call(rbind, lapply(seq_len(n), function(k) cbind(k, ifelse(p >= k, p + 1L, p))))
}

# Evaluates expr without the warning of heavy tails.
quiet_tails <- function(expr) {
  withCallingHandlers(expr, valtorn_heavy_tails = function(w) invokeRestart("muffleWarning"))
}

fixtures <- local({
  set.seed(71)
  list(
    normal = list(rnorm(8), rexp(8)),
    columns = list(matrix(rnorm(14), 7, 2), matrix(runif(21), 7, 3)),
    ties = list(c(1, 1, 2, 2, 3, 3), c(5, 1, 5, 1, 5, 2)),
    outlier = list(c(0.1, 0.2, 0.15, 0.3, 100), c(3, 1, 4, 1, 5)),
    offset = list(1e6 + c(0.1, 0.7, 0.3, 0.9, 0.2, 0.4), c(2, 7, 1, 8, 2, 8)),
    four = list(c(1, 4, 2, 8), c(3, 3, 1, 2))
  )
})

test_that("pair sums from the passes equal the plain sums over the pairs", {
  cases <- c(unlist(fixtures, recursive = FALSE),
             list(two = c(1, 3), one_tie = c(2, 2, 5), constant = rep(4, 5),
                  mtcars = mtcars, faithful = faithful$waiting))
  for (name in names(cases)) {
    x <- Valtorn:::as_sample(cases[[name]], "x", NULL)
    sums <- Valtorn:::pair_sums(x, 128L)
    expect_identical(sums$exponent, 0L, info = name)
    expected <- plain_sums(x)
    for (what in names(expected)) {
      # Relative to the sum's own size; the distance variance relative to
      # the size of its terms, which cancel for a sample without spread.
      size <- if (what == "V") mean(dist(x))^2 + 1e-300 else abs(expected[[what]]) + 1e-300
      expect_lt(abs(sums[[what]] - expected[[what]]) / size, 1e-12, label = paste(name, what))
    }
    # Every pass, full or blocked.
    for (block in list(Inf, 2L)) {
      again <- Valtorn:::pair_sums(x, block)
      expect_equal(again$T, sums$T, tolerance = 1e-13, info = name)
    }
  }
})

test_that("pair sums of extreme samples are those of the sample times a power of two", {
  set.seed(72)
  x <- matrix(rnorm(30), 10, 3)
  base <- Valtorn:::pair_sums(x, 128L)
  for (k in c(600, -600, 1000, -1000)) {
    sums <- Valtorn:::pair_sums(x * 2^k, 128L)
    # The sample is brought back near 1 by 2^exponent, so the sums are
    # those of x times a power of two, up to the rounding of the passes.
    back <- k + sums$exponent
    expect_equal(sums$T, base$T * 2^back, tolerance = 1e-13, info = k)
    expect_equal(sums$V, base$V * 4^back, tolerance = 1e-13, info = k)
    expect_equal(sums$S, base$S * 4^back, tolerance = 1e-12, info = k)
  }
})

test_that("the exact moments equal those of every permutation", {
  for (name in names(fixtures)) {
    x <- as.matrix(fixtures[[name]][[1]])
    y <- as.matrix(fixtures[[name]][[2]])
    n <- nrow(x)
    a <- centre(as.matrix(dist(x)))
    b <- centre(as.matrix(dist(y)))
    # n dCov^2 of every re-pairing: the mean of the products of the
    # centred matrices, times n.
    all <- apply(permutations(n), 1L, function(p) sum(a * b[p, p]) / n)
    moments <- Valtorn:::permutation_moments(Valtorn:::pair_sums(x, 128L),
                                             Valtorn:::pair_sums(y, 128L))
    expect_equal(moments[["mean"]], mean(all), tolerance = 1e-10, info = name)
    expect_equal(moments[["variance"]], mean((all - mean(all))^2), tolerance = 1e-9, info = name)
  }
})

test_that("with every row the spectral weights are the eigenvalues of the centred matrix", {
  set.seed(73)
  x <- matrix(rnorm(60), 30, 2)
  sums <- Valtorn:::pair_sums(x, 128L)
  values <- Valtorn:::distance_eigenvalues(x, NULL, 0L)
  expected <- eigen(-centre(as.matrix(dist(x))) / 30, symmetric = TRUE)$values
  expect_equal(values, expected[seq_along(values)], tolerance = 1e-12)
  expect_true(all(abs(expected[-seq_along(values)]) < 1e-10 * expected[1]))
  # Their sum and sum of squares are the exact sums of the passes.
  expect_equal(sum(values), sums$T / 30^2, tolerance = 1e-12)
  expect_equal(sum(values^2), sums$V, tolerance = 1e-12)
})

test_that("the upper tail of a weighted sum of chi-squares: Imhof and the saddlepoint", {
  # Against closed forms: equal weights give a scaled chi-square, and two
  # weights with two degrees of freedom each give
  # P(W > q) = (a exp(-q / 2a) - b exp(-q / 2b)) / (a - b). Far in the tail
  # (below 1e-5) the saddlepoint takes over and stays within a few percent.
  two <- function(q, a, b) (a * exp(-q / (2 * a)) - b * exp(-q / (2 * b))) / (a - b)
  cases <- list(
    list(w = rep(0.5, 6), h = rep(1, 6), q = 3, p = pchisq(6, 6, lower.tail = FALSE)),
    list(w = rep(1, 20), h = rep(0.5, 20), q = 25, p = pchisq(25, 10, lower.tail = FALSE)),
    list(w = rep(1, 20), h = rep(0.5, 20), q = 2, p = pchisq(2, 10, lower.tail = FALSE)),
    list(w = 2, h = 3, q = 20, p = pchisq(10, 3, lower.tail = FALSE)),
    list(w = c(2, 0.5), h = c(2, 2), q = 0.3, p = two(0.3, 2, 0.5)),
    list(w = c(2, 0.5), h = c(2, 2), q = 5, p = two(5, 2, 0.5)),
    list(w = c(2, 0.5), h = c(2, 2), q = 30, p = two(30, 2, 0.5)),
    list(w = c(2, 0.5), h = c(2, 2), q = 80, p = two(80, 2, 0.5)),
    list(w = rep(0.1, 40), h = rep(1, 40), q = 20, p = pchisq(200, 40, lower.tail = FALSE)))
  for (case in cases) {
    p <- Valtorn:::weighted_chisq_upper(case$q, case$w, case$h)
    # Imhof's integral where it converges in a few periods; a sum of a few
    # chi-squares far out, or of very few, goes to the saddlepoint.
    imhof <- Valtorn:::imhof_upper(case$q / sum(case$h * case$w), case$w / sum(case$h * case$w), case$h)
    tolerance <- if (case$p < 1e-5 || is.na(imhof)) 0.03 else 1e-6
    expect_equal(p, case$p, tolerance = tolerance, info = format(case$q))
  }
  # Many terms: Imhof's integral itself.
  expect_false(is.na(Valtorn:::imhof_upper(1, rep(0.05, 20), rep(1, 20))))
  expect_identical(Valtorn:::weighted_chisq_upper(-1, c(1, 2), c(1, 1)), 1)
})

test_that("spectral and gamma tests keep the statistic and estimate of the permutation test", {
  pairs <- list(trees = list(trees$Height, trees$Girth),
                swiss = list(swiss[, 1:2], swiss$Infant.Mortality),
                faithful = list(faithful$eruptions, faithful$waiting))
  for (name in names(pairs)) {
    x <- pairs[[name]][[1]]
    y <- pairs[[name]][[2]]
    n <- NROW(x)
    for (method in c("spectral", "gamma")) {
      info <- paste(name, method)
      t <- dcov_test(x, y, method = method)
      expect_s3_class(t, "htest")
      expect_identical(unname(t$statistic), n * dcov2(x, y), info = info)
      expect_equal(unname(t$estimate), dcor(x, y), tolerance = 1e-14, info = info)
      expect_null(t$replicates)
      expect_match(t$method, paste(method, "approximation"), info = info)
      expect_true(t$p.value > 0 && t$p.value <= 1, info = info)
      # The exact mean from the plain sums: T_x T_y / (n^3 (n - 1)).
      mean <- plain_sums(x)$T * plain_sums(y)$T / (n^3 * (n - 1))
      expect_equal(t$null[["mean"]], mean, tolerance = 1e-10, info = info)
      if (method == "gamma") {
        law <- plain_gamma_law(x, y, t$null[["mean"]], t$null[["variance"]])
        expect_equal(t$parameter, law, tolerance = 1e-10, info = info)
        expect_equal(t$p.value, pgamma(unname(t$statistic) - law[["location"]], law[["shape"]],
                                       scale = law[["scale"]], lower.tail = FALSE),
                     tolerance = 1e-9, info = info)
      } else {
        expect_identical(t$parameter, c(subsample = min(n, 400)))
      }
    }
  }
  expect_output(print(dcov_test(trees$Height, trees$Girth, method = "gamma")), "shape = ")
})

test_that("spectral and gamma p-values follow permutation p-values into the tail", {
  # Permutation p-values with R = 19,999 (bench/results/pvalues-agreement.txt):
  # 0.0107 for trees, 0.0022 for the two halves of cars. The gamma law has
  # the skewness of the weighted sum, not only its mean and variance: the
  # unshifted law's p-value for cars was 0.0003, a seventh of the
  # permutation p-value.
  cases <- list(trees = list(trees$Height, trees$Girth, 0.0107),
                cars = list(cars$speed[1:25], cars$dist[26:50], 0.0022))
  for (name in names(cases)) {
    case <- cases[[name]]
    for (method in c("spectral", "gamma")) {
      p <- dcov_test(case[[1]], case[[2]], method = method)$p.value
      expect_gt(p, case[[3]] * 0.7, label = paste(name, method))
      expect_lt(p, case[[3]] * 1.3, label = paste(name, method))
    }
  }
  # Under independence the p-values are spread over (0, 1).
  set.seed(74)
  # (A t sample with 3 degrees of freedom can have an extreme value that
  # draws the warning of heavy tails; it is not what this test is about.)
  p <- replicate(60, quiet_tails(dcov_test(rnorm(30), rt(30, 3), method = "spectral"))$p.value)
  expect_gt(mean(p), 0.35)
  expect_lt(mean(p), 0.65)
  expect_gt(min(p), 0)
})

test_that("degenerate samples give p-value 1", {
  cases <- list(constant_x = list(rep(2, 10), 1:10),
                constant_y = list(rnorm(10), rep(-1, 10)),
                one_row_apart = list(c(1, 1, 1, 1, 1, 9), c(1, 1, 1, 1, 1, 9)))
  for (name in names(cases)[1:2]) {
    for (method in c("spectral", "gamma")) {
      t <- dcov_test(cases[[name]][[1]], cases[[name]][[2]], method = method)
      expect_identical(t$p.value, 1, info = paste(name, method))
    }
  }
  # A single row apart from five tied ones: a re-pairing either keeps it on
  # its partner or not, and of the 6! re-pairings, all taken, 1 / 6 do.
  t <- dcov_test(cases$one_row_apart[[1]], cases$one_row_apart[[2]], method = "gamma")
  expect_equal(t$p.value, 1 / 6, tolerance = 1e-14)
})

test_that("extreme scales, missing and infinite values behave as in the permutation test", {
  set.seed(75)
  x <- rnorm(40)
  y <- x^2 + rnorm(40)
  for (method in c("spectral", "gamma")) {
    base <- dcov_test(x, y, method = method)
    for (k in c(2^600, 2^-600)) {
      t <- dcov_test(x * k, y, method = method)
      expect_identical(t$statistic, base$statistic * k, info = method)
      expect_identical(t$p.value, base$p.value, info = method)
      expect_identical(t$null, base$null * c(k, k^2), info = method)
      expect_equal(t$estimate, base$estimate, tolerance = 1e-15, info = method)
    }
    # Overflow and underflow of the reported statistic, not of the p-value
    # (the digits of x * 1e300 differ from those of x, so up to rounding).
    for (k in c(1e300, 1e-200)) {
      t <- dcov_test(x * k, y * k, method = method)
      expect_equal(t$p.value, base$p.value, tolerance = 1e-10, info = method)
    }
    t <- dcov_test(c(x, NA), c(y, 1), method = method, use = "everything")
    expect_true(is.na(t$statistic) && is.na(t$estimate) && is.na(t$p.value))
    t <- dcov_test(c(x, NA), c(y, 1), method = method, use = "complete.obs")
    expect_identical(t$p.value, base$p.value)
    t <- dcov_test(c(x, Inf), c(y, 1), method = method)
    expect_identical(unname(t$statistic), NaN)
    expect_identical(t$p.value, NA_real_)
  }
})

test_that("the spectral subsample is reproducible and uses every row when it can", {
  set.seed(76)
  x <- rnorm(300)
  y <- abs(x) / 4 + rnorm(300)
  set.seed(1)
  a <- dcov_test(x, y, method = "spectral", subsample = 50)
  b <- dcov_test(x, y, method = "spectral", subsample = 50)
  set.seed(1)
  expect_identical(dcov_test(x, y, method = "spectral", subsample = 50), a)
  expect_false(identical(a$p.value, b$p.value))
  expect_equal(a$p.value, b$p.value, tolerance = 0.1)
  expect_identical(a$parameter, c(subsample = 50))
  # With every row nothing is drawn: the same p-value whatever the seed.
  set.seed(2)
  full <- dcov_test(x, y, method = "spectral", subsample = 300)
  set.seed(3)
  expect_identical(dcov_test(x, y, method = "spectral", subsample = 1000), full)
  expect_identical(full$parameter, c(subsample = 300))
  # Subsample and all rows agree closely.
  expect_equal(a$p.value, full$p.value, tolerance = 0.1)
})

test_that("argument errors of the methods name the argument", {
  x <- rnorm(10)
  y <- rnorm(10)
  cases <- list(
    list(quote(dcov_test(x, y, R = 99, method = "gamma")), '`R` applies only to method = "permutation"'),
    list(quote(dcov_test(x, y, 99, method = "spectral")), '`R` applies only to method = "permutation"'),
    list(quote(dcov_test(x, y, method = "gamma", subsample = 10)), NA),
    list(quote(dcov_test(x, y, subsample = 10)), '`subsample` applies only to method = "spectral"'),
    list(quote(dcov_test(x, y, method = "bootstrap")), '`method` must be "permutation", "spectral", "gamma" or "projection"'),
    list(quote(dcov_test(x, y, method = c("gamma", "spectral"))), "`method` must be"),
    list(quote(dcov_test(x, y, method = "spectral", subsample = 1)), "`subsample` must be a whole number >= 2"),
    list(quote(dcov_test(x, y, method = "spectral", subsample = NA)), "`subsample` must be a whole number"),
    list(quote(dcov_test(x, y, method = "spectr")), NA),
    list(quote(dcov_test(x, y, method = "g")), NA),
    list(quote(dcor_matrix(mtcars[, 1:3], test = TRUE, R = 9, method = "spectral")),
         '`R` applies only to method = "permutation"'),
    list(quote(dcor_matrix(mtcars[, 1:3], test = TRUE, method = "permutation", subsample = 9)),
         '`subsample` applies only to method = "spectral"'),
    list(quote(dcor_matrix(mtcars[, 1:3], test = TRUE, R = 9, subsample = 9)),
         '`subsample` applies only to method = "spectral"'),
    list(quote(dcor_matrix(mtcars[, 1:3], test = TRUE, method = "exact")), "`method` must be")
  )
  expect_argument_errors(cases)
})

test_that("dcor_matrix gives each pair dcov_test()'s p-value on the same rows", {
  set.seed(77)
  x <- cbind(a = rnorm(40), b = rnorm(40))
  x <- cbind(x, c = x[, "a"]^2 + rnorm(40, sd = 0.5), d = round(rnorm(40)))
  holes <- x
  holes[c(3, 17), "b"] <- NA
  holes[c(5, 9, 30), "c"] <- NA
  for (method in c("gamma", "spectral")) {
    for (use in c("everything", "complete.obs", "pairwise.complete.obs")) {
      m <- dcor_matrix(holes, use = use, test = TRUE, method = method)
      p <- attr(m, "p.value")
      expect_identical(attr(m, "method"), method)
      expect_null(attr(m, "R"))
      for (i in 1:3) {
        for (j in (i + 1):4) {
          info <- paste(method, use, i, j)
          rows <- switch(use, everything = seq_len(40),
                         complete.obs = which(complete.cases(holes)),
                         pairwise.complete.obs = which(complete.cases(holes[, c(i, j)])))
          if (use == "everything" && anyNA(holes[, c(i, j)])) {
            expect_identical(p[i, j], NA_real_, info = info)
            next
          }
          expected <- dcov_test(holes[rows, i], holes[rows, j], method = method)$p.value
          expect_identical(p[i, j], expected, info = info)
        }
      }
    }
  }
  # A subsample smaller than the rows: one draw, reproducible, close to
  # the p-values from every row.
  big <- cbind(a = rnorm(500), b = rnorm(500))
  big <- cbind(big, c = big[, "a"] + rnorm(500, sd = 3))
  set.seed(1)
  s <- dcor_matrix(big, test = TRUE, method = "spectral", subsample = 100)
  set.seed(1)
  expect_identical(dcor_matrix(big, test = TRUE, method = "spectral", subsample = 100), s)
  expect_identical(attr(s, "subsample"), 100L)
  full <- dcor_matrix(big, test = TRUE, method = "spectral", subsample = 500)
  expect_equal(attr(s, "p.value"), attr(full, "p.value"), tolerance = 0.1)
  # The values do not depend on the tests; print names the method.
  expect_identical(as.matrix(s), as.matrix(dcor_matrix(big)))
  expect_output(print(s), "P-values of the spectral approximation, adjusted by the method \"holm\"")
  expect_output(print(dcor_matrix(big, test = TRUE, method = "gamma")), "gamma approximation")
  # An infinite value: no p-value for its pairs.
  inf <- x
  inf[2, "d"] <- Inf
  p <- attr(dcor_matrix(inf, test = TRUE, method = "gamma"), "p.value")
  expect_identical(is.na(p[upper.tri(p)]), c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE))
})

test_that("a replicate equal to the statistic up to rounding counts as a tie", {
  # Three values and many ties: re-pairings that only swap tied rows give
  # the statistic summed in another order. Counted as ties, the p-value no
  # longer depends on the block size.
  set.seed(2)
  a <- sample(c(.1, .3, .7), 40, TRUE)
  b <- ifelse(runif(40) < .3, a, sample(c(.1, .3, .7), 40, TRUE))
  p <- vapply(list(NULL, 8, 16, Inf), function(block_size) {
    set.seed(1)
    dcov_test(a, b, R = 1999, block_size = block_size)$p.value
  }, 0)
  expect_identical(p, rep(p[1], 4))
  set.seed(1)
  t <- dcov_test(a, b, R = 1999)
  expect_identical(t$p.value, (1 + sum(t$replicates >= t$statistic * (1 - 1e-12))) / 2000)
  # The rule: ties within 1024 n^2 units of rounding of the replicates' mean.
  count <- function(observed, replicates, n) Valtorn:::permutation_p_value(observed, replicates, n) * 4
  r <- c(1, 2, 3)
  cases <- list(list(2, 2), list(2 * (1 - 1e-15), 2), list(2 * (1 + 1e-15), 2),
                list(2 * (1 + 1e-12), 2), list(2 * (1 + 1e-9), 1), list(0.5, 3))
  for (case in cases) {
    expect_identical(count(case[[1]], r, 40), 1 + case[[2]], info = format(case[[1]], digits = 17))
  }
  # The tolerance grows with n.
  expect_identical(count(2 * (1 + 1e-9), r, 1e5), 3)
  # All replicates 0 and a statistic 0: every one ties.
  expect_identical(Valtorn:::permutation_p_value(0, c(0, 0, 0), 10), 1)
})

test_that("a subsample without spread still gives a p-value", {
  # One row apart from 199 tied ones: a subsample of 20 rows rarely holds
  # it, and its eigenvalues are then all zero; the exact sums carry the
  # rest.
  x <- c(rep(1, 199), 5)
  set.seed(78)
  y <- rnorm(200)
  for (seed in 1:5) {
    set.seed(seed)
    # One row apart carries every distance: the warning of heavy tails.
    expect_warning(t <- dcov_test(x, y, method = "spectral", subsample = 20),
                   class = "valtorn_heavy_tails")
    expect_true(t$p.value > 0 && t$p.value <= 1, info = seed)
  }
})

test_that("a subsample of a sample with three distinct values agrees with every row", {
  # Such a sample has two eigenvalues; the remainder of the exact sums is
  # then the error of those two, and must not turn into a large weight.
  for (seed in 1:4) {
    set.seed(seed)
    x <- sample(c(.1, .3, .7), 600, TRUE)
    y <- sample(c(.1, .3, .7), 600, TRUE)
    full <- dcov_test(x, y, method = "spectral", subsample = 600)$p.value
    set.seed(seed)
    sub <- dcov_test(x, y, method = "spectral", subsample = 100)$p.value
    expect_equal(sub, full, tolerance = 0.1, info = seed)
  }
})

test_that("samples of at most 8 rows get the exact p-value of every re-pairing", {
  # Against the passes of every permutation of y, counted as the permutation
  # test counts ties; whatever the method.
  cases <- c(fixtures[c("columns", "ties", "outlier", "offset", "four")],
             list(three = list(c(1, 5, 2), c(3, 1, 2)), two = list(c(1, 2), c(4, 3)),
                  one = list(3, 4), eight = list(c(2, 7, 1, 8, 2, 8, 1, 8), 1:8)))
  for (name in names(cases)) {
    x <- as.matrix(cases[[name]][[1]])
    y <- as.matrix(cases[[name]][[2]])
    n <- nrow(x)
    if (name == "eight") {
      # 40,320 passes are too many for a test: one in 48 re-pairings, those
      # that keep the last two rows in place, checked at the end.
      all <- NULL
    } else {
      all <- apply(permutations(n), 1L, function(p) n * dcov2(x, y[p, , drop = FALSE]))
      observed <- n * dcov2(x, y)
      expected <- mean(all >= observed * (1 - 1e-12))
    }
    for (method in c("permutation", "spectral", "gamma")) {
      info <- paste(name, method)
      t <- dcov_test(x, y, method = method)
      expect_identical(t$method, sprintf("Distance covariance test of independence (exact: all %s permutations)",
                                         format(factorial(n), big.mark = ",")), info = info)
      expect_identical(t$parameter, c(permutations = factorial(n)), info = info)
      expect_identical(unname(t$statistic), n * dcov2(x, y), info = info)
      expect_length(t$replicates, factorial(n))
      if (!is.null(all)) {
        expect_equal(t$p.value, expected, tolerance = 1e-14, info = info)
        # The same statistics, the identity first.
        expect_equal(t$replicates, all, tolerance = 1e-12, info = info)
      }
    }
  }
  t <- dcov_test(cases$eight[[1]], cases$eight[[2]])
  kept <- apply(permutations(6), 1L, function(p) 8 * dcov2(cases$eight[[1]], c(p, 7, 8)))
  expect_equal(sort(t$replicates[apply(Valtorn:::all_permutations(8L), 1L, function(p)
    p[7] == 7 && p[8] == 8)]), sort(kept), tolerance = 1e-12)
  # Extreme scales: the same p-value.
  x <- cases$columns[[1]]
  y <- cases$columns[[2]]
  expect_identical(dcov_test(x * 2^700, y)$p.value, dcov_test(x, y)$p.value)
  # Nine rows: back to the method asked for.
  expect_match(dcov_test(1:9, c(2, 9, 1, 4, 7, 3, 8, 5, 6), method = "gamma")$method, "gamma")
})

test_that("dist objects of at most 8 rows take every re-pairing", {
  # Against every permutation in plain R: n mean(A * B[p, p]) of the
  # double-centred matrices, the identity first, ties counted with the
  # tolerance of the permutation test (1024 n^2 units of rounding of the
  # replicates' mean). Manhattan distances (not Euclidean in general), a
  # sample with ties, and a "dist" on both sides.
  set.seed(41)
  w <- matrix(rnorm(12), 6)
  cases <- list(manhattan = list(dist(w, method = "manhattan"), c(2.5, 0.3, 1.7, 3.1, 0.9, 2.2)),
                ties = list(dist(w[, 1]), c(1, 1, 2, 2, 3, 3)),
                both = list(dist(w[1:5, ], method = "maximum"), dist(c(4, 1, 5, 9, 2))))
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    y <- cases[[name]][[2]]
    a <- centre(as.matrix(x))
    b <- centre(as.matrix(if (inherits(y, "dist")) y else dist(y)))
    n <- nrow(a)
    all <- apply(permutations(n), 1L, function(p) n * mean(a * b[p, p]))
    tolerance <- 1024 * n^2 * .Machine$double.eps * mean(abs(all[-1]))
    t <- dcov_test(x, y, R = 9)
    expect_equal(t$p.value, mean(all >= all[1] - tolerance), tolerance = 1e-14, info = name)
    expect_identical(t$method, sprintf("Distance covariance test of independence (exact: all %d permutations)",
                                       factorial(n)), info = name)
    # Every re-pairing, not the R asked for.
    expect_identical(t$parameter, c(permutations = factorial(n)), info = name)
    expect_equal(t$replicates, all, tolerance = 1e-12, info = name)
    expect_equal(unname(t$statistic), all[1], tolerance = 1e-13, info = name)
  }
  # The ties count: the 8 re-pairings that only swap tied rows of y give the
  # statistic itself, and the share includes them.
  expect_gte(dcov_test(cases$ties[[1]], cases$ties[[2]])$p.value, 8 / 720)
  # Euclidean distances: the p-value of the coordinates.
  expect_equal(dcov_test(dist(w), w[, 1]^2)$p.value, dcov_test(w, w[, 1]^2)$p.value, tolerance = 1e-14)
  # Nine rows: back to R permutations.
  set.seed(1)
  t <- dcov_test(dist(1:9), c(2, 9, 1, 4, 7, 3, 8, 5, 6), R = 9)
  expect_identical(t$parameter, c(replicates = 9L))
  expect_length(t$replicates, 9)
})

test_that("spectral and gamma p-values stay above the smallest p-value of a re-pairing", {
  # The floor is the share of re-pairings that give back the observed pairs,
  # counted here over every permutation.
  same_pairs <- function(x, y) {
    key <- function(yy) sort(paste(x, yy))
    observed <- key(y)
    mean(apply(permutations(length(y)), 1L, function(p) identical(key(y[p]), observed)))
  }
  cases <- list(distinct = list(c(3, 1, 2, 5, 4), c(9, 7, 8, 6, 5)),
                ties = list(c(1, 1, 2, 2, 3, 3), c(5, 1, 5, 1, 5, 2)),
                tied_pairs = list(c(1, 1, 1, 2, 2, 2), c(7, 7, 8, 7, 8, 8)),
                groups = list(c(0.5, 0.5, 2, 2, 2, 2, 3), c(1, 1, 1, 1, 2, 2, 2)))
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    y <- cases[[name]][[2]]
    expect_equal(Valtorn:::floor_p_value(0, x, y), same_pairs(x, y), tolerance = 1e-11, info = name)
    expect_gte(Valtorn:::floor_p_value(0, x, y), same_pairs(x, y))
    expect_identical(Valtorn:::floor_p_value(0.5, x, y), 0.5, info = name)
  }
  # Rows of several columns are tied only when every column is; 0 and -0
  # are one value.
  expect_equal(Valtorn:::floor_p_value(0, cbind(c(1, 1, 1), c(2, 2, 3)), c(5, 6, 7)), 1 / 3,
               tolerance = 1e-11)
  expect_equal(Valtorn:::floor_p_value(0, c(0, -0, 1), c(5, 5, 7)), 1 / 3, tolerance = 1e-11)
  # Two groups of 5 and 6 identical values: one labelling in choose(11, 5)
  # separates them, and no p-value of the approximations goes below it.
  x <- rep(c(1, 2), c(5, 6))
  label <- factor(rep(c("a", "b"), c(5, 6)))
  for (method in c("spectral", "gamma")) {
    for (p in c(dcov_test(x, label, method = method)$p.value,
                energy_test(rep(1, 5), rep(2, 6), method = method)$p.value)) {
      expect_gte(p, 1 / 462)
      expect_equal(p, 1 / 462, tolerance = 1e-11, info = method)
    }
  }
})

test_that("heavy tails draw a warning that names the cause and the permutation method", {
  set.seed(79)
  x <- rcauchy(60)
  y <- rcauchy(60)
  for (method in c("spectral", "gamma")) {
    expect_warning(t <- dcov_test(x, y, method = method), class = "valtorn_heavy_tails")
    expect_true(t$p.value > 0 && t$p.value <= 1)
    expect_warning(dcov_test(x, y, method = method), "heavy tails.*method = \"permutation\"")
    # The permutation test needs no warning.
    expect_no_warning(dcov_test(x, y, method = "permutation", R = 99))
    # Samples without heavy tails: normal, uniform, exponential.
    expect_no_warning(dcov_test(rnorm(60), rnorm(60), method = method))
    expect_no_warning(dcov_test(runif(60), rexp(60), method = method))
    expect_no_warning(dcov_test(matrix(rnorm(120), 60), rexp(60), method = method))
  }
  # The ratio behind it: near 1 for normal samples, far above the limit here.
  ratio <- function(a, b) {
    sa <- Valtorn:::pair_sums(as.matrix(a), 128L)
    sb <- Valtorn:::pair_sums(as.matrix(b), 128L)
    Valtorn:::variance_ratio(Valtorn:::centred_sums(sa), Valtorn:::centred_sums(sb), length(a),
                             Valtorn:::permutation_moments(sa, sb)[["variance"]])
  }
  expect_gt(ratio(x, y), 10)
  expect_lt(abs(ratio(rnorm(60), rnorm(60)) - 1), 0.2)
})
