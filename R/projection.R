# Estimates of the statistics of samples of several columns by random
# projections, from one-column statistics that the sorting engine computes
# in O(n log n) time (R/sort-engine.R). The derivations are in the article
# vignettes/projections.Rmd.
#
# For a direction u drawn uniformly from the unit sphere of R^p,
#
#   E_u |u'(x - x')| = |x - x'| / C_p,   C_p = sqrt(pi) Gamma((p + 1) / 2) / Gamma(p / 2),
#
# so the distances of a projection u'x_i estimate those of the sample
# without bias, up to the constant. Double and U-centring are linear in
# the distances, so with directions u for x and v for y drawn
# independently, E[A^u_ij B^v_ij] = A_ij B_ij / (C_p C_q) for the centred
# matrices: C_p C_q times the statistic of the projected pair estimates
# the V and the U statistics without bias, and the mean over K independent
# pairs of directions has a standard error that falls as 1 / sqrt(K). A
# sample of one column is its own projection (C_1 = 1) and is not
# projected.
#
# Each task draws its directions from its own random number stream
# (task_seeds()), so an estimate depends on set.seed() only, not on the
# future::plan() that runs the tasks.

# Projections by default: see projection_choice() below.
default_projections <- 50L

# The choices of `algorithm` where projections apply.
projection_choices <- c(algorithm_choices, "projection")

# Whether `algorithm` asks for projections: "projection" or an
# abbreviation of it that names none of the other `choices` ("p" is still
# "pairs"), but not the default vector of choices.
projection_requested <- function(algorithm, choices = algorithm_choices) {
  is.character(algorithm) && length(algorithm) == 1L && !is.na(algorithm) &&
    is.na(match_choice(algorithm, choices)) && !is.na(pmatch(algorithm, "projection"))
}

# `projections`: NULL for the default, otherwise a whole number >= 2.
check_projections <- function(projections, call) {
  if (is.null(projections)) return(default_projections)
  check_count(projections, "projections", 2L, call)
}

# C_p, with C_1 = 1 exactly.
projection_constant <- function(p) {
  if (p == 1L) return(1)
  exp(0.5 * log(pi) + lgamma((p + 1) / 2) - lgamma(p / 2))
}

# An estimate: the value, a plain double, with its Monte-Carlo standard
# error over the projections as the attribute "std.error" and their number
# as "projections". Printing says that it is an estimate; arithmetic on it
# gives plain numbers (see Ops.valtorn_estimate()).
new_estimate <- function(value, std_error, projections) {
  structure(as.double(value), std.error = as.double(std_error), projections = as.integer(projections),
            class = "valtorn_estimate")
}

#' Estimates by random projections
#'
#' `dcov2()`, `dcor2()` and [energy_distance()] with `algorithm =
#' "projection"` return an estimate: a single number with its Monte-Carlo
#' standard error over the projections as the attribute `"std.error"` and
#' the number of projections as `"projections"`. It prints as a number
#' followed by a line that says so; arithmetic on it, [as.numeric()] and
#' [unclass()] give plain numbers.
#'
#' @param x An estimate.
#' @param digits The number of significant digits printed.
#' @param ... Passed on to [print()].
#' @return `x`, invisibly.
#' @seealso [dcov2()], where the section "Random projections" says what
#'   the standard error means.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(300), 100)
#' y <- x[, 1:2] + matrix(rnorm(200), 100)
#' est <- dcov2(x, y, algorithm = "projection", projections = 20)
#' est
#' attr(est, "std.error")
#' est * 2
#' @export
print.valtorn_estimate <- function(x, digits = getOption("digits"), ...) {
  print(as.vector(unclass(x)), digits = digits, ...)
  cat(sprintf("(an estimate from %d random projections; standard error %s)\n",
              attr(x, "projections"), format(attr(x, "std.error"), digits = 3)))
  invisible(x)
}

#' @rdname print.valtorn_estimate
#' @param e1,e2 Operands.
#' @export
Ops.valtorn_estimate <- function(e1, e2) {
  plain <- function(v) if (inherits(v, "valtorn_estimate")) as.vector(unclass(v)) else v
  if (missing(e2)) return(get(.Generic)(plain(e1)))
  get(.Generic)(plain(e1), plain(e2))
}

#' @rdname print.valtorn_estimate
#' @export
Math.valtorn_estimate <- function(x, ...) get(.Generic)(as.vector(unclass(x)), ...)

#' @rdname print.valtorn_estimate
#' @export
format.valtorn_estimate <- function(x, ...) format(as.vector(unclass(x)), ...)

