# The families of energy_gof_test(): for each, how its parameters are
# checked and fitted, the mean distance E|x - X| from a point to the law and
# E|X - X'| between two draws, and how a bootstrap sample is drawn. The
# derivations are in vignette("goodness-of-fit").
#
# A family is a list:
#   name, label       its name and how the method line names it;
#   fit(x, given, call)
#                     the fit to a checked sample x (a double matrix) with the
#                     parameters `given` fixed: a list with the sample `y` in
#                     the units of the law it is compared with, `expected`
#                     (E|y_i - X| for each row), `mean_distance` (E|X - X'|),
#                     `parameters` (of the fitted law, a list) and `estimate`
#                     (the same as the result reports them). `call` is the
#                     user's call for the observed sample, whose support it
#                     checks, and NULL for a bootstrap sample, which was
#                     drawn from the law and needs no check;
#   given             the parameters the user gave, checked;
#   standard          the given parameters for the bootstrap samples, which
#                     draw(n, fitted) makes: for the location-scale families
#                     these are standard samples (the statistic does not
#                     depend on the location and scale, so drawing from the
#                     standard law gives the same replicates in law);
#   draw(n, fitted)   a bootstrap sample of n from the fitted law;
#   replicate(n)      optionally, a function that draws a bootstrap sample
#                     and returns its statistic, in fewer passes.

gof_distributions <- c("normal", "exponential", "uniform", "poisson")

# The family named by `distribution`, or the user's family given as a list,
# with the parameters `given` (the arguments of `...`) checked for a sample
# of d columns.
gof_family <- function(distribution, given, d, call) {
  if (is.list(distribution) && !is.object(distribution)) {
    return(user_family(distribution, given, call))
  }
  name <- match_choice(distribution, gof_distributions)
  if (is.na(name)) {
    argument_error(paste0('`distribution` must be "normal", "exponential", "uniform" or "poisson", ',
                          "or a list that defines a family (see ?energy_gof_test)."), call)
  }
  if (name != "normal" && d != 1L) {
    argument_error(sprintf("The %s family takes a sample of one column, not %d.", name, d), call)
  }
  allowed <- switch(name, normal = if (d == 1L) c("mean", "sd", "cov") else c("mean", "cov"),
                    exponential = "rate", uniform = c("min", "max"), poisson = "lambda")
  check_parameter_names(given, allowed, name, d, call)
  switch(name,
         normal = normal_family(given, d, call),
         exponential = exponential_family(given, call),
         uniform = uniform_family(given, call),
         poisson = poisson_family(given, call))
}

# Every argument of `...` must be a named parameter of the family.
check_parameter_names <- function(given, allowed, name, d, call) {
  labels <- names(given)
  if (length(given) && (is.null(labels) || any(!nzchar(labels)))) {
    argument_error("The parameters in `...` must be named, as `mean = 0`.", call)
  }
  unknown <- setdiff(labels, allowed)
  if (length(unknown)) {
    if (name == "normal" && unknown[1L] == "sd") {
      argument_error(sprintf("`sd` applies to one column; give `cov` for a sample of %d columns.", d),
                     call)
    }
    argument_error(sprintf("`%s` is not a parameter of the %s family, whose parameters are %s.",
                           unknown[1L], name, paste0("`", allowed, "`", collapse = ", ")), call)
  }
  if (anyDuplicated(labels)) argument_error(sprintf("`%s` is given twice.", labels[anyDuplicated(labels)]),
                                            call)
}

# A parameter given as a finite number (or `length` of them), positive when
# `positive`.
check_parameter <- function(value, arg, call, length = 1L, positive = FALSE) {
  if (!is.numeric(value) || length(value) != length || !all(is.finite(value)) ||
      (positive && !all(value > 0))) {
    what <- if (length == 1L) "a finite number" else sprintf("%d finite numbers", length)
    argument_error(sprintf("`%s` must be %s%s.", arg, what, if (positive) " > 0" else ""), call)
  }
  as.double(value)
}

