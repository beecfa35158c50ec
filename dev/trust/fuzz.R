# Throws randomly built argument lists at the ten native routines and checks
# how every call ends: with a double of length one and no attributes, or with
# an R error whose message is one of the routines' own messages (argument
# conversion, validation) or R's argument-count error. The only warnings
# allowed are R's own coercion warnings (a double out of the integer range, a
# complex number with an imaginary part). R must never crash.
#
#   Rscript dev/trust/fuzz.R [--count N] [--seed S] [--only I] [--journal FILE] [--target T]
#
# With `--target interface` the exported functions (dcov2, dcor, dcov2_lag,
# dacov, dcor_lag, dcov_test, the analyses adcf, dccf, dcor_matrix,
# dcov_serial_test, energy_distance, energy_test, energy_gof_test, disco,
# dmultivariance and mutual_independence_test)
# are called instead, with the same kinds of arguments and
# also samples at extreme scales or with few distinct values: each call must
# end with an error of class "valtorn_argument_error" or with a sound value
# (a bare double, or an htest for dcov_test: never negative, correlations in
# [0, 1], NA for a missing value, never NaN for samples of finite values; the
# objects of the analyses hold values and bands that follow the same rules),
# and no warning at all.
#
# Call i is built from the seed and i alone, so `--seed S --only I` rebuilds
# call I of a run with seed S and prints its arguments. Before each call its
# number is written to the journal file (if given), so a call that kills R is
# known too. Prints a summary; exits 1 if any call ended otherwise.
suppressPackageStartupMessages(library(Valtorn))

opts <- list(count = 10000, seed = 20261216, only = NA, journal = "", target = "native")
argv <- commandArgs(trailingOnly = TRUE)
while (length(argv)) {
  key <- sub("^--", "", argv[1])
  if (!key %in% names(opts) || length(argv) < 2) {
    stop("usage: fuzz.R [--count N] [--seed S] [--only I] [--journal FILE] [--target native|interface]")
  }
  opts[[key]] <- if (key %in% c("journal", "target")) argv[2] else as.numeric(argv[2])
  argv <- argv[-(1:2)]
}

# The routines and the arguments each takes, by role (x, y, lag, block_size).
native_routines <- Valtorn:::native_routines
routines <- setNames(strsplit(native_routines$arguments, " ", fixed = TRUE), native_routines$routine)

# The full pass of the same statistic and form as a blocked routine.
full_twin <- function(routine) {
  row <- native_routines[native_routines$routine == routine, ]
  twin <- native_routines$statistic == row$statistic & native_routines$form == row$form &
    native_routines$pass == "full"
  native_routines$routine[twin]
}

allowed_errors <- c(
  "^Not compatible with requested type: \\[type=[^];]+; target=[a-z]+\\]\\.$",
  "^Not a matrix\\.$",
  "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  "^x and y must have the same number of rows$",
  "^x and y must have positive number of rows$",
  "^block_size must be positive$",
  "^x must have positive number of rows$",
  "^lag must be a positive integer$",
  "^lag must be smaller than the number of rows of x$",
  "^Incorrect number of arguments \\([0-9]+\\), expecting [0-9]+ for '_Valtorn_[a-z0-9_]+'$"
)
# A lag or block size is converted to int by R's own coercion, which warns
# when a double is out of the int range or a complex number has an imaginary
# part and then hands over NA or the real part; the routine goes on to judge
# that value, so these warnings are R's and expected.
allowed_warnings <- c(
  "^NAs introduced by coercion to integer range$",
  "^imaginary parts discarded in coercion$"
)

pick <- function(v) v[[sample.int(length(v), 1)]]
chance <- function(p) runif(1) < p

# Numbers that tend to break arithmetic and conversions.
int_max <- .Machine$integer.max
special_doubles <- c(
  NA, NaN, Inf, -Inf, 0, -0, 1, -1, 0.5, -2.5, 1e-300, 5e-324, -5e-324,
  1e300, -1e300, .Machine$double.xmax, -.Machine$double.xmax, 2^-459, 2^-458,
  2^509, 2^510, 2^511, 1e154, 1e155, 2^31, -2^31, 2^32, 2^53, 2^53 + 2
)
count_values <- c(
  -3, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 0.5, 0.999, 1.5, 2.7, -0, -0.5,
  int_max - 1, int_max, int_max + 1, -int_max, -int_max - 1, -int_max - 2,
  2^32, 2^32 + 1, -2^32, 1e10, -1e10, 2^53, 1e300, Inf, -Inf, NaN, NA
)

random_doubles <- function(k) {
  switch(sample.int(4, 1),
    rnorm(k),
    as.double(sample(-3:3, k, replace = TRUE)),
    rnorm(k) * 10^sample(-320:308, k, replace = TRUE),
    sample(special_doubles, k, replace = TRUE)
  )
}

# Sprinkles NA, NaN, infinities and signed zeros into some cells.
spoil <- function(v) {
  if (length(v) && chance(0.3)) {
    at <- sample.int(length(v), sample.int(length(v), 1))
    v[at] <- sample(c(NA, NaN, Inf, -Inf, -0, 0), length(at), replace = TRUE)
  }
  v
}

random_dimnames <- function(n, p) {
  names_of <- function(k) if (k > 0 && chance(0.7)) paste0("r", seq_len(k)) else NULL
  dn <- list(names_of(n), names_of(p))
  if (chance(0.3)) names(dn) <- c("rows", "cols")
  dn
}

# Extra attributes a matrix may carry: dimnames, a class, arbitrary ones.
decorate <- function(m) {
  if (chance(0.2)) dimnames(m) <- random_dimnames(nrow(m), ncol(m))
  if (chance(0.1)) attr(m, "units") <- "cm"
  if (chance(0.05)) attr(m, "extra") <- list(1, "a", NULL)
  if (chance(0.05)) class(m) <- c("strange", "matrix")
  if (chance(0.03) && nrow(m) > 0) m <- structure(m, tsp = c(1, nrow(m), 1))
  m
}

random_matrix <- function(rows = NULL) {
  n <- if (is.null(rows)) pick(list(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 12, 17, 33)) else rows
  p <- pick(list(0, 1, 1, 1, 2, 2, 3, 5))
  k <- n * p
  mode <- sample(c("double", "integer", "logical", "complex", "raw", "character", "list"),
                 1, prob = c(0.7, 0.1, 0.06, 0.04, 0.04, 0.03, 0.03))
  v <- switch(mode,
    double = spoil(random_doubles(k)),
    integer = {
      v <- sample(c(-3:3, int_max, -int_max, NA), k, replace = TRUE)
      as.integer(v)
    },
    logical = sample(c(TRUE, FALSE, NA), k, replace = TRUE),
    complex = complex(real = random_doubles(k), imaginary = if (chance(0.5)) 0 else random_doubles(k)),
    raw = as.raw(sample(0:255, k, replace = TRUE)),
    character = sample(c("1", "a", NA, "2.5", ""), k, replace = TRUE),
    list = as.list(random_doubles(k))
  )
  decorate(matrix(v, n, p))
}

