# dcor() of two one-column samples, by sorting and by the pair pass,
# against energy::dcor2d(), an independent O(n log n) implementation, for the
# README's "When another tool is the better choice".
#
#   Rscript bench/sort-peers.R [output directory, default bench/results]
#
# Run it with the package installed from the checkout (R CMD INSTALL
# --library=DIR . and R_LIBS=DIR), under nice on a shared machine. Writes
# <output>/sort-peers.txt: processor seconds (user and system), medians of
# five runs, every call of a run made one after the other in one process;
# and the largest difference in dCor^2 between the three. A few minutes.
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "bench/results"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "sort-peers.txt")
if (!requireNamespace("energy", quietly = TRUE)) stop("energy is needed")

processor <- local({
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  name <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1L])
  flags <- grep("^flags", info, value = TRUE)[1L]
  avx <- if (!is.na(flags) && grepl("avx512f", flags)) "AVX-512" else "no AVX-512"
  sprintf("%s (%s)", if (is.na(name)) "unknown processor" else name, avx)
})
lines <- character()
say <- function(...) {
  lines <<- c(lines, sprintf(...))
  cat(lines[length(lines)], "\n", sep = "")
  writeLines(lines, out_file)
}
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
timed <- function(f) {
  gc(FALSE)
  start <- cpu()
  value <- f()
  c(time = cpu() - start, value = value)
}

say("dcor() of two independent standard normal samples against energy::dcor2d()")
say("Processor: %s; %s; energy %s", processor, R.version.string, utils::packageVersion("energy"))
say("Processor seconds, medians of 5 runs; dCor^2 agreement: largest |difference| with sorting")
say("%9s %10s %10s %10s %12s", "n", "sort", "pairs", "dcor2d", "max |diff|")
for (n in c(2e4, 1e5, 1e6)) {
  set.seed(n)
  x <- rnorm(n)
  y <- rnorm(n)
  calls <- list(sort = function() dcor(x, y, algorithm = "sort")^2,
                pairs = if (n <= 1e5) function() dcor(x, y, algorithm = "pairs")^2,
                dcor2d = function() unname(energy::dcor2d(x, y)))
  calls <- calls[!vapply(calls, is.null, TRUE)]
  runs <- lapply(1:5, function(r) lapply(calls, timed))
  med <- vapply(names(calls), function(k) stats::median(vapply(runs, function(run) run[[k]][["time"]], 0)), 0)
  values <- vapply(names(calls), function(k) runs[[1]][[k]][["value"]], 0)
  say("%9.0f %10.3f %10s %10.3f %12.1e", n, med[["sort"]],
      if ("pairs" %in% names(med)) sprintf("%.3f", med[["pairs"]]) else "-", med[["dcor2d"]],
      max(abs(values - values[["sort"]])))
}
