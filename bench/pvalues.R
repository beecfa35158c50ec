# P-values without permutations: accuracy and cost of the methods of
# dcov_test(). Run from the repository root with Valtorn installed:
#
#   Rscript bench/pvalues.R PART [output directory, default bench/results]
#       [data sets per cell at n = 30 and 100] [data sets per cell at n = 1000]
#       [deadline, a time of day such as 03:30 UTC] [sizes n, such as 30,100]
#       [seed offset, for a further run of the same cells with other data]
#
# PART is one of
#   size       rejection rates under independence at alpha = 0.05 and 0.01 of
#              the spectral and gamma methods, for n = 30, 100, 1000 and
#              normal, t3, discrete (three values, many ties) and 3-column
#              normal samples (both samples of the same kind, independent);
#              by default 5000 data sets per cell at n = 30 and 100 and 1000
#              at n = 1000. Written to pvalues-size.txt as it runs (to
#              pvalues-size-<sizes>.txt for a run of some sizes only); a
#              cell that reaches the deadline stops early and says how many
#              data sets it has.
#   agreement  the seven pairs of data sets shipped with R: permutation
#              p-values (R = 19,999) against spectral and gamma, with the
#              Monte Carlo standard error of the permutation p-value
#              (pvalues-agreement.txt).
#   large      n = 3000: spectral with subsamples of 100 to 800 rows (three
#              draws each) against the full-matrix spectral p-value
#              (subsample = n) and 9999 permutations, for two weakly
#              dependent pairs (pvalues-large.txt).
#   discrete   150 pairs of independent samples of n = 1000 with three values
#              (many ties): rejection rates and the ratio to the permutation
#              p-value (R = 999) of the spectral method with the default
#              subsample and with every row, and of the gamma law
#              (pvalues-discrete.txt).
#   cost       seconds of dcor(), gamma, spectral and, up to n = 10,000,
#              permutation with R = 99, for n = 1000 to 100,000 with one
#              column, and the ratio of each to dcor() (pvalues-cost.txt).
#
# Each file starts with the processor and the date. The spectral and gamma
# p-values of one data set come from the same pair sums (the internal
# null_parts() and independence_test(), which dcov_test() calls), so the
# size table costs one set of passes per data set.

suppressPackageStartupMessages(library(Valtorn))
ns <- asNamespace("Valtorn")
args <- commandArgs(trailingOnly = TRUE)
part <- if (length(args) >= 1) args[1] else "agreement"
out_dir <- if (length(args) >= 2) args[2] else "bench/results"
reps_small <- if (length(args) >= 3) as.integer(args[3]) else 5000L
reps_large <- if (length(args) >= 4) as.integer(args[4]) else 1000L
deadline <- if (length(args) >= 5) as.POSIXct(paste(format(Sys.time(), "%Y-%m-%d", tz = "UTC"), args[5]),
                                               tz = "UTC") else Inf
sizes <- if (length(args) >= 6) as.integer(strsplit(args[6], ",")[[1]]) else c(30L, 100L, 1000L)
offset <- if (length(args) >= 7) as.integer(args[7]) else 0L
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

processor <- function() {
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  model <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  if (is.na(model)) "unknown processor" else model
}
header <- function(file, title) {
  cat(sprintf("# %s\n# %s, %s; R %s, Valtorn %s\n", title, processor(),
              format(Sys.time(), tz = "UTC", usetz = TRUE), getRversion(),
              utils::packageVersion("Valtorn")), file = file)
}
say <- function(file, ...) {
  line <- sprintf(...)
  cat(line, "\n", sep = "", file = file, append = TRUE)
  cat(line, "\n", sep = "")
}

# The spectral and gamma p-values of one pair, from one set of passes.
both_p <- function(x, y, subsample = 400L) {
  x <- as.matrix(x)
  y <- as.matrix(y)
  n <- nrow(x)
  rows <- ns$subsample_rows(n, subsample)
  px <- ns$null_parts(x, 128L, "spectral", rows)
  py <- ns$null_parts(y, 128L, "spectral", rows)
  c(spectral = ns$independence_test(x, y, 128L, "spectral", subsample = subsample,
                                    parts_x = px, parts_y = py, in_task = TRUE)$p.value,
    gamma = ns$independence_test(x, y, 128L, "gamma", parts_x = px, parts_y = py,
                                 in_task = TRUE)$p.value)
}