# The error for `algorithm = "projection"` where it does not apply: the
# exact statistics of other functions, one-column samples, and "dist"
# objects.
projection_error <- function(why, call) {
  argument_error(paste('`algorithm = "projection"`', why), call)
}

# Why projections do not apply to the function of `call`, which computes
# exact statistics only.
projection_elsewhere <- function(call) {
  fn <- if (is.call(call) && is.symbol(call[[1L]])) as.character(call[[1L]]) else "this function"
  advice <- switch(fn,
    dcor = "estimates the squared distance correlation: use dcor2(x, y, algorithm = \"projection\").",
    dcov_test = , energy_test = "is not a choice of the statistic's pass: the test by projections is method = \"projection\".",
    sprintf(paste("applies to dcov2(), dcor2() and energy_distance() of samples of several columns;",
                  "%s() computes its statistics exactly."), fn))
  projection_error(advice, call)
}

# Two samples for projections, checked and with the missing-value rule
# applied: NULL for an NA estimate. Refused: "dist" objects (their
# distances cannot be projected), a block size (it belongs to the pair
# pass), two samples of one column (sorting gives their exact statistic),
# and fewer than `min_n` observations.
projection_inputs <- function(x, y, block_size, use, call, min_n = 1L) {
  if (inherits(x, "dist") || inherits(y, "dist")) {
    projection_error(paste("needs the observations: a \"dist\" object holds only their distances,",
                           "which cannot be projected."), call)
  }
  if (!is.null(block_size)) {
    argument_error('`block_size` applies only to the pair pass: it cannot be given with `algorithm = "projection"`.',
                   call)
  }
  pair <- as_pair(x, y, call)
  use <- check_use(use, call)
  if (ncol(pair$x) == 1L && ncol(pair$y) == 1L) {
    projection_error(paste("needs a sample of several columns: for two samples of one column, sorting",
                           "gives the exact value in O(n log n) time (algorithm = \"sort\")."), call)
  }
  pair <- complete_pair(pair, use, call)
  if (!is.null(pair) && nrow(pair$x) < min_n) {
    argument_error(sprintf("The U-statistics need at least %d observations, not %d.", min_n, nrow(pair$x)),
                   call)
  }
  pair
}

# Sums of the projections of two checked samples of finite values (double
# matrices of n rows; at least one of several columns), in tasks of two
# projections each (the last of one when `projections` is odd): for each
# projection k, the cross sums S1 = sum_ij a_ij b_ij and S3 = sum_i a_i b_i
# of the projected pair and, for each side, T = sum_i a_i, S = sum_i a_i^2
# and Q = sum_ij a_ij^2 (the rows of `stats`, with the task of each in
# `task`); and with `with_pairs`, for each task, the sums S1 and S3 of its
# two projections of x and the T of each (`pairs_x`), and likewise for y.
# The samples are first scaled by powers of two as a pass would scale them
# (sample_exponent(): a projection is at most as large as the largest row,
# for which the bound holds), and `back` is the power of two that scales a
# dCov^2 back; `constant` is C_p C_q.
projection_sums <- function(x, y, projections, with_pairs, call) {
  n <- nrow(x)
  ex <- sample_exponent(x, n)
  ey <- sample_exponent(y, n)
  x <- times_power_of_two(x, ex)
  y <- times_power_of_two(y, ey)
  tasks <- (projections + 1L) %/% 2L
  counts <- rep(2L, tasks)
  if (projections %% 2L) counts[tasks] <- 1L
  # A sample of one column is its own projection, prepared once.
  fixed <- lapply(list(x = x, y = y), function(s) if (ncol(s) == 1L) sort_prepare(s[, 1L], ranks = TRUE))
  announce_projection_work(n, projections, with_pairs, call)
  results <- run_tasks(tasks, projection_task(x, y, fixed, counts, with_pairs), task_seeds(tasks),
                       label = "Projections")
  part <- function(name) do.call(rbind, lapply(results, `[[`, name))
  list(n = n, stats = part("stats"), task = rep(seq_len(tasks), counts),
       pairs_x = if (with_pairs) part("pairs_x"), pairs_y = if (with_pairs) part("pairs_y"),
       back = -(ex + ey), constant = projection_constant(ncol(x)) * projection_constant(ncol(y)),
       projections = projections)
}

