# The k-sample energy test without permutations, and its exact test by
# enumeration. Run from the repository root with Valtorn installed:
#
#   nice -n 10 Rscript bench/ksample.R PART [data sets per cell] [output directory]
#       [data sets per cell at N = 300 and 1000]
#
# PART is one of
#   size       rejection rates under equal distributions at alpha = 0.05 and
#              0.01 of energy_test(method = "spectral") and "gamma" for three
#              groups, N = 30, 100, 300 and 1000 observations in all, equal
#              group sizes and proportions 0.1, 0.2, 0.7; normal samples with
#              one column and exponential samples with three. By default
#              1000 data sets per cell up to N = 100 and 400 above
#              (ksample-size.txt).
#   agreement  data sets shipped with R: p-values of 9999 permutations
#              against spectral and gamma, with the Monte Carlo standard
#              error of the permutation p-value (ksample-agreement.txt).
#   exact      CPU seconds of the exact test by enumeration for group sizes
#              near its limits, against the spectral method and 999
#              permutations (ksample-exact.txt), and the method line
#              energy_test() gives.
#   speed      energy_test() on three groups of 200 (R = 199) and of 1000
#              (R = 19) against energy::eqdist.etest(), medians of 7 runs
#              of each in turn, one and three columns (ksample-speed.txt).
#
# Each file starts with the processor and the date.

suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
part <- if (length(args) >= 1) args[1] else "size"
sets <- if (length(args) >= 2) as.integer(args[2]) else 1000L
out_dir <- if (length(args) >= 3) args[3] else "bench/results"
large_sets <- if (length(args) >= 4) as.integer(args[4]) else 400L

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

if (part == "size") {
  file <- file.path(out_dir, "ksample-size.txt")
  header(file, "# Rejection rates (percent) of the k-sample spectral and gamma methods under equal distributions")
  say(file, "# %d data sets per cell up to N = 100, %d above; Monte Carlo standard errors %.2f and %.2f %% at alpha = .05, %.2f and %.2f %% at .01",
      sets, large_sets, 100 * sqrt(0.05 * 0.95 / sets), 100 * sqrt(0.05 * 0.95 / large_sets),
      100 * sqrt(0.01 * 0.99 / sets), 100 * sqrt(0.01 * 0.99 / large_sets))
  say(file, "%-12s %5s %-12s %6s %8s %8s %8s %8s %7s", "sample", "N", "sizes", "sets",
      "sp.05", "sp.01", "gam.05", "gam.01", "s/set")
  draws <- list(normal = function(n) matrix(rnorm(n), n),
                `exp 3-col` = function(n) matrix(rexp(3 * n), n))
  for (N in c(30L, 100L, 300L, 1000L)) for (shape in c("equal", "unequal")) for (kind in names(draws)) {
    sizes <- if (shape == "equal") rep(N %/% 3L, 3L) else round(N * c(0.1, 0.2, 0.7))
    set.seed(N + (shape == "unequal") * 7 + (kind == "normal") * 13)
    g <- rep(1:3, sizes)
    n_sets <- if (N <= 100L) sets else large_sets
    p <- matrix(NA_real_, n_sets, 2)
    started <- proc.time()[["elapsed"]]
    for (i in seq_len(n_sets)) {
      x <- draws[[kind]](sum(sizes))
      p[i, 1] <- energy_test(x, groups = g, method = "spectral")$p.value
      p[i, 2] <- energy_test(x, groups = g, method = "gamma")$p.value
    }
    seconds <- (proc.time()[["elapsed"]] - started) / n_sets
    rate <- function(j, alpha) 100 * mean(p[, j] <= alpha)
    say(file, "%-12s %5d %-12s %6d %8.2f %8.2f %8.2f %8.2f %7.3f", kind, sum(sizes),
        paste(sizes, collapse = ","), n_sets, rate(1, .05), rate(1, .01), rate(2, .05), rate(2, .01),
        seconds)
  }
}