# Anything R can hand to .Call, matrix or not.
odd_objects <- list(
  function() NULL,
  function() numeric(0),
  function() random_doubles(sample(0:5, 1)),
  function() as.integer(sample(-3:3, sample(0:3, 1), replace = TRUE)),
  function() array(random_doubles(6), c(1, 2, 3)),
  function() array(random_doubles(3), 3),
  function() array(numeric(0), c(0, 0, 0)),
  function() as.data.frame(matrix(random_doubles(6), 3, 2)),
  function() data.frame(),
  function() list(1, 2),
  function() list(),
  function() "x",
  function() c("1", "2"),
  function() factor(c("a", "b", "a")),
  function() as.Date("2026-12-16") + 0:2,
  function() 1:3,
  function() seq_len(sample(0:4, 1)),
  function() as.name("x"),
  function() quote(f(x, 1)),
  function() pairlist(1, 2),
  function() expression(1 + 2),
  function() sum,
  function() `if`,
  function() function(x) x,
  function() new.env(),
  function() globalenv(),
  function() emptyenv(),
  function() compiler::compile(quote(1 + 1)),
  function() new("externalptr"),
  function() methods::getClass("numeric"),
  function() methods::new("numeric", 1:3),
  function() (function(...) get("...", environment()))(1, 2),
  function() if (requireNamespace("rlang", quietly = TRUE)) rlang::new_weakref(new.env()) else NULL,
  function() complex(real = 1, imaginary = 1),
  function() as.raw(1:3),
  function() matrix(list(), 0, 0),
  function() structure(1:4, dim = c(2L, 2L), class = "table"),
  function() ts(matrix(1:6, 3, 2))
)

random_odd <- function() pick(odd_objects)()

# A lag or block size: lengths 0 to 3 of every atomic type, with values at
# and beyond the 32-bit limits, and now and then something else entirely.
random_count <- function(n) {
  len <- sample(c(0, 1, 2, 3), 1, prob = c(0.05, 0.85, 0.05, 0.05))
  near <- if (!is.na(n)) c(1, 1, 2, 3, n - 1, n - 1, n, n + 1, floor(n / 2)) else numeric(0)
  v <- sample(c(count_values, near, near), len, replace = TRUE)
  out <- switch(sample(c("double", "integer", "logical", "complex", "raw", "character", "odd"),
                       1, prob = c(0.5, 0.3, 0.06, 0.04, 0.04, 0.03, 0.03)),
    double = v,
    integer = suppressWarnings(as.integer(v)),
    logical = sample(c(TRUE, FALSE, NA), len, replace = TRUE),
    complex = complex(real = v, imaginary = if (chance(0.5)) 0 else 1),
    raw = as.raw(sample(0:255, len, replace = TRUE)),
    character = sample(c("1", "2", "a", NA, "1e10", ""), len, replace = TRUE),
    odd = random_odd()
  )
  if (chance(0.05) && is.atomic(out) && !is.null(out)) attr(out, "extra") <- "yes"
  if (chance(0.05) && length(out) && is.atomic(out)) names(out) <- letters[seq_along(out)]
  if (chance(0.03) && length(out) == 1 && is.atomic(out)) dim(out) <- c(1L, 1L)
  out
}

# Call i: a routine and an argument list, built from the seed and i alone.
# set.seed() takes an int: the run's seed times a prime plus i, reduced below
# 2^31 - 1, gives every call of a run a seed of its own.
build_call <- function(i) {
  set.seed(as.integer((opts$seed * 100003 + i) %% 2147483647))
  name <- names(routines)[sample.int(length(routines), 1)]
  roles <- routines[[name]]
  x <- if (chance(0.94)) random_matrix() else random_odd()
  n <- if (is.matrix(x)) nrow(x) else NA
  args <- lapply(roles, function(role) {
    if (chance(0.03)) return(random_odd())
    switch(role,
      x = x,
      y = if (chance(0.8) && !is.na(n)) random_matrix(rows = n) else if (chance(0.8)) random_matrix() else random_odd(),
      lag = random_count(n),
      block_size = random_count(n)
    )
  })
  # Now and then one argument too many or too few.
  if (chance(0.02)) {
    args <- if (chance(0.5)) c(args, list(1L)) else args[-length(args)]
  }
  list(name = name, args = args)
}

# Call i of the interface run: an exported function and named arguments, some
# left to their defaults.
interface_functions <- list(
  dcov2 = c("x", "y", "block_size", "use", "algorithm"),
  dcor = c("x", "y", "block_size", "use", "algorithm"),
  dcov2_lag = c("x", "lag", "block_size", "algorithm"),
  dacov = c("x", "lag", "block_size", "algorithm"),
  dcor_lag = c("x", "lag", "block_size", "algorithm"),
  dcov_test = c("x", "y", "R", "block_size", "use", "method", "subsample", "algorithm"),
  adcf = c("x", "lag_max", "plot", "R", "level", "block_size", "use", "algorithm"),
  dccf = c("x", "y", "lag_max", "plot", "R", "level", "block_size", "use", "algorithm"),
  dcor_matrix = c("x", "y", "groups", "block_size", "use", "test", "R", "adjust", "method", "subsample",
                  "algorithm"),
  dcov_serial_test = c("x", "lag_max", "R", "block_size"),
  energy_distance = c("x", "y", "block_size", "use", "algorithm"),
  energy_test = c("x", "y", "groups", "R", "method", "subsample", "block_size", "use", "algorithm"),
  energy_gof_test = c("x", "distribution", "parameters", "R", "method", "use"),
  disco = c("x", "groups", "R", "statistic", "use", "block_size", "algorithm"),
  dmultivariance = c("x", "groups", "type", "m", "use"),
  mutual_independence_test = c("x", "groups", "statistic", "m", "method", "R", "use", "subsample", "pairwise")
)

# Scales at which squared distances or their sums would overflow or
# underflow, and values with ties, few distinct values or tiny spreads on
# large offsets, where rounding can push dCov^2 below zero.
extreme_scales <- c(2^600, 2^-600, 1e153, 1e-160, 1e-170, 1e300, 1e-300, 1e250, 1e-250)
near_degenerate <- function(k) {
  values <- switch(sample.int(3, 1),
    c(0.1, 0.2, 0.3, 1000),
    c(0, 1),
    1e8 + c(0, 1e-8, 3e-8)
  )
  sample(values, k, replace = TRUE)
}

