#' Distance components (DISCO)
#'
#' `disco()` decomposes the dispersion of a sample, measured by its
#' distances, into a part between the groups of one or more factors and a
#' part within them, like an analysis of variance, and tests whether the
#' groups come from the same distribution by permuting their labels (Rizzo
#' and Szekely 2010). No distance matrix is stored.
#'
#' @details
#' **Reading the result.** A small p-value says that the groups of the
#' factor do not all come from the same distribution: they differ in
#' location, spread, shape or, for several columns, in how the columns
#' depend on each other, not only in their means as in [stats::aov()]. A
#' large p-value says that the data show no difference the test can see at
#' these sizes, not that the distributions are equal. The share of the
#' total dispersion between the groups, `between / total`, says how much of
#' it the factor accounts for.
#'
#' **The decomposition.** For \eqn{N} observations in \eqn{K} groups of
#' sizes \eqn{n_k}, the total dispersion is
#' \eqn{T = \frac{N}{2} \overline{|x_i - x_j|}}{T = N/2 mean|x_i - x_j|},
#' the mean over all \eqn{N^2} pairs, and the dispersion within the groups
#' is \eqn{W = \sum_k \frac{n_k}{2} \overline{|x_i - x_j|}_k}{W = sum_k n_k/2 mean_k|x_i - x_j|},
#' each mean over the \eqn{n_k^2} pairs of group \eqn{k}. The part between
#' the groups is \eqn{S = T - W}, which equals
#' \eqn{\sum_{j < k} \frac{n_j n_k}{2N} E_{jk}}{sum_(j < k) n_j n_k / (2N) E_jk}
#' for the energy distances \eqn{E_{jk}}{E_jk} of [energy_distance()]
#' between the groups, and is never negative. The F-ratio is
#' \eqn{F = \frac{S / (K - 1)}{W / (N - K)}}{F = (S / (K - 1)) / (W / (N - K))}.
#' With several factors, each has its own one-way decomposition (its `S`,
#' `W` and `F`), and the row "Within" of the table is what the factors
#' leave, \eqn{T - \sum S}{T - sum S}, as `energy::disco()` reports it.
#' The derivation is in `vignette("goodness-of-fit", package = "Valtorn")`.
#'
#' **The test.** Under equal distributions every assignment of the
#' observations to groups of the same sizes is as likely as the observed
#' one: the labels of each factor are shuffled `R` times, and the p-value is
#' \eqn{(1 + \#\{S^* \ge S\}) / (R + 1)}{(1 + #{S* >= S}) / (R + 1)}, a
#' replicate equal to \eqn{S} up to rounding counting as at least it (as in
#' [energy_test()]). As \eqn{T} does not change under relabelling, \eqn{F}
#' grows with \eqn{S} and both statistics give the same p-value;
#' `statistic` chooses the one reported, `"F"` or `"between"`, \eqn{S}
#' (`energy::disco(method = "discoB")`). When the groups have at most
#' 10,000 distinct relabellings, all of them are taken and the p-value is
#' exact, as in [energy_test()]. The replicates run through the package's
#' task runner: reproducible under [set.seed()], whatever the
#' [future::plan()].
#'
#' @section Computation:
#' \eqn{S} comes from the passes of [energy_test()], one pass of [dcov2()]
#' over the observations of each pair of groups, and \eqn{W} from one pass
#' over each group (as \eqn{T_x} in the section "Methods" of [dcov_test()]).
#' A replicate needs only \eqn{W}, as \eqn{T} does not change: about
#' \eqn{N^2 / (2K)}{N^2 / (2K)} visited pairs for groups of equal sizes.
#' One column of at least 8000 observations is sorted once, after which a
#' replicate costs \eqn{O(N K^2)}{O(N K^2)}.
#' A `"dist"` object is read as its distance matrix, in \eqn{O(N^2)}{O(N^2)}
#' per replicate.
#'
#' @inheritParams energy_test
#' @param x The sample: a numeric, logical, character or factor vector, a
#'   matrix (one observation per row) or a data frame, as for [dcov2()], or
#'   a `"dist"` object of its dissimilarities.
#' @param groups The group of each observation: a factor (or a character,
#'   logical or numeric vector), or a data frame of such columns, one per
#'   factor.
#' @param R The number of permutation replicates, a whole number; `0`
#'   gives the decomposition alone, with `NA` p-values.
#' @param statistic `"F"` (the default) or `"between"`: the statistic
#'   reported for each factor. May be abbreviated.
#' @param use How to treat missing values in `x` and `groups`:
#'   `"everything"` (the default) gives `NA`, `"all.obs"` fails, and
#'   `"complete.obs"`, `"na.or.complete"` and `"pairwise.complete.obs"`
#'   drop the observations with a missing value (see [energy_test()]).
#'   Infinite values are an error.
#'
#' @return An object of class `c("valtorn_disco", "disco")`, a list with,
#'   for each factor (named), the entries
#'   \item{between, within}{the parts \eqn{S} and \eqn{W} of its one-way
#'     decomposition;}
#'   \item{df}{its degrees of freedom, \eqn{K - 1};}
#'   \item{statistic}{\eqn{F} or \eqn{S};}
#'   \item{p.value}{the permutation p-value;}
#'   and
#'   \item{total}{\eqn{T};}
#'   \item{residual, df.residual}{\eqn{T - \sum S}{T - sum S} and
#'     \eqn{N - 1 - \sum (K - 1)}{N - 1 - sum (K - 1)};}
#'   \item{replicates}{a list of the permutation statistics of each factor;}
#'   \item{sizes}{a list of the group sizes of each factor;}
#'   \item{N, R, method, data.name}{the number of observations used, the
#'     replicates, and descriptions of the test and the data.}
#'
#' @references Rizzo, M. L. and Szekely, G. J. (2010). DISCO analysis: a
#'   nonparametric extension of analysis of variance. *The Annals of
#'   Applied Statistics* 4, 1034--1055.
#'
#' @seealso [energy_test()], which tests the same hypothesis with the sum
#'   of the pairwise energy statistics.
#'
#' @examples
#' # Plant weights under a control and two treatments
#' set.seed(1)
#' disco(PlantGrowth$weight, PlantGrowth$group, R = 199)
#'
#' # The four measurements of the iris species, and the between statistic
#' disco(iris[, 1:4], iris$Species, R = 99, statistic = "between")
#'
#' # Two factors: tooth growth by supplement and dose
#' disco(ToothGrowth$len, ToothGrowth[, c("supp", "dose")], R = 99)
#' @export
disco <- function(x, groups, R = 199, statistic = c("F", "between"), use = "everything",
                  block_size = NULL, algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  # Named once the samples have passed their checks: deparse() fails on
  # some objects that the checks refuse.
  given <- list(substitute(x), substitute(groups))
  statistic <- match_choice(statistic, c("F", "between"))
  if (is.na(statistic)) argument_error('`statistic` must be "F" or "between".', call)
  R <- check_count(R, "R", 0L, call)
  sample <- disco_sample(x, groups, given[[2L]], call)
  data_name <- paste(deparse1(given[[1L]]), "by", deparse1(given[[2L]]))
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- if (sample$distances) "pairs" else
    pass_algorithm(check_algorithm(algorithm, block_size, list(x = sample$z), call), nrow(sample$z))
  result <- disco_result(names(sample$factors), statistic, R, data_name)
  sample <- complete_disco(sample, use, call)
  if (is.null(sample)) return(result)
  check_disco_groups(sample$factors, call)
  parts <- lapply(sample$factors, function(f) {
    disco_factor(sample, f, block, algorithm, R, call)
  })
  disco_table(result, parts, total_dispersion(sample, block), sample$n)
}

