# The U-statistics against energy: time and peak memory of dcor2(type = "U"),
# dcov2(type = "U"), pdcor(), pdcov() and dcor_t_test() against
# energy::bcdcor(), dcovU(), pdcor(), pdcov() and dcorT.test(); the ways of
# summing the rows of a sample of several columns; and the p-values of
# pdcov_test() against energy::pdcov.test() at R = 9999.
#
#   R_LIBS=<library with the checkout installed> nice -n 10 Rscript bench/ustat.R [output directory]
#
# Writes <output>/ustat.txt (default bench/results). Each call is timed in a
# child R process of its own, so that the peak resident memory of that
# process (from /usr/bin/time) is the call's and nothing else's; the time
# is the median of the runs inside the child (processor time, user and
# system). energy is not run at n = 20000: its n x n matrices would take
# about 3.2 GB each, several of them at once, on a machine shared with
# other work; its memory there is estimated from n = 5000 by the n^2 growth
# of its matrices. About 10 minutes.
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out <- file.path(out_dir, "ustat.txt")
lines <- character()
say <- function(...) {
  line <- sprintf(...)
  cat(line, "\n")
  lines <<- c(lines, line)
}

cpu <- system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", intern = TRUE)
flags <- system("grep -m1 '^flags' /proc/cpuinfo", intern = TRUE)
say("Processor:%s%s; R %s; energy %s; Valtorn %s", cpu,
    if (grepl("avx512f", flags)) " (AVX-512)" else "", getRversion(),
    as.character(packageVersion("energy")), as.character(packageVersion("Valtorn")))
say("Times are processor seconds (median of the runs), memory the peak resident size of the process.")
say("")

# One call in a child process: its median processor time over `runs` and
# the process's peak resident memory in MB. `setup` makes x, y, z.
child <- function(setup, expr, runs) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages({library(Valtorn); library(energy)})",
    "%s",
    "t <- numeric(%d)",
    "for (k in seq_along(t)) { s <- proc.time(); invisible(%s); e <- proc.time() - s; t[k] <- e[[1]] + e[[2]] }",
    "cat('TIME', median(t), '\\n')", sep = "\n"), setup, runs, expr)
  file <- tempfile(fileext = ".R")
  writeLines(code, file)
  res <- system2("/usr/bin/time", c("-f", "'MEM %M'", "Rscript", file), stdout = TRUE, stderr = TRUE)
  time <- as.numeric(sub("TIME ", "", grep("^TIME", res, value = TRUE)))
  mem <- as.numeric(sub("MEM ", "", grep("^MEM", res, value = TRUE))) / 1024
  if (!length(time)) stop(paste(res, collapse = "\n"))
  c(time = time, mem = mem)
}

setup_for <- function(n, p, q) sprintf(paste(
  "set.seed(%d)",
  "x <- matrix(rnorm(%d * %d), %d)",
  "y <- x[, seq_len(%d), drop = FALSE] + matrix(rnorm(%d * %d), %d)",
  "z <- x[, 1] + rnorm(%d)", sep = "; "), n, n, p, n, q, n, q, n, n)

# The baseline: R with both packages loaded and the samples made.
base <- function(setup) child(setup, "NULL", 1)

# Both packages export pdcor() and pdcov(): every call names its package.
pairs <- list(
  c("Valtorn::dcor2(x, y, type = 'U')", "energy::bcdcor(x, y)"),
  c("Valtorn::dcov2(x, y, type = 'U')", "energy::dcovU(x, y)"),
  c("Valtorn::pdcor(x, y, z)", "energy::pdcor(x, y, z)"),
  c("Valtorn::pdcov(x, y, z)", "energy::pdcov(x, y, z)"),
  c("Valtorn::dcor_t_test(x, y)", "energy::dcorT.test(x, y)")
)

last_energy_mem <- list()
say("== Time and peak memory, x of 5 columns, y of 2, z of 1 ==")
say("%-34s %6s %10s %10s %8s %10s %10s", "call", "n", "Valtorn s", "energy s", "ratio",
    "Valtorn MB", "energy MB")
for (n in c(1000L, 5000L, 20000L)) {
  setup <- setup_for(n, 5L, 2L)
  b <- base(setup)
  for (pair in pairs) {
    runs <- if (n <= 1000L) 5L else if (n <= 5000L) 3L else 1L
    ours <- child(setup, pair[1], runs)
    theirs <- if (n <= 5000L) child(setup, pair[2], runs) else c(time = NA, mem = NA)
    say("%-34s %6d %10.3f %10s %8s %10.0f %10s", pair[1], n, ours[["time"]],
        if (is.na(theirs[["time"]])) "-" else sprintf("%.3f", theirs[["time"]]),
        if (is.na(theirs[["time"]])) "-" else sprintf("%.2f", ours[["time"]] / theirs[["time"]]),
        ours[["mem"]] - b[["mem"]],
        if (is.na(theirs[["mem"]])) sprintf("~%.0f (est.)", 16 * last_energy_mem[[pair[2]]]) else
          sprintf("%.0f", theirs[["mem"]] - b[["mem"]]))
    if (n == 5000L) {
      last_energy_mem[[pair[2]]] <- theirs[["mem"]] - b[["mem"]]
    }
  }
  say("(memory above a baseline process that loads both packages and makes the samples: %.0f MB)", b[["mem"]])
}
say("")

