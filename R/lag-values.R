# Shared machinery of adcf() and dccf(): a statistic at each of several lags,
# for the series as given and for copies of it with rows shuffled at random,
# and the pooled reference band computed from those copies.

# The default `lag_max` of stats::acf() and stats::ccf(): 10 log10(n / m)
# rounded down for m series (here: columns), at least 1 and at most n - 1.
default_lag_max <- function(n, m) {
  as.integer(max(1, min(floor(10 * log10(n / m)), n - 1)))
}

# Rows of a checked sample at which every column is present. NaN counts as
# missing, as in stats::complete.cases().
present_rows <- function(x) stats::complete.cases(x)

# The time points t of a series of n rows whose pair (t, t + k) is complete,
# given which rows are present.
lag_pair_rows <- function(present, k) {
  n <- length(present)
  which(present[seq_len(n - k)] & present[(1 + k):n])
}

# The smallest number of shuffled copies that yields at least `values`
# shuffled statistics over `n_lags` lags.
default_copies <- function(n_lags, values = 1000) as.integer(ceiling(values / n_lags))

# A copy of `x` whose present rows are shuffled among the present positions.
# Rows with a missing value stay where they are, so a shuffled copy of a
# series with gaps has its gaps, and the same number of complete pairs at
# every lag, as the series itself; the shuffle removes every serial (or
# cross-) dependence and keeps the distribution of the observations.
shuffle_present <- function(x, present) {
  at <- which(present)
  x[at, ] <- x[at[sample.int(length(at))], , drop = FALSE]
  x
}

# The value at lag j of the series and of R shuffled copies: a matrix with
# one row per lag and R + 1 columns (column 1: the series as given). Task t
# computes lag j of copy s; every task of copy s draws its shuffle from the
# same random stream, so all lags of a copy see the same shuffled series and
# the result does not depend on how the tasks are spread over workers.
# `value_at(copy, j)` computes the value at lag j of a copy (`copy = NULL`
# for the series as given); `shuffle()` returns a shuffled copy.
lag_values <- function(n_lags, R, value_at, shuffle, label) {
  tasks <- (R + 1) * n_lags
  copy_of <- (seq_len(tasks) - 1L) %/% n_lags
  lag_of <- (seq_len(tasks) - 1L) %% n_lags + 1L
  seeds <- if (R > 0) rep(task_seeds(R + 1), each = n_lags)
  pass <- function(t) {
    value_at(if (copy_of[t] == 0L) NULL else shuffle(), lag_of[t])
  }
  matrix(unlist(run_tasks(tasks, pass, seeds, label = label)), nrow = n_lags)
}

# The reference band from the shuffled values (one row per lag, one column
# per copy) and the number of pairs at each lag. Under independence the
# square root of the number of pairs times a distance correlation has nearly
# the same distribution at every lag, so the rescaled values of all lags are
# pooled and the pooled quantile is scaled back lag by lag. A distance
# correlation never exceeds 1, and neither does the band (the rescaling
# would otherwise take it past 1 at lags with very few pairs). Lags without
# a pair have no band.
pooled_band <- function(shuffled, pairs, level) {
  root <- sqrt(pairs)
  rescaled <- shuffled * root
  rescaled <- rescaled[pairs > 0, , drop = FALSE]
  q <- stats::quantile(rescaled, level, names = FALSE, na.rm = TRUE)
  band <- pmin(q / root, 1)
  band[pairs == 0] <- NA_real_
  band
}

# Rows of a series entering lag k of a cross-lagged pair: the value at lag k
# compares x[t + k] with y[t], k >= 0 or k < 0, over the time points where
# both are inside the series (and, with gaps, present).
cross_lag_rows <- function(n, k) {
  if (k >= 0) list(x = (1 + k):n, y = seq_len(n - k))
  else list(x = seq_len(n + k), y = (1 - k):n)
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
  if (finite_or_pairs(algorithm, lead, later) == "sort") {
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