# The total dispersion N/2 mean|x_i - x_j| = sum_ij |x_i - x_j| / (2N) of the
# sample of disco(), by one pass (a few units of rounding of N are nothing
# here, where no difference of large terms follows).
total_dispersion <- function(sample, block) {
  n <- sample$n
  if (sample$distances) return(sum(sample$d) / (2 * n))
  dispersion(sample$z, block)
}

# The dispersion sum_ij |y_i - y_j| / (2m) of the m rows of y, summed at the
# scale of the passes and divided by 2m before it is brought back: near the
# largest double the sum over ordered pairs overflows where the dispersion
# does not. (Scaling by a power of two is exact, so an ordinary sample gets
# the same double as without it.)
dispersion <- function(y, block) {
  m <- nrow(y)
  exponent <- sample_exponent(y, m)
  times_power_of_two(distance_total(times_power_of_two(y, exponent), block = block) / (2 * m), -exponent)
}

# The result of disco() filled in from the one-way decomposition and test
# of each factor (disco_factor()), the total dispersion and the number of
# observations: the row "Within" is what the factors leave of the total.
disco_table <- function(result, parts, total, n) {
  for (j in seq_along(parts)) {
    p <- parts[[j]]
    result$between[j] <- p$between
    result$within[j] <- p$within
    result$df[j] <- p$df
    result$statistic[j] <- if (result$statistic.name == "F") p$F else p$between
    result$p.value[j] <- p$p.value
    result$replicates[[j]] <- if (result$statistic.name == "F") p$F_replicates else p$replicates
    result$sizes[[j]] <- p$sizes
  }
  result$total <- total
  result$residual <- total - sum_in_order(result$between)
  result$df.residual <- n - 1L - sum(result$df)
  result$N <- n
  result
}

