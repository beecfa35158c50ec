#' @references Szekely, G. J. and Rizzo, M. L. (2009). Brownian distance
#'   covariance. *The Annals of Applied Statistics* 3(4), 1236--1265.
#'   \doi{10.1214/09-AOAS312}