random_sample <- function(rows = NULL) {
  if (chance(0.12)) return(random_categorical(rows))
  out <- switch(sample(c("matrix", "vector", "degenerate", "frame", "ts", "odd"), 1,
                       prob = c(0.5, 0.17, 0.08, 0.1, 0.1, 0.05)),
    matrix = random_matrix(rows),
    vector = {
      n <- if (is.null(rows)) sample(0:12, 1) else rows
      v <- spoil(random_doubles(n))
      if (chance(0.2)) v <- v > 0
      if (chance(0.1)) v <- as.integer(sign(v))
      v
    },
    degenerate = {
      n <- if (is.null(rows)) sample(1:12, 1) else rows
      matrix(near_degenerate(n * pick(list(1, 1, 2))), n)
    },
    frame = {
      m <- random_matrix(rows)
      if (is.list(m) || is.character(m) || is.complex(m) || is.raw(m)) m <- matrix(0, nrow(m), ncol(m))
      df <- as.data.frame(unclass(m))
      if (chance(0.1) && nrow(df) > 0) df$label <- "a"
      df
    },
    ts = ts(spoil(random_doubles(if (is.null(rows)) sample(1:12, 1) else max(rows, 1)))),
    odd = random_odd()
  )
  if (is.double(out) && chance(0.15)) {
    # Some decorated matrices (a tsp without the ts class) refuse arithmetic.
    out <- tryCatch(out * sample(extreme_scales, 1), error = function(e) out)
  }
  out
}

# The number of replicates or shuffled copies: any count, but a valid one
# above 20 only makes the call longer, so it is cut to 20 unless the call
# ends before any replicate; those calls show that huge counts are never
# reached. dcov_test() ends first on an infinite value where no observation
# is dropped, adcf() and dccf() stop when a present row holds an infinite
# value, dcor_matrix() runs replicates only with test = TRUE, and
# dcov_serial_test() returns at once on a missing or infinite value. Left to
# its default (999), the count of dcor_matrix() and dcov_serial_test() is set
# to 20 as well.
cut_count <- function(name, args) {
  r <- args$R
  if (is.null(r) && name %in% c("dcor_matrix", "dcov_serial_test") && permutation_call(args)) {
    args["R"] <- list(20)
    return(args)
  }
  valid <- is.numeric(r) && length(r) == 1 && !is.na(r) && r >= 1 && r <= .Machine$integer.max &&
    r == round(r)
  if (!valid || r <= 20) return(args)
  rows <- function(v) tryCatch({
    m <- Valtorn:::as_sample(v, "x", NULL)
    m[stats::complete.cases(m), , drop = FALSE]
  }, error = function(e) NULL)
  infinite <- function(v) any(is.infinite(rows(v)))
  if (name == "mutual_independence_test") {
    args["R"] <- list(20)
    return(args)
  }
  never <- switch(name,
    dcov_test = , energy_test = {
      keeps_rows <- is.null(args$use) || identical(args$use, "everything") || identical(args$use, "e")
      keeps_rows && tryCatch(any(is.infinite(unlist(args$x))) || any(is.infinite(unlist(args$y))),
                             error = function(e) FALSE)
    },
    adcf = infinite(args$x),
    dccf = infinite(args$x) || infinite(args$y),
    dcor_matrix = isFALSE(args$test) || is.null(args$test),
    dcov_serial_test = tryCatch(!all(is.finite(Valtorn:::as_sample(args$x, "x", NULL))),
                                error = function(e) TRUE))
  if (!isTRUE(never)) args["R"] <- list(20)
  args
}

# Whether a call of dcov_test() or dcor_matrix() asks for the permutation
# test: `method` left out or an abbreviation of "permutation". Only such
# calls take `R` (and only spectral and gamma ones `subsample`); the others
# make it an argument error, which a call keeps now and then.
permutation_call <- function(args) {
  is.null(args$method) || (is.character(args$method) && length(args$method) == 1 &&
                             !is.na(args$method) && startsWith("permutation", args$method) &&
                             nzchar(args$method))
}
subsample_call <- function(args) {
  is.character(args$method) && length(args$method) == 1 && !is.na(args$method) &&
    nzchar(args$method) && (startsWith("spectral", args$method) || startsWith("gamma", args$method))
}