# The sample and factors of disco(): the converted sample `z` (or the
# distance matrix `d` of a "dist" object, with `distances` TRUE), and for
# each factor its group codes and levels, named by the columns of a data
# frame, or a single factor by `expression` (what the user wrote) when it
# is short.
disco_sample <- function(x, groups, expression, call) {
  distances <- is_dissimilarity(x)
  if (distances) {
    d <- dissimilarity_matrix(x, "x", call)
    n <- nrow(d)
  } else {
    z <- as_sample(x, "x", call)
    n <- nrow(z)
  }
  frame <- is.data.frame(groups)
  columns <- if (frame) as.list(groups) else list(groups)
  if (!length(columns)) argument_error("`groups` has no columns.", call)
  factors <- lapply(seq_along(columns), function(j) {
    group_codes(columns[[j]], n, if (frame) sprintf("Column `%s` of `groups`", names(groups)[j]) else
      "`groups`", call)
  })
  name <- if (!frame) deparse1(expression)
  names(factors) <- if (frame) names(groups) else if (nchar(name) <= 30L) name else "groups"
  if (distances) list(d = d, factors = factors, distances = TRUE, n = n) else
    list(z = z, factors = factors, distances = FALSE, n = n)
}

# The missing-value rules for the sample and its factors: an observation is
# complete when its values and every factor are present. Returns the sample
# with the incomplete observations dropped (and the levels left without
# any), or NULL when the result is NA.
complete_disco <- function(sample, use, call) {
  values <- if (sample$distances) sample$d else sample$z
  if (any(is.infinite(values))) {
    argument_error("`x` has an infinite value, which leaves the distances undefined.", call)
  }
  missing <- Reduce(`|`, lapply(sample$factors, function(f) is.na(f$codes)))
  if (sample$distances) {
    if (anyNA(values)) {
      if (use == "everything") return(NULL)
      argument_error(
        "A \"dist\" object has a missing value; only `use = \"everything\"` (giving NA) applies to it.", call)
    }
  } else {
    missing <- missing | !stats::complete.cases(values)
  }
  if (!any(missing)) return(sample)
  if (use == "everything") return(NULL)
  if (use == "all.obs") argument_error('`x` or `groups` has a missing value, and `use` is "all.obs".', call)
  keep <- !missing
  if (!any(keep)) {
    if (use == "complete.obs") argument_error("`x` and `groups` have no complete observation.", call)
    return(NULL)
  }
  if (sample$distances) sample$d <- sample$d[keep, keep] else sample$z <- sample$z[keep, , drop = FALSE]
  sample$n <- sum(keep)
  sample$factors <- lapply(sample$factors, function(f) {
    codes <- factor(f$codes[keep], levels = seq_along(f$levels))
    present <- tabulate(codes, length(f$levels)) > 0L
    list(codes = as.integer(droplevels(codes)), levels = f$levels[present])
  })
  sample
}

