#' @references Rizzo, M. L. and Szekely, G. J. (2010). DISCO analysis: a
#'   nonparametric extension of analysis of variance. *The Annals of Applied
#'   Statistics* 4(2), 1034--1055. \doi{10.1214/09-AOAS245}
