# Accuracy of the estimates by random projections against the exact
# statistics, at n = 5000 with 3 and 10 columns on each side, where the
# exact U-statistic is cheap: independent normal samples, independent t
# samples with 3 degrees of freedom, and two dependent pairs (a quadratic
# and a sine relation in the first coordinates, the other coordinates
# noise). One data set per cell; the seeds vary the directions only, so
# each figure is about the Monte-Carlo error of the projections.
#
#   Rscript bench/projection-accuracy.R [output directory, default bench/results] [--quick]
#           [--shrink=S] [--cover=C] [--cover-100=C] [--cover-dcor=C]
#
# --shrink sets the seeds of part 1 (60 by default), --cover those of the
# coverage of dcov2 at K = 25 (400), --cover-100 and --cover-dcor those of
# dcov2 at K = 100 and of dcor2 at K = 50 (400 each; 0 leaves the column
# out). Fewer seeds give a wider Monte-Carlo error, which the header states.
#
# Run it with the package installed from the checkout, under nice on a
# shared machine. Writes <output>/projection-accuracy.txt:
#
# 1. the root mean square error of dcov2(type = "U") by projections against
#    the exact U-statistic over `seeds_shrink` seeds at K = 25, 100 and 400,
#    relative to the exact value's scale sqrt(dVar_U(x) dVar_U(y)), with the
#    mean reported standard error, and the ratio of the errors at 4 and 16
#    times the projections (1 / sqrt(K) predicts 0.5 and 0.25);
# 2. the share of `seeds_cover` seeds whose estimate +- 2 standard errors
#    covers the exact value: dcov2(type = "U") at K = 25 and 100 and
#    dcor2(type = "U") at the default K = 50.
#
# About an hour on the shared two-core machine.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "projection-accuracy.txt")
lines <- character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}

n <- if (quick) 1000L else 5000L
option <- function(name, default) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) as.integer(sub(".*=", "", given[1L])) else default
}
seeds_shrink <- option("shrink", if (quick) 10L else 60L)
seeds_cover <- option("cover", if (quick) 40L else 400L)
seeds_cover_100 <- option("cover-100", seeds_cover)
seeds_cover_dcor <- option("cover-dcor", seeds_cover)
say("Estimates by random projections against the exact U-statistics, n = %d", n)
say("Valtorn %s; %s; %s", packageVersion("Valtorn"), R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")

make_data <- function(kind, p, seed) {
  set.seed(seed)
  noise <- function() matrix(rnorm(n * p), n, p)
  x <- if (kind == "t3") matrix(rt(n * p, df = 3), n, p) else noise()
  y <- switch(kind,
    normal = noise(),
    t3 = matrix(rt(n * p, df = 3), n, p),
    quadratic = { y <- noise(); y[, 1] <- x[, 1]^2 + 0.5 * y[, 1]; y },
    sine = { y <- noise(); y[, 1] <- sin(2 * x[, 1]) + 0.5 * y[, 1]; y })
  list(x = x, y = y)
}

kinds <- c("normal", "t3", "quadratic", "sine")
dims <- c(3L, 10L)
cells <- expand.grid(kind = kinds, p = dims, stringsAsFactors = FALSE)

say("1. Error against the exact dcov2(type = \"U\"), relative to sqrt(dVar_U(x) dVar_U(y)), %d seeds", seeds_shrink)
say("%-10s %3s %10s | %9s %9s %9s | %9s %9s %9s | %7s %7s", "data", "p", "exact",
    "rmse 25", "rmse 100", "rmse 400", "se 25", "se 100", "se 400", "100/25", "400/25")
for (i in seq_len(nrow(cells))) {
  d <- make_data(cells$kind[i], cells$p[i], 100 + i)
  exact <- dcov2(d$x, d$y, type = "U")
  scale <- sqrt(dcov2(d$x, d$x, type = "U") * dcov2(d$y, d$y, type = "U"))
  errors <- matrix(NA_real_, seeds_shrink, 3L)
  ses <- matrix(NA_real_, seeds_shrink, 3L)
  for (s in seq_len(seeds_shrink)) {
    for (k in 1:3) {
      set.seed(1000 * i + s)
      e <- dcov2(d$x, d$y, type = "U", algorithm = "projection", projections = c(25L, 100L, 400L)[k])
      errors[s, k] <- (as.numeric(e) - exact) / scale
      ses[s, k] <- attr(e, "std.error") / scale
    }
  }
  rmse <- sqrt(colMeans(errors^2))
  say("%-10s %3d %10.3e | %9.2e %9.2e %9.2e | %9.2e %9.2e %9.2e | %7.2f %7.2f", cells$kind[i], cells$p[i],
      exact / scale, rmse[1], rmse[2], rmse[3], mean(ses[, 1]), mean(ses[, 2]), mean(ses[, 3]),
      rmse[2] / rmse[1], rmse[3] / rmse[1])
}
say("")

mc_se <- function(m) if (m > 0) sprintf("%.3f", sqrt(0.95 * 0.05 / m)) else "-"
say("2. Share of seeds whose estimate +- 2 standard errors covers the exact U-statistic")
say("   seeds: %d for dcov2 at K = 25 (Monte-Carlo s.e. of a share near 0.95: %s), %d at K = 100 (%s),",
    seeds_cover, mc_se(seeds_cover), seeds_cover_100, mc_se(seeds_cover_100))
say("   %d for dcor2 at K = 50 (%s)", seeds_cover_dcor, mc_se(seeds_cover_dcor))
say("%-10s %3s %16s %16s %16s", "data", "p", "dcov2 K = 25", "dcov2 K = 100", "dcor2 K = 50")
for (i in seq_len(nrow(cells))) {
  d <- make_data(cells$kind[i], cells$p[i], 100 + i)
  exact <- c(dcov2 = dcov2(d$x, d$y, type = "U"), dcor2 = dcor2(d$x, d$y, type = "U"))
  share <- function(statistic, k, seeds) {
    if (seeds == 0L) return("-")
    f <- if (statistic == "dcov2") dcov2 else dcor2
    sprintf("%.3f", mean(vapply(seq_len(seeds), function(s) {
      set.seed(5000 * i + s)
      e <- f(d$x, d$y, type = "U", algorithm = "projection", projections = k)
      abs(as.numeric(e) - exact[[statistic]]) <= 2 * attr(e, "std.error")
    }, TRUE)))
  }
  say("%-10s %3d %16s %16s %16s", cells$kind[i], cells$p[i], share("dcov2", 25L, seeds_cover),
      share("dcov2", 100L, seeds_cover_100), share("dcor2", 50L, seeds_cover_dcor))
}