# The function of task t of projection_sums(): it draws its directions
# (for a projection of x, then of y, in turn) from the task's stream, and
# prepares each projection for the engine no longer than it needs it, so
# that at most three prepared projections are held at once.
projection_task <- function(x, y, fixed, counts, with_pairs) {
  force(x)
  force(y)
  function(t) {
    draw_x <- function(ranks = TRUE) if (is.null(fixed$x)) projection_of(x, ranks) else fixed$x
    draw_y <- function() if (is.null(fixed$y)) projection_of(y, TRUE) else fixed$y
    if (!with_pairs) {
      stats <- t(vapply(seq_len(counts[[t]]), function(k) {
        a <- draw_x(FALSE)
        projection_cross(a, draw_y(), both = TRUE)
      }, numeric(8L)))
      return(list(stats = stats))
    }
    a1 <- draw_x()
    a2 <- draw_x()
    pairs_x <- projection_cross(a1, a2)
    b1 <- draw_y()
    stats <- projection_cross(a1, b1, both = TRUE)
    rm(a1)
    b2 <- draw_y()
    pairs_y <- projection_cross(b1, b2)
    rm(b1)
    if (counts[[t]] == 2L) stats <- rbind(stats, projection_cross(a2, b2, both = TRUE))
    list(stats = matrix(stats, ncol = 8L), pairs_x = pairs_x, pairs_y = pairs_y)
  }
}

# The projection of a checked sample x of several columns on a direction
# drawn uniformly from the unit sphere (normal coordinates, normalised),
# prepared for the engine.
projection_of <- function(x, ranks) {
  u <- stats::rnorm(ncol(x))
  sort_prepare(drop(x %*% (u / sqrt(sum(u * u)))), ranks = ranks)
}

# The sums of two prepared one-column samples a and b (b with its ranks):
# S1, S3 and the T of each; with `both`, also S and Q of each.
projection_cross <- function(a, b, both = FALSE) {
  sums <- c(s1 = sort_cross_prepared(a, b), s3 = sum(a$row_sums * b$row_sums),
            ta = sum(a$row_sums), tb = sum(b$row_sums))
  if (!both) return(sums)
  c(sums, sa = sum(a$row_sums * a$row_sums), sb = sum(b$row_sums * b$row_sums),
    qa = a$self_cross, qb = b$self_cross)
}

# The V-statistic (dCov^2, never below 0) or the U-centred product of
# sums S1, S3, T_a, T_b of n observations.
projected_statistic <- function(s1, s3, ta, tb, n, type) {
  if (type == "U") return(u_from_sums(s1, s3, ta * tb, n))
  pmax(v_statistic(s1, ta, tb, s3, n), 0)
}

# The estimate of dCov^2 (type "V") or of the unbiased dCov^2 (type "U")
# from projection_sums(): C_p C_q times the mean of the projections'
# statistics, with the standard error of that mean.
projected_covariance <- function(sums, type) {
  s <- sums$stats
  values <- projected_statistic(s[, 1L], s[, 2L], s[, 3L], s[, 4L], sums$n, type)
  k <- length(values)
  scale <- function(v) times_power_of_two(sums$constant * v, sums$back)
  new_estimate(scale(mean(values)), scale(stats::sd(values) / sqrt(k)), k)
}

# The estimate of dCor^2 (type "V") or of the bias-corrected dCor^2
# (type "U") from projection_sums() with pairs: the mean statistic of the
# projected pairs over the square root of the product of the mean
# statistics of each task's two projections of x and of y (the constants
# cancel), 0 when either is not positive; its standard error by the delta
# method over the tasks, the independent units (see the article).
projected_correlation <- function(sums, type) {
  s <- sums$stats
  n <- sums$n
  values <- projected_statistic(s[, 1L], s[, 2L], s[, 3L], s[, 4L], n, type)
  side <- function(p) projected_statistic(p[, 1L], p[, 2L], p[, 3L], p[, 4L], n, type)
  a <- side(sums$pairs_x)
  b <- side(sums$pairs_y)
  k <- length(values)
  c_mean <- mean(values)
  a_mean <- mean(a)
  b_mean <- mean(b)
  if (!(a_mean > 0) || !(b_mean > 0)) return(new_estimate(0, 0, k))
  root <- sqrt(a_mean * b_mean)
  value <- c_mean / root
  tasks <- length(a)
  if (tasks < 2L) return(new_estimate(value, NA_real_, k))
  # The influence of each task on the ratio.
  per_task <- as.vector(rowsum(values, sums$task))
  counts <- tabulate(sums$task, tasks)
  z <- (per_task - counts * c_mean) / (k / tasks) / root -
    value * ((a - a_mean) / (2 * a_mean) + (b - b_mean) / (2 * b_mean))
  new_estimate(value, sqrt(sum(z * z) / (tasks * (tasks - 1))), k)
}

