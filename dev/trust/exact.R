# Exact doubles of the ten native routines on one fixed table of inputs.
#
#   Rscript dev/trust/exact.R write FILE
#       calls every routine of Valtorn:::native_routines on every input with
#       the Valtorn found first on the library path, and writes the doubles
#       to FILE, exactly (sprintf("%a")), one line per input and pass;
#   Rscript dev/trust/exact.R compare RECORD NAME=FILE ...
#       compares the files of several builds with each other and with the
#       committed RECORD (dev/trust/expected-doubles.txt) and prints every
#       line that differs; exits 1 if any does.
#
# dev/trust/run.sh writes one file per build (g++, clang, the AVX-limited,
# SSE2-only and portable builds, the portable-lanes build, the sanitizer
# build) and compares them all: every build must return the same 64 bits on
# every line. The record was written by the g++ build; it notices a change
# that moves the same bits in every build on inputs too large for the
# plain-R reference of the tests, which judges correctness on small ones.
# Write it again only when a change of the computed values is intended. To
# check a change of the kernels by hand: `write before.txt`, change and
# reinstall, `write after.txt`, then `compare before.txt after=after.txt`.
#
# Every NaN is written as NaN. R's NA is a NaN with a particular payload, and
# which payload comes out of an operation on two NaNs (an NA and a NaN from an
# infinity, say) is left open by IEEE 754: it follows the order in which the
# compiler happens to place the operands of a commutative addition, and it
# differs between g++ at -O1 and -O2 already. R documents that an NA in a
# computation may come out as NA or as NaN. Every other double, the sign of
# zero included, must agree in all 64 bits.
#
# A line is a label (n, the columns p and q or the lag, the kind of values,
# `full` or the block size) and the values of the routines of that form in
# the order of native_routines: dCov^2 and dCor for two paired samples,
# dCov^2, the distance autocovariance and dCor for a lagged series.
#
# The inputs are built from runif() draws (multiples of 2^-32, exact on every
# platform), their sums, products and reciprocals, and powers of two, so they
# depend on no mathematical library function whose last bit could differ
# between platforms (rnorm() goes through log(), rcauchy() through tan()).

args <- commandArgs(trailingOnly = TRUE)
usage <- "usage: exact.R write FILE | exact.R compare RECORD NAME=FILE ..."
if (length(args) < 2 || !args[1] %in% c("write", "compare")) stop(usage)

# ---------------------------------------------------------------------------
# The table of inputs. Each input is a label, a sample x, and either a
# partner y (two paired samples) or the lags of x to take; `blocks(m)` gives
# the block sizes for m positions.

# Values in (-1, 1).
uniform <- function(k) runif(k) * 2 - 1

values_of <- function(k, kind) {
  switch(kind,
    plain = uniform(k),
    # many ties: small integers
    ties = floor(runif(k) * 4),
    # magnitudes from 2^-60 to 2^60
    wide = uniform(k) * 2^floor(runif(k) * 121 - 60),
    # heavy tails, as of a Cauchy sample: +-1/u for u uniform in (0, 1)
    heavy = sign(uniform(k)) / runif(k),
    # around the edges of the range in which a one-column distance is |t|
    edges = sample(c(2^-459, 2^-458, -2^-458, 2^509, -2^509, 2^510, 0, -0, 1), k, replace = TRUE),
    # squares that overflow (2^600, the largest double) or underflow (2^-600,
    # the smallest subnormal 2^-1074)
    extreme = sample(c(2^600, -2^600, 2^-600, 2^-1074, .Machine$double.xmax, 1), k, replace = TRUE),
    # non-finite values and signed zeros among plain ones
    special = {
      v <- uniform(k)
      at <- sample.int(max(k, 1), min(k, 2))
      v[at] <- sample(c(NA, NaN, Inf, -Inf, -0), length(at), replace = TRUE)
      v
    }
  )
}
sample_of <- function(n, p, kind) matrix(values_of(n * p, kind), n, p)

# Lags 1, 2, n %/% 2 and n - 1, those below n.
edge_lags <- function(n) {
  lags <- unique(as.integer(c(1, 2, n %/% 2, n - 1)))
  lags[lags >= 1 & lags < n]
}

