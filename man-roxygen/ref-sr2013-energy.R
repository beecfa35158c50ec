#' @references Szekely, G. J. and Rizzo, M. L. (2013). Energy statistics: a
#'   class of statistics based on distances. *Journal of Statistical Planning
#'   and Inference* 143(8), 1249--1272. \doi{10.1016/j.jspi.2013.03.018}
