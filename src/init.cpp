// The library's entry points: one .Call wrapper per statistic, the routine
// table and the initialisation function that registers it.
//
// Each wrapper converts its arguments one statement at a time, so they are
// converted in a fixed order whatever the compiler: matrices first (x, then
// y), then integers (block_size before lag). BEGIN_RCPP / END_RCPP give the
// usual Rcpp translation of C++ exceptions into R conditions, signalled by
// calling base::stop; the converted objects are scoped to the lambda, so
// they are released on every exit path before the error reaches R.
#include <R_ext/Rdynload.h>

#include "valtorn.h"

using Rcpp::NumericMatrix;

namespace {

typedef double (*TwoSampleKernel)(const NumericMatrix&, const NumericMatrix&);
typedef double (*TwoSampleBlockKernel)(const NumericMatrix&, const NumericMatrix&, int);
typedef double (*LagKernel)(const NumericMatrix&, int);
typedef double (*LagBlockKernel)(const NumericMatrix&, int, int);

// Runs `body` inside Rcpp's random-number-generator scope and wraps its
// double. Every wrapper instantiates this with its own lambda type, so each
// keeps its own cached `stop` symbol. The kernels draw no random numbers, but
// the scope stays: entering and leaving it reads R's generator state and
// writes it back to .Random.seed (creating it when absent), as every routine
// exported through Rcpp does, and callers see that effect.
template <class Body>
SEXP guarded(Body body) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  result = Rcpp::wrap(body());
  return result;
  END_RCPP
}

template <TwoSampleKernel kernel>
SEXP call_two_sample(SEXP x_sexp, SEXP y_sexp) {
  return guarded([=] {
    const NumericMatrix x(x_sexp);
    const NumericMatrix y(y_sexp);
    return kernel(x, y);
  });
}

template <TwoSampleBlockKernel kernel>
SEXP call_two_sample_block(SEXP x_sexp, SEXP y_sexp, SEXP block_size_sexp) {
  return guarded([=] {
    const NumericMatrix x(x_sexp);
    const NumericMatrix y(y_sexp);
    const int block_size = Rcpp::as<int>(block_size_sexp);
    return kernel(x, y, block_size);
  });
}

template <LagKernel kernel>
SEXP call_lag(SEXP x_sexp, SEXP lag_sexp) {
  return guarded([=] {
    const NumericMatrix x(x_sexp);
    const int lag = Rcpp::as<int>(lag_sexp);
    return kernel(x, lag);
  });
}

template <LagBlockKernel kernel>
SEXP call_lag_block(SEXP x_sexp, SEXP lag_sexp, SEXP block_size_sexp) {
  return guarded([=] {
    const NumericMatrix x(x_sexp);
    // block_size before lag: when both are invalid, the error reported is
    // the one for block_size, and callers rely on which message comes.
    const int block_size = Rcpp::as<int>(block_size_sexp);
    const int lag = Rcpp::as<int>(lag_sexp);
    return kernel(x, lag, block_size);
  });
}

}  // namespace

RcppExport SEXP _Valtorn_dcov2_full_cpp(SEXP x, SEXP y) {
  return call_two_sample<dcov2_full_cpp>(x, y);
}
RcppExport SEXP _Valtorn_dcor_full_cpp(SEXP x, SEXP y) {
  return call_two_sample<dcor_full_cpp>(x, y);
}
RcppExport SEXP _Valtorn_dcov2_block_cpp(SEXP x, SEXP y, SEXP block_size) {
  return call_two_sample_block<dcov2_block_cpp>(x, y, block_size);
}
RcppExport SEXP _Valtorn_dcor_block_cpp(SEXP x, SEXP y, SEXP block_size) {
  return call_two_sample_block<dcor_block_cpp>(x, y, block_size);
}
RcppExport SEXP _Valtorn_dcov2_lag_full_cpp(SEXP x, SEXP lag) {
  return call_lag<dcov2_lag_full_cpp>(x, lag);
}
RcppExport SEXP _Valtorn_dacov_full_cpp(SEXP x, SEXP lag) {
  return call_lag<dacov_full_cpp>(x, lag);
}
RcppExport SEXP _Valtorn_dcor_lag_full_cpp(SEXP x, SEXP lag) {
  return call_lag<dcor_lag_full_cpp>(x, lag);
}
RcppExport SEXP _Valtorn_dcov2_lag_block_cpp(SEXP x, SEXP lag, SEXP block_size) {
  return call_lag_block<dcov2_lag_block_cpp>(x, lag, block_size);
}
RcppExport SEXP _Valtorn_dacov_block_cpp(SEXP x, SEXP lag, SEXP block_size) {
  return call_lag_block<dacov_block_cpp>(x, lag, block_size);
}
RcppExport SEXP _Valtorn_dcor_lag_block_cpp(SEXP x, SEXP lag, SEXP block_size) {
  return call_lag_block<dcor_lag_block_cpp>(x, lag, block_size);
}

static const R_CallMethodDef call_entries[] = {
    {"_Valtorn_dcov2_full_cpp", (DL_FUNC)&_Valtorn_dcov2_full_cpp, 2},
    {"_Valtorn_dcor_full_cpp", (DL_FUNC)&_Valtorn_dcor_full_cpp, 2},
    {"_Valtorn_dcov2_block_cpp", (DL_FUNC)&_Valtorn_dcov2_block_cpp, 3},
    {"_Valtorn_dcor_block_cpp", (DL_FUNC)&_Valtorn_dcor_block_cpp, 3},
    {"_Valtorn_dcov2_lag_full_cpp", (DL_FUNC)&_Valtorn_dcov2_lag_full_cpp, 2},
    {"_Valtorn_dacov_full_cpp", (DL_FUNC)&_Valtorn_dacov_full_cpp, 2},
    {"_Valtorn_dcor_lag_full_cpp", (DL_FUNC)&_Valtorn_dcor_lag_full_cpp, 2},
    {"_Valtorn_dcov2_lag_block_cpp", (DL_FUNC)&_Valtorn_dcov2_lag_block_cpp, 3},
    {"_Valtorn_dacov_block_cpp", (DL_FUNC)&_Valtorn_dacov_block_cpp, 3},
    {"_Valtorn_dcor_lag_block_cpp", (DL_FUNC)&_Valtorn_dcor_lag_block_cpp, 3},
    {NULL, NULL, 0}};

RcppExport void R_init_Valtorn(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
