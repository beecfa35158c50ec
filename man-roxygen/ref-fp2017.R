#' @references Fokianos, K. and Pitsillou, M. (2017). Consistent testing for
#'   pairwise dependence in time series. *Technometrics* 59(2), 262--270.
#'   \doi{10.1080/00401706.2016.1156024}