# The normal family in d dimensions. Composite by default: the sample is
# standardised by its mean and the inverse symmetric square root of its
# covariance (with divisor n - 1), as energy::mvnorm.e() does. A given mean
# is used as it is; a given covariance (or sd) likewise; with the mean given
# and the covariance not, the covariance is the maximum likelihood estimate
# about the given mean (divisor n).
normal_family <- function(given, d, call) {
  if (!is.null(given$mean)) given$mean <- check_parameter(given$mean, "mean", call, d)
  if (!is.null(given$sd)) given$sd <- check_parameter(given$sd, "sd", call, positive = TRUE)
  if (!is.null(given$sd) && !is.null(given$cov)) argument_error("Give `sd` or `cov`, not both.", call)
  if (!is.null(given$sd)) {
    given$cov <- given$sd^2
    given$sd <- NULL
  }
  if (!is.null(given$cov)) {
    cov <- given$cov
    if (!is.numeric(cov) || length(cov) != d * d || !all(is.finite(cov))) {
      argument_error(sprintf("`cov` must be a %d x %d matrix of finite numbers.", d, d), call)
    }
    cov <- matrix(as.double(cov), d, d)
    if (max(abs(cov - t(cov))) > 1e-12 * max(abs(cov))) argument_error("`cov` must be symmetric.", call)
    given$root <- inverse_root(cov, "`cov`", "is not positive definite", call)
    given$cov <- cov
  }
  standard <- given
  if (!is.null(given$mean)) standard$mean <- numeric(d)
  if (!is.null(given$cov)) {
    standard$cov <- diag(d)
    standard$root <- diag(d)
  }
  list(name = "normal", label = if (d == 1L) "normal" else sprintf("%d-dimensional normal", d),
       given = given, standard = standard,
       fit = function(x, given, call = NULL) normal_fit(x, given, call),
       draw = function(n, fitted) matrix(stats::rnorm(n * d), n, d),
       replicate = if (d == 1L) function(n) normal_column_replicate(n, standard))
}

# The bootstrap statistic of a normal column, as a function that draws a
# standard sample z of n and returns gof_statistic(normal_fit(z, standard)),
# in fewer passes over the n values: a bootstrap replicate at large n is
# mostly such passes, each of which allocates a vector of n.
#
# The sample is drawn already sorted (sorted_standard_normal()), which
# saves the sort. With y = (z - m) / s for the fitted mean m and sd s,
# E|y - Z| = 2 y Phi(y) + 2 phi(y) - y, whose terms need no sign of y, and
#   sum_i y_i Phi(y_i) = (sum_i z_i P_i - m sum_i P_i) / s,
#   sum_i phi(y_i)     = s sum_i dnorm(z_i; m, s),
# with P_i = pnorm(z_i; m, s) (stats::pnorm() standardises each value as it
# goes). The sum of the distances is sum_k w_k z_(k) / s with
# w_k = 2 (2k - n - 1), the sum of the gap form of distance_total() by
# parts. A standard sample has no offset, so none of these sums cancels;
# they agree with normal_fit() to a few units of rounding of n.
normal_column_replicate <- function(n, standard) {
  nn <- as.double(n)
  weights <- 2 * (2 * seq_len(n) - (nn + 1))
  mean_distance <- normal_mean_distance(1L)
  estimate_mean <- is.null(standard$mean)
  sd_given <- !is.null(standard$cov)
  function() {
    z <- sorted_standard_normal(n)
    mean <- if (estimate_mean) sum(z) / nn else 0
    sd <- if (sd_given) 1 else if (estimate_mean) sqrt(sum((z - mean)^2) / (nn - 1)) else
      sqrt(sum(z * z) / nn)
    p <- stats::pnorm(z, mean, sd)
    expected <- 2 * (sum(z * p) - mean * sum(p)) / sd + 2 * sd * sum(stats::dnorm(z, mean, sd)) -
      (sum(z) - nn * mean) / sd
    total <- sum(weights * z) / sd
    2 * expected - nn * mean_distance - total / nn
  }
}

