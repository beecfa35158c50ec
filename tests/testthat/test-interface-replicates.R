# Running replicates: the plain loop and future.apply give the same results,
# progress bars appear only where someone watches, the user's RNG is left as
# it was after one draw.

with_options <- function(values, code) {
  old <- options(values)
  on.exit(options(old))
  code
}

test_that("progress bars are shown only in an interactive session outside knitr, unless forced", {
  show_progress <- Valtorn:::show_progress
  # option valtorn.progress, interactive session, knitting, expected
  cases <- list(
    list(NULL, TRUE, NULL, TRUE),
    list(NULL, FALSE, NULL, FALSE),
    list(NULL, TRUE, TRUE, FALSE),
    list(NULL, FALSE, TRUE, FALSE),
    list(TRUE, FALSE, NULL, TRUE),
    list(TRUE, TRUE, TRUE, TRUE),
    list(FALSE, TRUE, NULL, FALSE),
    list(FALSE, FALSE, NULL, FALSE),
    list("yes", TRUE, NULL, TRUE),
    list(NA, FALSE, NULL, FALSE)
  )
  for (case in cases) {
    info <- paste(format(case[1:3]), collapse = ", ")
    with_options(list(valtorn.progress = case[[1]], knitr.in.progress = case[[3]]),
                 expect_identical(show_progress(case[[2]]), case[[4]], info = info))
  }
  with_options(list(valtorn.progress = NULL, rstudio.notebook.executing = TRUE),
               expect_false(show_progress(TRUE)))
})

test_that("a progress bar is made only when asked for, and does not change the results", {
  task <- function(i) c(i, sample.int(1000, 1))
  # cli's logger handler reports every progress bar event as a line of
  # output, whatever the terminal.
  run <- function(progress) {
    set.seed(4)
    seeds <- Valtorn:::task_seeds(45)
    with_options(list(valtorn.progress = progress, cli.progress_handlers_only = "logger",
                      cli.progress_show_after = 0), {
      events <- capture.output(out <- Valtorn:::run_tasks(45, task, seeds, label = "Shuffling",
                                                          future = FALSE))
      list(out = out, events = events)
    })
  }
  quiet <- run(FALSE)
  shown <- run(TRUE)
  expect_identical(quiet$events, character(0))
  expect_match(shown$events, " 0/45 created$", all = FALSE)
  expect_match(shown$events, " 45/45 terminated \\(done\\)$", all = FALSE)
  expect_identical(shown$out, quiet$out)
  expect_identical(vapply(quiet$out, `[`, 0, 1), as.numeric(1:45))
  # A test run is not interactive: no bar by default.
  with_options(list(valtorn.progress = NULL, cli.progress_show_after = 0),
               expect_silent(dcov_test(rnorm(30), rnorm(30), R = 99)))
})

test_that("run_tasks leaves the user's RNG as it was after one draw", {
  set.seed(9)
  seeds <- Valtorn:::task_seeds(5)
  after_seeds <- .Random.seed
  Valtorn:::run_tasks(5, function(i) runif(3), seeds, future = FALSE)
  expect_identical(.Random.seed, after_seeds)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  # task_seeds draws exactly one integer from the user's RNG.
  set.seed(9)
  sample.int(.Machine$integer.max, 1L)
  expect_identical(.Random.seed, after_seeds)
})

test_that("future.apply is used only for a plan with several workers", {
  skip_if_not_installed("future.apply")
  old <- future::plan("sequential")
  on.exit(future::plan(old))
  expect_false(Valtorn:::use_future())
  skip_on_os("windows")
  future::plan("multicore", workers = 1)
  expect_false(Valtorn:::use_future())
  future::plan("multicore", workers = 2)
  expect_true(Valtorn:::use_future())
})

test_that("visited_pairs counts the position pairs of the full and the blocked pass", {
  # Pairs of blocks on and above the diagonal, each visited once, counted one by one.
  by_blocks <- function(m, s) {
    ends <- pmin(seq(s, by = s, length.out = ceiling(m / s)), m)
    lengths <- diff(c(0, ends))
    total <- 0
    for (i in seq_along(lengths)) for (j in i:length(lengths)) total <- total + lengths[i] * lengths[j]
    total
  }
  cases <- expand.grid(m = c(1, 2, 7, 64, 65, 1000), s = c(1, 3, 64, 128, 999))
  for (k in seq_len(nrow(cases))) {
    m <- cases$m[k]
    s <- cases$s[k]
    expected <- if (s >= m) m^2 else by_blocks(m, s)
    expect_identical(Valtorn:::visited_pairs(m, s), expected, info = paste(m, s))
  }
  expect_identical(Valtorn:::visited_pairs(1000L, NULL), 1e6)
  expect_type(Valtorn:::visited_pairs(5L, 2L), "double")
  # Beyond the integer range, without overflow.
  m <- .Machine$integer.max
  expect_identical(Valtorn:::visited_pairs(m, NULL), as.double(m)^2)
  expect_equal(Valtorn:::visited_pairs(m, 128L), (as.double(m)^2 + m * 128) / 2, tolerance = 1e-12)
})

