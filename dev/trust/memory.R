# Memory stays linear in n: the distance correlation of n = 100,000 paired
# observations (one column each) must raise the process's peak resident
# memory (VmHWM) by less than 50 MB, through the native routine or through
# the exported dcor() with the pair pass and its default block size. A
# distance matrix would need 80 GB; the pair pass needs two row-sum vectors
# (1.6 MB) and one block's column partials. By sorting (`sort`, n =
# 1,000,000 by default), dcor() holds a few dozen vectors of n numbers at
# once (orders, ranks, gaps, row sums, running sums of each round): its
# rise must stay below 400 bytes per observation (400 MB at n = 1e6).
#
#   Rscript dev/trust/memory.R [native|interface|sort] [n] [block_size]
#
# Each way is measured in a process of its own: memory freed by one call
# would be reused by the next and hide its rise.
#
# The peak is reset just before the call (writing 5 to /proc/self/clear_refs),
# so memory that R touched earlier and freed cannot hide a rise; on a kernel
# that does not allow the reset the rise is measured from the peak so far.
suppressPackageStartupMessages(library(Valtorn))

args <- commandArgs(trailingOnly = TRUE)
via <- if (length(args) >= 1) args[1] else "native"
n <- if (length(args) >= 2) as.integer(args[2]) else if (via == "sort") 1000000L else 100000L
# Any block size shows the same: a block's column partials take 16 bytes per
# row of the block, beside the 16 bytes per observation of the row sums.
block_size <- if (length(args) >= 3) as.integer(args[3]) else 1024L
stopifnot(via %in% c("native", "interface", "sort"))
limit_mb <- if (via == "sort") 400 * n / 1e6 else 50

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(1)
x <- matrix(rnorm(n), n, 1)
y <- matrix(x[, 1] + rnorm(n), n, 1)
# Load the library and touch its code once on a small input.
blocked_dcor <- Valtorn:::routine_caller("dcor", "paired", "block")
invisible(blocked_dcor(x = x[1:10, , drop = FALSE], y = y[1:10, , drop = FALSE], block_size = 4L))
invisible(gc())

reset_peak <- function() {
  tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

# The rise of the peak resident memory (MB) while `expr` runs.
peak_rise <- function(expr) {
  reset <- reset_peak()
  before <- if (reset) status_kb("VmRSS") else status_kb("VmHWM")
  force(expr)
  list(reset = reset, before = before, peak = status_kb("VmHWM"),
       mb = (status_kb("VmHWM") - before) / 1024)
}

xv <- x[, 1]
yv <- y[, 1]
invisible(gc())
seconds <- NA
rise <- peak_rise({
  seconds <- system.time(
    value <- if (via == "native") {
      blocked_dcor(x = x, y = y, block_size = block_size)
    } else {
      dcor(xv, yv, algorithm = if (via == "sort") "sort" else "pairs")
    }
  )[["elapsed"]]
})
reset <- rise$reset
before <- rise$before
peak <- rise$peak
rise_mb <- rise$mb

# The measurement itself must see 64 MB that are written and freed. (After
# the call: freeing a large block changes where later allocations go.) The
# allocator keeps what the call freed resident for reuse, up to the call's
# whole rise, so the probe writes that much more than 64 MB: at least 64 MB
# of it must be new pages, whatever was reused.
probe_mb <- 64 + max(0, ceiling(rise_mb))
probe <- peak_rise({
  v <- numeric(probe_mb * 2^17)
  v[] <- 1
  rm(v)
})
invisible(gc())
if (probe$mb < 60) {
  cat(sprintf("memory: FAILED: %d MB written raised the measured peak by only %.1f MB\n",
              probe_mb, probe$mb))
  quit(status = 1)
}

cat(sprintf("memory: %s = %.6f in %.1f s (n = %d, p = q = 1)\n",
            if (via == "native") sprintf("dcor_block_cpp(x, y, %d)", block_size) else
              sprintf('dcor(x, y, algorithm = "%s")', if (via == "sort") "sort" else "pairs"),
            value, seconds, n))
cat(sprintf("memory: %d MB written by R raise the measured peak by %.1f MB\n", probe_mb, probe$mb))
cat(sprintf("memory: peak resident memory %.1f MB before the call (%s), %.1f MB after: rise %.2f MB (limit %.0f MB)\n",
            before / 1024, if (reset) "peak reset to current" else "peak so far",
            peak / 1024, rise_mb, limit_mb))
if (!is.finite(value) || rise_mb >= limit_mb) {
  cat("memory: FAILED\n")
  quit(status = 1)
}