build_interface_call <- function(i) {
  set.seed(as.integer((opts$seed * 100003 + i) %% 2147483647))
  name <- names(interface_functions)[sample.int(length(interface_functions), 1)]
  x <- random_sample()
  n <- NROW(x)
  args <- list()
  for (role in interface_functions[[name]]) {
    if (role != "x" && role != "y" && chance(0.3)) next
    if (role == "y" && name == "dcor_matrix" && chance(0.5)) next
    args[role] <- list(switch(role,
      x = x,
      y = if (chance(0.8)) random_sample(rows = n) else random_sample(),
      lag_max = if (chance(0.8)) random_count(n) else random_odd(),
      plot = pick(list(FALSE, FALSE, FALSE, TRUE, NA, "yes", 1, NULL, c(TRUE, FALSE))),
      level = pick(list(0.95, 0.5, 0.999, 1e-300, 1 - 1e-16, 0, 1, -0.5, 2, NA, NaN, "0.9",
                        c(0.9, 0.95), TRUE, NULL)),
      groups = pick(list(NULL, list(a = 1), list(a = 1:2), list(a = 2, b = 1), list(a = c(1, 1)),
                         list(a = "V1"), list(a = 99), list(a = 0), list(a = 1.5), list(a = NA),
                         list(a = list()), list(1), list(a = 1, a = 2), "a", data.frame(a = 1),
                         list(x = NULL, y = list(b = 1)), list(x = list(a = 1), y = NULL),
                         list(x = list(a = 5), y = list(b = "V2")))),
      test = pick(list(TRUE, FALSE, NA, "yes", 1, NULL, c(TRUE, FALSE))),
      adjust = pick(list("holm", "none", "BH", "bonferroni", "tukey", NA, 1, NULL,
                         c("holm", "BH"), character(0))),
      lag = if (chance(0.8)) random_count(n) else random_odd(),
      method = pick(list("permutation", "spectral", "gamma", "spectral", "gamma", "s", "g", "p",
                         "bootstrap", NA, c("gamma", "spectral"), 1, NULL)),
      subsample = if (chance(0.8)) random_count(n) else random_odd(),
      R = if (chance(0.9)) random_count(n) else random_odd(),
      block_size = if (chance(0.3)) pick(list(NULL, Inf, -Inf, NA)) else random_count(n),
      # Sorting at any n, where "auto" would sort only large samples; on
      # samples of several columns, and with a block size, it is an error.
      algorithm = if (chance(0.85)) pick(list("sort", "sort", "s", "pairs", "p", "auto", NULL)) else
        pick(list(NA, "radix", 1, c("pairs", "sort"), character(0))),
      distribution = pick(list("normal", "exponential", "uniform", "poisson", "n", "e", "u", "p", "gamma",
                               NA, 1, NULL, list(sampler = rnorm))),
      statistic = if (name == "disco") pick(list("F", "between", "b", "G", NA, NULL, 1)) else
        pick(list("total", "m", "d", "sequential", "s", "t", "F", NA, NULL, 1)),
      type = pick(list("total", "m", "d", "t", "sequential", NA, 1, NULL)),
      m = pick(list(2, 2, 3, 3, 4, 1, 0, 2.5, NA, "2", c(2, 3), NULL)),
      pairwise = pick(list(TRUE, FALSE, FALSE, NA, "yes", 1, NULL)),
      # The parameters of the families are added by gof_args().
      parameters = NULL,
      use = if (name %in% c("dcor_matrix", "energy_distance", "energy_test", "energy_gof_test", "disco",
                            "dmultivariance", "mutual_independence_test")) {
        pick(list("everything", "all.obs", "complete.obs", "na.or.complete", "pairwise.complete.obs",
                  "pairwise", "na", "c", "e", "some", NA, character(0), 1, NULL))
      } else {
        pick(list("everything", "complete.obs", "e", "c", "pairwise", NA, character(0),
                  c("everything", "complete.obs"), 1, NULL))
      }
    ))
  }
  if (name %in% c("energy_distance", "energy_test")) args <- energy_args(name, args, x, n)
  if (name %in% c("energy_gof_test", "disco")) args <- gof_args(name, args, x, n)
  if (name %in% c("dmultivariance", "mutual_independence_test")) args <- mutual_args(name, args, x, n)
  if (name %in% c("dcov_test", "dcor_matrix", "energy_test", "mutual_independence_test")) {
    if (!permutation_call(args) && chance(0.9)) args$R <- NULL
    if (!subsample_call(args) && chance(0.9)) args$subsample <- NULL
  }
  if ("R" %in% interface_functions[[name]]) args <- cut_count(name, args)
  list(name = name, args = args, interface = TRUE)
}

# The samples an interface call computes on, as Valtorn reads them (those
# of x and y it can read): for dcov2(), dcor() and dcov_test() without the
# incomplete observations under the rules of use that drop them, for dccf()
# of two series their common span.
call_samples <- function(call) {
  read <- function(v, arg) tryCatch(Valtorn:::as_sample(v, arg, NULL), error = function(e) NULL)
  samples <- Filter(Negate(is.null), list(read(call$args$x, "x"), read(call$args$y, "y")))
  # dcov_test() drops incomplete pairs by default, as cor.test() does.
  default_use <- if (call$name == "dcov_test") "complete.obs" else "everything"
  use <- tryCatch(Valtorn:::check_use(if (is.null(call$args$use)) default_use else call$args$use, NULL),
                  error = function(e) "everything")
  if (call$name %in% c("dcov2", "dcor", "dcov_test") && length(samples) == 2 &&
      use %in% c("complete.obs", "na.or.complete", "pairwise.complete.obs")) {
    keep <- stats::complete.cases(samples[[1]], samples[[2]])
    samples <- lapply(samples, function(s) s[keep, , drop = FALSE])
  }
  if (call$name == "dccf" && stats::is.ts(call$args$x) && stats::is.ts(call$args$y)) {
    # Both series start at time 1: their common span is the shorter one.
    n <- min(vapply(samples, nrow, 0L))
    samples <- lapply(samples, function(s) s[seq_len(n), , drop = FALSE])
  }
  samples
}

# What is wrong with the value of an interface call, or NULL. A value is a
# bare double; dCov^2 and dacov are never negative and correlations lie in
# [0, 1]. Missing values give NA; samples of finite values never give NaN
# or NA; an infinite value may give NaN. dcov_test() returns an htest whose
# statistic, estimate and p-value follow the same rules.
judge_interface <- function(call, out) {
  if (length(out$warnings)) return(paste("unexpected warning:", out$warnings[1]))
  if (!is.null(out$error)) {
    if ("valtorn_argument_error" %in% out$class) return(NULL)
    return(paste("unexpected error:", out$error, "| class", paste(out$class, collapse = "/")))
  }
  bare <- function(v) is.double(v) && length(v) == 1 && is.null(attributes(v))
  v <- out$value
  if (call$name %in% names(energy_judges)) return(energy_judges[[call$name]](call, v))
  if (call$name %in% names(gof_judges)) return(gof_judges[[call$name]](call, v))
  if (call$name %in% names(mutual_judges)) return(mutual_judges[[call$name]](call, v))
  samples <- call_samples(call)
  missing <- any(vapply(samples, anyNA, NA))
  finite <- all(vapply(samples, function(s) all(is.finite(s)), NA))
  correlation <- call$name %in% c("dcor", "dcor_lag")
  check <- function(value, correlation, what) {
    if (missing) {
      if (!identical(value, NA_real_)) return(paste(what, "is not NA with a missing value"))
    } else if (finite && is.na(value) && all(vapply(samples, nrow, 0L) > 0)) {  # NA when use left no row
      return(paste(what, "is NaN or NA on finite samples"))
    } else if (!is.na(value) && (value < 0 || (correlation && value > 1))) {
      return(paste(what, "is out of range:", format(value, digits = 17)))
    }
    NULL
  }
  if (call$name %in% names(analysis_judges)) return(analysis_judges[[call$name]](call, v))
  if (call$name == "dcov_test") {
    if (!inherits(v, "htest")) return("not an htest")
    stat <- unname(v$statistic)
    if (!bare(stat) || !bare(unname(v$estimate)) || !bare(v$p.value)) return("htest parts are not single doubles")
    problem <- check(stat, FALSE, "statistic")
    if (is.null(problem)) problem <- check(unname(v$estimate), TRUE, "estimate")
    if (!is.null(problem)) return(problem)
    if (grepl("(no permutation run)", v$method, fixed = TRUE)) {
      # A test that returns NA or NaN without running: no replicates, none claimed.
      if (!is.na(stat) || !is.na(v$p.value) || !is.null(v$replicates)) return("a test not run with values")
      if (!identical(unname(v$parameter), 0L) && !identical(unname(v$parameter), 0)) {
        return("a test not run claims replicates")
      }
      return(NULL)
    }
    if (!grepl("permutations)", v$method, fixed = TRUE)) {
      # The spectral and gamma methods: no replicates, a p-value in [0, 1]
      # (0 only where the tail underflows), 1 for fewer than four rows.
      expected <- if (grepl("spectral", v$method)) "subsample" else c("shape", "scale", "location")
      if (!identical(names(v$parameter), expected)) return("the parameter of the method is wrong")
      if (!is.null(v$replicates)) return("replicates without permutations")
      if (is.na(stat)) {
        if (!is.na(v$p.value)) return("a p-value for an NA statistic")
      } else if (!in_unit(v$p.value) || is.na(v$p.value)) {
        return("p-value wrong")
      } else if (v$n < 4 && v$p.value != 1) {
        return("p-value below 1 with fewer than four rows")
      }
      return(NULL)
    }
    R <- unname(v$parameter)
    if (is.na(stat)) {
      if (!is.na(v$p.value) || !is.null(v$replicates)) return("replicates or a p-value for an NA statistic")
    } else if (length(v$replicates) != R || any(is.na(v$replicates) | v$replicates < 0) ||
               !in_unit(v$p.value, open = TRUE)) {
      return("replicates or p-value wrong")
    } else if (normal(stat) && stat > 0 && all(normal(v$replicates)) &&
               !counts_replicates(v$p.value, stat, v$replicates, grepl("(exact:", v$method, fixed = TRUE))) {
      return("p-value does not count the replicates")
    }
    return(NULL)
  }
  if (!bare(v)) return(paste("not a bare double of length one:", paste(deparse(v), collapse = " ")))
  check(v, correlation, "value")
}

