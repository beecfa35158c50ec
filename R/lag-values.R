# The lag pipeline: the machinery of adcf(), dccf() and dcov_serial_test(),
# with and without components. Each computes a statistic at several entries
# (a lag, or a lag and a pair of components), every entry one pass over the
# pairs of rows it compares, for the series as given and for copies with
# their rows shuffled at random. The steps, in order:
#
# 1. the rows of each entry: series_lag_rows(), cross_lag_rows();
# 2. the complete pairs under `use`: lag_plan();
# 3. the shuffled copies: shuffle_present(), from the streams of copy_seeds();
# 4. the task runner over the entries of the series and its copies:
#    lag_values(), by way of run_lag_entries();
# 5. the band pooled over the entries: pooled_band().
#
# A client says what it computes at an entry (`value_at`), what a copy
# shuffles, and what it makes of the values.

# The default `lag_max` of stats::acf() and stats::ccf(): 10 log10(n / m)
# rounded down for m series (here: columns), at least 1 and at most n - 1.
default_lag_max <- function(n, m) {
  as.integer(max(1, min(floor(10 * log10(n / m)), n - 1)))
}

# The checks that open every lagged function of one series: `x` as a
# checked sample of at least two observations, its name (`expr`, deparsed
# only once `x` is known to be data), `components` and, when it is TRUE,
# the components of `x`; and `lag_max`, by default as stats::acf() chooses
# it for the columns of `x`, or for its components (a factor counts once).
checked_series <- function(x, expr, lag_max, components, call) {
  sample <- as_sample(x, "x", call)
  name <- deparse1(expr)
  n <- nrow(sample)
  if (n < 2L) argument_error("`x` must have at least two observations.", call)
  parts <- if (check_flag(components, "components", call)) series_components(x, sample, name)
  series <- if (is.null(parts)) ncol(sample) else length(parts$columns)
  lag_max <- if (is.null(lag_max)) default_lag_max(n, series) else
    check_lag(lag_max, n, call, arg = "lag_max")
  list(x = sample, n = n, lag_max = lag_max, name = name, components = parts)
}

# Rows of a checked sample at which every column is present. NaN counts
# as missing, as in stats::complete.cases().
present_rows <- function(x) stats::complete.cases(x)

# The time points t of a series of n rows whose pair (t, t + k) is complete,
# given which rows are present.
lag_pair_rows <- function(present, k) {
  n <- length(present)
  which(present[seq_len(n - k)] & present[(1 + k):n])
}

# Step 1, the rows of an entry: `first` and `second` are the rows of the two
# samples the entry pairs, in the order the pass takes them.
#
# A series against itself k steps later, x[t] with x[t + k], for each lag.
series_lag_rows <- function(n, lags) {
  lapply(lags, function(k) list(first = seq_len(n - k), second = (1 + k):n))
}

# Two series at lag k, x[t + k] with y[t], for k >= 0 or k < 0, over the
# time points where both are inside the series.
cross_lag_rows <- function(n, k) {
  if (k >= 0) list(first = (1 + k):n, second = seq_len(n - k))
  else list(first = seq_len(n + k), second = (1 - k):n)
}

# Step 2, the complete pairs under `use`: `present` has a column for each
# sample (or component) an entry can pair, and row e of the two-column
# matrix `sides` says which two entry e pairs. With gaps an entry keeps the
# pairs whose two rows are present, which keeps the meaning of a lag
# (dropping rows from the series would not). `pairs` counts the pairs of
# each entry; `computed` is FALSE when a missing value makes every value NA
# (use = "everything").
lag_plan <- function(rows, present, sides, use) {
  gaps <- !all(present)
  if (gaps) {
    rows <- lapply(seq_along(rows), function(e) {
      r <- rows[[e]]
      keep <- present[r$first, sides[e, 1L]] & present[r$second, sides[e, 2L]]
      list(first = r$first[keep], second = r$second[keep])
    })
  }
  list(rows = rows, pairs = vapply(rows, function(r) length(r$first), 0L), gaps = gaps,
       computed = !gaps || use == "complete.obs")
}

# The plan of a series against itself at lags 1 to lag_max.
series_plan <- function(x, lag_max, use) {
  present <- present_rows(x)
  plan <- lag_plan(series_lag_rows(nrow(x), seq_len(lag_max)), as.matrix(present),
                   matrix(1L, lag_max, 2L), use)
  plan$present <- present
  plan
}

# The value of an entry: one pass of the two-sample routine over its pairs
# of rows of `first` and `second` (or by sorting, as `algorithm` says at
# the entry's number of pairs), NA when it has none.
entry_value <- function(first, second, r, block, statistic, algorithm = "pairs") {
  if (!length(r$first)) return(NA_real_)
  two_sample_statistic(first[r$first, , drop = FALSE], second[r$second, , drop = FALSE],
                       block, statistic, algorithm = algorithm)
}