if (part == "size") {
  # Cells of several runs (in parallel, say) go to files of their own.
  file <- file.path(out_dir, if (length(args) >= 6)
    sprintf("pvalues-size-%s%s.txt", gsub(",", "-", args[6]), if (offset) sprintf("-seed%d", offset) else "")
    else "pvalues-size.txt")
  header(file, "Rejection rates under independence (percent), spectral and gamma")
  say(file, "%-9s %5s %6s   %8s %8s   %8s %8s", "sample", "n", "sets",
      "sp.05", "sp.01", "gam.05", "gam.01")
  kinds <- list(
    normal = function(n) rnorm(n),
    t3 = function(n) rt(n, 3),
    discrete = function(n) sample(c(0.1, 0.3, 0.7), n, TRUE),
    `3-column` = function(n) matrix(rnorm(3 * n), n, 3))
  for (n in sizes) {
    for (kind in names(kinds)) {
      set.seed(1000 * n + match(kind, names(kinds)) + 100000 * offset)
      reps <- if (n >= 1000L) reps_large else reps_small
      p <- matrix(NA_real_, reps, 2L)
      for (i in seq_len(reps)) {
        if (Sys.time() > deadline) break
        p[i, ] <- both_p(kinds[[kind]](n), kinds[[kind]](n))
      }
      p <- p[!is.na(p[, 1L]), , drop = FALSE]
      rate <- function(j, a) 100 * mean(p[, j] <= a)
      say(file, "%-9s %5d %6d   %8.2f %8.2f   %8.2f %8.2f", kind, n, nrow(p),
          rate(1, .05), rate(1, .01), rate(2, .05), rate(2, .01))
    }
  }
}

if (part == "agreement") {
  file <- file.path(out_dir, "pvalues-agreement.txt")
  header(file, "Permutation (R = 19,999) against spectral and gamma p-values")
  pairs <- list(
    "airquality$Wind[1:60] / airquality$Temp[61:120]" = list(airquality$Wind[1:60], airquality$Temp[61:120]),
    "mtcars$drat / mtcars$qsec" = list(mtcars$drat, mtcars$qsec),
    "stackloss$Acid.Conc. / stackloss$stack.loss" = list(stackloss$Acid.Conc., stackloss$stack.loss),
    "swiss[, 1:2] / swiss$Infant.Mortality" = list(swiss[, 1:2], swiss$Infant.Mortality),
    "mtcars$qsec / mtcars$gear" = list(mtcars$qsec, mtcars$gear),
    "trees$Height / trees$Girth" = list(trees$Height, trees$Girth),
    "cars$speed[1:25] / cars$dist[26:50]" = list(cars$speed[1:25], cars$dist[26:50]))
  say(file, "%-48s %8s %8s %8s %8s %9s %8s", "pair", "perm", "2 s.e.", "spectral",
      "gamma", "sp/perm", "within")
  for (name in names(pairs)) {
    p <- pairs[[name]]
    set.seed(1)
    perm <- dcov_test(p[[1]], p[[2]], R = 19999)$p.value
    spectral <- dcov_test(p[[1]], p[[2]], method = "spectral")$p.value
    gam <- dcov_test(p[[1]], p[[2]], method = "gamma")$p.value
    se <- sqrt(perm * (1 - perm) / 19999)
    ok <- abs(spectral / perm - 1) <= 0.3 || abs(spectral - perm) <= 2 * se
    say(file, "%-48s %8.4f %8.4f %8.4f %8.4f %9.2f %8s", name, perm, 2 * se, spectral, gam,
        spectral / perm, if (ok) "yes" else "NO")
  }
}

