# Line coverage of R/ and src/ (covr), and the lines no test reaches.
#
#   Rscript dev/coverage.R [REPORT]      (run by `bash dev/valtorn.sh coverage`)
#
# Each run installs an instrumented copy of the package (covr: R code traced,
# native code compiled at -O0 with --coverage for gcov) from a copy of this
# checkout, so runs can go side by side, and counts what some code reaches:
#
#   suite      the whole test suite, as R CMD check runs it;
#   valgrind   what the valgrind step of dev/trust/run.sh runs: the test files
#              named in dev/trust/valgrind-tests and the fuzz run of the
#              native routines with the same count and seed;
#   avx, sse2, portable, lanes
#              dev/trust/exact.R, as the exact check runs it, in a build with
#              dev/trust/Makevars.NAME (the AVX-limited, SSE2-only, portable
#              and portable-lanes builds).
#
# The figures of R/ are the suite's. A native line can only run in the build
# whose processor path contains it: this machine's g++ build takes one path
# (AVX-512 where the processor has it), so the lines of the other paths (AVX,
# the SSE2 baseline, the portable code without SSE2) count as reached when the
# exact check reaches them in the build that takes them; the report says which
# lines these are and through which build. No threshold: the report is for
# reading. It also lists the native lines that the suite reaches and the
# valgrind step does not; there should be none, since memcheck is the only
# tool that sees reads of uninitialised memory.
#
# Environment: VALTORN_COVERAGE_JOBS (runs side by side, default 2),
# VALTORN_VALGRIND_FUZZ_COUNT and VALTORN_FUZZ_SEED as in dev/trust/run.sh.
args <- commandArgs(trailingOnly = TRUE)
report <- if (length(args)) args[1] else ""
here <- normalizePath(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))
root <- dirname(here)
trust <- file.path(root, "dev", "trust")
jobs <- as.integer(Sys.getenv("VALTORN_COVERAGE_JOBS", "2"))
fuzz_count <- Sys.getenv("VALTORN_VALGRIND_FUZZ_COUNT", "1000")
fuzz_seed <- Sys.getenv("VALTORN_FUZZ_SEED", "")
valgrind_tests <- readLines(file.path(trust, "valgrind-tests"))
valgrind_tests <- valgrind_tests[nzchar(valgrind_tests) & !startsWith(valgrind_tests, "#")][1]

suppressPackageStartupMessages(library(covr))
# Native code at -O1, not covr's -O0: the AVX and AVX-512 traversals are
# whole only once flatten has inlined every call into them, and at -O0 GCC
# leaves the calls in place, so vector values would cross from code for one
# instruction set into code for another, whose calling conventions differ
# (the library crashes). At -O1 gcov still counts each line that runs.
flags <- "-O1 --coverage"
options(covr.flags = c(CFLAGS = flags, CXXFLAGS = flags, CXX1XFLAGS = flags, CXX11FLAGS = flags,
                       CXX14FLAGS = flags, CXX17FLAGS = flags, CXX20FLAGS = flags,
                       LDFLAGS = "--coverage", FLIBS = "-lgcov"))

# A copy of the checkout without its git data and build directories: covr
# compiles in the package's own src/, and each run needs its own.
copy_of <- function(name) {
  to <- file.path(tempdir(), paste0("coverage-", name))
  unlink(to, recursive = TRUE)
  dir.create(to)
  files <- list.files(root, all.files = TRUE, no.. = TRUE)
  files <- files[!files %in% c(".git", "check")]
  file.copy(file.path(root, files), to, recursive = TRUE)
  unlink(list.files(file.path(to, "src"), "\\.(o|so|gcda|gcno)$", full.names = TRUE))
  to
}

# An R command that runs an R script of dev/trust/ in a child process with the
# instrumented library first on its path, and stops if it fails.
script <- function(file, ...) {
  call <- deparse(c(file.path(trust, file), ...))
  sprintf("local({ status <- system2(file.path(R.home('bin'), 'Rscript'), shQuote(%s))
                   if (status != 0) stop('%s failed') })",
          paste(call, collapse = ""), file)
}