# n standard normal draws in increasing order, without a sort. With
# S_k = e_1 + ... + e_k the partial sums of n + 1 standard exponentials,
# S_1 / S_(n+1) < ... < S_n / S_(n+1) are distributed as the order
# statistics of n uniforms (Renyi's representation), and qnorm() keeps the
# order. The upper half takes its uniforms from the sums from the top,
# T_k = e_(k+1) + ... + e_(n+1) = S_(n+1) - S_k, through the upper tail of
# qnorm(): a u near 1 would keep few digits of 1 - u, and could round to 1
# (an infinite draw). stats::runif() never returns 0 or 1, so every
# exponential is finite and positive. The draws come from the current
# random number stream, as stats::rnorm()'s would.
sorted_standard_normal <- function(n) {
  spacings <- -log(stats::runif(n + 1L))
  half <- (n + 1L) %/% 2L
  below <- cumsum(spacings[seq_len(half + 1L)])
  upper <- if (n > half) rev(cumsum(spacings[(n + 1L):(half + 2L)])) else numeric()
  whole <- below[half + 1L] + if (length(upper)) upper[1L] else 0
  c(stats::qnorm(below[seq_len(half)] / whole),
    stats::qnorm(upper / whole, lower.tail = FALSE))
}

# The inverse symmetric square root P diag(1 / sqrt(values)) P' of a
# covariance matrix, or an argument error naming `what` when it is singular:
# an eigenvalue at most 1e-12 times the largest (a condition number above
# 1e12, where standardising would multiply the rounding of the data by
# more than a million).
inverse_root <- function(cov, what, problem, call) {
  decomposition <- eigen(cov, symmetric = TRUE)
  values <- decomposition$values
  if (!(min(values) > 1e-12 * max(values)) || !(max(values) > 0)) {
    argument_error(sprintf("%s %s: the normal family needs a nonsingular covariance.", what, problem),
                   call)
  }
  vectors <- decomposition$vectors
  vectors %*% (t(vectors) / sqrt(values))
}

# The fitted normal law of a sample and the sample in its standard units.
# The mean is computed about the columns' medians, so that a large common
# offset costs no digits of the deviations (their sum of squares about a
# rounded mean would lose them all): the deviations from a median are exact
# differences of neighbouring values, their mean is small, and the sample
# less its mean is the deviations less that small mean.
normal_fit <- function(x, given, call = NULL) {
  n <- nrow(x)
  d <- ncol(x)
  if (is.null(given$mean)) {
    # A bootstrap sample (call NULL) is standard: it has no offset.
    centre <- if (is.null(call)) numeric(d) else apply(x, 2L, stats::median)
    deviations <- x - rep(centre, each = n)
    shift <- colMeans(deviations)
    deviations <- deviations - rep(shift, each = n)
    mean <- centre + shift
    divisor <- n - 1
  } else {
    mean <- given$mean
    deviations <- x - rep(mean, each = n)
    divisor <- n
  }
  cov <- given$cov
  root <- given$root
  if (is.null(root)) {
    # The deviations scaled by a power of two near their size, so that their
    # squares neither overflow nor underflow; the standardised sample does
    # not depend on it.
    largest <- max(abs(deviations))
    exponent <- if (largest > 0) as.integer(floor(log2(largest))) else 0L
    deviations <- times_power_of_two(deviations, -exponent)
    cov <- crossprod(deviations) / divisor
    root <- inverse_root(cov, "The covariance of `x`", "is singular", call)
    cov <- times_power_of_two(cov, 2L * exponent)
  }
  y <- if (d == 1L) deviations * root[1L] else deviations %*% root
  estimate <- if (d == 1L) c(mean = mean, sd = sqrt(cov[1L])) else
    list(mean = stats::setNames(mean, colnames(x)), cov = cov)
  list(y = y, expected = normal_expected_distance(y), mean_distance = normal_mean_distance(d),
       parameters = list(mean = mean, cov = cov), estimate = estimate)
}

# E|Z - Z'| for independent standard normal Z, Z' in d dimensions:
# sqrt(2) times the mean of a chi variable with d degrees of freedom.
normal_mean_distance <- function(d) 2 * exp(lgamma((d + 1) / 2) - lgamma(d / 2))

# E|y - Z| for each row y of a sample in standard units and Z standard
# normal in d dimensions. One column: |y| (1 - 2 Phi(-|y|)) + 2 phi(y), two
# terms that are never negative. Several: |y - Z|^2 is a noncentral
# chi-square with d degrees of freedom and noncentrality |y|^2, and
# chi_mean() gives the mean of its square root.
normal_expected_distance <- function(y) {
  if (ncol(y) == 1L) {
    a <- abs(y[, 1L])
    return(a * (1 - 2 * stats::pnorm(-a)) + 2 * stats::dnorm(a))
  }
  chi_mean(rowSums(y * y) / 2, ncol(y))
}

