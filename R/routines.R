# The ten native routines, one row each: which statistic a routine computes
# (`statistic`), over which samples (`form`: two paired samples, or one
# series against itself shifted by `lag` rows), by which traversal (`pass`:
# every ordered pair, or block pairs on and above the diagonal), and the
# arguments it takes, in the order it takes them.
#
# Every R function reaches the native code through native_statistic(), and
# the development tools (fuzzer, exact-double check, benchmark) read this
# table instead of keeping lists of their own. The rows are in the order of
# the routine table the library registers.
native_routines <- data.frame(
  routine = c("dcov2_full_cpp", "dcor_full_cpp", "dcov2_block_cpp", "dcor_block_cpp",
              "dcov2_lag_full_cpp", "dacov_full_cpp", "dcor_lag_full_cpp",
              "dcov2_lag_block_cpp", "dacov_block_cpp", "dcor_lag_block_cpp"),
  statistic = c("dcov2", "dcor", "dcov2", "dcor", "dcov2", "dacov", "dcor", "dcov2", "dacov", "dcor"),
  form = rep(c("paired", "lagged"), c(4L, 6L)),
  pass = rep(c("full", "block", "full", "block"), c(2L, 2L, 3L, 3L)),
  arguments = rep(c("x y", "x y block_size", "x lag", "x lag block_size"), c(2L, 2L, 3L, 3L)),
  stringsAsFactors = FALSE
)

# The row of native_routines for a statistic, form and pass.
native_routine <- function(statistic, form, pass) {
  row <- native_routines[native_routines$statistic == statistic & native_routines$form == form &
                           native_routines$pass == pass, , drop = FALSE]
  if (nrow(row) != 1L) stop(sprintf("no native routine for %s, %s, %s", statistic, form, pass))
  row
}

# The arguments a routine takes, by name.
routine_arguments <- function(row) strsplit(row$arguments, " ", fixed = TRUE)[[1L]]

# Calls the routine of a row with the named values in `values` (x, y, lag,
# block_size), passed in the routine's own order; other names are ignored.
call_routine <- function(row, values) {
  symbol <- get(paste0("_Valtorn_", row$routine), envir = asNamespace("Valtorn"))
  do.call(.Call, c(list(symbol), unname(values[routine_arguments(row)])))
}

# One native pass over checked samples: `y` for two paired samples, `lag`
# for a series; `block` is the block size, or NULL for the full pass.
native_statistic <- function(statistic, x, y = NULL, lag = NULL, block = NULL) {
  form <- if (is.null(lag)) "paired" else "lagged"
  pass <- if (is.null(block)) "full" else "block"
  call_routine(native_routine(statistic, form, pass),
               list(x = x, y = y, lag = lag, block_size = block))
}
