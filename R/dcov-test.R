#' Distance covariance test of independence
#'
#' A test of the independence of two paired samples, with the squared
#' distance covariance as test statistic and a p-value from permutations,
#' or, without permutations, from the exact permutation mean and variance of
#' the statistic and the shape of its null distribution.
#'
#' @details
#' **Reading the result.** A small p-value says that `x` and `y` are
#' dependent, in whatever form: the test has power against any kind of
#' dependence, not only against linear correlation as [stats::cor.test()]
#' has, and each sample may have several columns. A large p-value says that
#' the data show no dependence the test can see at this n, not that the
#' samples are independent. The estimate, the distance correlation
#' [dcor()], is well above 0 for independent samples of few observations
#' (about 0.29 at n = 32 for one column each; see the section "Details" of
#' [dcor()]): the p-value, not the estimate, says whether it is more than
#' noise. The test is exact for any n: under independence the p-value is
#' at most \eqn{\alpha}{alpha} with probability at most \eqn{\alpha}{alpha}.
#'
#' For every pair of variables of a data set use [dcor_matrix()] with
#' `test = TRUE`; for the serial dependence of a time series,
#' [dcov_serial_test()]. Shuffling rows, as this test does, assumes that
#' the rows are exchangeable: for two time series with serial dependence,
#' see [dccf()].
#'
#' **The test.** The statistic is
#' \eqn{T = n \cdot \mathrm{dCov}^2_n(x, y)}{T = n dCov^2(x, y)},
#' \eqn{n} times the V-statistic of [dcov2()]. Under independence every
#' re-pairing of the observations of `y` with those of `x` is as likely as
#' the observed one; large values of \eqn{T} speak against independence.
#' The three methods compute the same statistic and differ in how they
#' find its distribution over the re-pairings:
#'
#' * `"permutation"` (the default) shuffles the rows of `y` `R` times,
#'   keeping `x` as it is, and computes the statistic \eqn{T^*} of each
#'   shuffled pair. The p-value is
#'   \eqn{(1 + \#\{T^* \ge T\}) / (R + 1)}{(1 + #{T* >= T}) / (R + 1)},
#'   so the smallest attainable value is \eqn{1 / (R + 1)}. A replicate
#'   that equals \eqn{T} up to rounding counts as \eqn{T^* \ge T}: on data
#'   with ties many re-pairings give the statistic itself, summed in
#'   another order, and it may come out a few units of rounding lower. The
#'   tolerance is \eqn{1024\, n^2}{1024 n^2} units of rounding
#'   (\eqn{2^{-52}}) of the replicates' mean, since a pass sums
#'   \eqn{n^2}{n^2} terms and its rounding grows with them.
#' * `"spectral"` approximates the null distribution by a weighted sum of
#'   chi-squares whose weights come from the eigenvalues of the
#'   double-centred distance matrices of a random subsample of `subsample`
#'   rows, shifted and scaled to the exact permutation mean and variance
#'   (see the section "Methods"). It tracks the permutation p-value into
#'   the far tail, where permutations would need millions of replicates.
#' * `"gamma"` takes a gamma distribution, shifted, with the exact
#'   permutation mean and variance and the skewness of the same weighted sum
#'   of chi-squares (three moments, see the section "Methods"). It needs the
#'   same subsample but no numerical integral, and holds its size as the
#'   spectral method does at the 5% and 1% levels. Far in the tail, below
#'   about 0.001, three moments fix the shape less well: its p-values there
#'   were up to half the spectral method's (on the k-sample tests of
#'   `bench/results/ksample-agreement.txt` of the source repository).
#'
#' Use `"spectral"` for large samples, for screening many pairs and
#' whenever small p-values matter (with [stats::p.adjust()], say);
#' `"permutation"` for small samples where its cost does not matter and an
#' exact test at the level \eqn{1 / (R + 1)}{1 / (R + 1)} is wanted, and for
#' samples with heavy tails (see below); `"gamma"` for a quick look at
#' moderate p-values.
#'
#' **Tiny samples.** With at most 8 observations there are at most
#' \eqn{8! = 40{,}320}{8! = 40,320} re-pairings, and every method takes
#' all of them: the p-value is the exact permutation p-value, the share of
#' re-pairings whose statistic is at least \eqn{T} (the observed pairing
#' among them, ties counted as in the permutation test), and the method
#' line says "exact". So do the tests of `"dist"` objects and those of
#' the pairs of [dcor_matrix()]. Above 8 observations the spectral and
#' gamma p-values are never smaller than the smallest p-value that a
#' re-pairing test can give on the samples: the share of re-pairings that give back the
#' observed pairs, \eqn{1/n!}{1/n!} without ties, and for instance
#' \eqn{1/462 = 1/\binom{11}{5}}{1/462 = 1/choose(11, 5)} for a factor of
#' two groups of 5 and 6 observations of which each group holds one value.
#'
#' **Heavy tails.** The spectral and gamma methods assume that the
#' statistic is made of many small contributions. When a few extreme
#' observations carry most of the distances, as with Cauchy, Pareto or
#' strongly skewed lognormal samples, the statistic is decided by where
#' the few extreme rows of `x` meet those of `y` under a re-pairing; its
#' permutation distribution is lumpy, and no weighted sum of chi-squares
#' has its shape. The exact mean and variance are still right, but the
#' p-value can be too small or too large several times over: with Cauchy
#' samples both methods rejected 2.3 times too often at the 1% level for
#' \eqn{n = 30}{n = 30} and too rarely at the 5% level for
#' \eqn{n = 300}{n = 300}. The test then warns and names the permutation
#' method, which is exact whatever the tails. It warns when the exact
#' permutation variance of \eqn{T} is more than 2.2 times the part of it
#' that a sum of chi-squares can carry (the term
#' \eqn{2F_AF_B/(n_2n^2)}{2 F_A F_B / (n_2 n^2)} of the section
#' "Methods"; the rest comes from the diagonals of \eqn{A} and \eqn{B},
#' which a few extreme rows dominate). Measured on 2000 independent data
#' sets per case: the warning came for no normal or uniform sample, for 3.5%
#' of exponential samples at \eqn{n = 30}{n = 30} and for none from
#' \eqn{n = 100}{n = 100}; for more than 90% of Cauchy, lognormal
#' (\eqn{\sigma = 2}{sigma = 2}) and Pareto (index 1) samples at every
#' \eqn{n}{n} from 30 to 1000, where the methods do not hold their size;
#' for 8 to 42% of samples from a t distribution with 2 degrees of
#' freedom (fewer as \eqn{n}{n} grows), where both methods hold their
#' size with or without it.
#' (`bench/results/heavy-tails.txt` of the package's source repository.)
#'
#' @section Cost and parallel plans:
#' Each pass visits the pairs of observations once (see the sections
#' "Implementation and speed" and "Long computations" of [dcov2()]). The permutation test
#' makes `R + 2` passes, about `R + 2` times [dcov2()]. The other methods
#' make five passes: the statistic, and two of each sample (its distance
#' variance and one more; see the section "Methods"), about five times
#' [dcov2()], whatever the p-value. The spectral and gamma methods add the
#' eigenvalues of two \eqn{m \times m}{m x m} matrices for a subsample of
#' \eqn{m} rows: \eqn{O(m^2)} memory and \eqn{O(m^3)} time, about 0.15 s
#' for the default \eqn{m = 400} on a two-core development machine, and a
#' numerical integral of a few hundredths of a second. Its memory does not
#' grow with \eqn{n} beyond the samples themselves. At
#' \eqn{n = 100{,}000}{n = 100,000} with one column the spectral test took
#' 5.6 s, four times as long as [dcor()] (1.4 s), where 999 permutations
#' would take some 20 minutes (figures in `bench/results` of the package's
#' source repository). A call that visits more than
#' \eqn{10^{10}}{10^10} pairs in total says so before it starts; it can be
#' interrupted between two passes.
#'
#' In an interactive session a progress bar appears when the replicates run
#' for more than a couple of seconds (not while a document is knitted; the
#' option `valtorn.progress` switches it on or off, see [Valtorn-package]).
#' When \pkg{future.apply} is installed and the [future::plan()] set by the
#' user has several workers, the replicates are spread over them; otherwise
#' they run one after another in the session. Each replicate draws its
#' permutation from its own random number stream, derived from the
#' session's random number generator, and so does the subsample of the
#' spectral method, so the result is reproducible under [set.seed()] and
#' does not depend on the plan, the number of workers or whether
#' \pkg{future.apply} is installed.
#'
#' A plan pays only when each worker has a core of its own and the
#' replicates are long enough to outweigh sending the samples and collecting
#' the results. On the two-core development machine, shared with other
#' work, two `multisession` workers were slower than the sequential plan at
#' every size measured: 0.64 s against 0.14 s for n = 1000 and `R = 199`,
#' 1.1 s against 0.8 s for n = 5000 and `R = 199`, and 7.6 s against 2.8 s
#' for n = 20000 and `R = 49` (the workers started beforehand;
#' `bench/results/parallel.txt` of the source repository, made by
#' `bench/parallel.R`). One column each, the replicates of this test are
#' short; try a plan on your own machine with a few replicates before a
#' long run.
#'
#' The workers are separate R processes, and each loads Valtorn: it must
#' be installed in a library on their path. `plan(multisession)` gives them
#' the session's [.libPaths()]; workers on other machines (`plan(cluster)`)
#' need Valtorn installed there, or their library named with the
#' `rscript_libs` argument of [future::makeClusterPSOCK()].
#'
#' @section Methods:
#' For a sample \eqn{x} of \eqn{n} rows write \eqn{a_{ij} = |x_i - x_j|}{a_ij = |x_i - x_j|},
#' \eqn{a_i = \sum_j a_{ij}}{a_i = sum_j a_ij}, \eqn{T_x = \sum_{ij} a_{ij}}{T_x = sum_ij a_ij},
#' \eqn{Q_x = \sum_{ij} a_{ij}^2}{Q_x = sum_ij a_ij^2} and
#' \eqn{S_x = \sum_i a_i^2}{S_x = sum_i a_i^2}, and \eqn{A} for the
#' double-centred distance matrix, whose diagonal is
#' \eqn{A_{ii} = T_x/n^2 - 2a_i/n}{A_ii = T_x/n^2 - 2 a_i/n}. These sums come
#' from passes without any \eqn{n \times n}{n x n} matrix:
#'
#' * Let \eqn{e_k} be the indicator of row \eqn{k}. Its only distances are
#'   the \eqn{2(n-1)} ones of the pairs holding row \eqn{k}, and the
#'   definition of \eqn{\mathrm{dCov}^2_n}{dCov^2} gives
#'   \eqn{\mathrm{dCov}^2_n(x, e_k) = 4a_k/n^3 - 2T_x/n^4}{dCov^2(x, e_k) = 4 a_k/n^3 - 2 T_x/n^4},
#'   so one pass and the sum \eqn{a_k} give \eqn{T_x}. The row nearest the
#'   mean is taken, for which \eqn{2 n a_k \le 4 T_x}{2 n a_k <= 4 T_x}: the
#'   subtraction loses at most two bits.
#' * \eqn{Q_x = 2n \sum_i |x_i - \bar x|^2}{Q_x = 2 n sum_i |x_i - mean(x)|^2} needs no pass.
#' * The distance variance, one pass, is
#'   \eqn{\mathrm{dCov}^2_n(x, x) = Q_x/n^2 - 2S_x/n^3 + T_x^2/n^4}{dCov^2(x, x) = Q_x/n^2 - 2 S_x/n^3 + T_x^2/n^4},
#'   which gives \eqn{S_x}.
#'
#' Then \eqn{D = \sum_i A_{ii} = -T_x/n}{D = sum_i A_ii = -T_x/n},
#' \eqn{D_2 = \sum_i A_{ii}^2 = 4S_x/n^2 - 3T_x^2/n^3}{D2 = sum_i A_ii^2 = 4 S_x/n^2 - 3 T_x^2/n^3}
#' and \eqn{F = \sum_{i \ne j} A_{ij}^2 = n^2 \mathrm{dCov}^2_n(x, x) - D_2}{F = sum_(i != j) A_ij^2 = n^2 dCov^2(x, x) - D2},
#' and the same for \eqn{B}, the matrix of \eqn{y}. A re-pairing \eqn{\pi}
#' gives \eqn{nT^* = \Gamma = \sum_{ij} A_{ij} B_{\pi(i)\pi(j)}}{n T* = Gamma = sum_ij A_ij B_pi(i)pi(j)};
#' split it into its diagonal part \eqn{\Gamma_1}{Gamma_1} and the rest
#' \eqn{\Gamma_2}{Gamma_2}. A uniform random permutation sends given
#' distinct positions to given distinct positions with probabilities
#' \eqn{1/n}, \eqn{1/n_2}, \eqn{1/n_3}, \eqn{1/n_4} for one to four positions, with
#' the falling factorials \eqn{n_2 = n(n-1)}, \eqn{n_3 = n_2(n-2)},
#' \eqn{n_4 = n_3(n-3)}. Summing over the patterns of coinciding indices:
#' \itemize{
#' \item \eqn{E\Gamma_1 = D_A D_B/n}{E Gamma_1 = D_A D_B/n},
#'   \eqn{\mathrm{Var}\,\Gamma_1 = (D_{2,A} - D_A^2/n)(D_{2,B} - D_B^2/n)/(n-1)}{Var Gamma_1 = (D2_A - D_A^2/n)(D2_B - D_B^2/n)/(n - 1)};
#' \item \eqn{E\Gamma_2 = D_A D_B/n_2}{E Gamma_2 = D_A D_B/n_2} and
#'   \eqn{E\Gamma_2^2 = 2F_AF_B/n_2 + 4(D_{2,A} - F_A)(D_{2,B} - F_B)/n_3 + (D_A^2 - 4D_{2,A} + 2F_A)(D_B^2 - 4D_{2,B} + 2F_B)/n_4}{E Gamma_2^2 = 2 F_A F_B/n_2 + 4 (D2_A - F_A)(D2_B - F_B)/n_3 + (D_A^2 - 4 D2_A + 2 F_A)(D_B^2 - 4 D2_B + 2 F_B)/n_4};
#' \item \eqn{E\Gamma_1\Gamma_2 = 2D_{2,A}D_{2,B}/n_2 + (2D_{2,A} - D_A^2)(2D_{2,B} - D_B^2)/n_3}{E Gamma_1 Gamma_2 = 2 D2_A D2_B/n_2 + (2 D2_A - D_A^2)(2 D2_B - D_B^2)/n_3}.
#' }
#' The statistic's permutation mean is
#' \eqn{E\Gamma/n = T_xT_y/(n^3(n-1))}{E Gamma/n = T_x T_y/(n^3 (n - 1))}
#' and its variance \eqn{\mathrm{Var}\,\Gamma/n^2}{Var Gamma/n^2}. The
#' package's tests check both against every permutation of samples of up
#' to eight rows. They need \eqn{n \ge 4}{n >= 4}, but samples of at most 8
#' rows are tested exactly (see Details); a sample without spread (a
#' distance variance of zero, so that every re-pairing gives the same
#' statistic) gives the p-value 1 by both methods.
#'
#' Under independence \eqn{T} behaves like
#' \eqn{\sum_{ij} \lambda_i \mu_j Z_{ij}^2}{sum_ij lambda_i mu_j Z_ij^2} for
#' independent standard normal \eqn{Z_{ij}}{Z_ij} and the eigenvalues
#' \eqn{\lambda} of \eqn{-A/n} and \eqn{\mu} of \eqn{-B/n}, whose sums
#' \eqn{\sum\lambda = T_x/n^2}{sum lambda = T_x/n^2} and
#' \eqn{\sum\lambda^2 = \mathrm{dCov}^2_n(x, x)}{sum lambda^2 = dCov^2(x, x)}
#' are known exactly. The spectral method estimates the leading
#' eigenvalues from \eqn{-A_m/m}{-A_m/m} for a random subsample of
#' \eqn{m} = `subsample` rows (every row when \eqn{m \ge n}{m >= n}, which
#' needs \eqn{n \times n}{n x n} matrices). The eigenvalues the subsample
#' misses leave remainders of those two exact sums; when both are positive
#' they join as one chi-square term with the same mean and variance (a
#' Satterthwaite term). Of the products \eqn{\lambda_i\mu_j}{lambda_i mu_j}
#' the 256 largest are kept; the rest are lumped into one such term. The
#' weighted sum is then shifted and scaled to the exact permutation mean
#' and variance, and its upper tail at \eqn{T} is found by Imhof's
#' integral ([stats::integrate()]), or by the saddlepoint approximation of
#' Lugannani and Rice where that tail is below \eqn{10^{-5}}{1e-5}.
#' The gamma method takes the same eigenvalues (with the remainder
#' terms) for the skewness of the weighted sum,
#' \eqn{\gamma = 2\sqrt{2}\, \frac{\sum\lambda^3}{(\sum\lambda^2)^{3/2}}\, \frac{\sum\mu^3}{(\sum\mu^2)^{3/2}}}{gamma = 2 sqrt(2) (sum lambda^3 / (sum lambda^2)^(3/2)) (sum mu^3 / (sum mu^2)^(3/2))}
#' (the \eqn{r}-th cumulant of the sum is
#' \eqn{2^{r-1}(r-1)! \sum_{ij} (\lambda_i\mu_j)^r}{2^(r-1) (r-1)! sum_ij (lambda_i mu_j)^r},
#' and each sum of products is the product of two sums), and the gamma law
#' shifted to the exact mean \eqn{E}, variance \eqn{V} and that skewness
#' (Pearson's type III): shape \eqn{4/\gamma^2}{4/gamma^2}, scale
#' \eqn{\gamma\sqrt{V}/2}{gamma sqrt(V)/2} and location
#' \eqn{E - 2\sqrt{V}/\gamma}{E - 2 sqrt(V)/gamma}. Without eigenvalues
#' (a subsample whose rows are all alike) it takes the unshifted law with
#' shape \eqn{E^2/V} and scale \eqn{V/E}.
#'
#' @section Groups:
#' With a factor `y` (or a character vector), the test is of the
#' dependence between `x` and the group: a consistent test of whether the
#' groups of `x` have the same distribution. For two groups it is the
#' two-sample energy test of [energy_test()], whose statistic is a fixed
#' multiple of this one, with the same p-value for the same shuffles, and
#' by every method. For three or more groups it is a different test, which
#' weighs the groups otherwise; the k-sample energy test is
#' `energy_test(x, groups = y)`.
#'
#' @inheritParams dcov2
#' @param use How to treat missing values, as in [stats::cor.test()] and
#'   [stats::cor()]: `"complete.obs"` (the default, as [stats::cor.test()]
#'   does) drops every observation pair with a missing value in `x` or `y`,
#'   notes their number in the data line, and fails when none is left;
#'   `"everything"` gives an `NA` test when a value is missing; `"all.obs"`
#'   fails when a value is missing; `"na.or.complete"` and
#'   `"pairwise.complete.obs"` drop the incomplete pairs and give an `NA`
#'   test when none is left. May be abbreviated.
#' @section Distance matrices as input:
#' `x` or `y` may be a `"dist"` object (see the section of that name in
#' [dcov2()]). The permutation test is then computed in R on the
#' double-centred distance matrices, a replicate being
#' \eqn{n \cdot}{n} the mean of the products with the rows and columns of
#' one matrix permuted; with the same random numbers it gives the p-value
#' of the coordinates when the dissimilarities are their Euclidean
#' distances. The spectral and gamma methods are for Euclidean distance
#' matrices, whose double-centred matrices are negative semi-definite: they
#' are an argument error for a `"dist"` object, which need not be one. With
#' at most 8 observations the test takes every re-pairing, as for
#' coordinates (see "Tiny samples"): the method line says "exact" and the
#' parameter is their number, \eqn{n!}{n!}, not `R`.
#' @param R The number of permutation replicates, a whole number
#'   \eqn{\ge 1}; only for `method = "permutation"`.
#' @param method How the p-value is found: `"permutation"` (the default),
#'   `"spectral"` or `"gamma"`. May be abbreviated. See Details.
#' @param subsample The number of rows, drawn at random, whose distance
#'   matrices give the eigenvalues of the spectral and gamma methods: a
#'   whole number \eqn{\ge 2}{>= 2}; every row when it is at least the
#'   number of observations. Only for `method = "spectral"` or `"gamma"`.
#'   `NULL` (the default) takes 400 rows, which gave spectral p-values
#'   within 3% of those from every row at \eqn{n = 3000}, and whose
#'   eigenvalues cost about 0.15 s.
#'
#' @return An object of class `"htest"`, a list with
#'   \item{statistic}{\eqn{n \cdot \mathrm{dCov}^2_n}{n dCov^2}, named `"n dCov^2"`;}
#'   \item{parameter}{for the permutation test the number of replicates
#'     `R`; for an exact test of at most 8 observations the number of
#'     re-pairings, \eqn{n!}{n!}, named `"permutations"`; for the
#'     spectral method the number of rows whose eigenvalues were used,
#'     named `"subsample"`; for the gamma method its `shape`, `scale`
#'     and `location` (`NA` when the p-value is 1 for a degenerate
#'     sample);}
#'   \item{p.value}{the p-value;}
#'   \item{estimate}{the distance correlation [dcor()], named `"dCor"`
#'     (for the spectral and gamma methods computed from the three squared
#'     distance covariances the method has, equal to [dcor()] up to
#'     rounding);}
#'   \item{replicates}{the `R` permutation statistics \eqn{T^*}; for an
#'     exact test the statistics of all \eqn{n!}{n!} re-pairings, the
#'     observed one first (computed in R from the double-centred distance
#'     matrices, equal to those of passes to a few units of rounding);
#'     `NULL` for the other methods;}
#'   \item{null}{for the spectral and gamma methods, the exact `mean` and
#'     `variance` of the statistic over all re-pairings;}
#'   \item{n}{the number of observations used;}
#'   \item{method, data.name}{descriptions of the test (naming the method)
#'     and the data, with the number of incomplete pairs dropped.}
#'   With a missing value and `use = "everything"`, or without a complete
#'   pair and `use = "na.or.complete"` or `"pairwise.complete.obs"`, the
#'   statistic, estimate and p-value are `NA` and no replicate is run. With an infinite value the
#'   statistic and estimate are `NaN`, the p-value is `NA`, and no replicate
#'   is run either: every replicate would be `NaN` too. The permutation
#'   test then reports 0 replicates and says in its method line that no
#'   permutation was run.
#'
#' @template ref-srb2007
#' @template ref-sr2009
#' @references Imhof, J. P. (1961). Computing the distribution of quadratic
#'   forms in normal variables. *Biometrika* 48(3/4), 419--426.
#'   \doi{10.2307/2332763}
#'
#'   Lugannani, R. and Rice, S. (1980). Saddle point approximation for the
#'   distribution of the sum of independent random variables. *Advances in
#'   Applied Probability* 12(2), 475--490. \doi{10.2307/1426607}
#'
#' @seealso [dcov2()], [dcor()], [dcor_matrix()] for many pairs.
#'
#' @examples
#' # Old Faithful: waiting time clearly depends on eruption length
#' set.seed(1)
#' dcov_test(faithful$eruptions, faithful$waiting, R = 199)
#'
#' # Ozone against wind and temperature: the days with a missing value are
#' # dropped, as cor.test() drops them, and their number is noted
#' dcov_test(airquality$Ozone, airquality[, c("Wind", "Temp")], R = 199)
#'
#' # Tree height and girth: 9999 permutations, against the spectral and
#' # gamma methods, which need none
#' set.seed(1)
#' dcov_test(trees$Height, trees$Girth, R = 9999)$p.value
#' dcov_test(trees$Height, trees$Girth, method = "spectral")$p.value
#' dcov_test(trees$Height, trees$Girth, method = "gamma")$p.value
#'
#' # Eight cars: all 40,320 re-pairings, whatever the method
#' dcov_test(mtcars$wt[1:8], mtcars$mpg[1:8], method = "spectral")
#'
#' # Sepal width of two iris species: a test of equal distributions
#' two <- droplevels(iris[iris$Species != "setosa", ])
#' dcov_test(two$Sepal.Width, two$Species, R = 199)
#'
#' # Two independent samples
#' dcov_test(rnorm(100), runif(100), R = 199)
#' @export
dcov_test <- function(x, y, R = 999, block_size = NULL, use = "complete.obs",
                      method = c("permutation", "spectral", "gamma"),
                      subsample = NULL, algorithm = c("auto", "pairs", "sort")) {
  call <- sys.call()
  # Named once the samples have passed their checks: deparse() fails on
  # some objects that the checks refuse.
  given <- list(substitute(x), substitute(y))
  data_name <- function() paste(deparse1(given[[1L]]), "and", deparse1(given[[2L]]))
  if (is_dissimilarity(x) || is_dissimilarity(y)) {
    # The same rules for every argument as with coordinates, though a
    # "dist" object has no pass for block_size and algorithm to choose.
    checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call)
    check_block_size(block_size, call)
    check_algorithm_value(algorithm, call)
    return(dissimilarity_test(x, y, checked$R, use, checked$method, checked$subsample,
                              data_name(), call))
  }
  pair <- as_pair(x, y, call)
  data_name <- data_name()
  checked <- check_test_method(method, R, subsample, !missing(R), !missing(subsample), call)
  method <- checked$method
  R <- checked$R
  block <- check_block_size(block_size, call)
  use <- check_use(use, call)
  algorithm <- check_algorithm(algorithm, block_size, pair, call)
  rows <- nrow(pair$x)
  pair <- complete_pair(pair, use, call)
  dropped <- if (is.null(pair)) 0L else rows - nrow(pair$x)
  if (dropped > 0L) data_name <- sprintf("%s (%d incomplete %s dropped)", data_name, dropped,
                                         if (dropped == 1L) "pair" else "pairs")

  result <- htest_result("n dCov^2", method_parameter(method, R),
                         sprintf("Distance covariance test of independence (%s)",
                                 method_description(method, R)),
                         data_name, estimate = c(dCor = NA_real_), replicates = NULL)
  if (is.null(pair)) return(not_run(result, method))
  independence_result(result, pair$x, pair$y, block, method, R, checked$subsample, algorithm, call)
}

