#' @references Szekely, G. J. and Rizzo, M. L. (2013). The distance
#'   correlation t-test of independence in high dimension. *Journal of
#'   Multivariate Analysis* 117, 193--213. \doi{10.1016/j.jmva.2013.02.012}