say("== One column each, n = 1e6: the U-statistic against the V-statistic by sorting ==")
local({
  setup <- "set.seed(1); x <- rnorm(1e6); y <- x^2 + rnorm(1e6)"
  u <- child(setup, "Valtorn::dcor2(x, y, type = 'U')", 3L)
  v <- child(setup, "Valtorn:::sort_statistic(x, y, 'dcor')", 3L)
  say("dcor2(type = 'U') %.2f s, dCor by sorting %.2f s: ratio %.2f", u[["time"]], v[["time"]],
      u[["time"]] / v[["time"]])
})
say("")

say("== Row sums of a sample of several columns, n = 5000, 5 columns (one process) ==")
local({
  set.seed(1)
  n <- 5000
  x <- matrix(rnorm(n * 5), n)
  exact <- rowSums(as.matrix(dist(x)))
  timed <- function(f) {
    t <- replicate(3, {
      s <- proc.time()
      r <- f()
      e <- proc.time() - s
      e[[1]] + e[[2]]
    })
    list(time = median(t), error = max(abs(f() - exact) / exact))
  }
  # Exact column differences, by blocks of rows against the rows from the
  # block on (each pair once).
  differences <- function(block = 256L) {
    out <- numeric(n)
    for (s in seq(1L, n, by = block)) {
      i <- s:min(n, s + block - 1L)
      j <- s:n
      acc <- 0
      for (k in 1:5) {
        d <- x[i, k] - rep(x[j, k], each = length(i))
        acc <- acc + d * d
      }
      acc <- sqrt(matrix(acc, length(i)))
      out[i] <- out[i] + rowSums(acc)
      rest <- (length(i) + 1L):length(j)
      if (length(j) > length(i)) out[j[rest]] <- out[j[rest]] + colSums(acc[, rest, drop = FALSE])
    }
    out
  }
  # stats::dist on each pair of blocks.
  block_dist <- function(block = 500L) {
    out <- numeric(n)
    starts <- seq(1L, n, by = block)
    for (a in seq_along(starts)) for (b in a:length(starts)) {
      i <- starts[a]:min(n, starts[a] + block - 1L)
      j <- starts[b]:min(n, starts[b] + block - 1L)
      if (a == b) {
        out[i] <- out[i] + rowSums(as.matrix(stats::dist(x[i, ])))
        next
      }
      d <- as.matrix(stats::dist(rbind(x[i, ], x[j, ])))[seq_along(i), length(i) + seq_along(j)]
      out[i] <- out[i] + rowSums(d)
      out[j] <- out[j] + colSums(d)
    }
    out
  }
  for (m in list(list("column differences", differences),
                 list("stats::dist on block pairs", block_dist),
                 list("Gram matrix after centring (the package's)",
                      function() Valtorn:::distance_row_sums(x)))) {
    r <- timed(m[[2]])
    say("%-44s %7.3f s   largest relative error %.1e", m[[1]], r$time, r$error)
  }
  say("(relative error against rowSums(as.matrix(dist(x))))")
})
say("")

say("== pdcov_test() against energy::pdcov.test(), R = 9999 ==")
say("Each p-value has a Monte-Carlo standard error of sqrt(p (1 - p) / 9999); z is their difference")
say("over the standard error of a difference of two independent estimates.")
local({
  suppressPackageStartupMessages(library(energy))
  library(Valtorn)
  aq <- na.omit(airquality)
  # Partial dependence of every strength, p-values from 1e-4 to 1.
  cases <- list(
    "mtcars: mpg, qsec | wt" = list(mtcars$mpg, mtcars$qsec, mtcars$wt),
    "mtcars: drat, hp | cyl" = list(mtcars$drat, mtcars$hp, mtcars$cyl),
    "airquality: Ozone, Temp | Wind" = list(aq$Ozone, aq$Temp, aq$Wind),
    "airquality: Solar.R, Wind | Temp" = list(aq$Solar.R, aq$Wind, aq$Temp),
    "stackloss: Water.Temp, Acid.Conc. | Air.Flow" =
      list(stackloss$Water.Temp, stackloss$Acid.Conc., stackloss$Air.Flow),
    "swiss: Catholic, Infant.Mortality | Fertility" =
      list(swiss$Catholic, swiss$Infant.Mortality, swiss$Fertility),
    "LifeCycleSavings: sr, ddpi | pop15" = list(LifeCycleSavings$sr, LifeCycleSavings$ddpi, LifeCycleSavings$pop15)
  )
  say("%-46s %9s %9s %7s", "data", "Valtorn", "energy", "z")
  for (name in names(cases)) {
    d <- cases[[name]]
    set.seed(1)
    ours <- Valtorn::pdcov_test(d[[1]], d[[2]], d[[3]], R = 9999)$p.value
    set.seed(2)
    theirs <- energy::pdcov.test(d[[1]], d[[2]], d[[3]], R = 9999)$p.value
    p <- (ours + theirs) / 2
    se <- sqrt(2 * p * (1 - p) / 9999)
    say("%-46s %9.4f %9.4f %7.2f", name, ours, theirs, if (se > 0) (ours - theirs) / se else 0)
  }
})

writeLines(lines, out)