# E sqrt(W) for W noncentral chi-square with d degrees of freedom and
# noncentrality 2 lambda (so that E|y - Z| = chi_mean(|y|^2 / 2, d)).
#
# W is a Poisson mixture of central chi-squares: with K ~ Poisson(lambda),
# W given K is chi-square with d + 2K degrees of freedom, whose square root
# has mean sqrt(2) G(K), G(K) = Gamma((d + 1) / 2 + K) / Gamma(d / 2 + K). So
# E sqrt(W) = sqrt(2) sum_K P(K; lambda) G(K), a sum of positive terms.
# For large lambda the sum needs about 20 sqrt(lambda) terms, and the
# asymptotic expansion of the same mean (Kummer's function),
# sqrt(2 lambda) sum_s (-1/2)_s ((1 - d) / 2)_s / (s! lambda^s), takes a few:
# it is used from lambda = 40 + d^2 / 40 on, where its terms fall below the
# rounding before they would grow again (the series ends after (d - 1) / 2
# terms for odd d; the part it leaves out is of the order of exp(-lambda)).
chi_mean <- function(lambda, d) {
  out <- numeric(length(lambda))
  far <- lambda >= 40 + d * d / 40
  if (any(far)) out[far] <- chi_mean_asymptotic(lambda[far], d)
  near <- which(!far)
  if (length(near)) out[near] <- chi_mean_series(lambda[near], d)
  out
}

# The Poisson mixture for points in order of lambda, 256 at a time, each
# group over the terms K that carry its weights: from 10 standard
# deviations and 15 below its smallest lambda to as far above its largest
# (the weights beyond are below 1e-20). G(K) is a running product from
# G(0), G(K) = G(K - 1) (d / 2 + K - 1 / 2) / (d / 2 + K - 1), with a
# relative error of a few units of rounding per hundred terms. Each weight
# is exp(K log lambda - log K! - lambda_1) exp(lambda_1 - lambda) with
# lambda_1 the group's smallest lambda, so that neither factor overflows;
# the first exponent is rounded to a few units of its largest term. A
# lambda of 0 (a point at the centre) is taken as the smallest positive
# double, whose weights beyond K = 0 are 0.
chi_mean_series <- function(lambda, d) {
  order <- order(lambda)
  top <- max(lambda)
  last <- ceiling(top + 10 * sqrt(top) + 15)
  steps <- (d / 2 + seq_len(last) - 0.5) / (d / 2 + seq_len(last) - 1)
  g <- sqrt(2) * exp(lgamma((d + 1) / 2) - lgamma(d / 2)) * cumprod(c(1, steps))
  log_factorial <- lgamma(seq_len(last + 1L))
  out <- numeric(length(lambda))
  for (start in seq.int(1L, length(order), by = 256L)) {
    rows <- order[start:min(length(order), start + 255L)]
    l <- lambda[rows]
    first <- l[1L]
    low <- max(0, floor(first - 10 * sqrt(first) - 15))
    high <- ceiling(l[length(l)] + 10 * sqrt(l[length(l)]) + 15)
    k <- low:high
    weights <- exp(outer(k, log(pmax(l, .Machine$double.xmin))) - (log_factorial[k + 1L] + first))
    out[rows] <- drop(crossprod(g[k + 1L], weights)) * exp(first - l)
  }
  out
}

# The asymptotic expansion of chi_mean() for large lambda, summed until its
# terms fall below 1e-17 of the sum or stop shrinking.
chi_mean_asymptotic <- function(lambda, d) {
  term <- rep(1, length(lambda))
  total <- term
  for (s in seq_len(60L)) {
    nxt <- term * (s - 1.5) * (s - 1 + (1 - d) / 2) / (s * lambda)
    grow <- abs(nxt) >= abs(term)
    nxt[grow] <- 0
    total <- total + nxt
    term <- nxt
    if (all(abs(term) <= 1e-17 * abs(total))) break
  }
  sqrt(2 * lambda) * total
}