in_unit <- function(v, open = FALSE) {
  all(is.na(v) | (v >= 0 & v <= 1 & (!open | v > 0)))
}

# A permutation p-value counts the replicates at least the statistic, and
# those below it by rounding only (the package allows 1024 n^2 units of
# rounding of their mean, below 3e-10 of it for the fuzzer's samples of up
# to 33 rows): it lies between the count without tolerance and the count
# with a tolerance of 1e-9 of their mean.
# An exact test's replicates are every re-pairing or relabelling, the
# observed one among them, and its p-value is their share at least the
# statistic.
counts_replicates <- function(p, stat, replicates, exact = FALSE) {
  R <- length(replicates)
  extra <- if (exact) 0 else 1
  low <- (extra + sum(replicates >= stat)) / (R + extra)
  high <- (extra + sum(replicates >= stat - 1e-9 * mean(abs(replicates)))) / (R + extra)
  isTRUE(p >= low && p <= high)
}

# The permutation tests count the copies at a scale where nothing overflows
# or underflows; the statistics they report, scaled back, show that count
# only when they are normal numbers.
normal <- function(t) is.finite(t) & (t == 0 | t >= 2^-1022)

lag_object_problem <- function(call, v, class, values) {
  if (!inherits(v, class)) return(paste("not an object of class", class))
  samples <- call_samples(call)
  missing <- any(vapply(samples, anyNA, NA))
  # Only rows without a missing value count: with use = "complete.obs" an
  # infinite value in a dropped row leaves the band in place.
  finite <- !any(vapply(samples, function(s) any(is.infinite(s[stats::complete.cases(s), ])), NA))
  x <- v[[values]]
  if (!is.double(x) || length(x) != length(v$lag) || length(v$pairs) != length(x)) {
    return("values, lags and pair counts do not match")
  }
  if (!in_unit(x)) return(paste("a value is out of range:", format(max(x, na.rm = TRUE), digits = 17)))
  # A band of 0 is right for a series whose shuffled copies all give 0.
  if (!is.null(v$band) && (length(v$band) != length(x) || !in_unit(v$band))) {
    return("the band is out of range")
  }
  if (any(is.na(v$band) != (v$pairs == 0))) return("the band is NA at a lag with pairs")
  if (missing && v$use == "everything" && (!all(is.na(x)) || !is.null(v$band))) {
    return("values or a band with a missing value and use = \"everything\"")
  }
  if (!missing && finite && anyNA(x[v$pairs > 0])) return("NaN or NA on finite samples")
  if (!finite && !is.null(v$band)) return("a band with an infinite value")
  NULL
}

# Judges of the objects the analyses return, each given the call and the
# value and returning what is wrong, or NULL. Distance correlations, bands
# and p-values lie in [0, 1] (bands and p-values above 0), dCov^2 sums are
# never negative; samples of finite values without a missing value give no
# NaN or NA, except at a lag without a complete pair.
analysis_judges <- list(
  adcf = function(call, v) lag_object_problem(call, v, "adcf", "adcf"),
  dccf = function(call, v) lag_object_problem(call, v, "dccf", "dccf"),
  dcor_matrix = function(call, v) {
    if (!inherits(v, "dcor_matrix") || !is.double(v) || !is.matrix(v)) return("not a dcor_matrix")
    samples <- call_samples(call)
    clean <- all(vapply(samples, function(s) all(is.finite(s)), NA))
    if (!in_unit(v)) return(paste("a value is out of range:", format(max(v, na.rm = TRUE), digits = 17)))
    if (clean && anyNA(v)) return("NaN or NA on finite samples")
    n <- attr(v, "n")
    if (!is.integer(n) || !identical(dim(n), dim(v)) || any(n < 0)) return("the counts in n are wrong")
    # Permutation p-values are above 0; those of the spectral and gamma
    # methods may be 0 where the tail underflows.
    method <- attr(v, "method")
    if (!is.null(attr(v, "p.value")) && !isTRUE(method %in% c("permutation", "spectral", "gamma"))) {
      return("the method of the tests is not recorded")
    }
    for (p in c("p.value", "p.adjusted")) {
      pv <- attr(v, p)
      if (!is.null(pv) && (!identical(dim(pv), dim(v)) ||
                           !in_unit(pv, open = identical(method, "permutation")))) {
        return(paste(p, "is out of range"))
      }
    }
    NULL
  },
  dcov_serial_test = function(call, v) {
    if (!inherits(v, "htest")) return("not an htest")
    stat <- unname(v$statistic)
    if (!is.double(stat) || length(stat) != 1) return("the statistic is not a single double")
    samples <- call_samples(call)
    if (any(vapply(samples, anyNA, NA))) {
      if (!identical(stat, NA_real_) || !is.na(v$p.value)) return("not NA with a missing value")
      return(NULL)
    }
    if (!all(vapply(samples, function(s) all(is.finite(s)), NA))) {
      if (!is.na(v$p.value) || !is.null(v$replicates)) return("replicates with an infinite value")
      return(NULL)
    }
    R <- unname(v$parameter[["replicates"]])
    if (is.na(stat) || stat < 0 || any(v$dcov2 < 0)) return("statistic negative or NaN on finite samples")
    if (length(v$replicates) != R || anyNA(v$replicates) || !in_unit(v$p.value, open = TRUE)) {
      return("replicates or p-value wrong")
    }
    if (normal(stat) && stat > 0 && all(normal(v$replicates)) &&
        !counts_replicates(v$p.value, stat, v$replicates)) {
      return("p-value does not count the replicates")
    }
    NULL
  }
)

