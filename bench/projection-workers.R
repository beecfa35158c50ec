# Two workers against one for dcov_test(method = "projection") on a quiet
# machine: n = 300,000 with 10 columns on each side and the default 50
# projections, weakly dependent samples (so that the p-value is not 0 and
# its identity under both plans says something). Elapsed seconds, medians
# of three runs taken in turns, the workers started beforehand.
#
#   Rscript bench/projection-workers.R [output directory, default bench/results]
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
set.seed(12)
n <- 300000
x <- matrix(rnorm(n * 10), n)
y <- matrix(rnorm(n * 10), n)
y[, 1] <- y[, 1] + 0.004 * x[, 1]^2
run <- function() {
  set.seed(10)
  t <- system.time(v <- dcov_test(x, y, method = "projection"))[["elapsed"]]
  list(time = t, p = v$p.value)
}
sequential <- parallel <- list()
for (i in 1:3) {
  future::plan(future::sequential)
  sequential[[i]] <- run()
  future::plan(future::multisession, workers = 2)
  invisible(future::value(future::future(NULL)))
  parallel[[i]] <- run()
  future::plan(future::sequential)
}
s <- vapply(sequential, `[[`, 0, "time")
p <- vapply(parallel, `[[`, 0, "time")
ps <- vapply(sequential, `[[`, 0, "p")
pp <- vapply(parallel, `[[`, 0, "p")
lines <- c(
  "# dcov_test(method = \"projection\"), n = 300,000, 10 + 10 columns, 50 projections: two workers against one",
  sprintf("# %s, %s; %s, Valtorn %s", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
          R.version.string, packageVersion("Valtorn")),
  sprintf("sequential elapsed: %s s (median %.1f)", paste(sprintf("%.1f", s), collapse = ", "), median(s)),
  sprintf("multisession, 2 workers: %s s (median %.1f)", paste(sprintf("%.1f", p), collapse = ", "), median(p)),
  sprintf("speed-up %.2f; p-values %s under both plans: %s", median(s) / median(p),
          format(ps[1], digits = 17), if (identical(ps, pp)) "identical" else "DIFFERENT"))
writeLines(lines)
writeLines(lines, file.path(out_dir, "projection-workers.txt"))
