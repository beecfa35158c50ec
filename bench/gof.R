# The energy goodness-of-fit test and DISCO. Run from the repository root
# with Valtorn installed:
#
#   nice -n 10 Rscript bench/gof.R PART [data sets per cell] [output directory]
#
# PART is one of
#   values  the statistics against energy's mvnorm.e(), normal.e() and
#           poisson.e(), against a plain-R O(n^2) statistic with E|x - X|
#           from integrate() (exponential, uniform), and disco() against
#           energy::disco(), on data sets shipped with R: relative
#           differences (gof-values.txt).
#   size    rejection rates at alpha = 0.05 and 0.01 when the hypothesis
#           holds: the bootstrap of each family (R = 99) and the limit method
#           of the normal column (and of three columns), n = 20, 100 and
#           1000. 1000 data sets per cell by default (gof-size.txt). A
#           fourth argument, a regular expression, reruns the cells whose
#           names it matches and appends them.
#   disco-size  disco() under equal distributions with unequal groups, N = 30
#           to 1000 (gof-disco-size.txt).
#   size-recheck  one cell of the size table again with 4000 data sets.
#   power   normality at n = 100 against t with 5 degrees of freedom, the
#           lognormal and a two-component normal mixture: the bootstrap
#           (R = 199), the limit method and stats::shapiro.test() on the
#           same data sets, 1000 per alternative by default (gof-power.txt).
#   speed   against energy in one run, medians of 3 runs of each in turn:
#           mvnorm.test() at n = 2000, d = 5; normal.test() at n = 100,000;
#           disco() at N = 2000, 3 columns, 4 groups; R = 199 each; and
#           the limit method at n = 100,000 against normal.test() with
#           R = 199 (gof-speed.txt).
#   scale   normality of n = 1,000,000 observations, one column, R = 199,
#           and the peak resident memory (VmHWM) of a fresh R process
#           testing n = 20,000 observations of 5 columns (gof-scale.txt).
#   limit   the eigenvalues of the limit law of a normal column on finer and
#           finer grids against energy::EVnormal, and the limit p-value with
#           more or fewer eigenvalues kept; for 2, 3, 5 and 10 columns, the
#           leading eigenvalues and p-values on coarser and finer grids
#           (gof-limit.txt).
#   limit-size  rejection rates of the limit method of 2, 3, 5 and 10
#           normal columns at n = 20, 100 and 1000, the parameters estimated
#           and given, and the mean and variance of the statistic against
#           those of the limit law (gof-limit-size.txt).
#
# Each file starts with the processor and the date.

suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
part <- if (length(args) >= 1) args[1] else "values"
sets <- if (length(args) >= 2) as.integer(args[2]) else 1000L
out_dir <- if (length(args) >= 3) args[3] else "bench/results"

processor <- function() {
  line <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  trimws(sub(".*:", "", line))
}
header <- function(file, title) {
  cat(title, "\n", sprintf("# %s, %s; %s, Valtorn %s\n", processor(),
                           format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"), R.version.string,
                           packageVersion("Valtorn")),
      file = file, sep = "")
}
say <- function(file, ...) {
  line <- sprintf(...)
  cat(line, "\n", file = file, sep = "", append = TRUE)
  cat(line, "\n")
}
relative <- function(a, b) max(abs(a - b) / abs(b))

# The gamma family of the help of energy_gof_test().
gamma_family <- list(
  name = "gamma",
  sampler = function(n, shape, rate) rgamma(n, shape, rate),
  expected = function(x, shape, rate) {
    m <- shape / rate
    x * (2 * pgamma(x, shape, rate) - 1) + m * (1 - 2 * pgamma(x, shape + 1, rate))
  },
  mean_distance = function(shape, rate) 2 * exp(lgamma(shape + 0.5) - lgamma(shape)) / (rate * sqrt(pi)),
  estimate = function(x) c(shape = mean(x)^2 / var(x), rate = mean(x) / var(x)))

