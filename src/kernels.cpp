// Distance covariance, distance correlation and their lagged forms, computed
// from running sums over pairs of rows without storing any distance matrix.
// This file holds the ten kernels and the assemblies that turn the sums of
// one traversal into a statistic; the building blocks are in lanes.h (lane
// types), distances.h (distance policies) and traversal.h (the walks).
//
// Every accumulator is one double fed its terms in a fixed order, so
// each statistic is reproducible to the last bit; the package is compiled
// with -ffp-contract=off so that no multiply and add are ever fused. Vector
// instructions are used only where each lane does exactly the scalar
// operations on its own doubles: they change how many sums advance at once,
// never the order in which any one sum receives its terms.
#include <cmath>
#include <cstdint>

#include "valtorn.h"

#include "distances.h"
#include "traversal.h"

using Rcpp::NumericMatrix;

namespace {

// ---------------------------------------------------------------------------
// Assemblies.

// V-statistic dCov^2 = sum_ab/n^2 + (sum_a/n^2)(sum_b/n^2) - 2 cross_ab/n^3.
// The cross sum is divided by n^3 before it is doubled; the lagged
// correlation below doubles first. The two differ where 2 * cross_ab
// overflows or cross_ab / n^3 is subnormal, and each statistic's value is
// defined by its own order, so neither may be rewritten as the other.
double dcov2_assemble(double sum_a, double sum_b, double sum_ab, double cross_ab, int n) {
  const double N = n;
  const double N2 = N * N;
  const double T = sum_ab / N2;
  const double A = sum_a / N2;
  const double B = sum_b / N2;
  const double N3 = N2 * N;
  const double C = cross_ab / N3;
  return (A * B + T) - 2.0 * C;
}

double dcov2_of(const PassSums<CovSums>& ps, int n) {
  return dcov2_assemble(ps.sums.a(), ps.sums.b(), ps.sums.ab, ps.cross_ab, n);
}

// Distance correlation from dCov^2(x, y), dCov^2(x, x) and dCov^2(y, y).
// The tests are ordered comparisons on purpose: a NaN variance is not <= 0,
// so it goes on to a NaN result instead of 0.
double correlation_rule(double v_xy, double v_xx, double v_yy) {
  if (v_xx <= 0.0) return 0.0;
  if (v_yy <= 0.0) return 0.0;
  const double r = v_xy / std::sqrt(v_xx * v_yy);
  return std::sqrt(r);
}

// The three dCov^2 values assembled exactly as three separate passes would:
// a sample paired with itself has sum_b = sum_a, sum_ab = sum_aa and
// cross_ab = cross_aa, term by term.
double dcor_of(const PassSums<CorSums>& ps, int n) {
  const CorSums& s = ps.sums;
  const double v_xy = dcov2_assemble(s.a(), s.b(), s.ab, ps.cross_ab, n);
  const double v_xx = dcov2_assemble(s.a(), s.a(), s.aa(), ps.cross_aa, n);
  const double v_yy = dcov2_assemble(s.b(), s.b(), s.bb(), ps.cross_bb, n);
  return correlation_rule(v_xy, v_xx, v_yy);
}

// Lagged distance correlation from one traversal's five sums. Each cross sum
// is doubled before it is divided by m^3, unlike in dcov2_assemble: the two
// orders give different doubles where 2 * cross overflows or cross / m^3 is
// subnormal, and this statistic is defined by this order.
double lagged_correlation(const PassSums<CorSums>& ps, int m) {
  const CorSums& s = ps.sums;
  const double M = m;
  const double M2 = M * M;
  const double M3 = M2 * M;
  const double S_a = s.a() / M2;
  const double V_a = (S_a * S_a + s.aa() / M2) - (2.0 * ps.cross_aa) / M3;
  if (V_a <= 0.0) return 0.0;
  const double S_b = s.b() / M2;
  const double V_b = (S_b * S_b + s.bb() / M2) - (2.0 * ps.cross_bb) / M3;
  if (V_b <= 0.0) return 0.0;
  const double C = (s.ab / M2 + S_a * S_b) - (2.0 * ps.cross_ab) / M3;
  const double ratio = C / std::sqrt(V_a * V_b);
  return std::sqrt(ratio);
}

// Distance autocovariance: the square root of a lagged dCov^2 clamped at 0.
// A NaN passes unchanged, which std::fmax(v, 0.0) would turn into 0.
double autocovariance_of(double v) { return std::sqrt(v < 0.0 ? 0.0 : v); }

// ---------------------------------------------------------------------------
// Validation. Each check runs before anything is allocated.

int paired_rows(const NumericMatrix& x, const NumericMatrix& y) {
  if (x.nrow() != y.nrow()) Rcpp::stop("x and y must have the same number of rows");
  if (x.nrow() == 0) Rcpp::stop("x and y must have positive number of rows");
  return x.nrow();
}

// Number of lagged positions m = n - lag.
int lagged_positions(const NumericMatrix& x, int lag) {
  const int n = x.nrow();
  if (n == 0) Rcpp::stop("x must have positive number of rows");
  if (lag < 1) Rcpp::stop("lag must be a positive integer");
  if (lag >= n) Rcpp::stop("lag must be smaller than the number of rows of x");
  return n - lag;
}

void check_block_size(int block_size) {
  if (block_size < 1) Rcpp::stop("block_size must be positive");
}

// The two samples of a lagged statistic and their common length m.
template <class Sums>
PassSums<Sums> traverse_lagged(const NumericMatrix& x, int lag, int m, std::int64_t block) {
  return traverse<Sums>(whole(x), shifted(x, lag), m, block);
}

}  // namespace