# The value at lag k (entry k of a series plan) of the series `s`: without
# gaps one pass of the lagged routine, with gaps the two-sample routine on
# the lag's complete pairs.
series_lag_value <- function(s, plan, k, block, statistic, algorithm = "pairs") {
  if (!plan$gaps) return(lagged_statistic(s, k, block, statistic, algorithm))
  entry_value(s, s, plan$rows[[k]], block, statistic, algorithm)
}

# The smallest number of shuffled copies that yields at least `values`
# shuffled statistics over `n_lags` lags.
default_copies <- function(n_lags, values = 1000) as.integer(ceiling(values / n_lags))

# Step 3. A copy of `x` whose present rows are shuffled among the present
# positions. Rows with a missing value stay where they are, so a shuffled
# copy of a series with gaps has its gaps, and the same number of complete
# pairs at every lag, as the series itself; the shuffle removes every
# serial (or cross-) dependence and keeps the distribution of the
# observations, and the rows keep their columns together.
shuffle_present <- function(x, present) {
  at <- which(present)
  x[at, ] <- x[at[sample.int(length(at))], , drop = FALSE]
  x
}

# The random number streams of R shuffled copies, one per copy. The bands of
# adcf() and dccf() leave the first of R + 1 streams unused (it once went to
# the series as given), so that a band stays what it was under set.seed().
copy_seeds <- function(R) task_seeds(R)
band_seeds <- function(R) task_seeds(R + 1L)[-1L]

# Step 4. The value at entry j of the series and of R shuffled copies: a
# matrix with one row per entry and R + 1 columns (column 1: the series as
# given). With `by_copy = FALSE` task t computes entry j of copy s; every
# task of copy s draws its shuffle from the same stream, seeds[[s]], so all
# entries of a copy see the same shuffled series and the result does not
# depend on how the tasks are spread over workers. With `by_copy = TRUE` a
# task computes every entry of one copy. `value_at(copy, j)` computes the
# value at entry j of a copy (`copy = NULL` for the series as given);
# `shuffle()` returns a shuffled copy. The series as given draws nothing;
# its tasks get the first copy's stream only because a task runner over
# futures wants a stream for every task.
lag_values <- function(n_entries, R, value_at, shuffle, seeds, label, by_copy = FALSE) {
  per_copy <- if (by_copy) 1L else n_entries  # tasks per copy
  tasks <- (R + 1) * per_copy
  copy_of <- (seq_len(tasks) - 1L) %/% per_copy
  entries_of <- function(t) if (by_copy) seq_len(n_entries) else (t - 1L) %% n_entries + 1L
  if (R > 0) seeds <- rep(c(seeds[1L], seeds), each = per_copy)
  pass <- function(t) {
    copy <- if (copy_of[t] == 0L) NULL else shuffle()
    vapply(entries_of(t), function(j) value_at(copy, j), 0)
  }
  matrix(unlist(run_tasks(tasks, pass, seeds, label = label)), nrow = n_entries)
}

# Steps 3 and 4 for a plan: the values of its entries for the series and
# R copies (none when a value is not finite: shuffled copies would give NaN
# too), after saying so first when the work is long. `seeds(R)` makes the
# copies' streams; `finite` says whether every present value is finite.
run_lag_entries <- function(plan, R, value_at, shuffle, seeds, finite, block, label, call,
                            by_copy = FALSE, algorithm = "pairs") {
  if (!finite) R <- 0L
  # An entry without a pair makes no pass, and an entry marked
  # `observed_only` none for the copies. Entries computed by sorting visit
  # no pairs: the notice counts them as sorts.
  copied <- if (is.null(plan$observed_only)) TRUE else !plan$observed_only
  passes <- rep_len(1 + R * copied, length(plan$pairs))
  sorted <- finite & vapply(plan$pairs, function(m) pass_algorithm(algorithm, m) == "sort", TRUE)
  announce_long_work(total_visited(plan$pairs[!sorted], passes[!sorted], block), call,
                     passes = sum((plan$pairs[!sorted] > 0L) * passes[!sorted]),
                     sorted = rep(plan$pairs[sorted], passes[sorted]))
  value <- if (all(copied)) value_at else function(copy, j) {
    if (!is.null(copy) && !copied[j]) NA_real_ else value_at(copy, j)
  }
  lag_values(length(plan$pairs), R, value, shuffle, if (R > 0L) seeds(R), label, by_copy)
}

# Step 5. The reference band from the shuffled values (one row per entry,
# one column per copy) and the number of pairs at each entry. Under
# independence the square root of the number of pairs times a distance
# correlation has nearly the same distribution at every lag, so the
# rescaled values of all entries are pooled and the pooled quantile is
# scaled back entry by entry. A distance correlation never exceeds 1, and
# neither does the band (the rescaling would otherwise take it past 1 at
# lags with very few pairs). Entries without a pair have no band.
pooled_band <- function(shuffled, pairs, level) {
  root <- sqrt(pairs)
  rescaled <- shuffled * root
  rescaled <- rescaled[pairs > 0, , drop = FALSE]
  q <- stats::quantile(rescaled, level, names = FALSE, na.rm = TRUE)
  band <- pmin(q / root, 1)
  band[pairs == 0] <- NA_real_
  band
}