# Categorical, date and time samples: factors (with unused levels, a single
# level, missing values), ordered factors, character vectors, dates, times
# and time differences at any scale, and data frames mixing them with
# numeric columns.
random_categorical <- function(rows = NULL) {
  n <- if (is.null(rows)) sample(0:12, 1) else rows
  column <- function() {
    labels <- sample(letters[seq_len(sample(1:9, 1))], n, replace = TRUE)
    if (n && chance(0.2)) labels[sample.int(n, 1)] <- NA
    switch(sample(c("factor", "character", "ordered", "one_level", "logical", "date", "time",
                    "difference", "numeric"), 1),
      factor = factor(labels, levels = c(letters[1:9], "unused")),
      character = labels,
      ordered = factor(labels, ordered = TRUE),
      one_level = factor(rep("z", n), levels = c("y", "z")),
      logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
      date = as.Date("2026-12-17") + spoil(random_doubles(n)),
      time = as.POSIXct(spoil(random_doubles(n)), origin = "1970-01-01", tz = "UTC"),
      difference = as.difftime(spoil(random_doubles(n)), units = pick(list("secs", "days"))),
      numeric = spoil(random_doubles(n)))
  }
  if (chance(0.5)) return(column())
  columns <- lapply(seq_len(sample(1:4, 1)), function(j) column())
  names(columns) <- paste0("c", seq_along(columns))
  structure(columns, class = "data.frame", row.names = .set_row_names(n))
}

# energy_distance() and energy_test() take two samples whose row counts may
# differ, and energy_test() either `y` or `groups`: a second sample now and
# then the same as the first, and for the test, groups of every kind and
# length in place of `y` about half of the time (both or neither now and
# then).
energy_args <- function(name, args, x, n) {
  if (chance(0.3)) args["y"] <- list(x)
  # Random samples rarely share their columns; half of the tests run with a
  # valid count.
  if (name == "energy_test" && chance(0.5)) args["R"] <- list(sample(1:20, 1))
  if (name == "energy_distance") return(args)
  groups <- function() {
    k <- if (chance(0.9)) n else sample(0:12, 1)
    pick(list(
      function() factor(sample(c("a", "b", "c"), k, replace = TRUE)),
      function() sample(1:2, k, replace = TRUE),
      function() sample(c(TRUE, FALSE, NA), k, replace = TRUE),
      function() rep("a", k),
      function() factor(sample(c("a", "b", NA), k, replace = TRUE), levels = c("a", "b", "c")),
      function() random_odd()))()
  }
  given <- sample(c("y", "groups", "both", "neither"), 1, prob = c(0.45, 0.45, 0.05, 0.05))
  if (given %in% c("groups", "neither")) args["y"] <- NULL
  args["groups"] <- if (given %in% c("groups", "both")) list(groups()) else NULL
  args
}

# energy_gof_test() takes the parameters of its family in `...`: now and then
# one or two, valid or not, for the family or another; R = 0 now and then.
# disco() takes groups as energy_test() does, and now and then a data frame
# of two factors.
gof_args <- function(name, args, x, n) {
  if (name == "energy_gof_test") {
    args$parameters <- NULL
    choices <- list(mean = list(0, 1e8, c(0, 1), NA, "a"), sd = list(1, 0, -1, 1e-300, Inf),
                    cov = list(1, diag(2), matrix(1, 2, 2), matrix(c(2, 1, 1, 2), 2), -1),
                    rate = list(1, 0.5, 0, -2, 1e300), min = list(-1, 0, 1e8, NA),
                    max = list(1, 2, 1e9, -5), lambda = list(1, 0, 3.5, 1e7, -1))
    for (p in sample(names(choices), sample(0:2, 1, prob = c(0.5, 0.35, 0.15)))) {
      args[p] <- list(pick(choices[[p]]))
    }
    if (chance(0.2)) args["R"] <- list(0)
    return(args)
  }
  k <- if (chance(0.9)) n else sample(0:12, 1)
  factor_of <- function() pick(list(
    function() factor(sample(c("a", "b", "c"), k, replace = TRUE)),
    function() sample(1:2, k, replace = TRUE),
    function() rep(c("a", "b"), length.out = k),
    function() sample(c(TRUE, FALSE, NA), k, replace = TRUE),
    function() rep("a", k),
    function() random_odd()))()
  two <- if (chance(0.2)) tryCatch(data.frame(f = factor_of(), g = factor_of()), error = function(e) NULL)
  args["groups"] <- list(if (is.null(two)) factor_of() else two)
  args
}

# Judges of energy_distance() and energy_test(). A sample counts as missing
# when a value it uses is missing: with use = "everything" the value is then
# NA; otherwise the samples are read after dropping incomplete rows.
energy_read <- function(call) {
  read <- function(v) tryCatch(Valtorn:::as_sample(v, "x", NULL), error = function(e) NULL)
  samples <- Filter(Negate(is.null), list(read(call$args$x), read(call$args$y)))
  # dcov_test() drops incomplete pairs by default, as cor.test() does.
  default_use <- if (call$name == "dcov_test") "complete.obs" else "everything"
  use <- tryCatch(Valtorn:::check_use(if (is.null(call$args$use)) default_use else call$args$use, NULL),
                  error = function(e) "everything")
  groups_missing <- !is.null(call$args$groups) && is.atomic(call$args$groups) && anyNA(call$args$groups)
  any_missing <- any(vapply(samples, anyNA, NA)) || groups_missing
  rows <- lapply(samples, function(s) s[stats::complete.cases(s), , drop = FALSE])
  # Under the rules that give NA when a sample or group is left empty, an
  # NA is sound wherever something was dropped.
  list(missing = use == "everything" && any_missing,
       may_be_na = use %in% c("na.or.complete", "pairwise.complete.obs") && any_missing,
       finite = all(vapply(rows, function(s) all(is.finite(s)), NA)))
}

