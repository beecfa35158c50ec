# Prints every result of the ten native routines on a fixed table of inputs,
# one line per call, each double written exactly (sprintf("%a")). Two builds
# whose outputs are identical return the same bits on all of these inputs:
#
#   Rscript bench/fingerprint.R > before.txt
#   ... change the kernels, reinstall ...
#   Rscript bench/fingerprint.R > after.txt && cmp before.txt after.txt
suppressPackageStartupMessages(library(Valtorn))

native <- function(routine, ...) {
  .Call(paste0("_Valtorn_", routine), ..., PACKAGE = "Valtorn")
}

show <- function(label, expr) {
  value <- tryCatch(sprintf("%a", expr), error = function(e) paste("error:", conditionMessage(e)))
  cat(label, value, "\n")
}

# Several value distributions: Gaussian, heavy tails, many ties, wide range.
make <- function(n, p, kind) {
  v <- switch(kind,
    gauss = rnorm(n * p),
    cauchy = rcauchy(n * p),
    ties = as.double(sample(0:3, n * p, replace = TRUE)),
    wide = rnorm(n * p) * 10^sample(-150:150, n * p, replace = TRUE)
  )
  matrix(v, n, p)
}

set.seed(20261216)
ns <- c(1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 31, 64, 101, 257)
dims <- list(c(0, 0), c(1, 1), c(1, 0), c(2, 1), c(3, 3), c(1, 10), c(10, 10), c(2, 3))
kinds <- c("gauss", "cauchy", "ties", "wide")

for (n in ns) {
  for (d in dims) {
    for (kind in kinds) {
      x <- make(n, d[1], kind)
      y <- make(n, d[2], sample(kinds, 1))
      tag <- sprintf("n=%d p=%d q=%d %s", n, d[1], d[2], kind)
      show(paste(tag, "dcov2_full"), native("dcov2_full_cpp", x, y))
      show(paste(tag, "dcor_full"), native("dcor_full_cpp", x, y))
      blocks <- unique(c(1L, 2L, 3L, 7L, as.integer(n), as.integer(n) + 1L, 2147483647L))
      for (b in blocks) {
        show(paste(tag, "dcov2_block", b), native("dcov2_block_cpp", x, y, b))
        show(paste(tag, "dcor_block", b), native("dcor_block_cpp", x, y, b))
      }
      lags <- unique(c(1L, 2L, 3L, as.integer(n %/% 2), as.integer(n) - 1L))
      for (lag in lags[lags >= 1 & lags < n]) {
        m <- n - lag
        show(paste(tag, "dcov2_lag_full", lag), native("dcov2_lag_full_cpp", x, lag))
        show(paste(tag, "dacov_full", lag), native("dacov_full_cpp", x, lag))
        show(paste(tag, "dcor_lag_full", lag), native("dcor_lag_full_cpp", x, lag))
        for (b in unique(c(1L, 2L, 3L, 7L, as.integer(m), as.integer(m) + 1L, 2147483647L))) {
          lb <- paste(lag, b)
          show(paste(tag, "dcov2_lag_block", lb), native("dcov2_lag_block_cpp", x, lag, b))
          show(paste(tag, "dacov_block", lb), native("dacov_block_cpp", x, lag, b))
          show(paste(tag, "dcor_lag_block", lb), native("dcor_lag_block_cpp", x, lag, b))
        }
      }
    }
  }
}

# A few larger samples, with blocks that leave short last blocks.
for (n in c(1000, 1003)) {
  for (d in list(c(1, 1), c(3, 2), c(10, 10))) {
    x <- make(n, d[1], "gauss")
    y <- make(n, d[2], "cauchy")
    tag <- sprintf("n=%d p=%d q=%d", n, d[1], d[2])
    show(paste(tag, "dcov2_full"), native("dcov2_full_cpp", x, y))
    show(paste(tag, "dcor_full"), native("dcor_full_cpp", x, y))
    for (b in c(1L, 7L, 61L, 64L, 256L, 999L, 1000L, 1003L, 2147483647L)) {
      show(paste(tag, "dcov2_block", b), native("dcov2_block_cpp", x, y, b))
      show(paste(tag, "dcor_block", b), native("dcor_block_cpp", x, y, b))
    }
    for (lag in c(1L, 5L, 498L)) {
      m <- n - lag
      show(paste(tag, "dcov2_lag_full", lag), native("dcov2_lag_full_cpp", x, lag))
      show(paste(tag, "dacov_full", lag), native("dacov_full_cpp", x, lag))
      show(paste(tag, "dcor_lag_full", lag), native("dcor_lag_full_cpp", x, lag))
      for (b in c(3L, 64L, 133L, as.integer(m), 2147483647L)) {
        lb <- paste(lag, b)
        show(paste(tag, "dcov2_lag_block", lb), native("dcov2_lag_block_cpp", x, lag, b))
        show(paste(tag, "dacov_block", lb), native("dacov_block_cpp", x, lag, b))
        show(paste(tag, "dcor_lag_block", lb), native("dcor_lag_block_cpp", x, lag, b))
      }
    }
  }
}