seed <- if (nzchar(fuzz_seed)) c("--seed", fuzz_seed) else character()
runs <- list(
  suite = list(type = "tests", makevars = NULL, code = character()),
  valgrind = list(type = "none", makevars = NULL,
                  code = c(script("run-tests.R", file.path(root, "tests", "testthat"), "coverage",
                                  valgrind_tests),
                           script("fuzz.R", "--count", fuzz_count, seed))),
  avx = list(type = "none", makevars = "avx",
             code = script("exact.R", "write", file.path(tempdir(), "doubles-avx.txt"))),
  sse2 = list(type = "none", makevars = "sse2",
              code = script("exact.R", "write", file.path(tempdir(), "doubles-sse2.txt"))),
  portable = list(type = "none", makevars = "portable",
                  code = script("exact.R", "write", file.path(tempdir(), "doubles-portable.txt"))),
  lanes = list(type = "none", makevars = "lanes",
               code = script("exact.R", "write", file.path(tempdir(), "doubles-lanes.txt")))
)

# The native lines of a run, read from the gcov files that covr leaves in
# the copy's src/ (clean = FALSE): covr's own reading of them drops every
# line whose count carries gcov's mark for a line with a block that did not
# run ("12*:"), which is most lines of the templates, so the native counts
# are read here: a line's count, summed over the instantiations of its
# template, "#####" or "=====" for none, "-" for no code.
gcov_lines <- function(path) {
  files <- list.files(file.path(path, "src"), "\\.gcov$", full.names = TRUE)
  parts <- lapply(files, function(f) {
    l <- readLines(f)
    source <- sub("^ *-: *0:Source:", "", l[1])
    if (grepl("/", source) || !file.exists(file.path(path, "src", source))) return(NULL)
    m <- regmatches(l, regexec("^ *([0-9]+\\*?|#####|=====|-): *([0-9]+):", l))
    m <- do.call(rbind, m[lengths(m) == 3])
    m <- m[m[, 2] != "-" & m[, 3] != "0", , drop = FALSE]
    data.frame(filename = paste0("src/", source), line = as.integer(m[, 3]),
               value = suppressWarnings(as.numeric(sub("\\*$", "", m[, 2]))), stringsAsFactors = FALSE)
  })
  d <- do.call(rbind, parts)
  d$value[is.na(d$value)] <- 0
  # A header read by two units appears in both gcov runs: a line is counted once.
  aggregate(value ~ filename + line, d, max)
}

# Line counts of one run: filename (relative to the package), line, value.
measure <- function(name) {
  run <- runs[[name]]
  started <- Sys.time()
  path <- copy_of(name)
  if (!is.null(run$makevars)) Sys.setenv(R_MAKEVARS_USER = file.path(trust, paste0("Makevars.", run$makevars)))
  cov <- package_coverage(path, type = run$type, code = run$code, quiet = TRUE, clean = FALSE)
  r <- tally_coverage(cov, by = "line")
  r <- r[startsWith(r$filename, "R/"), c("filename", "line", "value")]
  lines <- rbind(r, gcov_lines(path))
  unlink(path, recursive = TRUE)
  list(lines = lines, seconds = as.numeric(Sys.time() - started, units = "secs"))
}

results <- parallel::mclapply(names(runs), function(name) {
  tryCatch(measure(name), error = function(e) e)
}, mc.cores = jobs, mc.preschedule = FALSE)
names(results) <- names(runs)
broken <- vapply(results, inherits, NA, "error")
if (any(broken)) {
  for (name in names(runs)[broken]) message(name, ": ", conditionMessage(results[[name]]))
  stop("coverage runs failed: ", paste(names(runs)[broken], collapse = ", "))
}

out <- character()
say <- function(...) out <<- c(out, sprintf(...))
key <- function(d) paste(d$filename, d$line)

