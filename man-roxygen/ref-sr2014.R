#' @references Szekely, G. J. and Rizzo, M. L. (2014). Partial distance
#'   correlation with methods for dissimilarities. *The Annals of
#'   Statistics* 42(6), 2382--2412. \doi{10.1214/14-AOS1255}