if (part == "values") {
  file <- file.path(out_dir, "gof-values.txt")
  header(file, "# energy_gof_test() and disco() against energy and plain R: relative differences")
  say(file, "%-44s %-14s %12s", "data", "against", "rel. diff")
  normal <- list("faithful$eruptions" = faithful$eruptions, "faithful$waiting" = faithful$waiting,
                 "trees$Girth" = trees$Girth, "trees$Height" = trees$Height, "trees$Volume" = trees$Volume,
                 "mtcars$mpg" = mtcars$mpg, "mtcars$hp" = mtcars$hp, "mtcars$wt" = mtcars$wt,
                 "mtcars$qsec" = mtcars$qsec, "rivers" = rivers)
  for (s in levels(iris$Species)) for (j in 1:4) {
    normal[[sprintf("iris %s %s", s, names(iris)[j])]] <- iris[iris$Species == s, j]
  }
  for (name in names(normal)) {
    say(file, "%-44s %-14s %12.2e", name, "normal.e", relative(
      unname(energy_gof_test(normal[[name]], R = 0)$statistic), energy::normal.e(normal[[name]])))
  }
  tables <- list("faithful" = faithful, "trees" = trees, "mtcars mpg disp hp wt" = mtcars[, c(1, 3, 4, 6)],
                 "mtcars (11 columns)" = mtcars, "iris[, 1:4]" = iris[, 1:4])
  for (s in levels(iris$Species)) tables[[sprintf("iris %s", s)]] <- iris[iris$Species == s, 1:4]
  suppressPackageStartupMessages(requireNamespace("gsl"))
  for (name in names(tables)) {
    x <- as.matrix(tables[[name]])
    say(file, "%-44s %-14s %12.2e", name, "mvnorm.e", relative(
      unname(energy_gof_test(x, R = 0)$statistic), energy::mvnorm.e(x)))
  }
  counts <- list("discoveries" = discoveries, "InsectSprays$count" = InsectSprays$count,
                 "warpbreaks$breaks" = warpbreaks$breaks, "quakes$stations" = quakes$stations,
                 "precip (rounded)" = round(precip))
  for (name in names(counts)) {
    say(file, "%-44s %-14s %12.2e", name, "poisson.e", relative(
      unname(energy_gof_test(counts[[name]], "poisson", R = 0)$statistic),
      unname(energy::poisson.e(as.integer(counts[[name]])))))
  }
  # rivers: lambda = 591, where poisson.e()'s Bessel functions overflow; its
  # E|X - X'| from 2 sum_k F(k) (1 - F(k)) and E|x - X| from the sum over
  # the support instead.
  lambda <- mean(rivers)
  k <- 0:3000
  plain_poisson <- length(rivers) * (2 * mean(vapply(rivers, function(v) sum(abs(v - k) * dpois(k, lambda)), 0)) -
    2 * sum(ppois(k, lambda) * ppois(k, lambda, lower.tail = FALSE)) - mean(as.matrix(dist(rivers))))
  say(file, "%-44s %-14s %12.2e   (poisson.e gives %s)", "rivers (poisson)", "plain sums",
      relative(unname(energy_gof_test(rivers, "poisson", R = 0)$statistic), plain_poisson),
      format(energy::poisson.e(as.integer(rivers))))
  # Exponential and uniform: E|x - X| from integrate(), E|X - X'| = 2 int F (1 - F).
  plain <- function(y, density, distribution, lower, upper) {
    part <- function(f, a, b) if (a < b) integrate(f, a, b, rel.tol = 1e-13, subdivisions = 1000L)$value else 0
    to_point <- function(v) {
      f <- function(t) abs(v - t) * density(t)
      part(f, lower, min(max(v, lower), upper)) + part(f, min(max(v, lower), upper), upper)
    }
    between <- 2 * integrate(function(t) distribution(t) * (1 - distribution(t)), lower, upper,
                             rel.tol = 1e-13)$value
    length(y) * (2 * mean(vapply(y, to_point, 0)) - between - mean(as.matrix(dist(y))))
  }
  skewed <- list("rivers" = rivers, "faithful$eruptions" = faithful$eruptions, "trees$Volume" = trees$Volume,
                 "mtcars$hp" = mtcars$hp, "discoveries + 0.5" = discoveries + 0.5)
  for (name in names(skewed)) {
    x <- skewed[[name]]
    say(file, "%-44s %-14s %12.2e", paste(name, "(exponential)"), "integrate()", relative(
      unname(energy_gof_test(x, "exponential", R = 0)$statistic), plain(x / mean(x), dexp, pexp, 0, Inf)))
    y <- (x - min(x)) / (max(x) - min(x))
    say(file, "%-44s %-14s %12.2e", paste(name, "(uniform)"), "integrate()", relative(
      unname(energy_gof_test(x, "uniform", R = 0)$statistic), plain(y, dunif, punif, 0, 1)))
  }
  one <- list("PlantGrowth by group" = list(PlantGrowth$weight, PlantGrowth$group),
              "chickwts by feed" = list(chickwts$weight, chickwts$feed),
              "iris[, 1:4] by Species" = list(iris[, 1:4], iris$Species),
              "InsectSprays by spray" = list(InsectSprays$count, InsectSprays$spray),
              "mtcars[, 1:7] by cyl" = list(mtcars[, 1:7], factor(mtcars$cyl)))
  for (name in names(one)) {
    x <- one[[name]][[1]]
    g <- one[[name]][[2]]
    ours <- Valtorn::disco(x, g, R = 0)
    theirs <- energy::disco(x, g, R = 0)
    say(file, "%-44s %-14s %12.2e", paste(name, "S, W, T"), "disco", relative(
      c(ours$between, ours$within, ours$total), c(theirs$between, theirs$withins, theirs$total)))
    say(file, "%-44s %-14s %12.2e", paste(name, "F"), "disco", relative(ours$statistic, theirs$statistic))
    say(file, "%-44s %-14s %12.2e", paste(name, "between"), "disco discoB",
        relative(Valtorn::disco(x, g, R = 0, statistic = "between")$statistic,
                 energy::disco(x, g, R = 0, method = "discoB")))
  }
  two <- list("ToothGrowth by supp, dose" = list(ToothGrowth$len,
                                                  data.frame(supp = ToothGrowth$supp, dose = factor(ToothGrowth$dose))),
              "warpbreaks by wool, tension" = list(warpbreaks$breaks, warpbreaks[, c("wool", "tension")]),
              "mtcars[, 1:7] by am, gear" = list(mtcars[, 1:7], data.frame(am = factor(mtcars$am),
                                                                            gear = factor(mtcars$gear))))
  for (name in names(two)) {
    x <- two[[name]][[1]]
    g <- two[[name]][[2]]
    ours <- Valtorn::disco(x, g, R = 0)
    theirs <- energy::disco(x, g, R = 0)
    say(file, "%-44s %-14s %12.2e", paste(name, "S, W, T, within"), "disco", relative(
      c(ours$between, ours$within, ours$total, ours$residual),
      c(theirs$between, theirs$withins, theirs$total, theirs$within)))
    say(file, "%-44s %-14s %12.2e", paste(name, "F"), "disco", relative(ours$statistic, theirs$statistic))
  }
  # The sum of the distances of several columns: one pass against the
  # indicator of a row, or the row sums of distance_row_sums(), against
  # 2 sum(dist(y)); CPU milliseconds.
  say(file, "# sum of the distances of n normal rows of 5 columns: relative error and CPU ms of each way")
  say(file, "%6s %12s %12s %10s %10s", "n", "pass err", "rows err", "pass ms", "rows ms")
  cpu <- function(f, k) {
    t <- system.time(for (i in seq_len(k)) f())
    1000 * (t[["user.self"]] + t[["sys.self"]]) / k
  }
  set.seed(5)
  for (n in c(300L, 1000L, 2000L, 5000L)) {
    y <- matrix(rnorm(n * 5), n)
    exact <- 2 * sum(dist(y))
    k <- max(1L, 20000L %/% n)
    say(file, "%6d %12.1e %12.1e %10.2f %10.2f", n, Valtorn:::distance_total(y) / exact - 1,
        Valtorn:::distance_total(y, exact = TRUE) / exact - 1,
        cpu(function() Valtorn:::distance_total(y), k), cpu(function() Valtorn:::distance_total(y, exact = TRUE), k))
  }
}

