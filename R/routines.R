# The ten native routines, one row each: which statistic a routine computes
# (`statistic`), over which samples (`form`: two paired samples, or one
# series against itself shifted by `lag` rows), by which traversal (`pass`:
# every ordered pair, or block pairs on and above the diagonal), and the
# arguments it takes, in the order it takes them. The rows are in the order
# of the routine table the library registers, which a test checks, so that
# a routine added on one side only is noticed.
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

# The callers of the routines, as routine_callers[[statistic]][[form]][[pass]]:
# for each routine a function(x, y, lag, block_size) whose body is the bare
# .Call of the routine with the arguments it takes, in its order; the
# others are never evaluated. The routine is named by its symbol, which
# useDynLib binds in the namespace when the library is loaded.
routine_callers <- local({
  caller_of <- function(k) {
    row <- native_routines[k, ]
    caller <- function(x = NULL, y = NULL, lag = NULL, block_size = NULL) NULL
    body(caller) <- as.call(c(as.name(".Call"), as.name(paste0("_Valtorn_", row$routine)),
                              lapply(strsplit(row$arguments, " ", fixed = TRUE)[[1L]], as.name)))
    environment(caller) <- topenv()
    caller
  }
  by <- function(column, rows) split(rows, native_routines[[column]][rows])
  lapply(by("statistic", seq_len(nrow(native_routines))), function(rows) {
    lapply(by("form", rows), function(rows) lapply(by("pass", rows), caller_of))
  })
})

# The function that calls the native routine of `statistic` ("dcov2",
# "dcor" or "dacov") over `form` ("paired" or "lagged") by `pass` ("full"
# or "block"): a function(x, y, lag, block_size) that passes the arguments
# its routine takes, in the routine's order, to a bare .Call and ignores
# the others. This is how the package, its tests and its development tools
# reach a routine; the callers of a loop over many small passes are found
# once, before the loop.
routine_caller <- function(statistic, form, pass) {
  caller <- routine_callers[[statistic]][[form]][[pass]]
  if (is.null(caller)) stop(sprintf("no native routine for %s, %s, %s", statistic, form, pass))
  caller
}