# Every factor needs two groups, each of two observations at least: a group
# of one has no distances within it, and a single group nothing between.
check_disco_groups <- function(factors, call) {
  for (name in names(factors)) {
    f <- factors[[name]]
    sizes <- tabulate(f$codes, length(f$levels))
    if (length(sizes) < 2L) {
      argument_error(sprintf("Factor `%s` has a single group with observations; DISCO needs two.", name),
                     call)
    }
    if (any(sizes < 2L)) {
      argument_error(sprintf("Group `%s` of factor `%s` has a single observation; each group needs two.",
                             f$levels[which(sizes < 2L)[1L]], name), call)
    }
  }
}

# The result of disco() before it runs: NA in every entry of each factor.
disco_result <- function(factors, statistic, R, data_name) {
  k <- length(factors)
  empty <- stats::setNames(rep(NA_real_, k), factors)
  how <- if (R == 0L) "no permutation run" else sprintf("%d permutations", R)
  structure(list(between = empty, within = empty, df = stats::setNames(rep(NA_integer_, k), factors),
                 statistic = empty, p.value = empty, total = NA_real_, residual = NA_real_,
                 df.residual = NA_integer_, replicates = stats::setNames(vector("list", k), factors),
                 sizes = stats::setNames(vector("list", k), factors), N = NA_integer_, R = R,
                 statistic.name = statistic,
                 method = sprintf("Distance components (DISCO), %s statistic (%s)",
                                  if (statistic == "F") "F" else "between", how),
                 data.name = data_name),
            class = c("valtorn_disco", "disco"))
}

# The one-way decomposition of one factor and its permutation test.
disco_factor <- function(sample, f, block, algorithm, R, call) {
  codes <- f$codes
  k <- length(f$levels)
  sizes <- tabulate(codes, k)
  names(sizes) <- f$levels
  N <- sample$n
  between_of <- if (sample$distances) dist_between(sample$d, sizes) else
    pass_between(sample$z, sizes, block, algorithm)
  within <- if (sample$distances) sum(dist_within_sums(sample$d, codes) / (2 * sizes)) else
    sum_in_order(vapply(seq_len(k), function(c) {
      dispersion(sample$z[codes == c, , drop = FALSE], block)
    }, 0))
  between <- attr(between_of, "scale")(between_of(codes))
  total <- between + within
  # By pairs, a replicate takes the sums within the groups (see within_between()).
  if (!sample$distances && algorithm == "pairs") between_of <- within_between(sample$z, sizes, block)
  out <- list(between = between, within = within, df = k - 1L, total = total, sizes = sizes,
              F = f_ratio(between, within, k, N), p.value = NA_real_)
  if (R == 0L) return(out)
  if (enumerable(sizes)) {
    # Coordinates are scaled by the power of two of the passes first, so
    # that no squared distance overflows.
    exponent <- if (sample$distances) 0L else sample_exponent(sample$z, N)
    d <- if (sample$distances) sample$d else
      as.matrix(stats::dist(times_power_of_two(sample$z, exponent)))
    every <- every_relabelling(d, codes, sizes, disco_coefficients(sizes))
    values <- every$values
    out$p.value <- permutation_p_value(values[every$observed], values[-every$observed], N)
    replicates <- each_times_power_of_two(values, -exponent)
  } else {
    if (algorithm == "pairs" && !sample$distances) {
      announce_long_work(total_visited(sizes, R, block), call, R)
    }
    replicates <- relabelled_statistics(between_of, codes, R)
    out$p.value <- permutation_p_value(between_of(codes), replicates, N)
    replicates <- attr(between_of, "scale")(replicates)
  }
  out$replicates <- replicates
  out$F_replicates <- f_ratio(replicates, total - replicates, k, N)
  out
}

# F = (S / (K - 1)) / (W / (N - K)); 0 where there is no dispersion between
# the groups (a sample without spread, whose every relabelling gives the
# same decomposition), Inf where there is none within them.
f_ratio <- function(between, within, k, n) {
  ifelse(between > 0, (between / (k - 1)) / (within / (n - k)), 0)
}

