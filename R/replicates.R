# Running many independent passes: the permutation replicates of dcov_test(),
# and the lags and permuted series of adcf(). Work goes through
# future.apply when it is installed, so a future::plan() set by the user
# spreads it over workers; otherwise it runs here with lapply(). Each task
# that draws random numbers gets its own L'Ecuyer-CMRG stream, made up front
# from the user's RNG, so results depend on set.seed() only: not on the plan,
# the number of workers, or whether future.apply is installed.

# One L'Ecuyer-CMRG seed per task. Draws a single integer from the user's
# RNG (so set.seed() governs the streams and successive calls differ) and
# leaves the user's RNG kind and state as they were after that draw.
task_seeds <- function(n_tasks) {
  start <- sample.int(.Machine$integer.max, 1L)
  saved <- get(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  on.exit({
    RNGkind(kinds[1L], kinds[2L], kinds[3L])
    assign(".Random.seed", saved, envir = globalenv())
  })
  RNGkind("L'Ecuyer-CMRG")
  set.seed(start)
  seed <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", n_tasks)
  for (i in seq_len(n_tasks)) {
    seed <- parallel::nextRNGStream(seed)
    seeds[[i]] <- seed
  }
  seeds
}

use_future <- function() requireNamespace("future.apply", quietly = TRUE)

# fun(i) for each i in `tasks`, with task i drawing from seeds[[i]] when
# seeds are given. The caller's RNG state is restored afterwards.
map_tasks <- function(tasks, fun, seeds = NULL, future = use_future()) {
  if (future) {
    return(future.apply::future_lapply(
      tasks, fun,
      future.seed = if (is.null(seeds)) FALSE else seeds[tasks],
      future.packages = "Valtorn"))
  }
  if (is.null(seeds)) return(lapply(tasks, fun))
  lapply(tasks, function(i) {
    assign(".Random.seed", seeds[[i]], envir = globalenv())
    fun(i)
  })
}

# map_tasks() over 1..n_tasks in a few chunks, so that a cli progress bar can
# follow; cli shows it only once the work has run for a couple of seconds.
# Returns the results as a list in task order.
run_tasks <- function(n_tasks, fun, seeds = NULL, label = "Working",
                      future = use_future()) {
  force(seeds)  # draws from the user's RNG, which is then left as it is
  if (exists(".Random.seed", envir = globalenv())) {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  }
  out <- vector("list", n_tasks)
  chunks <- split(seq_len(n_tasks), ceiling(seq_len(n_tasks) * 20 / n_tasks))
  cli::cli_progress_bar(label, total = n_tasks)
  for (chunk in chunks) {
    out[chunk] <- map_tasks(chunk, fun, seeds, future)
    cli::cli_progress_update(set = max(chunk))
  }
  cli::cli_progress_done()
  out
}
