# What each routine reports, and in which order it checks.

expect_routine_error <- function(routine, args, message, class) {
  cnd <- tryCatch(do.call(native, c(list(routine), args)), error = identity)
  expect_s3_class(cnd, "error")
  expect_identical(conditionMessage(cnd), message, label = routine)
  expect_identical(class(cnd), c(class, "C++Error", "error", "condition"), label = routine)
}

one <- matrix(1, 1, 1)
none <- matrix(0, 0, 1)
five <- matrix(as.double(1:5), 5, 1)
three <- matrix(as.double(1:3), 3, 1)
four <- matrix(as.double(1:4), 4, 1)

validation_cases <- list(
  # two samples, full and blocked
  list("dcov2_full_cpp", list(three, four), "x and y must have the same number of rows"),
  list("dcor_full_cpp", list(none, four), "x and y must have the same number of rows"),
  list("dcov2_full_cpp", list(none, matrix(0, 0, 3)), "x and y must have positive number of rows"),
  list("dcor_full_cpp", list(none, none), "x and y must have positive number of rows"),
  list("dcov2_block_cpp", list(three, four, 0L), "x and y must have the same number of rows"),
  list("dcor_block_cpp", list(none, none, 0L), "x and y must have positive number of rows"),
  list("dcov2_block_cpp", list(five, five, -5L), "block_size must be positive"),
  list("dcor_block_cpp", list(five, five, 0L), "block_size must be positive"),
  list("dcov2_block_cpp", list(five, five, NA), "block_size must be positive"),
  # lag, full pass
  list("dcov2_lag_full_cpp", list(none, 0L), "x must have positive number of rows"),
  list("dacov_full_cpp", list(none, 3L), "x must have positive number of rows"),
  list("dcor_lag_full_cpp", list(five, 0L), "lag must be a positive integer"),
  list("dcov2_lag_full_cpp", list(five, -1L), "lag must be a positive integer"),
  list("dacov_full_cpp", list(five, NA), "lag must be a positive integer"),
  list("dcor_lag_full_cpp", list(one, 1L), "lag must be smaller than the number of rows of x"),
  list("dcov2_lag_full_cpp", list(five, 5L), "lag must be smaller than the number of rows of x"),
  # lag, blocked: lag checks come before the block size
  list("dcov2_lag_block_cpp", list(none, 0L, 0L), "x must have positive number of rows"),
  list("dacov_block_cpp", list(five, 0L, 0L), "lag must be a positive integer"),
  list("dcor_lag_block_cpp", list(one, 1L, 0L), "lag must be smaller than the number of rows of x"),
  list("dcov2_lag_block_cpp", list(five, 4L, -5L), "block_size must be positive"),
  list("dacov_block_cpp", list(five, 4L, -5L), "block_size must be positive"),
  list("dcor_lag_block_cpp", list(five, 2L, NA), "block_size must be positive")
)

test_that("validation failures arrive with their message and class", {
  for (case in validation_cases) {
    expect_routine_error(case[[1]], case[[2]], case[[3]], "Rcpp::exception")
  }
})

test_that("the distance autocovariance raises what the lagged covariance raises", {
  for (args in list(list(none, 0L), list(five, 0L), list(one, 1L))) {
    a <- tryCatch(do.call(native, c(list("dacov_full_cpp"), args)), error = conditionMessage)
    b <- tryCatch(do.call(native, c(list("dcov2_lag_full_cpp"), args)), error = conditionMessage)
    expect_identical(a, b)
    a <- tryCatch(do.call(native, c(list("dacov_block_cpp"), args, 0L)), error = conditionMessage)
    b <- tryCatch(do.call(native, c(list("dcov2_lag_block_cpp"), args, 0L)), error = conditionMessage)
    expect_identical(a, b)
  }
})

not_double <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", type)
}
not_integer <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=integer].", type)
}