inputs <- function() {
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(6)
  out <- list()
  add <- function(label, x, y = NULL, lags = NULL, blocks) {
    out[[length(out) + 1L]] <<- list(label = label, x = x, y = y, lags = lags, blocks = blocks)
  }
  # Small samples of every kind of values: blocks of one row, of three, of
  # exactly the rows, of one more and the largest int; for a series the lags
  # from 1 to n - 1 and the same blocks of the m = n - lag positions.
  kinds <- c("plain", "ties", "wide", "edges", "extreme", "special")
  edge_blocks <- function(m) unique(as.integer(c(1, 3, m, m + 1, 2147483647)))
  for (n in c(1, 2, 3, 5, 8, 13, 40, 257)) {
    for (kind in kinds) {
      # y draws the next kind, so that every kind meets another
      partner <- kinds[match(kind, kinds) %% length(kinds) + 1L]
      # samples without rows or columns only for small n (p = 0, q = 0)
      shapes <- c(list(c(1, 1), c(2, 3), c(3, 1), c(5, 5)), if (n <= 5) list(c(1, 0), c(0, 2)))
      for (s in shapes) {
        add(sprintf("n=%d p=%d q=%d %s", n, s[1], s[2], kind),
            sample_of(n, s[1], kind), y = sample_of(n, s[2], partner), blocks = edge_blocks)
      }
      # one column (the |t| distance), three (the Euclidean one), none
      for (p in c(if (n <= 5) 0, 1, 3)) {
        add(sprintf("n=%d p=%d %s", n, p, kind), sample_of(n, p, kind),
            lags = edge_lags(n), blocks = edge_blocks)
      }
    }
  }
  # Larger samples, with block sizes that leave short last blocks.
  large_blocks <- function(m) unique(as.integer(c(1, 7, 61, 64, 256, 999, 1000, 1003, 2147483647)))
  large_lag_blocks <- function(m) unique(as.integer(c(3, 64, 133, m, 2147483647)))
  for (n in c(1000, 1003)) {
    for (s in list(c(1, 1), c(3, 2), c(10, 10))) {
      x <- sample_of(n, s[1], "plain")
      add(sprintf("n=%d p=%d q=%d plain heavy", n, s[1], s[2]), x,
          y = sample_of(n, s[2], "heavy"), blocks = large_blocks)
      add(sprintf("n=%d p=%d plain", n, s[1]), x, lags = c(1L, 5L, 498L), blocks = large_lag_blocks)
    }
  }
  # Small blocks that fill many groups of vector lanes and leave the last
  # group of a block row partly filled; a series whose segments do not
  # overlap (2 lag > n); and samples with so many columns that the lane
  # buffers would pass their bound, so the blocks of 128 take the scalar walk.
  x <- sample_of(600, 2, "plain")
  add("n=600 p=2 q=1 plain heavy", x, y = sample_of(600, 1, "heavy"),
      blocks = function(m) c(2L, 5L, 8L, 64L))
  add("n=600 p=2 plain", x, lags = 350L, blocks = function(m) c(2L, 5L, 8L, 64L))
  add("n=300 p=200 q=200 plain", sample_of(300, 200, "plain"), y = sample_of(300, 200, "plain"),
      blocks = function(m) c(16L, 128L))
  # Integer and logical matrices are converted to doubles first.
  add("integer x logical y", matrix(c(3L, -1L, 4L, 1L, -5L, 9L, 2L, 6L), 4, 2),
      y = matrix(c(TRUE, FALSE, TRUE, TRUE), 4, 1), blocks = function(m) 3L)
  add("integer x", matrix(c(3L, -1L, 4L, 1L, -5L, 9L, 2L, 6L), 4, 2), lags = 1L,
      blocks = function(m) 2L)
  out
}

# ---------------------------------------------------------------------------
# write

exact <- function(value) {
  stopifnot(is.double(value), length(value) == 1)
  if (is.na(value)) "NaN" else sprintf("%a", value)
}

