#' Valtorn: distance covariance and correlation without distance matrices
#'
#' Valtorn computes the energy statistics of dependence of Szekely, Rizzo
#' and Bakirov in memory that grows linearly with the sample size.
#' Euclidean distances between observations are produced on the fly and
#' folded into a few running sums, so no n x n distance matrix is stored.
#' Every sum is accumulated in a fixed order, which makes the results
#' reproducible to the last bit.
#'
#' @keywords internal
#' @useDynLib Valtorn, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