if (part == "size") {
  file <- file.path(out_dir, "gof-size.txt")
  # A fourth argument, a regular expression, reruns only the cells it
  # matches and adds them at the end of the file under a line that says so.
  only <- if (length(args) >= 4) args[4] else NULL
  if (is.null(only)) {
    header(file, "# Rejection rates (percent) when the hypothesis holds")
    say(file, "# %d data sets per cell; Monte Carlo standard errors %.2f %% at alpha = .05 and %.2f %% at .01",
        sets, 100 * sqrt(0.05 * 0.95 / sets), 100 * sqrt(0.01 * 0.99 / sets))
    say(file, "# bootstrap: R = 99 (so the exact Monte Carlo levels are 5 and 1 %%); limit: the same data sets")
  } else {
    say(file, "# rerun %s with Valtorn %s: the cells matching \"%s\", %d data sets each",
        format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"), packageVersion("Valtorn"), only, sets)
  }
  say(file, "%-34s %5s %6s %8s %8s %8s %8s %7s", "family (hypothesis)", "n", "sets", "boot.05", "boot.01",
      "lim.05", "lim.01", "s/set")
  cells <- list(
    "normal (estimated)" = list(draw = function(n) rnorm(n, 10, 3), args = list(), limit = TRUE),
    "normal (mean 10, sd 3 given)" = list(draw = function(n) rnorm(n, 10, 3),
                                          args = list(mean = 10, sd = 3), limit = TRUE),
    "normal, 3 columns (estimated)" = list(draw = function(n) matrix(rnorm(3 * n), n) %*% diag(c(1, 2, 3)),
                                           args = list(), limit = TRUE),
    "normal, 3 columns (given)" = list(draw = function(n) matrix(rnorm(3 * n), n),
                                       args = list(mean = c(0, 0, 0), cov = diag(3)), limit = TRUE),
    "exponential (estimated)" = list(draw = function(n) rexp(n, 2), args = list("exponential")),
    "exponential (rate 2 given)" = list(draw = function(n) rexp(n, 2), args = list("exponential", rate = 2)),
    "uniform (estimated)" = list(draw = function(n) runif(n, -1, 3), args = list("uniform")),
    "uniform (min -1, max 3 given)" = list(draw = function(n) runif(n, -1, 3),
                                           args = list("uniform", min = -1, max = 3)),
    "poisson (estimated, lambda 2)" = list(draw = function(n) rpois(n, 2), args = list("poisson")),
    "poisson (estimated, lambda 30)" = list(draw = function(n) rpois(n, 30), args = list("poisson")),
    "poisson (lambda 2 given)" = list(draw = function(n) rpois(n, 2), args = list("poisson", lambda = 2)),
    "gamma, user family (estimated)" = list(draw = function(n) rgamma(n, 2, 0.5), args = list(gamma_family)))
  # The seed of a cell is its place in the whole table, so that a rerun
  # draws the same data sets.
  places <- setNames(seq_along(cells), names(cells))
  if (!is.null(only)) cells <- cells[grepl(only, names(cells))]
  for (name in names(cells)) for (n in c(20L, 100L, 1000L)) {
    cell <- cells[[name]]
    set.seed(n + places[[name]] * 101)
    p <- matrix(NA_real_, sets, 2)
    started <- proc.time()[["elapsed"]]
    for (i in seq_len(sets)) {
      x <- cell$draw(n)
      p[i, 1] <- do.call(energy_gof_test, c(list(x), cell$args, list(R = 99)))$p.value
      if (isTRUE(cell$limit)) {
        p[i, 2] <- do.call(energy_gof_test, c(list(x), cell$args, list(method = "limit")))$p.value
      }
    }
    seconds <- (proc.time()[["elapsed"]] - started) / sets
    rate <- function(j, alpha) if (all(is.na(p[, j]))) NA else 100 * mean(p[, j] <= alpha)
    say(file, "%-34s %5d %6d %8.2f %8.2f %8.2f %8.2f %7.3f", name, n, sets, rate(1, .05), rate(1, .01),
        rate(2, .05), rate(2, .01), seconds)
  }
}

if (part == "disco-size") {
  file <- file.path(out_dir, "gof-disco-size.txt")
  header(file, "# Rejection rates (percent) of disco() under equal distributions, groups of unequal sizes (R = 99)")
  say(file, "# %d data sets per cell; Monte Carlo standard errors %.2f %% at alpha = .05 and %.2f %% at .01",
      sets, 100 * sqrt(0.05 * 0.95 / sets), 100 * sqrt(0.01 * 0.99 / sets))
  say(file, "%-34s %5s %6s %8s %8s %8s %8s %7s", "sample", "N", "sets", "F.05", "F.01", "", "", "s/set")
  draws <- list(normal = function(n) rnorm(n), `exponential, 3 columns` = function(n) matrix(rexp(3 * n), n),
                `t with 2 df` = function(n) rt(n, 2))
  for (sizes in list(c(5, 10, 15), c(10, 30, 60), c(40, 100, 260), c(100, 300, 600))) for (kind in names(draws)) {
    g <- rep(seq_along(sizes), sizes)
    set.seed(sum(sizes) + match(kind, names(draws)))
    p <- numeric(sets)
    started <- proc.time()[["elapsed"]]
    for (i in seq_len(sets)) p[i] <- disco(draws[[kind]](sum(sizes)), g, R = 99)$p.value
    seconds <- (proc.time()[["elapsed"]] - started) / sets
    say(file, "%-34s %5d %6d %8.2f %8.2f %8s %8s %7.3f", paste0(kind, " (", paste(sizes, collapse = ","), ")"),
        sum(sizes), sets, 100 * mean(p <= .05), 100 * mean(p <= .01), "", "", seconds)
  }
}

# Three cells of the size tables again with 4000 other data sets: the
# composite normal column at n = 20 and the composite uniform at n = 1000,
# whose 1000 data sets rejected 1.8 and 2.0 % at the 1 % level (2.6 and 3.2
# standard errors above; the bootstrap is an exact Monte Carlo test for
# both), and disco() of one normal column in groups of 5, 10 and 15, which
# rejected 7.3 and 2.0 % (2.8 and 3.2 standard errors above; the
# permutation test is exact), beside a plain-R permutation test of the same
# data sets. Appended to gof-size.txt and gof-disco-size.txt.
if (part == "size-recheck") {
  file <- file.path(out_dir, "gof-size.txt")
  se <- 100 * sqrt(c(.05 * .95, .01 * .99) / 4000)
  set.seed(20261218)
  p <- vapply(1:4000, function(i) energy_gof_test(rnorm(20, 10, 3), R = 99)$p.value, 0)
  say(file, "# again with 4000 other data sets: normal (estimated), n = 20: %.2f %% at .05, %.2f %% at .01 (standard errors %.2f and %.2f %%)",
      100 * mean(p <= .05), 100 * mean(p <= .01), se[1], se[2])
  p <- vapply(1:4000, function(i) energy_gof_test(runif(1000, -1, 3), "uniform", R = 99)$p.value, 0)
  say(file, "# again with 4000 other data sets: uniform (estimated), n = 1000: %.2f %% at .05, %.2f %% at .01",
      100 * mean(p <= .05), 100 * mean(p <= .01))
  plain <- function(d, g) {
    within <- sum(vapply(split(seq_along(g), g), function(i) sum(d[i, i]) / (2 * length(i)), 0))
    sum(d) / (2 * nrow(d)) - within
  }
  g <- rep(1:3, c(5, 10, 15))
  p <- t(vapply(1:4000, function(i) {
    x <- rnorm(30)
    d <- as.matrix(dist(x))
    c(disco(x, g, R = 99)$p.value, (1 + sum(replicate(99, plain(d, sample(g))) >= plain(d, g) - 1e-12)) / 100)
  }, c(0, 0)))
  file <- file.path(out_dir, "gof-disco-size.txt")
  say(file, "# again with 4000 other data sets: disco, normal (5,10,15): %.2f %% at .05, %.2f %% at .01; plain-R permutations of the same data sets %.2f and %.2f %%",
      100 * mean(p[, 1] <= .05), 100 * mean(p[, 1] <= .01), 100 * mean(p[, 2] <= .05), 100 * mean(p[, 2] <= .01))
}

if (part == "power") {
  file <- file.path(out_dir, "gof-power.txt")
  header(file, "# Power (percent) of tests of normality at n = 100")
  say(file, "# %d data sets per alternative; the same data sets for every test; bootstrap R = 199", sets)
  say(file, "%-38s %8s %8s %8s %8s %8s %8s", "alternative", "boot.05", "boot.01", "lim.05", "lim.01",
      "sw.05", "sw.01")
  alternatives <- list(
    "normal (the hypothesis)" = function(n) rnorm(n),
    "t, 5 degrees of freedom" = function(n) rt(n, 5),
    "lognormal (sdlog 0.5)" = function(n) rlnorm(n, 0, 0.5),
    "lognormal (sdlog 1)" = function(n) rlnorm(n, 0, 1),
    "mixture 0.5 N(0, 1) + 0.5 N(2.5, 1)" = function(n) rnorm(n, ifelse(runif(n) < 0.5, 0, 2.5)),
    "mixture 0.9 N(0, 1) + 0.1 N(3, 1)" = function(n) rnorm(n, ifelse(runif(n) < 0.9, 0, 3)))
  for (name in names(alternatives)) {
    set.seed(match(name, names(alternatives)))
    p <- matrix(NA_real_, sets, 3)
    for (i in seq_len(sets)) {
      x <- alternatives[[name]](100)
      p[i, ] <- c(energy_gof_test(x, R = 199)$p.value, energy_gof_test(x, method = "limit")$p.value,
                  shapiro.test(x)$p.value)
    }
    r <- function(j, alpha) 100 * mean(p[, j] <= alpha)
    say(file, "%-38s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f", name, r(1, .05), r(1, .01), r(2, .05), r(2, .01),
        r(3, .05), r(3, .01))
  }
}

if (part == "speed") {
  suppressPackageStartupMessages(library(energy))
  file <- file.path(out_dir, "gof-speed.txt")
  header(file, "# energy_gof_test() and disco() against energy, R = 199")
  say(file, "# medians of 3 runs, each pair of runs in turn; seconds of user + system CPU and elapsed")
  say(file, "%-36s %9s %9s %9s %9s %7s %7s", "call", "ours cpu", "peer cpu", "ours el", "peer el", "cpu x",
      "el x")
  set.seed(1)
  cases <- list(
    "mvnorm.test, n = 2000, d = 5" = local({
      x <- matrix(rnorm(2000 * 5), 2000)
      list(function() energy_gof_test(x, R = 199), function() energy::mvnorm.test(x, R = 199))
    }),
    "normal.test, n = 100,000" = local({
      x <- rnorm(1e5)
      list(function() energy_gof_test(x, R = 199), function() energy::normal.test(x, R = 199))
    }),
    # The limit method needs no replicates: the same test without them,
    # against the same call of energy.
    "normal.test, n = 100,000, ours limit" = local({
      x <- rnorm(1e5)
      list(function() energy_gof_test(x, method = "limit"), function() energy::normal.test(x, R = 199))
    }),
    "disco, N = 2000, d = 3, 4 groups" = local({
      x <- matrix(rnorm(2000 * 3), 2000)
      g <- factor(rep(1:4, each = 500))
      list(function() Valtorn::disco(x, g, R = 199), function() energy::disco(x, g, R = 199))
    }))
  for (name in names(cases)) {
    f <- cases[[name]]
    times <- replicate(3, {
      a <- system.time(f[[1]]())
      b <- system.time(f[[2]]())
      c(a[["user.self"]] + a[["sys.self"]], b[["user.self"]] + b[["sys.self"]], a[["elapsed"]], b[["elapsed"]])
    })
    m <- apply(times, 1, median)
    say(file, "%-36s %9.2f %9.2f %9.2f %9.2f %7.3f %7.3f", name, m[1], m[2], m[3], m[4], m[1] / m[2],
        m[3] / m[4])
  }
  say(file, "# ours limit: the eigenvalues of the limit law are computed by the first call of the session")
  say(file, "# (that run is not the median); later calls reuse them")
}

if (part == "scale") {
  file <- file.path(out_dir, "gof-scale.txt")
  header(file, "# energy_gof_test() at scale")
  set.seed(1)
  x <- rnorm(1e6)
  times <- replicate(3, {
    t <- system.time(result <- energy_gof_test(x, R = 199))
    c(t[["user.self"]] + t[["sys.self"]], t[["elapsed"]])
  })
  say(file, "normality, n = 1,000,000, one column, R = 199: %.1f s CPU, %.1f s elapsed (medians of 3 runs)",
      median(times[1, ]), median(times[2, ]))
  # Peak memory of a fresh process: the rise of VmHWM over the process
  # before the call, as dev/trust/memory.R measures it.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Valtorn))",
    "status_kb <- function(field) as.numeric(gsub('[^0-9]', '', grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)))",
    "set.seed(1); x <- matrix(rnorm(20000 * 5), 20000)",
    "invisible(energy_gof_test(x[1:50, ], R = 2)); invisible(gc())",
    "writeLines('5', '/proc/self/clear_refs'); before <- status_kb('VmRSS')",
    "t <- system.time(r <- energy_gof_test(x, R = 199))[['elapsed']]",
    "cat(sprintf('%.1f %.1f %.1f %.6f', before / 1024, status_kb('VmHWM') / 1024, t, r$statistic))"),
    script)
  out <- strsplit(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE), " ")[[1]]
  say(file, "normality, n = 20,000, d = 5, R = 199, fresh process: %s MB resident before the call, peak %s MB (rise %.1f MB), %s s elapsed",
      out[1], out[2], as.numeric(out[2]) - as.numeric(out[1]), out[3])
}

