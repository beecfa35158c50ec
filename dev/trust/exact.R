# A fixed table of inputs for all ten native routines, and the doubles they
# return, written exactly (sprintf("%a")). Two builds of the package, whatever
# compiler made them, must return the same bits on every line.
#
#   Rscript dev/trust/exact.R write   dev/trust/expected-doubles.txt
#   Rscript dev/trust/exact.R compare dev/trust/expected-doubles.txt
#
# Every NaN is written as NaN. R's NA is a NaN with a particular payload, and
# which payload comes out of an operation on two NaNs (an NA and a NaN from an
# infinity, say) is left open by IEEE 754: it follows the order in which the
# compiler happens to place the operands of a commutative addition, and it
# differs between g++ at -O1 and -O2 already. R documents that an NA in a
# computation may come out as NA or as NaN. Every other double, the sign of
# zero included, must agree in all 64 bits.
#
# `compare` prints every line that differs and exits 1 if any does. The
# committed file was written by the g++ build; write it again only when a
# change of the values themselves is intended.
#
# The inputs are built from runif() draws (multiples of 2^-32, exact on every
# platform) scaled by powers of two, so they do not depend on any maths
# library.
suppressPackageStartupMessages(library(Valtorn))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2 || !args[1] %in% c("write", "compare")) {
  stop("usage: exact.R write|compare FILE")
}

native <- function(routine, ...) .Call(paste0("_Valtorn_", routine), ..., PACKAGE = "Valtorn")

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(6)

uniform <- function(k) runif(k) * 2 - 1
samples <- function(n, p, kind) {
  k <- n * p
  v <- switch(kind,
    # values in (-1, 1)
    plain = uniform(k),
    # many ties: small integers
    ties = floor(runif(k) * 4),
    # magnitudes from 2^-60 to 2^60
    wide = uniform(k) * 2^floor(runif(k) * 121 - 60),
    # around the edges of the range in which a one-column distance is |t|
    edges = sample(c(2^-459, 2^-458, -2^-458, 2^509, -2^509, 2^510, 0, -0, 1), k, replace = TRUE),
    # squares that overflow or underflow
    extreme = sample(c(1e300, -1e300, 1e-300, 5e-324, .Machine$double.xmax, 1), k, replace = TRUE),
    # non-finite values and signed zeros among plain ones
    special = {
      v <- uniform(k)
      at <- sample.int(max(k, 1), min(k, 2))
      v[at] <- sample(c(NA, NaN, Inf, -Inf, -0), length(at), replace = TRUE)
      v
    }
  )
  matrix(v, n, p)
}

lines <- character()
record <- function(label, value) {
  stopifnot(is.double(value), length(value) == 1)
  lines[length(lines) + 1] <<- paste(label, if (is.na(value)) "NaN" else sprintf("%a", value))
}

shapes <- list(c(1, 1), c(1, 0), c(0, 2), c(2, 3), c(3, 1), c(5, 5))
ns <- c(1, 2, 3, 5, 8, 13, 40, 257)
kinds <- c("plain", "ties", "wide", "edges", "extreme", "special")

for (n in ns) {
  for (shape in shapes) {
    # a sample without rows or columns only needs small n
    if (min(shape) == 0 && n > 5) next
    for (kind in kinds) {
      x <- samples(n, shape[1], kind)
      y <- samples(n, shape[2], kinds[(match(kind, kinds) %% length(kinds)) + 1])
      tag <- sprintf("n=%d p=%d q=%d %s", n, shape[1], shape[2], kind)
      record(paste(tag, "dcov2_full"), native("dcov2_full_cpp", x, y))
      record(paste(tag, "dcor_full"), native("dcor_full_cpp", x, y))
      for (b in unique(c(1L, 3L, as.integer(n), as.integer(n) + 1L, 64L, 2147483647L))) {
        record(paste(tag, "dcov2_block", b), native("dcov2_block_cpp", x, y, b))
        record(paste(tag, "dcor_block", b), native("dcor_block_cpp", x, y, b))
      }
      lags <- unique(c(1L, 2L, as.integer(n %/% 2), as.integer(n) - 1L))
      for (lag in lags[lags >= 1 & lags < n]) {
        m <- as.integer(n) - lag
        record(paste(tag, "dcov2_lag_full", lag), native("dcov2_lag_full_cpp", x, lag))
        record(paste(tag, "dacov_full", lag), native("dacov_full_cpp", x, lag))
        record(paste(tag, "dcor_lag_full", lag), native("dcor_lag_full_cpp", x, lag))
        for (b in unique(c(1L, 2L, m, m + 1L, 2147483647L))) {
          lb <- paste(lag, b)
          record(paste(tag, "dcov2_lag_block", lb), native("dcov2_lag_block_cpp", x, lag, b))
          record(paste(tag, "dacov_block", lb), native("dacov_block_cpp", x, lag, b))
          record(paste(tag, "dcor_lag_block", lb), native("dcor_lag_block_cpp", x, lag, b))
        }
      }
    }
  }
}

# Integer and logical matrices are converted to doubles first.
xi <- matrix(c(3L, -1L, 4L, 1L, -5L, 9L, 2L, 6L), 4, 2)
yl <- matrix(c(TRUE, FALSE, TRUE, TRUE), 4, 1)
record("integer x logical y dcov2_full", native("dcov2_full_cpp", xi, yl))
record("integer x logical y dcor_block 3", native("dcor_block_cpp", xi, yl, 3L))
record("integer x dcor_lag_block 1 2", native("dcor_lag_block_cpp", xi, 1L, 2L))

if (args[1] == "write") {
  writeLines(lines, args[2])
  cat(sprintf("exact: wrote %d doubles to %s\n", length(lines), args[2]))
} else {
  expected <- readLines(args[2])
  if (length(expected) != length(lines)) {
    cat(sprintf("exact: %d lines expected, %d computed\n", length(expected), length(lines)))
    quit(status = 1)
  }
  differ <- which(expected != lines)
  for (k in head(differ, 40)) cat(sprintf("  expected %s\n  got      %s\n", expected[k], lines[k]))
  cat(sprintf("exact: %d doubles compared, %d differ\n", length(lines), length(differ)))
  if (length(differ)) quit(status = 1)
}
