# Plain-R references for the native routines, written as loops that follow
# the stated summation order one addition at a time. They are slow and meant
# for small inputs only; the tests compare them with identical().

# The routine of the table row named `routine`, called through its caller
# with the arguments given in the routine's order.
native <- function(routine, ...) {
  row <- native_routines[native_routines$routine == routine, ]
  values <- list(...)
  names(values) <- strsplit(row$arguments, " ", fixed = TRUE)[[1L]][seq_along(values)]
  do.call(routine_caller(row$statistic, row$form, row$pass), values)
}

# The routine of `statistic` over two paired samples (`y`) or a series
# (`lag`), by the full pass (`block = NULL`) or the blocked one.
native_statistic <- function(statistic, x, y = NULL, lag = NULL, block = NULL) {
  caller <- routine_caller(statistic, if (is.null(lag)) "paired" else "lagged",
                           if (is.null(block)) "full" else "block")
  caller(x = x, y = y, lag = lag, block_size = block)
}

# Euclidean distance between rows i and j (1-based) of rows `offset + 1 ...`
# of x: squared differences summed in column order, square root last.
ref_distance <- function(x, offset = 0L) {
  force(x)
  function(i, j) {
    s <- 0
    for (k in seq_len(ncol(x))) {
      t <- x[offset + i, k] - x[offset + j, k]
      s <- s + t * t
    }
    sqrt(s)
  }
}

new_sums <- function() list(a = 0, b = 0, ab = 0, aa = 0, bb = 0)

cross_sums <- function(row_a, row_b) {
  cr <- list(ab = 0, aa = 0, bb = 0)
  for (k in seq_along(row_a)) {
    cr$ab <- cr$ab + row_a[k] * row_b[k]
    cr$aa <- cr$aa + row_a[k] * row_a[k]
    cr$bb <- cr$bb + row_b[k] * row_b[k]
  }
  cr
}

# Every ordered pair (i, j), i outer, j inner.
ref_full_pass <- function(da, db, m) {
  row_a <- numeric(m)
  row_b <- numeric(m)
  s <- new_sums()
  for (i in seq_len(m)) {
    for (j in seq_len(m)) {
      a <- da(i, j)
      b <- db(i, j)
      row_a[i] <- row_a[i] + a
      row_b[i] <- row_b[i] + b
      s$a <- s$a + a
      s$b <- s$b + b
      s$ab <- s$ab + a * b
      s$aa <- s$aa + a * a
      s$bb <- s$bb + b * b
    }
  }
  c(list(sums = s), cross = list(cross_sums(row_a, row_b)))
}

# Block pairs (bi, bj), bi <= bj, row-major; per pair, zero-filled partials
# and block sums; off-diagonal block sums doubled, row sums never doubled.
ref_block_pass <- function(da, db, m, block) {
  block <- as.double(block)
  row_a <- numeric(m)
  row_b <- numeric(m)
  s <- new_sums()
  nb <- (m - 1) %/% block + 1
  bounds <- function(k) seq(k * block + 1, min(m, k * block + block))
  for (bi in seq(0, nb - 1)) {
    for (bj in seq(bi, nb - 1)) {
      I <- bounds(bi)
      J <- bounds(bj)
      rp_a <- numeric(length(I)); rp_b <- numeric(length(I))
      cp_a <- numeric(length(J)); cp_b <- numeric(length(J))
      blk <- new_sums()
      for (ii in seq_along(I)) {
        for (jj in seq_along(J)) {
          a <- da(I[ii], J[jj])
          b <- db(I[ii], J[jj])
          blk$a <- blk$a + a
          rp_a[ii] <- rp_a[ii] + a
          cp_a[jj] <- cp_a[jj] + a
          blk$b <- blk$b + b
          rp_b[ii] <- rp_b[ii] + b
          cp_b[jj] <- cp_b[jj] + b
          blk$ab <- blk$ab + a * b
          blk$aa <- blk$aa + a * a
          blk$bb <- blk$bb + b * b
        }
      }
      for (ii in seq_along(I)) {
        row_a[I[ii]] <- row_a[I[ii]] + rp_a[ii]
        row_b[I[ii]] <- row_b[I[ii]] + rp_b[ii]
      }
      if (bi != bj) {
        for (jj in seq_along(J)) {
          row_a[J[jj]] <- row_a[J[jj]] + cp_a[jj]
          row_b[J[jj]] <- row_b[J[jj]] + cp_b[jj]
        }
        blk <- lapply(blk, function(v) v + v)
      }
      for (nm in names(s)) s[[nm]] <- s[[nm]] + blk[[nm]]
    }
  }
  c(list(sums = s), cross = list(cross_sums(row_a, row_b)))
}

ref_pass <- function(da, db, m, block = NULL) {
  if (is.null(block)) ref_full_pass(da, db, m) else ref_block_pass(da, db, m, block)
}

ref_vstat <- function(sum_a, sum_b, sum_ab, cross_ab, n) {
  N <- as.double(n)
  N2 <- N * N
  T <- sum_ab / N2
  A <- sum_a / N2
  B <- sum_b / N2
  N3 <- N2 * N
  C <- cross_ab / N3
  (A * B + T) - 2 * C
}

ref_dcov2 <- function(x, y, block = NULL) {
  p <- ref_pass(ref_distance(x), ref_distance(y), nrow(x), block)
  ref_vstat(p$sums$a, p$sums$b, p$sums$ab, p$cross$ab, nrow(x))
}

# Three separate passes, as the definition of the distance correlation reads.
# A NaN variance term is not <= 0: the computation goes on.
ref_dcor <- function(x, y, block = NULL) {
  v_xy <- ref_dcov2(x, y, block)
  v_xx <- ref_dcov2(x, x, block)
  v_yy <- ref_dcov2(y, y, block)
  if (isTRUE(v_xx <= 0)) return(0)
  if (isTRUE(v_yy <= 0)) return(0)
  sqrt(v_xy / sqrt(v_xx * v_yy))
}

ref_lag_pass <- function(x, lag, block = NULL) {
  ref_pass(ref_distance(x), ref_distance(x, lag), nrow(x) - lag, block)
}

ref_dcov2_lag <- function(x, lag, block = NULL) {
  p <- ref_lag_pass(x, lag, block)
  ref_vstat(p$sums$a, p$sums$b, p$sums$ab, p$cross$ab, nrow(x) - lag)
}

ref_dacov <- function(x, lag, block = NULL) {
  v <- ref_dcov2_lag(x, lag, block)
  if (!is.na(v) && v < 0) v <- 0
  sqrt(v)
}

ref_dcor_lag <- function(x, lag, block = NULL) {
  p <- ref_lag_pass(x, lag, block)
  s <- p$sums
  cr <- p$cross
  M <- as.double(nrow(x) - lag)
  M2 <- M * M
  M3 <- M2 * M
  S_a <- s$a / M2
  V_a <- (S_a * S_a + s$aa / M2) - (2 * cr$aa) / M3
  if (isTRUE(V_a <= 0)) return(0)
  S_b <- s$b / M2
  V_b <- (S_b * S_b + s$bb / M2) - (2 * cr$bb) / M3
  if (isTRUE(V_b <= 0)) return(0)
  C <- (s$ab / M2 + S_a * S_b) - (2 * cr$ab) / M3
  sqrt(C / sqrt(V_a * V_b))
}

# A random matrix with n rows and p columns.
rmat <- function(n, p) matrix(rnorm(n * p), n, p)
