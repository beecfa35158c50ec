# Memory stays linear in n: the distance correlation of n = 100,000 paired
# observations (one column each) must raise the process's peak resident
# memory (VmHWM) by less than 50 MB. A distance matrix would need 80 GB; the
# package needs two row-sum vectors (1.6 MB) and one block's column partials.
#
#   Rscript dev/trust/memory.R [n] [block_size]
#
# The peak is reset just before the call (writing 5 to /proc/self/clear_refs),
# so memory that R touched earlier and freed cannot hide a rise; on a kernel
# that does not allow the reset the rise is measured from the peak so far.
suppressPackageStartupMessages(library(Valtorn))

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 100000L
block_size <- if (length(args) >= 2) as.integer(args[2]) else 1024L
limit_mb <- 50

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(1)
x <- matrix(rnorm(n), n, 1)
y <- matrix(x[, 1] + rnorm(n), n, 1)
# Load the library and touch its code once on a small input.
invisible(.Call("_Valtorn_dcor_block_cpp", x[1:10, , drop = FALSE], y[1:10, , drop = FALSE], 4L,
                PACKAGE = "Valtorn"))
invisible(gc())

reset <- tryCatch({
  writeLines("5", "/proc/self/clear_refs")
  TRUE
}, error = function(e) FALSE, warning = function(w) FALSE)
before <- if (reset) status_kb("VmRSS") else status_kb("VmHWM")
seconds <- system.time(
  value <- .Call("_Valtorn_dcor_block_cpp", x, y, block_size, PACKAGE = "Valtorn")
)[["elapsed"]]
peak <- status_kb("VmHWM")
rise_mb <- (peak - before) / 1024

cat(sprintf("memory: dcor_block_cpp(n = %d, p = q = 1, block_size = %d) = %.6f in %.1f s\n",
            n, block_size, value, seconds))
cat(sprintf("memory: peak resident memory %.1f MB before the call (%s), %.1f MB after: rise %.2f MB (limit %d MB)\n",
            before / 1024, if (reset) "peak reset to current" else "peak so far",
            peak / 1024, rise_mb, limit_mb))
if (!is.finite(value) || rise_mb >= limit_mb) {
  cat("memory: FAILED\n")
  quit(status = 1)
}
