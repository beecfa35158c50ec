// The ten statistics. Each takes its samples as read-only matrices whose rows
// are observations, validates its arguments (throwing Rcpp::exception with a
// fixed message) and returns one double.
#ifndef VALTORN_H
#define VALTORN_H

#include <Rcpp.h>

// Two paired samples x and y, every ordered pair of rows.
double dcov2_full_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y);
double dcor_full_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y);

// The same, walking only the block pairs on and above the diagonal.
double dcov2_block_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y,
                       int block_size);
double dcor_block_cpp(const Rcpp::NumericMatrix& x, const Rcpp::NumericMatrix& y,
                      int block_size);

// One series x against itself shifted by `lag` rows.
double dcov2_lag_full_cpp(const Rcpp::NumericMatrix& x, int lag);
double dacov_full_cpp(const Rcpp::NumericMatrix& x, int lag);
double dcor_lag_full_cpp(const Rcpp::NumericMatrix& x, int lag);

double dcov2_lag_block_cpp(const Rcpp::NumericMatrix& x, int lag, int block_size);
double dacov_block_cpp(const Rcpp::NumericMatrix& x, int lag, int block_size);
double dcor_lag_block_cpp(const Rcpp::NumericMatrix& x, int lag, int block_size);

#endif