if (part == "limit") {
  suppressPackageStartupMessages(library(energy))
  file <- file.path(out_dir, "gof-limit.txt")
  header(file, "# The limit law of a normal column: eigenvalues on finer grids, against energy::EVnormal")
  grid <- Valtorn:::normal_limit_grid
  cases <- list("given" = c(FALSE, FALSE), "mean estimated" = c(TRUE, FALSE),
                "sd estimated" = c(FALSE, TRUE), "both estimated" = c(TRUE, TRUE))
  index <- c(1, 2, 3, 5, 10, 15, 20)
  say(file, "# relative difference of eigenvalue k from energy::EVnormal, for grids of m and 2m - 1 points combined (Richardson)")
  say(file, "%-16s %6s %s", "case", "m", paste(sprintf("%10s", paste0("k=", index)), collapse = ""))
  for (name in names(cases)) {
    cs <- cases[[name]]
    table <- energy::EVnormal[, match(name, names(cases)) + 1L]
    for (m in c(201L, 401L, 801L)) {
      coarse <- grid(m, cs[1], cs[2])$values
      fine <- grid(2L * m - 1L, cs[1], cs[2])$values
      values <- (4 * fine[seq_along(coarse)] - coarse) / 3
      say(file, "%-16s %6d %s", name, m, paste(sprintf("%10.1e", values[index] / table[index] - 1), collapse = ""))
    }
  }
  say(file, "# the limit p-value with k eigenvalues kept and the rest as one term, against 400 kept")
  say(file, "%-16s %10s %12s %12s %12s %12s", "case", "statistic", "k = 5", "k = 10", "k = 20", "k = 400")
  for (name in names(cases)) {
    cs <- cases[[name]]
    coarse <- grid(401L, cs[1], cs[2])
    fine <- grid(801L, cs[1], cs[2])
    values <- (4 * fine$values[1:400] - coarse$values[1:400]) / 3
    squares <- (4 * fine$squares - coarse$squares) / 3
    trace <- (2 - cs[1] - cs[2] / 4) / sqrt(pi)
    p_kept <- function(q, k) {
      r1 <- trace - sum(values[1:k])
      r2 <- squares - sum(values[1:k]^2)
      # With all 400 kept the remainders are below the grid's own error,
      # of either sign.
      if (!(r1 > 0 && r2 > 0)) return(Valtorn:::weighted_chisq_upper(q, values[1:k], rep(1, k)))
      Valtorn:::weighted_chisq_upper(q, c(values[1:k], r2 / r1), c(rep(1, k), r1^2 / r2))
    }
    for (q in c(0.5, 1, 2) * trace) {
      say(file, "%-16s %10.4f %s", name, q, paste(sprintf("%12.6g", vapply(c(5, 10, 20, 400), function(k) p_kept(q, k), 0)),
                                                 collapse = " "))
    }
  }
  # Several columns: the grids of the radial operators, 150 and 300 points
  # combined as the package combines them, against 100 and 200 and against
  # 300 and 600; the five largest distinct eigenvalues and the p-values at
  # 0.8, 1.5 and 2.5 times the mean, the parameters estimated.
  ns <- asNamespace("Valtorn")
  say(file, "# several columns, mean and covariance estimated: radial grids of m and 2m points combined")
  say(file, "%4s %5s %11s %11s %11s %11s %11s %12s %12s %12s %7s", "d", "m", "l1", "l2", "l3", "l4", "l5",
      "p(0.8 mean)", "p(1.5 mean)", "p(2.5 mean)", "s")
  for (d in c(2L, 3L, 5L, 10L)) for (m in c(100L, 150L, 300L)) {
    unlockBinding("limit_radial_points", ns)
    assign("limit_radial_points", m, envir = ns)
    rm(list = ls(ns$limit_terms_cache), envir = ns$limit_terms_cache)
    seconds <- system.time(terms <- ns$normal_limit_terms_columns(d, TRUE, TRUE))[["elapsed"]]
    mean <- sum(terms$w * terms$h)
    p <- vapply(c(0.8, 1.5, 2.5) * mean, function(q) ns$normal_limit_p_value(q, list(), d), 0)
    say(file, "%4d %5d %s %12.6g %12.6g %12.6g %7.2f", d, m, paste(sprintf("%11.6g", terms$w[1:5]), collapse = " "),
        p[1], p[2], p[3], seconds)
  }
  assign("limit_radial_points", 150L, envir = ns)
}