write_doubles <- function(file) {
  suppressPackageStartupMessages(library(Valtorn))
  routines <- Valtorn:::native_routines
  call <- function(row, x, y, lag, block) {
    caller <- Valtorn:::routine_caller(row$statistic, row$form, row$pass)
    exact(caller(x = x, y = y, lag = lag, block_size = block))
  }
  # The values of every routine of a form and pass, in table order.
  line <- function(label, form, pass, x, y = NULL, lag = NULL, block = NULL) {
    rows <- routines[routines$form == form & routines$pass == pass, , drop = FALSE]
    values <- vapply(seq_len(nrow(rows)), function(k) call(rows[k, ], x, y, lag, block), "")
    paste(label, paste(values, collapse = " "))
  }
  lines <- character()
  emit <- function(l) lines[length(lines) + 1L] <<- l
  for (input in inputs()) {
    x <- input$x
    if (is.null(input$lags)) {
      emit(line(paste(input$label, "full"), "paired", "full", x, y = input$y))
      for (b in input$blocks(nrow(x))) {
        emit(line(paste0(input$label, " block=", b), "paired", "block", x, y = input$y, block = b))
      }
    } else {
      for (lag in input$lags) {
        label <- paste0(input$label, " lag=", lag)
        emit(line(paste(label, "full"), "lagged", "full", x, lag = lag))
        for (b in input$blocks(nrow(x) - lag)) {
          emit(line(paste0(label, " block=", b), "lagged", "block", x, lag = lag, block = b))
        }
      }
    }
  }
  writeLines(lines, file)
  cat(sprintf("exact: wrote %d lines to %s\n", length(lines), file))
}

# ---------------------------------------------------------------------------
# compare

lines_count <- function(n) sprintf("%d line%s", n, if (n == 1) "" else "s")

# Prints the lines in which `b` differs from `a` (at most `show`), and
# returns how many there are.
report_difference <- function(a, b, name_a, name_b, show = 10) {
  if (length(a) != length(b)) {
    cat(sprintf("  %s has %d lines, %s %d\n", name_a, length(a), name_b, length(b)))
    return(max(length(a), length(b)))
  }
  differ <- which(a != b)
  for (k in head(differ, show)) {
    cat(sprintf("  line %d\n    %-10s %s\n    %-10s %s\n", k, name_a, a[k], name_b, b[k]))
  }
  if (length(differ) > show) cat(sprintf("  ... and %d more lines\n", length(differ) - show))
  length(differ)
}

compare_doubles <- function(record_file, named_files) {
  if (!length(named_files) || !all(grepl("^[^=]+=.", named_files))) stop(usage)
  files <- sub("^[^=]+=", "", named_files)
  names(files) <- sub("=.*$", "", named_files)
  record <- readLines(record_file)
  builds <- lapply(files, readLines)
  # Builds whose files are identical, each group named by its first build.
  group_of <- integer(length(builds))
  for (k in seq_along(builds)) {
    same <- which(vapply(builds[seq_len(k - 1L)], identical, TRUE, builds[[k]]))
    group_of[k] <- if (length(same)) group_of[same[1]] else k
  }
  groups <- split(names(builds), group_of)
  failed <- FALSE
  if (length(groups) > 1) {
    failed <- TRUE
    cat(sprintf("exact: the builds differ from each other: %s\n",
                paste(vapply(groups, function(g) paste0("{", paste(g, collapse = ", "), "}"), ""),
                      collapse = " ")))
    first <- groups[[1]][1]
    for (g in groups[-1]) {
      n <- report_difference(builds[[first]], builds[[g[1]]], first, g[1])
      cat(sprintf("exact: %s and %s differ on %s\n", first, g[1], lines_count(n)))
    }
  } else {
    cat(sprintf("exact: %s: the same %s\n", paste(names(builds), collapse = ", "),
                lines_count(length(builds[[1]]))))
  }
  for (g in groups) {
    n <- report_difference(record, builds[[g[1]]], "record", g[1])
    if (n) {
      failed <- TRUE
      cat(sprintf("exact: %s differ%s from the record on %s\n", paste(g, collapse = ", "),
                  if (length(g) == 1) "s" else "", lines_count(n)))
    }
  }
  if (failed) quit(status = 1)
  cat(sprintf("exact: every build returns the record's %s bit for bit\n", lines_count(length(record))))
}

if (args[1] == "write") {
  if (length(args) != 2) stop(usage)
  write_doubles(args[2])
} else {
  compare_doubles(args[2], args[-(1:2)])
}