# What is wrong with the shape of an htest, or NULL: its statistic and
# p-value must be single doubles.
htest_shape_problem <- function(v) {
  if (!inherits(v, "htest")) return("not an htest")
  stat <- unname(v$statistic)
  if (!is.double(stat) || length(stat) != 1 || !is.double(v$p.value) || length(v$p.value) != 1) {
    return("htest parts are not single doubles")
  }
  NULL
}

energy_judges <- list(
  energy_distance = function(call, v) {
    if (!is.double(v) || length(v) != 1 || !is.null(attributes(v))) return("not a bare double")
    read <- energy_read(call)
    if (read$missing) return(if (identical(v, NA_real_)) NULL else "not NA with a missing value")
    if (read$may_be_na && identical(v, NA_real_)) return(NULL)
    if (read$finite && is.na(v)) return("NaN or NA on finite samples")
    if (!is.na(v) && v < 0) return(paste("negative:", format(v, digits = 17)))
    NULL
  },
  energy_test = function(call, v) {
    problem <- htest_shape_problem(v)
    if (!is.null(problem)) return(problem)
    stat <- unname(v$statistic)
    read <- energy_read(call)
    if (read$missing) {
      if (!identical(stat, NA_real_) || !is.na(v$p.value) || !is.null(v$replicates)) {
        return("not NA with a missing value")
      }
      return(NULL)
    }
    if (is.na(stat)) {
      if (read$finite && !(read$may_be_na && identical(stat, NA_real_))) return("NaN or NA on finite samples")
      if (!is.na(v$p.value) || !is.null(v$replicates)) return("replicates or a p-value for a NaN statistic")
      return(NULL)
    }
    if (stat < 0 || !in_unit(v$p.value, open = TRUE) || is.na(v$p.value)) return("statistic or p-value out of range")
    if (!is.null(v$replicates)) {
      exact <- identical(names(v$parameter), "relabellings")
      R <- unname(v$parameter[[if (exact) "relabellings" else "replicates"]])
      if (length(v$replicates) != R || any(is.na(v$replicates) | v$replicates < 0)) return("replicates wrong")
      if (normal(stat) && stat > 0 && all(normal(v$replicates)) &&
          !counts_replicates(v$p.value, stat, v$replicates, exact)) {
        return("p-value does not count the replicates")
      }
    }
    NULL
  }
)

# Judges of energy_gof_test() and disco(): NA everywhere with a missing
# value under use = "everything"; otherwise a statistic that is a number at
# least 0 (the energy distance to a law, the parts of a decomposition),
# p-values in (0, 1] that count the replicates, and F at least 0 (Inf when
# every group is constant).
gof_judges <- list(
  energy_gof_test = function(call, v) {
    problem <- htest_shape_problem(v)
    if (!is.null(problem)) return(problem)
    stat <- unname(v$statistic)
    if (is.na(stat)) {
      if (!is.na(v$p.value) || !is.null(v$replicates)) return("a p-value or replicates for an NA statistic")
      read <- energy_read(call)
      if (!read$missing && !read$may_be_na) return("NA statistic without a missing value")
      return(NULL)
    }
    if (!is.finite(stat) || stat < -1e-9 * max(1, abs(stat))) return(paste("statistic out of range:", stat))
    if (!in_unit(v$p.value) || (grepl("bootstrap replicates", v$method) && is.na(v$p.value))) {
      return("p-value wrong")
    }
    if (!is.null(v$replicates)) {
      R <- unname(v$parameter[["replicates"]])
      if (length(v$replicates) != R || any(!is.finite(v$replicates))) return("replicates wrong")
      if (stat > 0 && !counts_replicates(v$p.value, stat, v$replicates)) {
        return("p-value does not count the replicates")
      }
    }
    NULL
  },
  disco = function(call, v) {
    if (!inherits(v, "disco")) return("not a disco object")
    parts <- c(v$between, v$within, v$total)
    if (!is.double(parts) || !is.double(v$p.value)) return("parts are not doubles")
    if (anyNA(parts)) {
      if (!all(is.na(parts)) || !all(is.na(v$p.value)) || !all(is.na(v$statistic))) {
        return("some parts NA, others not")
      }
      read <- energy_read(call)
      groups_missing <- tryCatch(any(vapply(as.list(data.frame(call$args$groups)), anyNA, NA)),
                                 error = function(e) FALSE)
      if (!read$missing && !read$may_be_na && !groups_missing) return("NA without a missing value")
      return(NULL)
    }
    scale <- max(1, abs(v$total))
    if (any(!is.finite(parts)) || any(parts < -1e-9 * scale) || any(is.na(v$statistic) | v$statistic < 0)) {
      return("a part or a statistic out of range")
    }
    if (!in_unit(v$p.value, open = TRUE) || (v$R > 0 && anyNA(v$p.value))) return("p-value wrong")
    NULL
  }
)

# dmultivariance() and mutual_independence_test() take the variables as the
# columns of one sample or as a list of samples: now and then a list of two
# to four samples of the same rows (or of other rows, now and then), and
# with a matrix now and then a vector of one group label per column (valid
# or not).
mutual_args <- function(name, args, x, n) {
  if (chance(0.4)) {
    k <- sample(c(1, 2, 2, 3, 4), 1)
    args["x"] <- list(c(list(x), lapply(seq_len(k - 1), function(i) {
      if (chance(0.9)) random_sample(rows = n) else random_sample()
    })))
    if (chance(0.9)) args["groups"] <- NULL
  } else if (chance(0.5)) {
    p <- tryCatch(NCOL(x), error = function(e) 1L)
    args["groups"] <- list(pick(list(
      function() sample(1:2, p, replace = TRUE),
      function() rep("a", p),
      function() sample(c("a", "b", NA), p, replace = TRUE),
      function() seq_len(p + 1),
      function() list(a = 1, b = 2)))())
  } else {
    args["groups"] <- NULL
  }
  args
}

# Judges of dmultivariance() and mutual_independence_test(): NA with a
# missing value under use = "everything", NaN only with an infinite value,
# otherwise a multivariance of at least 0 (its products of centred
# distances are of negative type; only the sequential statistic, a sum of
# bias-corrected correlations, may be negative) and p-values in (0, 1].
mutual_judges <- list(
  dmultivariance = function(call, v) {
    if (!is.double(v) || length(v) != 1 || !is.null(attributes(v))) return("not a bare double")
    if (is.na(v)) return(NULL)
    if (!is.finite(v) || v < 0) return(paste("out of range:", format(v, digits = 17)))
    NULL
  },
  mutual_independence_test = function(call, v) {
    problem <- htest_shape_problem(v)
    if (!is.null(problem)) return(problem)
    stat <- unname(v$statistic)
    if (is.na(stat)) {
      if (!is.na(v$p.value) || !is.null(v$replicates)) return("a p-value or replicates for an NA statistic")
      return(NULL)
    }
    if (!is.finite(stat) || (stat < 0 && !identical(names(v$statistic), "sum R*"))) {
      return(paste("statistic out of range:", format(stat, digits = 17)))
    }
    if (!in_unit(v$p.value, open = TRUE) || is.na(v$p.value)) return("p-value wrong")
    if (!is.null(v$replicates) && any(!is.finite(v$replicates))) return("replicates not finite")
    NULL
  }
)