# The test of dcov_test() on the complete checked samples x and y, written
# into its `result`: NaN and no test for an infinite value; every
# re-pairing of a tiny sample, whatever the method; otherwise the method
# asked for (independence_test()), with the heavy-tail warning of the
# spectral and gamma methods.
independence_result <- function(result, x, y, block, method, R, subsample, algorithm, call) {
  n <- nrow(x)
  result$n <- n
  if (!all(is.finite(x)) || !all(is.finite(y))) {
    # An infinite value makes its distances infinite or NaN, and so the
    # statistic and every replicate NaN: none is run.
    result$statistic[] <- NaN
    result$estimate[] <- NaN
    return(not_run(result, method))
  }
  algorithm <- pass_algorithm(algorithm, n)
  if (factorial(n) <= enumeration_limit) {
    # Few enough re-pairings to take every one, whatever the method.
    test <- exact_independence_test(x, y, block, algorithm)
    result$method <- sprintf("Distance covariance test of independence (%s)",
                             method_description("exact", factorial(n)))
  } else {
    # The permutation test: R replicates, the statistic and the pass of the
    # estimate; the others: the statistic and two passes over each sample.
    passes <- if (method == "permutation") R + 2 else 5
    if (algorithm == "pairs") announce_long_work(total_visited(n, passes, block), call, passes = passes)
    test <- independence_test(x, y, block, method, R = R, subsample = subsample,
                              algorithm = algorithm)
    warn_heavy_tails(test$variance_ratio, method, call)
  }
  result$statistic[] <- test$statistic
  result$estimate[] <- if (is.null(test$estimate)) {
    two_sample_statistic(x, y, block, "dcor", algorithm = algorithm)
  } else {
    test$estimate
  }
  result$parameter <- test$parameter
  result$p.value <- test$p.value
  result$replicates <- test$replicates
  if (!is.null(test$null)) result$null <- test$null
  result
}

# `method` of the tests, abbreviations allowed.
check_method <- function(method, call) {
  matched <- match_choice(method, c("permutation", "spectral", "gamma"))
  if (is.na(matched)) {
    argument_error('`method` must be "permutation", "spectral" or "gamma".', call)
  }
  matched
}

# `method` of a test with the counts that belong to it: `R` only to the
# permutation test and `subsample` only to the spectral and gamma methods,
# each an error when the caller supplied it (`R_given`, `subsample_given`)
# for another method. Returns the method and both counts, checked; a NULL
# `subsample` is the default, default_subsample.
check_test_method <- function(method, R, subsample, R_given, subsample_given, call) {
  method <- check_method(method, call)
  if (method != "permutation" && R_given) {
    argument_error('`R` applies only to method = "permutation".', call)
  }
  if (method == "permutation" && subsample_given) {
    argument_error('`subsample` applies only to method = "spectral" or "gamma".', call)
  }
  list(method = method, R = check_count(R, "R", 1L, call),
       subsample = if (is.null(subsample)) default_subsample else
         check_count(subsample, "subsample", 2L, call))
}