# Lines as "file:from-to" runs, each with its first line of code.
runs_of <- function(d) {
  d <- d[order(d$filename, d$line), ]
  if (!nrow(d)) return(character())
  brk <- c(TRUE, d$filename[-1] != d$filename[-nrow(d)] | diff(d$line) != 1)
  group <- cumsum(brk)
  vapply(split(seq_len(nrow(d)), group), function(i) {
    file <- d$filename[i[1]]
    from <- d$line[i[1]]
    to <- d$line[i[length(i)]]
    text <- trimws(readLines(file.path(root, file))[from])
    sprintf("  %s:%s  %s", file, if (from == to) from else paste0(from, "-", to), text)
  }, "")
}

figure <- function(d) sprintf("%d of %d lines, %.1f%%", sum(d$value > 0), nrow(d), 100 * mean(d$value > 0))

suite <- results$suite$lines
say("Line coverage of Valtorn (covr %s), %s", packageVersion("covr"), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"))
say("")
say("Runs (seconds): %s", paste(sprintf("%s %.0f", names(results), vapply(results, `[[`, 0, "seconds")),
                                collapse = ", "))
say("")
for (part in c("R", "src")) {
  d <- suite[startsWith(suite$filename, paste0(part, "/")), ]
  say("%s/ by the test suite: %s", part, figure(d))
  for (f in sort(unique(d$filename))) say("  %-28s %s", f, figure(d[d$filename == f, ]))
}

# Native lines: the suite in this build, then the other builds' exact runs.
native <- function(d) d[startsWith(d$filename, "src/"), ]
ns <- native(suite)
other <- c("avx", "sse2", "portable", "lanes")
by_build <- lapply(other, function(b) native(results[[b]]$lines))
names(by_build) <- other
all_lines <- unique(do.call(rbind, c(list(ns[, 1:2]), lapply(by_build, `[`, 1:2))))
reached_by <- function(d) key(d[d$value > 0, ])
suite_keys <- reached_by(ns)
elsewhere <- lapply(by_build, reached_by)
union_keys <- unique(c(suite_keys, unlist(elsewhere)))
say("")
say("src/ counting the exact check's other builds (AVX-limited, SSE2-only, portable, portable lanes):")
say("  %d of %d lines, %.1f%% (a line counts once if any build compiles it)",
    sum(key(all_lines) %in% union_keys), nrow(all_lines), 100 * mean(key(all_lines) %in% union_keys))
only_other <- all_lines[!key(all_lines) %in% suite_keys & key(all_lines) %in% union_keys, ]
if (nrow(only_other)) {
  say("")
  say("Native lines the suite cannot reach in this build, reached by the exact check in another build:")
  for (b in other) {
    d <- only_other[key(only_other) %in% elsewhere[[b]], ]
    d <- d[!key(d) %in% unlist(elsewhere[seq_len(match(b, other) - 1)]), ]
    if (nrow(d)) {
      say(" %s build:", b)
      out <- c(out, runs_of(d))
    }
  }
}

say("")
say("Lines no test reaches (native code at -O1: a line of an inlined function, such as a")
say("closing brace or a one-line lambda, can be left without a count although the code")
say("around it ran):")
unreached_r <- suite[startsWith(suite$filename, "R/") & suite$value == 0, ]
unreached_src <- all_lines[!key(all_lines) %in% union_keys, ]
if (!nrow(unreached_r) && !nrow(unreached_src)) say("  none")
out <- c(out, runs_of(unreached_r), runs_of(unreached_src))

vg <- native(results$valgrind$lines)
missed <- ns[ns$value > 0 & !key(ns) %in% reached_by(vg), ]
say("")
say("What the valgrind step runs (test files '%s', %s fuzzed native calls) reaches", valgrind_tests, fuzz_count)
say("native lines: %s;", figure(vg))
if (nrow(missed)) {
  say("the suite reaches %d native lines that it does not:", nrow(missed))
  out <- c(out, runs_of(missed))
} else {
  say("it reaches every native line the test suite reaches.")
}

writeLines(out)
if (nzchar(report)) writeLines(out, report)