if (part == "agreement") {
  file <- file.path(out_dir, "ksample-agreement.txt")
  header(file, "# k-sample energy test: 9999 permutations against the spectral and gamma methods")
  say(file, "# se: Monte Carlo standard error of the permutation p-value; ratio: spectral / permutation")
  chick <- function(feeds) droplevels(chickwts[chickwts$feed %in% feeds, ])
  insect <- function(sprays) droplevels(InsectSprays[InsectSprays$spray %in% sprays, ])
  cases <- list(
    "PlantGrowth weight by group" = list(PlantGrowth$weight, PlantGrowth$group),
    "warpbreaks breaks by tension" = list(warpbreaks$breaks, warpbreaks$tension),
    "warpbreaks breaks by wool:tension" = list(warpbreaks$breaks, interaction(warpbreaks$wool, warpbreaks$tension)),
    "chickwts: horsebean, linseed, soybean" = {
      d <- chick(c("horsebean", "linseed", "soybean")); list(d$weight, d$feed) },
    "chickwts: linseed, soybean, meatmeal" = {
      d <- chick(c("linseed", "soybean", "meatmeal")); list(d$weight, d$feed) },
    "chickwts: soybean, meatmeal, casein" = {
      d <- chick(c("soybean", "meatmeal", "casein")); list(d$weight, d$feed) },
    "InsectSprays: A, B, F" = { d <- insect(c("A", "B", "F")); list(d$count, d$spray) },
    "InsectSprays: C, D, E" = { d <- insect(c("C", "D", "E")); list(d$count, d$spray) },
    "InsectSprays: A, B, C" = { d <- insect(c("A", "B", "C")); list(d$count, d$spray) },
    "iris Sepal.Width, versicolor vs virginica + setosa subset" = {
      d <- iris[c(1:10, 51:100, 101:150), ]; list(d$Sepal.Width, droplevels(d$Species)) },
    "chickwts weight by feed (all)" = list(chickwts$weight, chickwts$feed),
    "InsectSprays count by spray (all)" = list(InsectSprays$count, InsectSprays$spray)
  )
  R <- 9999
  say(file, "%-58s %4s %2s %9s %8s %10s %10s %7s %7s", "data", "N", "k", "perm", "se", "spectral",
      "gamma", "ratio", "|d|/se")
  set.seed(2026)
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    g <- cases[[name]][[2]]
    pp <- energy_test(x, groups = g, R = R)$p.value
    ps <- energy_test(x, groups = g, method = "spectral")$p.value
    pg <- energy_test(x, groups = g, method = "gamma")$p.value
    se <- sqrt(pp * (1 - pp) / R)
    say(file, "%-58s %4d %2d %9.5f %8.5f %10.3g %10.3g %7.3f %7.2f", name, length(x), nlevels(factor(g)),
        pp, se, ps, pg, ps / pp, abs(ps - pp) / se)
  }
  say(file, "# where the permutation p-value is at its floor 1/(R + 1) = %.5f, the spectral p should lie below 2/(R + 1) = %.5f",
      1 / (R + 1), 2 / (R + 1))
}

if (part == "exact") {
  file <- file.path(out_dir, "ksample-exact.txt")
  header(file, "# The exact test by enumeration of every relabelling: seconds of CPU (medians of 3 runs)")
  say(file, "# exact: the enumeration alone, also past its limits; spectral and perm 999: the methods with the enumeration turned off")
  say(file, "%-16s %5s %8s %8s %9s %9s %9s  %s", "sizes", "N", "count", "work", "exact", "spectral",
      "perm 999", "method line")
  cases <- list(c(5, 6), c(7, 7), c(3, 30), c(2, 60), c(2, 100), c(3, 2, 3), c(4, 4, 4), c(1, 1, 60),
                c(1, 2, 20), c(2, 2, 2, 2))
  for (sizes in cases) {
    set.seed(1)
    g <- rep(seq_along(sizes), sizes)
    x <- rnorm(sum(sizes))
    median_time <- function(f) median(replicate(3, {
      t <- system.time(f())
      t[["user.self"]] + t[["sys.self"]]
    }))
    count <- Valtorn:::relabelling_count(sizes)
    ns <- asNamespace("Valtorn")
    unlockBinding("exact_relabellings", ns)
    te <- median_time(function() energy_test(x, groups = g, method = "spectral"))
    line <- energy_test(x, groups = g, method = "spectral")$method
    # The same sizes forced past the enumeration, for its own cost.
    exact <- Valtorn:::energy_exact_test
    timed <- median_time(function() {
      z <- matrix(x)
      sz <- tabulate(g)
      names(sz) <- seq_along(sz)
      result <- list(statistic = c("E-statistic" = NA_real_), sizes = sz, estimate = c(e = NA_real_))
      exact(result, z, g, sz, 128L, length(sz))
    })
    tp <- median_time(function() {
      assign("exact_relabellings", 0, envir = ns)
      on.exit(assign("exact_relabellings", 10000, envir = ns))
      energy_test(x, groups = g, R = 999)
    })
    ts <- median_time(function() {
      assign("exact_relabellings", 0, envir = ns)
      on.exit(assign("exact_relabellings", 10000, envir = ns))
      energy_test(x, groups = g, method = "spectral")
    })
    say(file, "%-16s %5d %8.0f %8.2g %9.3f %9.3f %9.3f  %s", paste(sizes, collapse = ","), sum(sizes), count,
        count * sum(sizes)^2 * length(sizes), timed, ts, tp, line)
  }
}

if (part == "speed") {
  suppressPackageStartupMessages(library(energy))
  file <- file.path(out_dir, "ksample-speed.txt")
  header(file, "# energy_test() against energy::eqdist.etest(), three groups of 200 (R = 199) and of 1000 (R = 19)")
  say(file, "# medians of 7 runs, each pair of runs in turn; seconds of user + system CPU and elapsed")
  say(file, "%5s %3s %4s %10s %10s %10s %10s %8s %8s", "group", "p", "R", "ours cpu", "energy cpu",
      "ours el", "energy el", "cpu x", "el x")
  set.seed(1)
  for (size in c(200L, 1000L)) for (p in c(1, 3)) {
    R <- if (size == 200L) 199 else 19
    x <- matrix(rnorm(3 * size * p), ncol = p)
    g <- rep(1:3, each = size)
    times <- replicate(7, {
      a <- system.time(energy_test(x, groups = g, R = R))
      b <- system.time(energy::eqdist.etest(x, rep(size, 3), R = R))
      c(a[["user.self"]] + a[["sys.self"]], b[["user.self"]] + b[["sys.self"]], a[["elapsed"]], b[["elapsed"]])
    })
    m <- apply(times, 1, median)
    say(file, "%5d %3d %4d %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f", size, p, R, m[1], m[2], m[3], m[4],
        m[1] / m[2], m[3] / m[4])
  }
}
