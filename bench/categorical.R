# Categorical samples and the energy tests, against energy and plain R.
#
#   Rscript bench/categorical.R [output file]
#
# Prints, and writes to the output file if given:
# 1. dcov2() and dcor() of categorical and mixed samples against energy::dcov
#    and energy::dcor on dist objects of the discrete metric, and against
#    exact sums where the distances are whole numbers (relative differences);
# 2. energy_distance() against energy::edist() (which reports n1 n2 / N times
#    it) and a plain-R mean of pairwise distances, at n1 = n2 from 10 to 2000;
# 3. p-values of energy_test() against energy::eqdist.etest(), each from
#    R = 9999 shuffles of its own, with the standard error of their
#    difference; and dcov_test() of the group factor for comparison; for two
#    samples, the spectral and gamma methods against the permutation test;
# 4. the time of energy_test() and energy::eqdist.etest() with R = 999.
suppressPackageStartupMessages(library(Valtorn))
out <- commandArgs(trailingOnly = TRUE)
lines <- character()
say <- function(...) {
  line <- sprintf(...)
  cat(line, "\n", sep = "")
  lines <<- c(lines, line)
}
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
say("# %s; R %s, energy %s; %s", sub(".*: ", "", cpu), getRversion(), packageVersion("energy"),
    format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"))

rel <- function(a, b) abs(a - b) / abs(b)
discrete <- function(g) as.dist(outer(g, g, "!=") * 1)
# n^4 dCov^2 from whole-number distances, exact in doubles below 2^53.
numerator <- function(a, b) {
  n <- nrow(a)
  n^2 * sum(a * b) + sum(a) * sum(b) - 2 * n * sum(rowSums(a) * rowSums(b))
}

say("\n## 1. Categorical samples against energy on the discrete metric (relative differences)")
cw <- ChickWeight
mixed <- data.frame(mpg = mtcars$mpg, cyl = factor(mtcars$cyl), wt = mtcars$wt)
cases <- list(
  "iris: measurements ~ Species" = list(iris[, 1:4], iris$Species, dist(iris[, 1:4]), discrete(iris$Species)),
  "mtcars: (mpg, factor(cyl), wt) ~ (hp, qsec)" = list(
    mixed, mtcars[, c("hp", "qsec")],
    as.dist(sqrt(as.matrix(dist(mixed[, c("mpg", "wt")]))^2 + outer(mixed$cyl, mixed$cyl, "!="))),
    dist(mtcars[, c("hp", "qsec")])),
  "ChickWeight: weight ~ Diet" = list(cw$weight, cw$Diet, dist(cw$weight), discrete(cw$Diet)),
  "ChickWeight: weight ~ Chick (50 levels)" = list(cw$weight, cw$Chick, dist(cw$weight), discrete(cw$Chick)),
  "ChickWeight: (Time, Diet) ~ weight" = list(
    cw[, c("Time", "Diet")], cw$weight,
    as.dist(sqrt(as.matrix(dist(cw$Time))^2 + outer(cw$Diet, cw$Diet, "!="))), dist(cw$weight)),
  "ChickWeight: (Chick, Diet) ~ weight" = list(
    cw[, c("Chick", "Diet")], cw$weight,
    as.dist(sqrt(outer(cw$Chick, cw$Chick, "!=") + outer(cw$Diet, cw$Diet, "!="))), dist(cw$weight))
)
say("%-46s %-9s %10s %10s", "case", "pass", "dcov2", "dcor")
for (name in names(cases)) {
  case <- cases[[name]]
  for (block in list(NULL, Inf)) {
    say("%-46s %-9s %10.2e %10.2e", name, if (is.null(block)) "blocked" else "full",
        rel(dcov2(case[[1]], case[[2]], block_size = block), energy::dcov(case[[3]], case[[4]])^2),
        rel(dcor(case[[1]], case[[2]], block_size = block), energy::dcor(case[[3]], case[[4]])))
  }
}
say("Exact references (whole-number distances): relative error of Valtorn (blocked) and of energy")
w <- cw$weight
a <- abs(outer(w, w, "-"))
for (f in c("Diet", "Chick")) {
  b <- outer(cw[[f]], cw[[f]], "!=") * 1
  exact_dcov2 <- numerator(a, b) / nrow(a)^4
  exact_dcor <- sqrt(numerator(a, b) / sqrt(numerator(a, a) * numerator(b, b)))
  say("  weight ~ %-6s dcov2: Valtorn %.2e, energy %.2e;  dcor: Valtorn %.2e, energy %.2e", f,
      rel(dcov2(w, cw[[f]]), exact_dcov2), rel(energy::dcov(dist(w), discrete(cw[[f]]))^2, exact_dcov2),
      rel(dcor(w, cw[[f]]), exact_dcor), rel(energy::dcor(dist(w), discrete(cw[[f]])), exact_dcor))
}
# (Chick, Diet): distances 0, 1 or sqrt(2); every sum is P + Q sqrt(2) with whole P and Q.
dc <- outer(cw$Chick, cw$Chick, "!=")
dd <- outer(cw$Diet, cw$Diet, "!=")
u <- (dc & !dd) * 1
v <- (dc & dd) * 1
exact <- (numerator(u, a) + sqrt(2) * numerator(v, a)) / nrow(a)^4
D <- as.dist(sqrt(dc + dd))
say("  (Chick, Diet) ~ weight dcov2: Valtorn blocked %.2e, full %.2e, energy %.2e",
    rel(dcov2(cw[, c("Chick", "Diet")], w), exact),
    rel(dcov2(cw[, c("Chick", "Diet")], w, block_size = Inf), exact),
    rel(energy::dcov(D, dist(w))^2, exact))

say("\n## 2. energy_distance() against energy::edist() and a plain-R mean of pairwise distances")
plain <- function(x, y) {
  d <- as.matrix(dist(rbind(x, y)))
  i <- seq_len(nrow(x))
  j <- nrow(x) + seq_len(nrow(y))
  2 * mean(d[i, j]) - mean(d[i, i]) - mean(d[j, j])
}
say("%6s %3s %12s %14s %14s %16s", "n1=n2", "p", "E", "vs edist", "vs plain R", "edist vs plain")
set.seed(5)
for (n in c(10, 50, 200, 2000)) for (p in c(1, 3)) {
  x <- matrix(rnorm(n * p), n, p)
  y <- matrix(rnorm(n * p, 0.3), n, p)
  e <- energy_distance(x, y)
  ed <- as.numeric(energy::edist(rbind(x, y), c(n, n))) / (n / 2)
  pr <- plain(x, y)
  say("%6d %3d %12.6g %14.2e %14.2e %16.2e", n, p, e, rel(e, ed), rel(e, pr), rel(ed, pr))
}

say("\n## 3. p-values of energy_test() and energy::eqdist.etest(), R = 9999 each")
R <- 9999
aq <- airquality[!is.na(airquality$Ozone), ]
tests <- list(
  "sleep: extra by group" = list(sleep$extra, sleep$group),
  "PlantGrowth: weight by group (3)" = list(PlantGrowth$weight, PlantGrowth$group),
  "chickwts: weight by feed (6)" = list(chickwts$weight, chickwts$feed),
  "airquality: Ozone by Month (26,9,26,31,29)" = list(aq$Ozone, aq$Month),
  "iris Sepal.Width, groups of 6, 6, 48" = list(c(iris$Sepal.Width[1:6], iris$Sepal.Width[51:56],
                                                  iris$Sepal.Width[101:148]), rep(1:3, c(6, 6, 48))),
  "iris: 4 measurements by Species" = list(iris[, 1:4], iris$Species)
)
say("%-44s %10s %10s %10s %8s %8s %12s", "case", "statistic", "energy", "p Valtorn", "p energy",
    "SE diff", "p dcov_test")
for (name in names(tests)) {
  x <- as.matrix(tests[[name]][[1]])
  g <- factor(tests[[name]][[2]])
  set.seed(1)
  t <- energy_test(x, groups = g, R = R)
  o <- order(g)
  set.seed(2)
  e <- energy::eqdist.etest(x[o, , drop = FALSE], as.vector(table(g)), R = R)
  set.seed(3)
  d <- dcov_test(x, g, R = R)
  se <- sqrt(t$p.value * (1 - t$p.value) / R + e$p.value * (1 - e$p.value) / R)
  say("%-44s %10.4g %10.4g %10.4f %8.4f %8.4f %12.4f", name, t$statistic, e$statistic, t$p.value,
      e$p.value, se, d$p.value)
}

say("\n## 3b. Two samples: permutation (R = 9999) against the spectral and gamma methods")
two <- list(
  "sleep: extra, group 1 against 2" = split(sleep$extra, sleep$group),
  "iris Sepal.Width, versicolor against virginica" = split(iris$Sepal.Width, iris$Species)[2:3],
  "normal 300 against t(5) 300" = local({
    set.seed(11)
    list(rnorm(300), rt(300, 5))
  })
)
say("%-48s %10s %10s %10s", "case", "permutation", "spectral", "gamma")
for (name in names(two)) {
  a <- two[[name]][[1]]
  b <- two[[name]][[2]]
  set.seed(1)
  pp <- energy_test(a, b, R = R)$p.value
  set.seed(1)
  ps <- energy_test(a, b, method = "spectral")$p.value
  pg <- energy_test(a, b, method = "gamma")$p.value
  say("%-48s %10.4f %10.4f %10.4f", name, pp, ps, pg)
}

say("\n## 4. Time of the permutation tests, R = 999 (seconds, elapsed)")
for (name in c("PlantGrowth: weight by group (3)", "chickwts: weight by feed (6)",
               "iris: 4 measurements by Species")) {
  x <- as.matrix(tests[[name]][[1]])
  g <- factor(tests[[name]][[2]])
  o <- order(g)
  tv <- system.time(energy_test(x, groups = g, R = 999))[["elapsed"]]
  te <- system.time(energy::eqdist.etest(x[o, , drop = FALSE], as.vector(table(g)), R = 999))[["elapsed"]]
  say("%-44s energy_test %6.2f   eqdist.etest %6.2f", name, tv, te)
}
set.seed(9)
x <- matrix(rnorm(4000), 2000, 2)
y <- matrix(rnorm(4000, 0.1), 2000, 2)
tv <- system.time(energy_test(x, y, R = 99))[["elapsed"]]
te <- system.time(energy::eqdist.etest(rbind(x, y), c(2000, 2000), R = 99))[["elapsed"]]
say("%-44s energy_test %6.2f   eqdist.etest %6.2f", "two samples of 2000 x 2, R = 99", tv, te)

if (length(out)) writeLines(lines, out[1])