test_that("a call over more than 1e10 pairs says so once, before it starts", {
  announce <- Valtorn:::announce_long_work
  expect_silent(announce(1e10))
  msg <- expect_message(announce(2.5e11, quote(dcor(x, y))), class = "valtorn_long_work")
  expect_match(conditionMessage(msg), "dcor\\(\\).* 250,000,000,000 pairs of observations")
  expect_match(conditionMessage(msg), "single pass, which cannot be interrupted")
  expect_message(announce(1e12), "This computation visits 1,000,000,000,000 pairs")
  # A call of many passes can be stopped between two of them, and says so.
  msg <- expect_message(announce(2.5e11, quote(dcov_test(x, y)), passes = 1001),
                        class = "valtorn_long_work")
  expect_match(conditionMessage(msg), "1,001 passes; it can be interrupted between two passes")
  expect_no_match(conditionMessage(msg), "single pass")
  # The limit is an option; the totals of every function, against that limit.
  x <- rnorm(300)
  y <- rnorm(300)
  full <- 300^2
  blocked <- Valtorn:::visited_pairs(300, 128L)
  lagged <- Valtorn:::visited_pairs(297, 128L)
  cases <- list(
    list(quote(dcov2(x, y)), blocked),
    list(quote(dcov2(x, y, block_size = Inf)), full),
    list(quote(dcor(x, y)), blocked),
    list(quote(dcor(x, y, block_size = Inf)), full),
    list(quote(dcov2_lag(x, lag = 3)), lagged),
    list(quote(dacov(x, lag = 3)), lagged),
    list(quote(dcor_lag(x, lag = 3, block_size = Inf)), 297^2),
    list(quote(dcov_test(x, y, R = 9)), 11 * blocked, 11),
    list(quote(dcov_serial_test(x, lag_max = 2, R = 9)),
         10 * (Valtorn:::visited_pairs(299, 128L) + Valtorn:::visited_pairs(298, 128L)), 20),
    list(quote(adcf(x, lag_max = 2, R = 4, plot = FALSE)),
         5 * (Valtorn:::visited_pairs(299, 128L) + Valtorn:::visited_pairs(298, 128L)), 10),
    list(quote(dcor_matrix(cbind(x, y, x + y))), 3 * blocked, 3)
  )
  old <- options(valtorn.long_work_pairs = 1000)
  on.exit(options(old))
  for (case in cases) {
    info <- deparse(case[[1]])
    messages <- list()
    withCallingHandlers(eval(case[[1]]), valtorn_long_work = function(m) {
      messages[[length(messages) + 1]] <<- conditionMessage(m)
      invokeRestart("muffleMessage")
    })
    expect_length(messages, 1)
    amount <- format(signif(case[[2]], 3), big.mark = ",", scientific = FALSE, trim = TRUE)
    expect_match(messages[[1]], paste0(as.character(case[[1]][[1]]), "\\(\\)`? visits ", amount, " pairs"),
                 info = info)
    passes <- if (length(case) > 2) case[[3]] else 1
    expect_match(messages[[1]], if (passes == 1) "single pass" else paste(passes, "passes"),
                 info = info)
  }
  # No message for a call that returns NA without a pass.
  expect_silent(dcor(c(x[-1], NA), y))
  options(valtorn.long_work_pairs = Inf)
  expect_silent(dcor(x, y))
})

test_that("a call of many passes stops at an interrupt, between two passes", {
  # What the long-work notice promises: a permutation test of 100,000
  # passes (minutes) ends within a few seconds of SIGINT.
  skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  log <- tempfile()
  pid_file <- tempfile()
  writeLines(c("suppressMessages(library(Valtorn))",
               "x <- rnorm(3000)", "y <- rnorm(3000)",
               "cat('started\\n', file = commandArgs(TRUE)[1])",
               "t <- suppressMessages(dcov_test(x, y, R = 100000))",
               "cat('finished\\n', file = commandArgs(TRUE)[1], append = TRUE)"), script)
  system(sprintf("R_LIBS=%s %s %s %s >/dev/null 2>&1 & echo $! > %s",
                 shQuote(paste(.libPaths(), collapse = ":")),
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script), shQuote(log),
                 shQuote(pid_file)))
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  alive <- function() tools::pskill(pid, 0L)
  waited <- 0
  while (!file.exists(log) && waited < 60) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  expect_true(file.exists(log))
  Sys.sleep(1)  # well into the replicates
  expect_true(alive())
  tools::pskill(pid, tools::SIGINT)
  waited <- 0
  while (alive() && waited < 10) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  expect_false(alive())
  expect_identical(readLines(log), "started")
})
