# Statistics of one-column samples by sorting against the pair pass:
# times from n = 1e3 to 1e7, the crossover of algorithm = "auto", peak
# memory, the accuracy of sorting against the pair pass, and the costs of
# the spectral method and of the energy test by sorting.
#
#   Rscript bench/sort.R [output directory, default bench/results] [--quick]
#
# Run it with the package installed from the checkout (R CMD INSTALL
# --library=DIR . and R_LIBS=DIR), under nice on a shared machine. Writes
# <output>/sort.txt. Times are processor times (user and system) of this
# process, medians of several runs; each ratio is taken within one run, so
# that a machine shared with other work moves both of its sides together.
# Peak memory is the largest resident size of a separate R process that
# makes one call (GNU time), less that of the same process without the call.
# About 20 minutes (the pair pass at n = 1e5 and the sorts at 1e7 take most).
suppressPackageStartupMessages(library(Valtorn))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) && !startsWith(args[1], "--")) args[1] else "bench/results"
quick <- "--quick" %in% args
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_file <- file.path(out_dir, "sort.txt")

processor <- local({
  info <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character())
  name <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1L])
  flags <- grep("^flags", info, value = TRUE)[1L]
  avx <- if (!is.na(flags) && grepl("avx512f", flags)) "AVX-512" else if (!is.na(flags) && grepl("avx", flags)) "AVX" else "no AVX"
  sprintf("%s (%s)", if (is.na(name)) "unknown processor" else name, avx)
})

lines <- character()
say <- function(...) {
  line <- sprintf(...)
  lines <<- c(lines, line)
  cat(line, "\n", sep = "")
  writeLines(lines, out_file)
}

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
timed <- function(expr) {
  gc(FALSE)
  start <- cpu()
  force(expr)
  cpu() - start
}

# Medians over `runs` of the processor times of calls f_k(), each run
# timing every f in turn.
medians <- function(fs, runs) {
  times <- matrix(NA_real_, runs, length(fs), dimnames = list(NULL, names(fs)))
  for (r in seq_len(runs)) for (k in seq_along(fs)) times[r, k] <- timed(fs[[k]]())
  apply(times, 2L, stats::median)
}