# The exponential family: rate given, or estimated by 1 / mean. The sample
# is compared in units of the rate, y = rate x, with the standard law:
# E|y - X| = y - 1 + 2 exp(-y), E|X - X'| = 1.
exponential_family <- function(given, call) {
  if (!is.null(given$rate)) given$rate <- check_parameter(given$rate, "rate", call, positive = TRUE)
  standard <- given
  if (!is.null(given$rate)) standard$rate <- 1
  list(name = "exponential", label = "exponential", given = given, standard = standard,
       fit = function(x, given, call = NULL) {
         if (!is.null(call) && any(x < 0)) {
           argument_error("`x` has a negative value, outside the support of the exponential family.", call)
         }
         rate <- if (is.null(given$rate)) 1 / mean(x) else given$rate
         if (!is.finite(rate)) argument_error("`x` is all zeros: the rate cannot be estimated.", call)
         y <- x * rate
         list(y = y, expected = y[, 1L] - 1 + 2 * exp(-y[, 1L]), mean_distance = 1,
              parameters = list(rate = rate), estimate = c(rate = rate))
       },
       draw = function(n, fitted) matrix(stats::rexp(n), n, 1L))
}

# The uniform family on [min, max]: bounds given, or estimated by the
# sample's extremes. The sample is compared in units of the range,
# y = (x - min) / (max - min), with the law on [0, 1]:
# E|y - U| = (y^2 + (1 - y)^2) / 2, E|U - U'| = 1 / 3.
uniform_family <- function(given, call) {
  for (p in intersect(c("min", "max"), names(given))) given[[p]] <- check_parameter(given[[p]], p, call)
  if (!is.null(given$min) && !is.null(given$max) && !(given$max > given$min)) {
    argument_error("`max` must be greater than `min`.", call)
  }
  standard <- given
  if (!is.null(given$min)) standard$min <- 0
  if (!is.null(given$max)) standard$max <- 1
  list(name = "uniform", label = "uniform", given = given, standard = standard,
       fit = function(x, given, call = NULL) {
         low <- if (is.null(given$min)) min(x) else given$min
         high <- if (is.null(given$max)) max(x) else given$max
         if (!is.null(call) && (min(x) < low || max(x) > high)) {
           argument_error(sprintf("`x` has a value outside [%s, %s], the given bounds of the uniform family.",
                                  format(low), format(high)), call)
         }
         if (!(high > low)) argument_error("`x` has a single value: the range cannot be estimated.", call)
         y <- (x - low) / (high - low)
         u <- y[, 1L]
         list(y = y, expected = (u * u + (1 - u) * (1 - u)) / 2, mean_distance = 1 / 3,
              parameters = list(min = low, max = high), estimate = c(min = low, max = high))
       },
       draw = function(n, fitted) matrix(stats::runif(n), n, 1L))
}

# The Poisson family: lambda given, or estimated by the mean. It has no
# scale to take out: the sample is compared with the fitted law as it is,
# as energy::poisson.e() does. With F the distribution function,
# E|x - X| = lambda - x + 2 (x F(x) - lambda F(x - 1)) (from
# E[X; X <= x] = lambda F(x - 1)), and
# E|X - X'| = 2 lambda exp(-2 lambda) (I_0(2 lambda) + I_1(2 lambda))
# (poisson_mean_distance()).
poisson_family <- function(given, call) {
  if (!is.null(given$lambda)) given$lambda <- check_parameter(given$lambda, "lambda", call, positive = TRUE)
  list(name = "poisson", label = "Poisson", given = given, standard = given,
       fit = function(x, given, call = NULL) {
         v <- x[, 1L]
         if (!is.null(call) && (any(v < 0) || any(v != round(v)))) {
           argument_error("`x` must hold whole numbers >= 0 for the Poisson family.", call)
         }
         lambda <- if (is.null(given$lambda)) mean(v) else given$lambda
         expected <- lambda - v + 2 * (v * stats::ppois(v, lambda) - lambda * stats::ppois(v - 1, lambda))
         list(y = x, expected = expected, mean_distance = poisson_mean_distance(lambda),
              parameters = list(lambda = lambda), estimate = c(lambda = lambda))
       },
       draw = function(n, fitted) matrix(as.double(stats::rpois(n, fitted$parameters$lambda)), n, 1L))
}

