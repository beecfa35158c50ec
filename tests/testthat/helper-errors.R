# Runs a table of calls that must fail with an argument error: each case is
# list(call, message), the message a regular expression. The error must be a
# valtorn_argument_error and be reported against the function the user
# called. A message of NA marks a call that must succeed.
expect_argument_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    info <- paste(deparse(case[[1]]), collapse = " ")
    if (is.na(case[[2]])) {
      expect_no_error(eval(case[[1]], env))
      next
    }
    err <- expect_error(eval(case[[1]], env), case[[2]], class = "valtorn_argument_error",
                        info = info)
    expect_identical(err$call[[1]], case[[1]][[1]], info = info)
  }
}