# The notice of long work for `projections` projections of n observations:
# each projection of each sample is sorted once, and each projected pair
# takes a cross sum by sorting, which together cost about what a pass over
# projection_pair_equivalent n pairs costs (see below);
# the notice is given when that exceeds long_work_limit(), and it counts
# projections.
announce_projection_work <- function(n, projections, with_pairs, call) {
  work <- projections * (if (with_pairs) 2 else 1) * projection_pair_equivalent * as.double(n)
  if (work <= long_work_limit()) return(invisible(FALSE))
  fn <- if (is.call(call) && is.symbol(call[[1L]])) as.character(call[[1L]])
  what <- if (is.null(fn)) "This computation" else "{.fn {fn}}"
  count <- format(projections, big.mark = ",", trim = TRUE)
  size <- format(n, big.mark = ",", scientific = FALSE, trim = TRUE)
  cli::cli_inform(c(
    i = paste(what, "sorts", count, "random projections of", size, "observations each, which may take a while."),
    " " = "It can be interrupted between two projections."),
    class = "valtorn_long_work")
  invisible(TRUE)
}

# The pairs of observations a pass visits in the time the sorting engine
# takes for one observation of a projected pair (its two sorts and its
# cross sum): about 1.5 microseconds per observation at n = 10^6 against
# about 0.25 ns per pair for one column (bench/results/sort-engine.txt).
projection_pair_equivalent <- 6000

# `projections` given without `algorithm = "projection"`: an error. The
# value of `algorithm` is checked here too, against the choices with
# projections, so that its error lists them.
check_no_projections <- function(projections, algorithm, call) {
  check_algorithm_value(algorithm, call, with_projection = TRUE)
  if (!is.null(projections)) {
    argument_error('`projections` applies only to `algorithm = "projection"`.', call)
  }
}

# dcov2() or dcor2() (`statistic`) of type "V" or "U" by random
# projections: the estimate, or an NA estimate for a missing value under
# use = "everything" (and the other rules that give NA), or NaN for an
# infinite value, as the exact statistics give them.
projection_two_sample <- function(x, y, block_size, use, type, projections, statistic, call) {
  type <- check_type(type, call)
  projections <- check_projections(projections, call)
  pair <- projection_inputs(x, y, block_size, use, call, min_n = if (type == "U") 4L else 1L)
  if (is.null(pair)) return(new_estimate(NA_real_, NA_real_, projections))
  if (!all(is.finite(pair$x)) || !all(is.finite(pair$y))) return(new_estimate(NaN, NaN, projections))
  correlation <- statistic == "dcor2"
  sums <- projection_sums(pair$x, pair$y, projections, with_pairs = correlation, call)
  if (correlation) projected_correlation(sums, type) else projected_covariance(sums, type)
}

# energy_distance() by random projections. The energy distance of the
# pooled sample's groups is (m / n_a)^2 (m / n_b)^2 / 2 times the dCov^2 of
# the pooled rows against the group label (see ?energy_distance), so it is
# that multiple of the projection estimate of dCov^2 of the rows against
# the label, a sample of one column that is not projected.
projection_energy_distance <- function(x, y, block_size, use, projections, call) {
  projections <- check_projections(projections, call)
  pooled <- pooled_sample(x, y, call)
  if (!is.null(block_size)) {
    argument_error('`block_size` applies only to the pair pass: it cannot be given with `algorithm = "projection"`.',
                   call)
  }
  use <- check_use(use, call)
  if (ncol(pooled$z) == 1L) {
    projection_error(paste("needs samples of several columns: for samples of one column, sorting gives",
                           "the exact value in O(n log n) time (algorithm = \"sort\")."), call)
  }
  pooled <- complete_groups(pooled, use, c("`x`", "`y`"), "`x` or `y`", call)
  if (is.null(pooled)) return(new_estimate(NA_real_, NA_real_, projections))
  if (!all(is.finite(pooled$z))) return(new_estimate(NaN, NaN, projections))
  sizes <- as.double(tabulate(pooled$codes, 2L))
  m <- sum(sizes)
  label <- matrix(as.double(pooled$codes == 2L), ncol = 1L)
  estimate <- projected_covariance(projection_sums(pooled$z, label, projections, FALSE, call), "V")
  factor <- (m / sizes[1L])^2 * (m / sizes[2L])^2 / 2
  new_estimate(factor * estimate, factor * attr(estimate, "std.error"), projections)
}