# E|X - X'| = a exp(-a) (I_0(a) + I_1(a)) for X, X' Poisson(lambda) and
# a = 2 lambda. besselI(expon.scaled = TRUE) returns 0 from a = 1e6 or so
# on; from a = 1e4 on the asymptotic expansion of exp(-a) I_nu(a),
# (2 pi a)^(-1/2) sum_k (-1)^k prod_(j <= k) (4 nu^2 - (2j - 1)^2) / (k! (8a)^k),
# summed for nu = 0 and 1 to four terms, is within 1e-18 relative.
poisson_mean_distance <- function(lambda) {
  a <- 2 * lambda
  if (a < 1e4) return(a * (besselI(a, 0, expon.scaled = TRUE) + besselI(a, 1, expon.scaled = TRUE)))
  sqrt(a / (2 * pi)) * (2 - 1 / (4 * a) - 3 / (64 * a^2) - 15 / (512 * a^3) - 3150 / (98304 * a^4))
}

# A family of the user's: a list with `sampler` (function(n, ...) returning
# n draws, a vector or a matrix of n rows), `expected` (function(x, ...)
# returning E|x_i - X| for each observation), `mean_distance` (E|X - X'|, a
# number or a function(...) of the parameters), and optionally `estimate`
# (function(x) returning the parameters, named) and `name`. The parameters
# are passed to the functions by name: those given in `...`, then those
# `estimate` returns for the others.
user_family <- function(family, given, call) {
  needed <- c("sampler", "expected", "mean_distance")
  missing <- setdiff(needed, names(family))
  if (length(missing)) {
    argument_error(sprintf("A family given as a list needs `%s`; see ?energy_gof_test.", missing[1L]),
                   call)
  }
  for (f in c("sampler", "expected", "estimate")) {
    if (!is.null(family[[f]]) && !is.function(family[[f]])) {
      argument_error(sprintf("`%s` of the family must be a function.", f), call)
    }
  }
  if (!is.function(family$mean_distance)) check_parameter(family$mean_distance, "mean_distance", call)
  if (length(given) && (is.null(names(given)) || any(!nzchar(names(given))))) {
    argument_error("The parameters in `...` must be named, as `shape = 2`.", call)
  }
  label <- if (is.character(family$name) && length(family$name) == 1L) family$name else "user-defined"
  list(name = "user", label = label, given = given, standard = given,
       fit = function(x, given, call = NULL) user_fit(family, x, given, call),
       draw = function(n, fitted) user_draw(family, n, fitted$parameters, call))
}

# n draws of a user's family with the fitted parameters, as a double matrix
# of n rows, checked.
user_draw <- function(family, n, parameters, call) {
  values <- do.call(family$sampler, c(list(n), parameters))
  rows <- if (is.null(dim(values))) length(values) else nrow(values)
  if (!is.numeric(values) || rows != n || !all(is.finite(values))) {
    argument_error(sprintf("`sampler` of the family must return %d finite numbers (or a matrix of %d rows).",
                           n, n), call)
  }
  if (is.null(dim(values))) matrix(as.double(values), n, 1L) else matrix(as.double(values), n)
}

# The fit of a user's family: its parameters, E|x_i - X| for each row and
# E|X - X'|, each checked (an argument error names the function at fault).
user_fit <- function(family, x, given, call) {
  values <- if (ncol(x) == 1L) x[, 1L] else x
  parameters <- given
  if (is.function(family$estimate)) {
    estimated <- as.list(family$estimate(values))
    if (length(estimated) && (is.null(names(estimated)) || any(!nzchar(names(estimated))))) {
      argument_error("`estimate` of the family must return named parameters.", call)
    }
    parameters <- c(given, estimated[setdiff(names(estimated), names(given))])
  }
  expected <- do.call(family$expected, c(list(values), parameters))
  if (!is.numeric(expected) || length(expected) != nrow(x) || !all(is.finite(expected))) {
    argument_error(sprintf("`expected` of the family must return %d finite numbers, one per observation.",
                           nrow(x)), call)
  }
  mean_distance <- family$mean_distance
  if (is.function(mean_distance)) mean_distance <- do.call(mean_distance, parameters)
  if (!is.numeric(mean_distance) || length(mean_distance) != 1L || !is.finite(mean_distance)) {
    argument_error("`mean_distance` of the family must be (or return) one finite number.", call)
  }
  estimate <- unlist(parameters)
  list(y = x, expected = as.double(expected), mean_distance = as.double(mean_distance),
       parameters = parameters, estimate = if (is.null(estimate)) numeric() else estimate)
}
