# Running many independent passes: the permutation replicates of dcov_test(),
# dcov_serial_test() and dcor_matrix(test = TRUE), the pairs of variables of
# dcor_matrix(), and the lags and shuffled copies of adcf() and dccf(). When
# future.apply is installed and the user's future::plan() has several workers,
# the work is spread over them; otherwise it runs here in a plain loop. Each
# task that draws random numbers gets its own L'Ecuyer-CMRG stream, made up
# front from the user's RNG, so results depend on set.seed() only: not on the
# plan, the number of workers, or whether future.apply is installed.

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

# Whether tasks go through future.apply: only when it is installed and the
# plan the user set has more than one worker. Under the default sequential
# plan (or any plan with a single worker) the tasks run in a plain loop here,
# which gives the same results without the cost of creating futures.
use_future <- function() {
  requireNamespace("future.apply", quietly = TRUE) && future::nbrOfWorkers() > 1
}

# Whether to show a progress bar: only where a person watches a console,
# that is in an interactive session that is not knitting a document or
# running a notebook chunk (a bar there ends up as lines of text in the
# output). The option valtorn.progress overrides this: TRUE always, FALSE
# never; any other value leaves the choice to the session.
show_progress <- function(session_interactive = interactive()) {
  forced <- getOption("valtorn.progress")
  if (isTRUE(forced)) return(TRUE)
  if (isFALSE(forced)) return(FALSE)
  session_interactive && !isTRUE(getOption("knitr.in.progress")) &&
    !isTRUE(getOption("rstudio.notebook.executing"))
}

# fun(i) for each i in `tasks`, with task i drawing from seeds[[i]] when
# seeds are given. The plain loop sets the same stream before each task that
# future.apply sets, so both give the same results.
map_tasks <- function(tasks, fun, seeds = NULL, future = use_future()) {
  if (future) {
    return(future.apply::future_lapply(
      tasks, fun,
      future.seed = if (is.null(seeds)) FALSE else seeds[tasks],
      future.packages = "Valtorn"))
  }
  out <- vector("list", length(tasks))
  for (k in seq_along(tasks)) {
    if (!is.null(seeds)) assign(".Random.seed", seeds[[tasks[k]]], envir = globalenv())
    out[[k]] <- fun(tasks[k])
  }
  out
}

# fun(i) for i in 1..n_tasks, as a list in task order. With a progress bar
# the tasks run in 20 chunks, after each of which the bar moves on (cli draws
# it only once the work has run for a couple of seconds); without one they
# run in a single loop. The caller's RNG state is restored afterwards.
run_tasks <- function(n_tasks, fun, seeds = NULL, label = "Working",
                      future = use_future()) {
  force(seeds)  # draws from the user's RNG, which is then left as it is
  if (exists(".Random.seed", envir = globalenv())) {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  }
  if (!show_progress()) return(map_tasks(seq_len(n_tasks), fun, seeds, future))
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

# The number of position pairs one pass over m positions visits, as a double:
# every ordered pair (m^2) for the full pass (block NULL, or a block covering
# every position); for the blocked pass each pair of blocks on and above the
# diagonal once, which is (m^2 + the sum of the squared block lengths) / 2.
visited_pairs <- function(m, block) {
  m <- as.double(m)
  if (is.null(block) || block >= m) return(m * m)
  s <- as.double(block)
  blocks <- ceiling(m / s)
  last <- m - (blocks - 1) * s
  (m * m + (blocks - 1) * s * s + last * last) / 2
}

# The number of visited pairs beyond which a call announces its work:
# getOption("valtorn.long_work_pairs"), 1e10 when unset or not a number.
long_work_limit <- function() {
  limit <- getOption("valtorn.long_work_pairs", 1e10)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit)) 1e10 else limit
}

# A statistic by sorting n observations costs about as much as a pass over
# sort_pair_equivalent * n * log2(n) pairs of one column: on the development
# machine (AMD EPYC, shared) dcor() by sorting took 115 to 350 ns per
# n log2 n at n = 20,000 and 200,000, and the blocked pass 0.25 ns per pair.
# The notice of long work counts sorting in these pairs, so that it says
# nothing of a few sorts that take a moment and speaks up for thousands.
sort_pair_equivalent <- 500

# Tells the user, before a call starts work that visits more than
# long_work_limit() pairs in total (seconds with one column on a fast
# processor, minutes with many columns or on a slow one), how many pairs
# that is, in how many passes, and what an interrupt can do: the native
# passes do not poll for interrupts, so once started a pass runs to its
# end, while R checks for an interrupt between the passes of a call that
# makes many (the replicates of a test, the pairs of a matrix, the lags of
# a band). `call` names the function in the message. Statistics computed
# by sorting instead visit no pairs: `sorted` holds the number of
# observations of each (one element per statistic), counted as
# sort_pair_equivalent pairs per n log2 n, and the message says how many
# samples are sorted.
announce_long_work <- function(pairs, call = NULL, passes = 1, sorted = numeric()) {
  sorted <- as.double(sorted[sorted > 1])
  work <- pairs + sort_pair_equivalent * sum(sorted * log2(sorted))
  if (work <= long_work_limit()) return(invisible(FALSE))
  fn <- if (is.call(call) && is.symbol(call[[1L]])) as.character(call[[1L]])
  what <- if (is.null(fn)) "This computation" else "{.fn {fn}}"
  number <- function(v) format(signif(v, 3), big.mark = ",", scientific = FALSE, trim = TRUE)
  count <- format(passes, big.mark = ",", scientific = FALSE, trim = TRUE)
  sorts <- if (length(sorted)) sprintf("sorts %s sample%s of up to %s observations",
                                       number(length(sorted)), if (length(sorted) == 1L) "" else "s",
                                       number(max(sorted)))
  visits <- if (pairs > 0) paste("visits", number(pairs), "pairs of observations")
  detail <- if (pairs > 0 && passes <= 1 && !length(sorted)) {
    "It is a single pass, which cannot be interrupted once it has started."
  } else if (pairs > 0) {
    paste("It makes", count, "passes; it can be interrupted between two passes,",
          "but each pass runs to its end once it has started.")
  } else {
    "It can be interrupted between two of them."
  }
  cli::cli_inform(c(
    i = paste0(paste(what, paste(c(visits, sorts), collapse = " and ")), ", which may take a while."),
    " " = detail),
    class = "valtorn_long_work")
  invisible(TRUE)
}