# The values and band of adcf() or dccf() for a plan: all NA and no band
# when a missing value makes them so, no band without copies. The band is
# pooled over the entries of each group (`groups`, one per entry; by default
# all entries together); an entry of group NA has no band.
lag_band <- function(plan, R, level, value_at, shuffle, finite, block, label, call,
                     groups = rep(1L, length(plan$pairs)), algorithm = "pairs") {
  n_entries <- length(plan$pairs)
  if (!plan$computed) return(list(values = rep(NA_real_, n_entries), band = NULL, R = 0L))
  out <- run_lag_entries(plan, R, value_at, shuffle, band_seeds, finite, block, label, call,
                         algorithm = algorithm)
  band <- NULL
  if (ncol(out) > 1L) {
    band <- rep(NA_real_, n_entries)
    for (at in split(seq_len(n_entries), groups)) {
      band[at] <- pooled_band(out[at, -1L, drop = FALSE], plan$pairs[at], level)
    }
  }
  list(values = out[, 1L], band = band, R = if (is.null(band)) 0L else R)
}

# The object adcf() or dccf() return, plotted when asked (and then returned
# invisibly, as stats::acf() does).
lag_result <- function(fields, class, plot, plot_method, ...) {
  result <- structure(fields, class = class)
  if (!plot) return(result)
  plot_method(result, ...)
  invisible(result)
}

# Total number of pairs visited by the passes of a run: `pairs` holds the
# number of pairs (observations) each pass sees, `passes` how often it runs.
total_visited <- function(pairs, passes, block) {
  sum(vapply(pairs, function(m) visited_pairs(m, block), 0) * passes)
}

# The statistic of lag k over the time points `t` (rows of `x`) at which
# both x[t] and x[t + k] are present: the two-sample pass over those pairs,
# NA when there is none. The distance autocovariance is the square root of
# their dCov^2, taken at the scale of the pass and scaled back by half its
# power of two, so that it does not underflow or overflow where dCov^2
# would; an odd power first moves one factor of 2 into the value, exactly.
lag_pairs_statistic <- function(x, t, k, block, statistic, algorithm = "pairs") {
  if (!length(t)) return(NA_real_)
  lead <- x[t, , drop = FALSE]
  later <- x[t + k, , drop = FALSE]
  if (finite_or_pairs(pass_algorithm(algorithm, length(t)), lead, later) == "sort") {
    return(sort_lagged_statistic(lead, later, statistic))
  }
  if (statistic != "dacov") return(two_sample_statistic(lead, later, block, statistic))
  p <- prepared_pair(lead, later, block, "dcov2")
  value <- sound_value(p$caller(x = p$x, y = p$y, block_size = p$block), "dcov2", p$finite, 0L)
  shift <- p$shift
  if (shift %% 2L != 0L) {
    value <- 2 * value
    shift <- shift - 1L
  }
  # A dCov^2 below zero is left only by an infinite value (see sound_value()).
  root <- if (is.na(value) || value >= 0) sqrt(value) else NaN
  times_power_of_two(root, shift %/% 2L)
}

# adcf() and dccf() stop where they would have nothing sound to draw, as
# stats::acf() stops at a missing value: a missing value under
# use = "everything" (every value would be NA: the error names the rule
# that uses the complete pairs instead), an infinite value under either
# rule or NaN under "everything" (the values it enters would be NaN, and
# there would be no band; "complete.obs" counts NaN as missing, as
# stats::complete.cases() does), and, under "complete.obs", gaps that leave
# no lag a complete pair. `samples` names the checked samples, `plan` is
# their lag plan.
check_drawable <- function(samples, plan, use, call) {
  at <- function(rows) {
    shown <- paste(rows[seq_len(min(5L, length(rows)))], collapse = ", ")
    sprintf("at time point%s %s%s", if (length(rows) > 1L) "s" else "", shown,
            if (length(rows) > 5L) ", ..." else "")
  }
  for (name in names(samples)) {
    s <- samples[[name]]
    infinite <- which(rowSums(is.infinite(s)) > 0L)
    nan <- if (use == "everything") which(rowSums(is.nan(s)) > 0L) else integer()
    if (length(infinite) || length(nan)) {
      found <- c(if (length(infinite)) paste("Inf", at(infinite)),
                 if (length(nan)) paste("NaN", at(nan)))
      argument_error(sprintf(paste0(
        "`%s` has non-finite values (%s): distance correlations need finite values",
        "; remove or replace them%s."), name, paste(found, collapse = "; "),
        if (length(infinite)) "" else ', or use = "complete.obs" to count NaN as missing'),
        call)
    }
    missing <- which(rowSums(is.na(s)) > 0L)
    if (use == "everything" && length(missing)) {
      argument_error(sprintf(paste0(
        "`%s` has missing values (%s); use = \"complete.obs\" computes each lag from ",
        "the pairs of time points where both values are present."), name, at(missing)), call)
    }
  }
  if (!any(plan$pairs > 0L)) {
    argument_error(paste0("No lag has a pair of time points where both values are present, ",
                          "so there is nothing to compute."), call)
  }
  invisible()
}