conversion_cases <- list(
  list("dcov2_full_cpp", list(1:5, five), "Not a matrix.", "Rcpp::not_a_matrix"),
  list("dcor_full_cpp", list(array(0, c(2, 2, 2)), five), "Not a matrix.", "Rcpp::not_a_matrix"),
  list("dcov2_full_cpp", list(data.frame(a = 1:5), five), not_double("list"), "Rcpp::not_compatible"),
  list("dcov2_full_cpp", list(matrix("1", 5, 1), five), not_double("character"), "Rcpp::not_compatible"),
  list("dcov2_full_cpp", list(NULL, five), not_double("NULL"), "Rcpp::not_compatible"),
  list("dcov2_full_cpp", list(five, as.double(1:5)), "Not a matrix.", "Rcpp::not_a_matrix"),
  list("dcov2_lag_full_cpp", list(five, c(1, 2)), "Expecting a single value: [extent=2].",
       "Rcpp::not_compatible"),
  list("dcov2_lag_full_cpp", list(five, NULL), "Expecting a single value: [extent=0].",
       "Rcpp::not_compatible"),
  list("dcor_lag_full_cpp", list(five, integer()), "Expecting a single value: [extent=0].",
       "Rcpp::not_compatible"),
  list("dacov_full_cpp", list(five, "2"), not_integer("character"), "Rcpp::not_compatible"),
  list("dcov2_block_cpp", list(five, five, list(2L)), not_integer("list"), "Rcpp::not_compatible"),
  # x is converted before y, matrices before integers
  list("dcov2_block_cpp", list(1:5, NULL, "a"), "Not a matrix.", "Rcpp::not_a_matrix"),
  list("dcov2_block_cpp", list(five, NULL, "a"), not_double("NULL"), "Rcpp::not_compatible"),
  list("dcov2_lag_full_cpp", list(letters, "a"), not_double("character"), "Rcpp::not_compatible"),
  # block_size is converted before lag
  list("dcov2_lag_block_cpp", list(five, "a", c(1, 2)), "Expecting a single value: [extent=2].",
       "Rcpp::not_compatible"),
  list("dcor_lag_block_cpp", list(five, c(1, 2), "a"), not_integer("character"),
       "Rcpp::not_compatible"),
  # a conversion failure stops the call before the kernel validates
  list("dcov2_lag_block_cpp", list(none, 0L, NULL), "Expecting a single value: [extent=0].",
       "Rcpp::not_compatible")
)

test_that("conversion failures arrive with their message and class, in argument order", {
  for (case in conversion_cases) {
    expect_routine_error(case[[1]], case[[2]], case[[3]], case[[4]])
  }
})

test_that("the condition has Rcpp's shape", {
  for (args in list(list(three, four), list(1:3, four))) {
    cnd <- tryCatch(do.call(native, c(list("dcov2_full_cpp"), args)), error = identity)
    expect_named(cnd, c("message", "call", "cppstack"))
  }
})

test_that("integer arguments are coerced the way R coerces", {
  set.seed(3)
  x <- rmat(9, 2)
  expect_identical(native("dcov2_lag_full_cpp", x, 2.7), native("dcov2_lag_full_cpp", x, 2L))
  expect_identical(native("dcor_lag_full_cpp", x, TRUE), native("dcor_lag_full_cpp", x, 1L))
  expect_identical(native("dcov2_lag_block_cpp", x, 3, 2.9), native("dcov2_lag_block_cpp", x, 3L, 2L))
  expect_identical(native("dcov2_block_cpp", x, x, 4 + 0i), native("dcov2_block_cpp", x, x, 4L))
  expect_warning(
    expect_error(native("dcov2_block_cpp", x, x, 3e9), "block_size must be positive"),
    "NA"
  )
})

test_that("a wrong number of arguments is refused by R", {
  expect_error(.Call("_Valtorn_dcov2_full_cpp", five, PACKAGE = "Valtorn"))
  expect_error(.Call("_Valtorn_dcor_lag_block_cpp", five, 1L, PACKAGE = "Valtorn"))
  expect_error(.Call("_Valtorn_dacov_full_cpp", five, 1L, 1L, PACKAGE = "Valtorn"))
})

test_that("errors are signalled through base::stop, whatever the global environment holds", {
  assign("stop", function(...) "not an error", envir = globalenv())
  on.exit(rm("stop", envir = globalenv()))
  expect_error(native("dcov2_full_cpp", three, four), "same number of rows")
  expect_error(native("dcor_lag_full_cpp", five, 0L), "positive integer")
  expect_error(native("dcov2_full_cpp", 1:3, four), "Not a matrix")
})

test_that("a call after an error behaves like a first call", {
  x <- matrix(c(1, 4, 2, 8), 4, 1)
  first <- native("dcor_block_cpp", x, x^2, 2L)
  expect_error(native("dcor_block_cpp", x, x^2, 0L))
  expect_identical(native("dcor_block_cpp", x, x^2, 2L), first)
})

test_that("the library registers exactly the routines of the routine table, in order", {
  routines <- getDLLRegisteredRoutines("Valtorn")$.Call
  expect_identical(names(routines), paste0("_Valtorn_", native_routines$routine))
  expect_identical(vapply(routines, `[[`, integer(1), "numParameters", USE.NAMES = FALSE),
                   lengths(strsplit(native_routines$arguments, " ", fixed = TRUE)))
  expect_length(getDLLRegisteredRoutines("Valtorn")$.C, 0)
  expect_false(getLoadedDLLs()[["Valtorn"]][["dynamicLookup"]])
})
