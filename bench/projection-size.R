# Size of dcov_test(method = "projection") under independence: the share
# of independent data sets whose p-value is at most alpha, at alpha = 0.05
# and 0.01, with 5 columns on each side, normal and t samples (3 degrees of
# freedom), n = 50, 500 and 5000, at the default number of projections.
#
#   Rscript bench/projection-size.R [output directory, default bench/results] [--quick]
#           [--n=N1,N2] [--sets=S] [--append]
#
# --n runs only the sizes given, --sets sets the data sets per cell (fewer
# give the wider Monte-Carlo errors printed beside each rate), --append adds
# the rows to an existing results file instead of starting a new one.
#
# Run it with the package installed from the checkout, under nice on a
# shared machine. Writes <output>/projection-size.txt: each cell's
# rejection rates with their Monte-Carlo standard errors
# sqrt(alpha (1 - alpha) / sets), and whether each lies within
# 0.7 alpha to 1.4 alpha or within 2.5 standard errors of alpha; and the
# heavy-tail warnings the test gave. About an hour and a half.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
option <- function(name) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) as.integer(strsplit(sub(".*=", "", given[1L]), ",")[[1L]]) else NULL
}
append <- "--append" %in% args
out_file <- file.path(out_dir, "projection-size.txt")
lines <- if (append && file.exists(out_file)) c(readLines(out_file), "") else character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}

p <- 5L
sets <- function(n) if (!is.null(option("sets"))) option("sets") else if (quick) 50L else if (n <= 500) 2000L else 1000L
say("Size of dcov_test(method = \"projection\") (default projections), %d columns on each side", p)
say("Valtorn %s; %s; %s", packageVersion("Valtorn"), R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")
say("%-7s %5s %6s %16s %16s %8s %s", "data", "n", "sets", "rate at 0.05", "rate at 0.01", "warned",
    "within 0.7-1.4 alpha or 2.5 s.e.")
draw <- function(kind, n) {
  if (kind == "normal") matrix(rnorm(n * p), n, p) else matrix(rt(n * p, df = 3), n, p)
}
verdict <- function(rate, alpha, m) {
  se <- sqrt(alpha * (1 - alpha) / m)
  if ((rate >= 0.7 * alpha && rate <= 1.4 * alpha) || abs(rate - alpha) <= 2.5 * se) "yes" else "NO"
}
sizes <- if (!is.null(option("n"))) option("n") else c(50L, 500L, 5000L)
for (n in sizes) {
  for (kind in c("normal", "t3")) {
    m <- sets(n)
    warned <- 0L
    pvalues <- vapply(seq_len(m), function(s) {
      set.seed(100000 * n + 1000 * (kind == "t3") + s)
      x <- draw(kind, n)
      y <- draw(kind, n)
      withCallingHandlers(dcov_test(x, y, method = "projection")$p.value,
                          valtorn_heavy_tails = function(w) {
                            warned <<- warned + 1L
                            invokeRestart("muffleWarning")
                          })
    }, 0)
    rates <- c(mean(pvalues <= 0.05), mean(pvalues <= 0.01))
    se <- sqrt(c(0.05 * 0.95, 0.01 * 0.99) / m)
    say("%-7s %5d %6d %16s %16s %8d %s / %s", kind, n, m, sprintf("%.4f (%.4f)", rates[1], se[1]),
        sprintf("%.4f (%.4f)", rates[2], se[2]), warned, verdict(rates[1], 0.05, m), verdict(rates[2], 0.01, m))
  }
}