if (part == "large") {
  file <- file.path(out_dir, "pvalues-large.txt")
  header(file, "n = 3000: subsample spectral against full-matrix spectral and 9999 permutations")
  n <- 3000L
  data <- list(
    "y = 0.05 x^2 + e" = function() { x <- rnorm(n); list(x, 0.05 * x^2 + rnorm(n)) },
    "y = 0.04 |x| + e, t3" = function() { x <- rt(n, 3); list(x, 0.04 * abs(x) + rt(n, 3)) })
  seeds <- c(11L, 12L)
  for (k in seq_along(data)) {
    set.seed(seeds[k])
    d <- data[[k]]()
    time_full <- system.time(full <- dcov_test(d[[1]], d[[2]], method = "spectral",
                                               subsample = n)$p.value)[["elapsed"]]
    gam <- dcov_test(d[[1]], d[[2]], method = "gamma")$p.value
    set.seed(1)
    time_perm <- system.time(perm <- dcov_test(d[[1]], d[[2]], R = 9999)$p.value)[["elapsed"]]
    say(file, "\n%s (seed %d)", names(data)[k], seeds[k])
    say(file, "  permutations (9999): %.4f (2 s.e. %.4f), %.1f s", perm,
        2 * sqrt(perm * (1 - perm) / 9999), time_perm)
    say(file, "  full-matrix spectral: %.4f, %.1f s;  gamma: %.4f", full, time_full, gam)
    for (m in c(100L, 200L, 400L, 800L)) {
      set.seed(m)
      timed <- lapply(1:3, function(i) {
        t <- system.time(v <- dcov_test(d[[1]], d[[2]], method = "spectral", subsample = m)$p.value)
        c(v, t[["elapsed"]])
      })
      v <- vapply(timed, `[`, 0, 1)
      say(file, "  subsample %4d: %s  (ratio to full %s), %.2f s each", m,
          paste(sprintf("%.4f", v), collapse = " "),
          paste(sprintf("%.3f", v / full), collapse = " "), mean(vapply(timed, `[`, 0, 2)))
    }
  }
}

if (part == "discrete") {
  file <- file.path(out_dir, "pvalues-discrete.txt")
  header(file, "n = 1000, three values: permutation (R = 999) against spectral and gamma")
  set.seed(4242)
  res <- t(replicate(150, {
    x <- sample(c(.1, .3, .7), 1000, TRUE)
    y <- sample(c(.1, .3, .7), 1000, TRUE)
    c(perm = dcov_test(x, y, R = 999)$p.value,
      spectral = dcov_test(x, y, method = "spectral")$p.value,
      full = dcov_test(x, y, method = "spectral", subsample = 1000)$p.value,
      gamma = dcov_test(x, y, method = "gamma")$p.value)
  }))
  for (a in c(0.05, 0.1)) {
    say(file, "rejected at %.2f: %s", a,
        paste(sprintf("%s %.3f", colnames(res), colMeans(res <= a)), collapse = ", "))
  }
  for (m in c("spectral", "full", "gamma")) {
    r <- res[, m] / res[, "perm"]
    say(file, "%s / permutation p-value: quartiles %s", m,
        paste(sprintf("%.3f", quantile(r, c(.25, .5, .75))), collapse = " "))
  }
}

if (part == "cost") {
  file <- file.path(out_dir, "pvalues-cost.txt")
  header(file, "Seconds (median of runs) for one column, and the ratio to dcor()")
  say(file, "%7s %9s %9s %9s %12s %8s %8s %10s", "n", "dcor", "gamma", "spectral",
      "perm R=99", "gamma/", "sp/", "perm/")
  for (n in c(1000L, 3000L, 10000L, 30000L, 100000L)) {
    set.seed(n)
    x <- rnorm(n)
    y <- x + rnorm(n)
    runs <- if (n >= 100000L) 3L else 5L
    med <- function(f) median(replicate(runs, system.time(f())[["elapsed"]]))
    t_dcor <- med(function() dcor(x, y))
    t_gamma <- med(function() dcov_test(x, y, method = "gamma"))
    t_spectral <- med(function() dcov_test(x, y, method = "spectral"))
    t_perm <- if (n <= 10000L) system.time(dcov_test(x, y, R = 99))[["elapsed"]] else NA
    say(file, "%7d %9.4f %9.4f %9.4f %12.3f %8.1f %8.1f %10.1f", n, t_dcor, t_gamma, t_spectral,
        t_perm, t_gamma / t_dcor, t_spectral / t_dcor, t_perm / t_dcor)
  }
}
