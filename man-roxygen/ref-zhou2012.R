#' @references Zhou, Z. (2012). Measuring nonlinear dependence in
#'   time-series, a distance correlation approach. *Journal of Time Series
#'   Analysis* 33(3), 438--457. \doi{10.1111/j.1467-9892.2011.00780.x}