# The part between the groups as a function of the group codes, from the
# passes of the energy statistics (energy_pass(), by pairs or by sorting):
# S = sum over the pairs of groups of n_a n_b / (2N) E_ab, at the scale of
# the passes; its attribute "scale" scales values back.
pass_between <- function(z, sizes, block, algorithm) {
  energy <- energy_pass(z, sizes, block, finite_or_pairs(algorithm, z))
  pairs <- energy_pairs(length(sizes))
  weights <- vapply(pairs, function(p) sizes[[p[1L]]] * (sizes[[p[2L]]] / (2 * sum(sizes))), 0)
  shift <- energy$shift
  structure(function(codes) sum_in_order(weights * energy$distances(energy$pass(codes))),
            scale = function(v) each_times_power_of_two(v, shift))
}

# The part between the groups as a function of the group codes, from the
# totals within the groups (group_totals()): S = T - sum_a W_a / (2 n_a) with
# T the total of all distances over 2N, which does not change under
# relabelling. A relabelling costs one pass over the rows of each group,
# sum_a n_a^2 pairs, 1 / (2 (k - 1)) of the pairs of the passes over each
# pair of groups for groups of equal sizes. The subtraction cancels about
# log2(T / S) bits, some log2(N / k) under equal distributions: a few
# hundred units of rounding of S at N = 2000, far below the tolerance of
# permutation_p_value(). At the scale of the passes; its attribute "scale"
# scales values back.
within_between <- function(z, sizes, block) {
  totals <- group_totals(z, sizes, block)
  total <- totals$total() / (2 * sum(sizes))
  shift <- totals$shift
  structure(function(codes) total - sum_in_order(totals$within(codes) / (2 * sizes)),
            scale = function(v) each_times_power_of_two(v, shift))
}

# The sums of the distances within each group (ordered pairs) of a
# distance matrix, for the group codes 1..k.
dist_within_sums <- function(d, codes) {
  k <- max(codes)
  diag(rowsum(t(rowsum(d, codes, reorder = TRUE)), codes, reorder = TRUE))[seq_len(k)]
}

# The part between the groups of a distance matrix, T - W, as a function of
# the group codes.
dist_between <- function(d, sizes) {
  total <- sum(d) / (2 * sum(sizes))
  structure(function(codes) total - sum(dist_within_sums(d, codes) / (2 * sizes)),
            scale = identity)
}

# The k x k coefficients of S = sum_uv d_uv C_g(u)g(v): 1 / (2N) between
# groups and 1 / (2N) - 1 / (2 n_a) within group a, so that the sum of all
# distances over 2N less the sums within the groups over 2 n_a is S.
disco_coefficients <- function(sizes) {
  n <- sum(sizes)
  coefficients <- matrix(1 / (2 * n), length(sizes), length(sizes))
  diag(coefficients) <- 1 / (2 * n) - 1 / (2 * sizes)
  coefficients
}

#' @rdname disco
#' @param digits The number of significant digits printed.
#' @param ... Not used.
#' @export
print.valtorn_disco <- function(x, digits = getOption("digits"), ...) {
  cat("\n", x$method, "\n\n", sep = "")
  cat("data:  ", x$data.name, "\n\n", sep = "")
  blank <- function(v) ifelse(is.na(v), "", format(v, digits = digits))
  column <- if (x$statistic.name == "F") "F-ratio" else "Between"
  table <- data.frame(Df = c(x$df, x$df.residual, x$N - 1L),
                      "Sum Dist" = format(c(x$between, x$residual, x$total), digits = digits),
                      "Mean Dist" = blank(c(x$between / x$df, x$residual / x$df.residual, NA)),
                      column = blank(c(x$statistic, NA, NA)),
                      "p-value" = blank(c(x$p.value, NA, NA)), check.names = FALSE)
  names(table)[4L] <- column
  rownames(table) <- c(names(x$between), "Within", "Total")
  print(table)
  invisible(x)
}