if (part == "limit-size") {
  file <- file.path(out_dir, "gof-limit-size.txt")
  header(file, "# The limit method of several normal columns: rejection rates (percent) when the hypothesis holds")
  say(file, "# %d data sets per cell; Monte Carlo standard errors %.2f %% at alpha = .05 and %.2f %% at .01",
      sets, 100 * sqrt(0.05 * 0.95 / sets), 100 * sqrt(0.01 * 0.99 / sets))
  say(file, "# mean, var: of the statistic over the data sets; limit mean, var: of the limit law")
  say(file, "%-10s %3s %5s %6s %8s %8s %8s %10s %10s %10s %10s", "parameters", "d", "n", "sets", "lim.10",
      "lim.05", "lim.01", "mean", "limit mean", "var", "limit var")
  cases <- expand.grid(n = c(20L, 100L, 1000L), d = c(2L, 3L, 5L, 10L), case = c("estimated", "given"),
                       stringsAsFactors = FALSE)
  cases <- rbind(cases, expand.grid(n = c(100L, 1000L), d = 3L, case = c("mean given", "cov given"),
                                    stringsAsFactors = FALSE))
  for (row in seq_len(nrow(cases))) {
    n <- cases$n[row]
    d <- cases$d[row]
    case <- cases$case[row]
    set.seed(d * 1000 + n + row)
    args <- switch(case, estimated = list(), given = list(mean = numeric(d), cov = diag(d)),
                   "mean given" = list(mean = numeric(d)), "cov given" = list(cov = diag(d)))
    terms <- Valtorn:::normal_limit_terms_columns(d, is.null(args$mean), is.null(args$cov))
    out <- t(vapply(seq_len(sets), function(i) {
      x <- matrix(rnorm(n * d), n)
      result <- do.call(energy_gof_test, c(list(x), args, list(method = "limit")))
      c(result$statistic, result$p.value)
    }, c(0, 0)))
    say(file, "%-10s %3d %5d %6d %8.2f %8.2f %8.2f %10.4f %10.4f %10.5f %10.5f", case, d, n, sets,
        100 * mean(out[, 2] <= .10), 100 * mean(out[, 2] <= .05), 100 * mean(out[, 2] <= .01),
        mean(out[, 1]), sum(terms$w * terms$h), var(out[, 1]), 2 * sum(terms$w^2 * terms$h))
  }
}
