#' @references Szekely, G. J., Rizzo, M. L. and Bakirov, N. K. (2007).
#'   Measuring and testing dependence by correlation of distances.
#'   *The Annals of Statistics* 35(6), 2769--2794.
#'   \doi{10.1214/009053607000000505}