// ---------------------------------------------------------------------------
// Two paired samples.

double dcov2_full_cpp(const NumericMatrix& x, const NumericMatrix& y) {
  const int n = paired_rows(x, y);
  return dcov2_of(traverse<CovSums>(whole(x), whole(y), n, n), n);
}

double dcor_full_cpp(const NumericMatrix& x, const NumericMatrix& y) {
  const int n = paired_rows(x, y);
  return dcor_of(traverse<CorSums>(whole(x), whole(y), n, n), n);
}

double dcov2_block_cpp(const NumericMatrix& x, const NumericMatrix& y, int block_size) {
  const int n = paired_rows(x, y);
  check_block_size(block_size);
  return dcov2_of(traverse<CovSums>(whole(x), whole(y), n, block_size), n);
}

double dcor_block_cpp(const NumericMatrix& x, const NumericMatrix& y, int block_size) {
  const int n = paired_rows(x, y);
  check_block_size(block_size);
  return dcor_of(traverse<CorSums>(whole(x), whole(y), n, block_size), n);
}

// ---------------------------------------------------------------------------
// One series against itself shifted by `lag` rows: the leading segment (rows
// 0 .. m - 1) and the lagged segment (rows lag .. n - 1), m = n - lag.

double dcov2_lag_full_cpp(const NumericMatrix& x, int lag) {
  const int m = lagged_positions(x, lag);
  return dcov2_of(traverse_lagged<CovSums>(x, lag, m, m), m);
}

double dacov_full_cpp(const NumericMatrix& x, int lag) {
  return autocovariance_of(dcov2_lag_full_cpp(x, lag));
}

double dcor_lag_full_cpp(const NumericMatrix& x, int lag) {
  const int m = lagged_positions(x, lag);
  return lagged_correlation(traverse_lagged<CorSums>(x, lag, m, m), m);
}

double dcov2_lag_block_cpp(const NumericMatrix& x, int lag, int block_size) {
  const int m = lagged_positions(x, lag);
  check_block_size(block_size);
  return dcov2_of(traverse_lagged<CovSums>(x, lag, m, block_size), m);
}

double dacov_block_cpp(const NumericMatrix& x, int lag, int block_size) {
  return autocovariance_of(dcov2_lag_block_cpp(x, lag, block_size));
}

double dcor_lag_block_cpp(const NumericMatrix& x, int lag, int block_size) {
  const int m = lagged_positions(x, lag);
  check_block_size(block_size);
  return lagged_correlation(traverse_lagged<CorSums>(x, lag, m, block_size), m);
}