say("Statistics of one-column samples by sorting against the pair pass")
say("Processor: %s; %s", processor, R.version.string)
say("Date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say("")

# 1. dcor() by either algorithm, and the crossover.
say("1. dcor(x, y) of two independent standard normal samples; processor seconds, medians")
say("%9s %12s %12s %10s", "n", "pairs", "sort", "pairs/sort")
sizes <- if (quick) c(1e3, 1e4) else c(1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5)
pair_times <- c()
sort_times <- c()
for (n in sizes) {
  set.seed(n)
  x <- rnorm(n)
  y <- rnorm(n)
  runs <- if (n <= 1e4) 15L else if (n <= 5e4) 7L else 5L
  calls <- max(1L, as.integer(2e4 / n))
  m <- medians(list(
    pairs = function() for (i in seq_len(calls)) dcor(x, y, algorithm = "pairs"),
    sort = function() for (i in seq_len(calls)) dcor(x, y, algorithm = "sort")), runs) / calls
  pair_times[as.character(n)] <- m[["pairs"]]
  sort_times[as.character(n)] <- m[["sort"]]
  say("%9.0f %12.5f %12.5f %10.2f", n, m[["pairs"]], m[["sort"]], m[["pairs"]] / m[["sort"]])
}
for (n in if (quick) 1e5 else c(1e6, 1e7)) {
  set.seed(n)
  x <- rnorm(n)
  y <- rnorm(n)
  m <- medians(list(sort = function() dcor(x, y, algorithm = "sort")), if (n < 1e7) 3L else 1L)
  sort_times[as.character(n)] <- m[["sort"]]
  say("%9.0f %12s %12.5f %10s", n, "-", m[["sort"]], "-")
}
say("")

# The crossover: the smallest size of the table from which sorting is faster,
# refined between its neighbours.
faster <- names(pair_times)[pair_times > sort_times[names(pair_times)]]
if (length(faster)) {
  above <- as.double(faster[1L])
  below <- max(c(0, sizes[sizes < above]))
  grid <- if (below > 0) round(seq(below, above, length.out = 6L)) else above
  say("Crossover: pairs against sort between n = %.0f and %.0f", below, above)
  for (n in grid) {
    set.seed(n)
    x <- rnorm(n)
    y <- rnorm(n)
    calls <- max(1L, as.integer(2e4 / n))
    m <- medians(list(
      pairs = function() for (i in seq_len(calls)) dcor(x, y, algorithm = "pairs"),
      sort = function() for (i in seq_len(calls)) dcor(x, y, algorithm = "sort")), 15L) / calls
    say("%9.0f %12.5f %12.5f %10.2f", n, m[["pairs"]], m[["sort"]], m[["pairs"]] / m[["sort"]])
  }
  say("")
}

# 2. The speed figures for dcor() with the default (auto).
say("2. dcor(x, y) with the default algorithm (auto)")
n <- 1e5
set.seed(1)
x <- rnorm(n)
y <- rnorm(n)
m <- medians(list(auto = function() dcor(x, y), pairs = function() dcor(x, y, algorithm = "pairs")),
             if (quick) 3L else 5L)
say("n = 1e5: auto %.4f s, pairs %.4f s: auto %.1f times faster", m[["auto"]], m[["pairs"]],
    m[["pairs"]] / m[["auto"]])
if (!quick) {
  small <- rnorm(1e5)
  small_y <- rnorm(1e5)
  large <- rnorm(1e6)
  large_y <- rnorm(1e6)
  m <- medians(list(small = function() dcor(small, small_y), large = function() dcor(large, large_y)), 5L)
  say("n = 1e6 against 1e5: %.3f s / %.4f s = %.1f", m[["large"]], m[["small"]], m[["large"]] / m[["small"]])
}
say("")

# 3. Peak memory of one call, in a separate process.
say("3. Peak resident memory of one call in a fresh R process (GNU time), less the same process without the call")
time_bin <- Sys.which("time")
if (!nzchar(time_bin) && file.exists("/usr/bin/time")) time_bin <- "/usr/bin/time"
peak <- function(code) {
  if (!nzchar(time_bin)) return(NA_real_)
  script <- tempfile(fileext = ".R")
  log <- tempfile()
  writeLines(c("suppressPackageStartupMessages(library(Valtorn))", code), script)
  system2(time_bin, c("-f", "%M", "-o", log, file.path(R.home("bin"), "Rscript"), script),
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")), stdout = FALSE)
  as.double(readLines(log)[length(readLines(log))]) / 1024
}
for (n in if (quick) 1e5 else c(1e5, 1e6, 1e7)) {
  setup <- sprintf("set.seed(1); x <- rnorm(%.0f); y <- rnorm(%.0f)", n, n)
  base <- peak(setup)
  with_sort <- peak(c(setup, "invisible(dcor(x, y, algorithm = 'sort'))"))
  with_pairs <- if (n <= 1e5) peak(c(setup, "invisible(dcor(x, y, algorithm = 'pairs'))")) else NA
  say("n = %8.0f: samples alone %7.1f MB; sort +%7.1f MB (%7.1f MB in all); pairs +%s MB",
      n, base, with_sort - base, with_sort,
      if (is.na(with_pairs)) "-" else sprintf("%.1f", with_pairs - base))
}
say("")

# 4. Accuracy: sort against the pair pass.
say("4. Sort against the pair pass (default blocks): |dCor^2 difference| and |dCov^2 difference| / sqrt(dVar(x) dVar(y))")
say("   and, for scale, the pair pass's full pass against its blocked pass on the same data")
say("%7s %-12s %-11s %10s %10s %10s %8s", "n", "data", "pairing", "dCor^2", "dCov^2", "full-block", "dCor")
kinds <- list(
  normal = function(n) rnorm(n),
  cauchy = function(n) rcauchy(n),
  offset = function(n) 1e8 + rnorm(n),
  tied = function(n) round(rnorm(n)),
  binary = function(n) rbinom(n, 1, 0.5) + 0)
for (n in if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5)) {
  for (kind in names(kinds)) {
    for (pairing in c("independent", "dependent")) {
      set.seed(n + nchar(kind))
      x <- kinds[[kind]](n)
      y <- if (pairing == "independent") kinds[[kind]](n) else x + kinds[[kind]](n)
      s2 <- dcov2(x, y, algorithm = "sort")
      p2 <- dcov2(x, y, algorithm = "pairs")
      sr <- dcor(x, y, algorithm = "sort")
      pr <- dcor(x, y, algorithm = "pairs")
      scale <- sqrt(dcov2(x, x, algorithm = "pairs") * dcov2(y, y, algorithm = "pairs"))
      full <- if (n <= 1e4) dcov2(x, y, block_size = Inf) else NA
      say("%7.0f %-12s %-11s %10.2e %10.2e %10.2e %8.4f", n, kind, pairing, abs(sr^2 - pr^2),
          abs(s2 - p2) / scale, abs(full - p2) / scale, pr)
    }
  }
}
say("")

# 5. The spectral test at n = 1e6 against one dcor(); the energy test of
# two samples of 500,000 with 99 permutations.
if (!quick) {
  say("5. Tests by sorting")
  n <- 1e6
  set.seed(5)
  x <- rnorm(n)
  y <- x + rnorm(n)
  m <- medians(list(dcor = function() dcor(x, y),
                    spectral = function() dcov_test(x, y, method = "spectral")), 3L)
  say("dcov_test(method = \"spectral\") at n = 1e6: %.2f s; dcor(): %.2f s; ratio %.2f",
      m[["spectral"]], m[["dcor"]], m[["spectral"]] / m[["dcor"]])
  a <- rnorm(5e5)
  b <- rnorm(5e5, 0.01)
  t_energy <- timed(energy_test(a, b, R = 99))
  say("energy_test() of two samples of 500,000, R = 99 permutations: %.1f s", t_energy)
  t_perm <- timed(for (i in 1:10) sample.int(1e6)) / 10
  say("one permutation of 1e6 rows (sample.int): %.3f s", t_perm)
  say("")
}