invoke <- function(call) {
  warnings <- character()
  result <- withCallingHandlers(
    tryCatch(
      list(value = if (isTRUE(call$interface)) {
        # The same replicates and shuffled copies on a second call.
        if (call$name %in% c("dcov_test", "adcf", "dccf", "dcor_matrix", "dcov_serial_test",
                             "energy_test", "energy_gof_test", "disco", "mutual_independence_test")) {
          set.seed(1)
        }
        do.call(getExportedValue("Valtorn", call$name), call$args, quote = TRUE)
      } else {
        # The entry point itself, not its routine_caller(): the fuzzer sends
        # argument lists of any length and type, which a caller never does.
        do.call(".Call", c(list(paste0("_Valtorn_", call$name)), call$args,
                           list(PACKAGE = "Valtorn")), quote = TRUE)
      }),
      error = function(e) list(error = conditionMessage(e), class = class(e))
    ),
    warning = function(w) {
      # The heavy-tail warning of the spectral and gamma tests is an answer,
      # not a fault: the fuzzer's samples span hundreds of orders of magnitude.
      if (!inherits(w, "valtorn_heavy_tails")) warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  result$warnings <- warnings
  result
}

# What is wrong with how a call ended, or NULL.
judge <- function(out, interface = FALSE, call = NULL) {
  if (interface) return(judge_interface(call, out))
  bad_warning <- Filter(function(w) !any(vapply(allowed_warnings, grepl, TRUE, w)), out$warnings)
  if (length(bad_warning)) return(paste("unexpected warning:", bad_warning[1]))
  if (!is.null(out$error)) {
    if (any(vapply(allowed_errors, grepl, TRUE, out$error))) return(NULL)
    return(paste("unexpected error:", out$error))
  }
  v <- out$value
  if (!is.double(v) || length(v) != 1 || !is.null(attributes(v))) {
    return(paste("not a bare double of length one:", paste(deparse(v), collapse = " ")))
  }
  NULL
}

# A value must depend on the arguments alone (all 64 bits), and a blocked
# routine whose block size covers all rows walks exactly the full pass (the
# same double; any NaN matches any NaN, see exact.R).
cross_check <- function(call, value) {
  again <- invoke(call)
  if (!identical(again$value, value, num.eq = FALSE)) return("a second identical call returned another value")
  if (isTRUE(call$interface)) return(NULL)
  roles <- routines[[call$name]]
  if ("block_size" %in% roles && length(call$args) == length(roles)) {
    b <- call$args[[match("block_size", roles)]]
    b <- if (is.atomic(b) && !is.character(b) && length(b) == 1) suppressWarnings(as.integer(b)) else NA
    # at least n rows is one block for a series too, whose m = n - lag is less
    if (!is.na(b) && b >= nrow(call$args[[1]])) {
      full <- list(name = full_twin(call$name), args = call$args[roles != "block_size"])
      twin <- invoke(full)$value
      same <- if (is.na(value)) is.na(twin) else identical(twin, value, num.eq = FALSE)
      if (!same) return("one block covering every row differs from the full pass")
    }
  }
  NULL
}

describe <- function(call) {
  args <- vapply(call$args, function(a) {
    tryCatch(paste(deparse(a, nlines = 8), collapse = " "), error = function(e) paste0("<", typeof(a), ">"))
  }, "")
  if (!is.null(names(args))) args <- paste(names(args), "=", args)
  paste0(call$name, "(", paste(args, collapse = ", "), ")")
}

interface <- identical(opts$target, "interface")
if (interface) {
  build_call <- build_interface_call
  grDevices::pdf(NULL)  # adcf() and dccf() plot by default
} else if (!identical(opts$target, "native")) {
  stop("--target must be native or interface")
}

if (!is.na(opts$only)) {
  call <- build_call(opts$only)
  cat(sprintf("call %d of seed %s:\n  %s\n", opts$only, format(opts$seed), describe(call)))
  out <- invoke(call)
  str(out)
  verdict <- judge(out, interface, call)
  cat(if (is.null(verdict)) "ends as allowed\n" else paste("FAILS:", verdict, "\n"))
  quit(status = if (is.null(verdict)) 0 else 1)
}

tally <- c(value = 0, error = 0, warned = 0, failed = 0)
messages <- list()
failures <- character()
started <- Sys.time()
for (i in seq_len(opts$count)) {
  call <- build_call(i)
  if (nzchar(opts$journal)) writeLines(as.character(i), opts$journal)
  out <- invoke(call)
  verdict <- judge(out, interface, call)
  if (is.null(verdict) && is.null(out$error)) verdict <- cross_check(call, out$value)
  if (!is.null(verdict)) {
    tally["failed"] <- tally["failed"] + 1
    failures <- c(failures, sprintf("call %d (rerun: --target %s --seed %s --only %d): %s\n    %s",
                                    i, opts$target, format(opts$seed), i, verdict, substr(describe(call), 1, 400)))
    next
  }
  if (length(out$warnings)) tally["warned"] <- tally["warned"] + 1
  if (is.null(out$error)) {
    tally["value"] <- tally["value"] + 1
  } else {
    tally["error"] <- tally["error"] + 1
    key <- gsub("[0-9]+", "N", sub("\\[.*\\]", "[...]", sub("\\(.*", "(...)", out$error)))
    messages[[key]] <- (if (is.null(messages[[key]])) 0 else messages[[key]]) + 1
  }
}
if (nzchar(opts$journal)) writeLines("done", opts$journal)

cat(sprintf("fuzz: %d %s calls with seed %s in %.1f s: %d returned a value, %d raised an allowed error, %d with an allowed coercion warning, %d failed\n",
            opts$count, opts$target, format(opts$seed), as.numeric(difftime(Sys.time(), started, units = "secs")),
            tally[["value"]], tally[["error"]], tally[["warned"]], tally[["failed"]]))
for (key in names(messages)) cat(sprintf("  %6d  %s\n", messages[[key]], key))
if (length(failures)) {
  cat("Failures:\n", paste(head(failures, 20), collapse = "\n"), "\n", sep = "")
  quit(status = 1)
}
