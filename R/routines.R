# The ten native routines, one row each: which statistic a routine computes
# (`statistic`), over which samples (`form`: two paired samples, or one
# series against itself shifted by `lag` rows), by which traversal (`pass`:
# every ordered pair, or block pairs on and above the diagonal), and the
# arguments it takes, in the order it takes them.
#
# Every R function reaches the native code through routine_callers, by way
# of native_statistic() or, for the permutation tests, paired_pass(); and
# the development tools (fuzzer, exact-double check, benchmark) and the
# kernel tests read this table instead of keeping lists of their own. The
# rows are in the order of the routine table the library registers, which a
# test checks, so that a routine added on one side only is noticed.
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

routine_key <- function(statistic, form, pass) paste(statistic, form, pass)

# The arguments a routine takes, by name.
routine_arguments <- function(row) strsplit(row$arguments, " ", fixed = TRUE)[[1L]]

# For each routine, by name, a function(x, y, lag, block_size) whose body is
# the bare .Call of the routine with the arguments it takes, in its order;
# the others are never evaluated. The bodies are written once, here, so that
# a call through the table costs what a .Call written out by hand costs (the
# permutation tests make thousands of calls on small samples). The routine
# is named by its symbol, which useDynLib binds in the namespace when the
# library is loaded; the body looks it up then.
routine_callers <- local({
  callers <- lapply(seq_len(nrow(native_routines)), function(k) {
    row <- native_routines[k, ]
    caller <- function(x = NULL, y = NULL, lag = NULL, block_size = NULL) NULL
    body(caller) <- as.call(c(as.name(".Call"), as.name(paste0("_Valtorn_", row$routine)),
                              lapply(routine_arguments(row), as.name)))
    environment(caller) <- topenv()
    caller
  })
  names(callers) <- native_routines$routine
  callers
})

# The routine of each "statistic form pass".
routine_by_key <- local({
  routines <- native_routines$routine
  names(routines) <- routine_key(native_routines$statistic, native_routines$form,
                                 native_routines$pass)
  routines
})

# The caller of each routine, found as callers_by_key[[statistic]][[form]][[pass]]:
# three list lookups instead of pasting a key, for the small-sample calls
# where the R layer would otherwise cost more than the pass.
callers_by_key <- local({
  key <- function(column) native_routines[[column]]
  lapply(split(seq_len(nrow(native_routines)), key("statistic")), function(rows) {
    lapply(split(rows, key("form")[rows]), function(rows) {
      lapply(split(rows, key("pass")[rows]), function(k) routine_callers[[native_routines$routine[k]]])
    })
  })
})

# The expression of a bare .Call of the routine for a statistic, form and
# pass, with `values` (expressions named x, y, lag, block_size) as its
# arguments in the routine's order: for functions that write the call in
# their body, as routine_callers do (see two_sample_function()).
routine_call <- function(statistic, form, pass, values) {
  row <- native_routines[native_routines$routine == native_routine(statistic, form, pass), ]
  as.call(c(as.name(".Call"), as.name(paste0("_Valtorn_", row$routine)),
            unname(values[routine_arguments(row)])))
}

# The name of the routine for a statistic, form and pass.
native_routine <- function(statistic, form, pass) {
  routine <- routine_by_key[routine_key(statistic, form, pass)]
  if (length(routine) != 1L || is.na(routine)) {
    stop(sprintf("no native routine for %s, %s, %s", statistic, form, pass))
  }
  unname(routine)
}

# Calls the routine of a row with the named values in `values` (x, y, lag,
# block_size), passed in the routine's own order; other names are ignored.
call_routine <- function(row, values) {
  do.call(routine_callers[[row$routine]], values[intersect(names(values), routine_arguments(row))])
}

# One native pass over checked samples: `y` for two paired samples, `lag`
# for a series; `block` is the block size, or NULL for the full pass.
native_statistic <- function(statistic, x, y = NULL, lag = NULL, block = NULL) {
  caller <- callers_by_key[[statistic]][[if (is.null(lag)) "paired" else "lagged"]][[
    if (is.null(block)) "full" else "block"]]
  if (is.null(caller)) native_routine(statistic, if (is.null(lag)) "paired" else "lagged",
                                      if (is.null(block)) "full" else "block")
  caller(x = x, y = y, lag = lag, block_size = block)
}
