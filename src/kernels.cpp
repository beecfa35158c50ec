// Distance covariance, distance correlation and their lagged forms, computed
// from running sums over pairs of rows without storing any distance matrix.
//
// Every accumulator below is one double fed its terms in a fixed order, so
// each statistic is reproducible to the last bit; the package is compiled
// with -ffp-contract=off so that no multiply and add are ever fused.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "valtorn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using std::ptrdiff_t;

namespace {

// ---------------------------------------------------------------------------
// A sample: rows offset, offset + 1, ... of a column-major matrix with
// `stride` rows and `cols` columns. A lagged segment is the same matrix with
// a row offset, so it is read in place.
struct Sample {
  const double* data;
  ptrdiff_t stride;
  ptrdiff_t offset;
  int cols;

  // Euclidean distance between rows i and j: squared coordinate differences
  // summed in increasing column order, square root last.
  double distance(ptrdiff_t i, ptrdiff_t j) const {
    double s = 0.0;
    for (int k = 0; k < cols; ++k) {
      const double* col = data + (offset + k * stride);
      const double t = col[i] - col[j];
      s += t * t;
    }
    return std::sqrt(s);
  }

#if defined(__SSE2__)
  // distance(i, j + l) for l = 0..3, computed side by side. Each lane does
  // exactly the operations of distance() in the same order, and the vector
  // square root is correctly rounded, so the results are the same doubles.
  void distances4(ptrdiff_t i, ptrdiff_t j, double* out) const {
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    for (int k = 0; k < cols; ++k) {
      const double* col = data + (offset + k * stride);
      const __m128d xi = _mm_set1_pd(col[i]);
      const __m128d t0 = _mm_sub_pd(xi, _mm_loadu_pd(col + j));
      const __m128d t1 = _mm_sub_pd(xi, _mm_loadu_pd(col + j + 2));
      s0 = _mm_add_pd(s0, _mm_mul_pd(t0, t0));
      s1 = _mm_add_pd(s1, _mm_mul_pd(t1, t1));
    }
    _mm_storeu_pd(out, _mm_sqrt_pd(s0));
    _mm_storeu_pd(out + 2, _mm_sqrt_pd(s1));
  }
#endif
};

Sample whole(const NumericMatrix& x) { return {x.begin(), x.nrow(), 0, x.ncol()}; }
Sample shifted(const NumericMatrix& x, int lag) { return {x.begin(), x.nrow(), lag, x.ncol()}; }

// Calls f(j, a_ij, b_ij) for j = j0 .. j1 - 1 in ascending order, where a and
// b are the distances from row i to row j in the samples A and B.
template <class F>
inline void each_distance(const Sample& A, const Sample& B, ptrdiff_t i, ptrdiff_t j0,
                          ptrdiff_t j1, F&& f) {
  ptrdiff_t j = j0;
#if defined(__SSE2__)
  double a[4], b[4];
  for (; j + 4 <= j1; j += 4) {
    A.distances4(i, j, a);
    B.distances4(i, j, b);
    for (int l = 0; l < 4; ++l) f(j + l, a[l], b[l]);
  }
#endif
  for (; j < j1; ++j) f(j, A.distance(i, j), B.distance(i, j));
}

// ---------------------------------------------------------------------------
// What a traversal accumulates per pair of rows. A pair visited once on
// behalf of itself and its mirror image is credited twice through merge().
inline double credit(double block, bool mirrored) { return mirrored ? block + block : block; }

struct CovSums {
  static constexpr bool squares = false;
  double a = 0.0, b = 0.0, ab = 0.0;
  void add(double da, double db) {
    a += da;
    b += db;
    ab += da * db;
  }
  void merge(const CovSums& blk, bool mirrored) {
    a += credit(blk.a, mirrored);
    b += credit(blk.b, mirrored);
    ab += credit(blk.ab, mirrored);
  }
};

// The covariance sums plus the sums of squared distances, enough for both
// distance variances and the covariance from one traversal.
struct CorSums {
  static constexpr bool squares = true;
  double a = 0.0, b = 0.0, ab = 0.0, aa = 0.0, bb = 0.0;
  void add(double da, double db) {
    a += da;
    b += db;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  void merge(const CorSums& blk, bool mirrored) {
    a += credit(blk.a, mirrored);
    b += credit(blk.b, mirrored);
    ab += credit(blk.ab, mirrored);
    aa += credit(blk.aa, mirrored);
    bb += credit(blk.bb, mirrored);
  }
};

// Distance sums over all ordered pairs and the cross sums of the row sums.
template <class Sums>
struct Moments {
  Sums sums;
  double cross_ab = 0.0, cross_aa = 0.0, cross_bb = 0.0;
};

// ---------------------------------------------------------------------------
// One block pair: rows [i0, i1) against rows [j0, j1). Row i's partial sums
// go into row_sums at once; on a mirrored (off-diagonal) pair each distance
// is also credited to row j through the column partials, merged at the end.
template <bool Mirrored, class Sums>
void visit_block(const Sample& A, const Sample& B, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0,
                 ptrdiff_t j1, double* row_a, double* row_b, double* col_a, double* col_b,
                 Sums& blk) {
  for (ptrdiff_t i = i0; i < i1; ++i) {
    double part_a = 0.0, part_b = 0.0;
    each_distance(A, B, i, j0, j1, [&](ptrdiff_t j, double a, double b) {
      part_a += a;
      part_b += b;
      blk.add(a, b);
      if (Mirrored) {
        col_a[j - j0] += a;
        col_b[j - j0] += b;
      }
    });
    row_a[i] += part_a;
    row_b[i] += part_b;
  }
  if (Mirrored) {
    for (ptrdiff_t j = j0; j < j1; ++j) {
      row_a[j] += col_a[j - j0];
      row_b[j] += col_b[j - j0];
    }
  }
}

// The pair traversal shared by every statistic. Positions 0 .. m - 1 are cut
// into blocks of `block` positions; block pairs (bi, bj) with bi <= bj are
// visited row-major. A diagonal pair visits every ordered pair of its
// positions; an off-diagonal pair visits each pair once and counts it for
// its mirror too. With block >= m this is the full pass over all m^2 pairs.
template <class Sums>
Moments<Sums> traverse(const Sample& A, const Sample& B, int m, std::int64_t block) {
  NumericVector row_sums_a(m), row_sums_b(m);
  double* row_a = row_sums_a.begin();
  double* row_b = row_sums_b.begin();

  const std::int64_t blocks = (std::int64_t(m) - 1) / block + 1;
  const std::int64_t width = std::min<std::int64_t>(block, m);
  std::vector<double> cols(blocks > 1 ? 2 * width : 0);
  double* col_a = cols.empty() ? nullptr : cols.data();
  double* col_b = cols.empty() ? nullptr : col_a + width;

  Moments<Sums> out;
  for (std::int64_t bi = 0; bi < blocks; ++bi) {
    const std::int64_t i0 = bi * block, i1 = std::min<std::int64_t>(m, i0 + block);
    for (std::int64_t bj = bi; bj < blocks; ++bj) {
      const std::int64_t j0 = bj * block, j1 = std::min<std::int64_t>(m, j0 + block);
      Sums blk;
      if (bi == bj) {
        visit_block<false>(A, B, i0, i1, j0, j1, row_a, row_b, col_a, col_b, blk);
      } else {
        std::fill(cols.begin(), cols.end(), 0.0);
        visit_block<true>(A, B, i0, i1, j0, j1, row_a, row_b, col_a, col_b, blk);
      }
      out.sums.merge(blk, bi != bj);
    }
  }

  for (int k = 0; k < m; ++k) {
    out.cross_ab += row_a[k] * row_b[k];
    if (Sums::squares) {
      out.cross_aa += row_a[k] * row_a[k];
      out.cross_bb += row_b[k] * row_b[k];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Assemblies.

// V-statistic dCov^2 = sum_ab/n^2 + (sum_a/n^2)(sum_b/n^2) - 2 cross_ab/n^3.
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

double dcov2_of(const Moments<CovSums>& mo, int n) {
  return dcov2_assemble(mo.sums.a, mo.sums.b, mo.sums.ab, mo.cross_ab, n);
}

// Distance correlation from dCov^2(x, y), dCov^2(x, x) and dCov^2(y, y).
double correlation_rule(double v_xy, double v_xx, double v_yy) {
  if (v_xx <= 0.0) return 0.0;
  if (v_yy <= 0.0) return 0.0;
  const double r = v_xy / std::sqrt(v_xx * v_yy);
  return std::sqrt(r);
}

// The three dCov^2 values assembled exactly as three separate passes would:
// a sample paired with itself has sum_b = sum_a, sum_ab = sum_aa and
// cross_ab = cross_aa, term by term.
double dcor_of(const Moments<CorSums>& mo, int n) {
  const CorSums& s = mo.sums;
  const double v_xy = dcov2_assemble(s.a, s.b, s.ab, mo.cross_ab, n);
  const double v_xx = dcov2_assemble(s.a, s.a, s.aa, mo.cross_aa, n);
  const double v_yy = dcov2_assemble(s.b, s.b, s.bb, mo.cross_bb, n);
  return correlation_rule(v_xy, v_xx, v_yy);
}

// Lagged distance correlation from one traversal's five sums. Each cross sum
// is doubled before it is divided by m^3.
double lagged_correlation(const Moments<CorSums>& mo, int m) {
  const CorSums& s = mo.sums;
  const double M = m;
  const double M2 = M * M;
  const double M3 = M2 * M;
  const double S_a = s.a / M2;
  const double V_a = (S_a * S_a + s.aa / M2) - (2.0 * mo.cross_aa) / M3;
  if (V_a <= 0.0) return 0.0;
  const double S_b = s.b / M2;
  const double V_b = (S_b * S_b + s.bb / M2) - (2.0 * mo.cross_bb) / M3;
  if (V_b <= 0.0) return 0.0;
  const double C = (s.ab / M2 + S_a * S_b) - (2.0 * mo.cross_ab) / M3;
  const double ratio = C / std::sqrt(V_a * V_b);
  return std::sqrt(ratio);
}

// Distance autocovariance: the square root of a lagged dCov^2 clamped at 0.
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
Moments<Sums> traverse_lagged(const NumericMatrix& x, int lag, int m, std::int64_t block) {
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
