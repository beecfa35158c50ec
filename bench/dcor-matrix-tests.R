# The cost and reach of dcor_matrix(test = TRUE) by method, in one run:
# the default (spectral), the gamma method and the permutation test with
# R = 999 (the default before the spectral one) and with the R that lets an
# adjusted p-value reach 0.01 (Holm), on data sets shipped with R. Times are
# medians of `runs` calls; "smallest adjusted p" is the smallest adjusted
# p-value of the matrix, "floor" the smallest any pair could get.
#
#   Rscript bench/dcor-matrix-tests.R [output directory, default bench/results]
#
# Writes <output>/dcor-matrix-tests.txt. About two minutes.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
runs <- 3

data_sets <- list(mtcars = mtcars, swiss = swiss,
                  airquality = airquality[stats::complete.cases(airquality), ])
rows <- list()
for (name in names(data_sets)) {
  d <- data_sets[[name]]
  pairs <- ncol(d) * (ncol(d) - 1) / 2
  settings <- list(
    "spectral (default)" = list(),
    "gamma" = list(method = "gamma"),
    "permutation, R = 999" = list(R = 999),
    "permutation, R for 0.01" = list(R = ceiling(pairs / 0.01) - 1))
  for (setting in names(settings)) {
    call_args <- c(list(d, test = TRUE), settings[[setting]])
    times <- vapply(seq_len(runs), function(i) {
      set.seed(i)
      system.time(m <<- suppressMessages(do.call(dcor_matrix, call_args)))[["elapsed"]]
    }, 0)
    R <- settings[[setting]]$R
    rows[[length(rows) + 1L]] <- data.frame(
      data = name, n = nrow(d), pairs = pairs, method = setting,
      seconds = round(stats::median(times), 3),
      smallest_adjusted_p = signif(min(attr(m, "p.adjusted"), na.rm = TRUE), 3),
      floor = if (is.null(R)) signif(min(1, pairs / factorial(min(nrow(d), 170))), 3) else
        signif(min(1, pairs / (R + 1)), 3))
  }
}
table <- do.call(rbind, rows)
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
options(width = 200)
lines <- c(sprintf("# dcor_matrix(test = TRUE) by method; %s; medians of %d calls",
                   sub("^model name\\s*:\\s*", "", cpu), runs),
           utils::capture.output(print(table, row.names = FALSE)))
writeLines(lines, file.path(out_dir, "dcor-matrix-tests.txt"))
writeLines(lines)
