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
#include <utility>
#include <vector>

#include "valtorn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A second, AVX build of the traversal, chosen at run time. Not on Windows,
// where GCC cannot keep 32-byte values on the stack aligned.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define VALTORN_AVX
#endif

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using std::ptrdiff_t;

namespace {

// ---------------------------------------------------------------------------
// Two doubles side by side. Every operation works lane by lane and is
// correctly rounded, so a lane holds exactly the double that the same scalar
// operations give: two independent running sums may share one Lanes, and two
// distances may be computed at once.
#if defined(__SSE2__)
struct Lanes {
  __m128d v;
};
inline Lanes operator+(Lanes x, Lanes y) { return {_mm_add_pd(x.v, y.v)}; }
inline Lanes operator-(Lanes x, Lanes y) { return {_mm_sub_pd(x.v, y.v)}; }
inline Lanes operator*(Lanes x, Lanes y) { return {_mm_mul_pd(x.v, y.v)}; }
inline Lanes root(Lanes x) { return {_mm_sqrt_pd(x.v)}; }
inline Lanes magnitude(Lanes x) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)}; }
inline Lanes both(double x) { return {_mm_set1_pd(x)}; }
inline Lanes load(const double* p) { return {_mm_loadu_pd(p)}; }
inline void store(double* p, Lanes x) { _mm_storeu_pd(p, x.v); }
inline double first(Lanes x) { return _mm_cvtsd_f64(x.v); }
inline double second(Lanes x) { return _mm_cvtsd_f64(_mm_unpackhi_pd(x.v, x.v)); }
// {x[0], y[0]} and {x[1], y[1]}.
inline Lanes firsts(Lanes x, Lanes y) { return {_mm_unpacklo_pd(x.v, y.v)}; }
inline Lanes seconds(Lanes x, Lanes y) { return {_mm_unpackhi_pd(x.v, y.v)}; }
#else
struct Lanes {
  double v0, v1;
};
inline Lanes operator+(Lanes x, Lanes y) { return {x.v0 + y.v0, x.v1 + y.v1}; }
inline Lanes operator-(Lanes x, Lanes y) { return {x.v0 - y.v0, x.v1 - y.v1}; }
inline Lanes operator*(Lanes x, Lanes y) { return {x.v0 * y.v0, x.v1 * y.v1}; }
inline Lanes root(Lanes x) { return {std::sqrt(x.v0), std::sqrt(x.v1)}; }
inline Lanes magnitude(Lanes x) { return {std::fabs(x.v0), std::fabs(x.v1)}; }
inline Lanes both(double x) { return {x, x}; }
inline Lanes load(const double* p) { return {p[0], p[1]}; }
inline void store(double* p, Lanes x) { p[0] = x.v0, p[1] = x.v1; }
inline double first(Lanes x) { return x.v0; }
inline double second(Lanes x) { return x.v1; }
inline Lanes firsts(Lanes x, Lanes y) { return {x.v0, y.v0}; }
inline Lanes seconds(Lanes x, Lanes y) { return {x.v1, y.v1}; }
#endif

// ---------------------------------------------------------------------------
// f(0), f(1), ..., f(N - 1), written out in full so that arrays indexed by
// the argument can live in registers.
template <class F, int... G>
inline void unrolled(F&& f, std::integer_sequence<int, G...>) {
  const int order[] = {(f(G), 0)...};
  (void)order;
}
template <int N, class F>
inline void unrolled(F&& f) {
  unrolled(f, std::make_integer_sequence<int, N>());
}

// A sample: rows 0, 1, ... of the `cols` columns starting at `rows`, one
// column every `stride` doubles (a column-major matrix, or a lagged segment
// of one read in place).
struct Sample {
  const double* rows;
  ptrdiff_t stride;
  int cols;
};

Sample whole(const NumericMatrix& x) { return {x.begin(), x.nrow(), int(x.ncol())}; }
Sample shifted(const NumericMatrix& x, int lag) {
  return {x.begin() + lag, x.nrow(), int(x.ncol())};
}

// Distance policies. A policy gives the distances from row i to `group` rows
// at a time, run<N>(s, i, j, out): d(i, j + l) in lane l % 2 of out[l / 2] for
// l = 0 .. N - 1; to two rows, two(s, i, j); and d(i, j) in both lanes,
// one(s, i, j). Wide names the policy used when the processor has AVX.
//
// The Euclidean distance between rows i and j sums the squared coordinate
// differences in increasing column order and takes the square root last.
// Euclid runs G Lanes of sums side by side, each lane its own distance. The
// running sum starts from the first square rather than from 0 + the first
// square: a square is never -0, and 0 + NaN is that NaN, so the two are the
// same double.
struct EuclidAvx;
struct Euclid {
  // Row j's coordinate and row j + 1's, or row j's twice.
  struct Adjacent {
    Lanes operator()(const double* p) const { return load(p); }
  };
  struct Repeated {
    Lanes operator()(const double* p) const { return both(*p); }
  };
  using Wide = EuclidAvx;  // the same distances with AVX instructions
  template <int G, class Rows>
  static void distances(const Sample& s, ptrdiff_t i, ptrdiff_t j, Rows rows, Lanes* out) {
    if (s.cols == 0) {
      unrolled<G>([&](int g) { out[g] = both(0.0); });
      return;
    }
    const double* col = s.rows;
    Lanes sum[G];
    unrolled<G>([&](int g) {
      const Lanes t = both(col[i]) - rows(col + j + 2 * g);
      sum[g] = t * t;
    });
    for (int k = 1; k < s.cols; ++k) {
      col += s.stride;
      unrolled<G>([&](int g) {
        const Lanes t = both(col[i]) - rows(col + j + 2 * g);
        sum[g] = sum[g] + t * t;
      });
    }
    unrolled<G>([&](int g) { out[g] = root(sum[g]); });
  }
  static constexpr int group = 8;
  template <int N>
  static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j, Lanes* out) {
    distances<N / 2>(s, i, j, Adjacent(), out);
  }
  static Lanes two(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    Lanes d;
    distances<1>(s, i, j, Adjacent(), &d);
    return d;
  }
  static Lanes one(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    Lanes d;
    distances<1>(s, i, j, Repeated(), &d);
    return d;
  }
};

// Euclid with four lanes to a register: each lane does the same operations
// in the same order, and the vector square root is correctly rounded.
struct EuclidAvx : Euclid {
#if defined(VALTORN_AVX)
  static constexpr int group = 8;
  template <int N>
  __attribute__((target("avx"))) static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j,
                                                 Lanes* out) {
    constexpr int G = N / 4;  // registers of four sums
    if (s.cols == 0) {
      for (int g = 0; g < 2 * G; ++g) out[g] = both(0.0);
      return;
    }
    const double* col = s.rows;
    __m256d sum[G];
    for (int g = 0; g < G; ++g) {
      const __m256d t = _mm256_sub_pd(_mm256_set1_pd(col[i]), _mm256_loadu_pd(col + j + 4 * g));
      sum[g] = _mm256_mul_pd(t, t);
    }
    for (int k = 1; k < s.cols; ++k) {
      col += s.stride;
      const __m256d xi = _mm256_set1_pd(col[i]);
      for (int g = 0; g < G; ++g) {
        const __m256d t = _mm256_sub_pd(xi, _mm256_loadu_pd(col + j + 4 * g));
        sum[g] = _mm256_add_pd(sum[g], _mm256_mul_pd(t, t));
      }
    }
    for (int g = 0; g < G; ++g) {
      const __m256d d = _mm256_sqrt_pd(sum[g]);
      out[2 * g] = {_mm256_castpd256_pd128(d)};
      out[2 * g + 1] = {_mm256_extractf128_pd(d, 1)};
    }
  }
#endif
};

// A sample with one column whose every value is 0 or has a magnitude in
// [2^-458, 2^509]. Each difference t of two such values is 0 or a multiple of
// 2^-510 below 2^511 in magnitude, so t * t is a normal double, and in binary
// floating point with rounding to nearest sqrt(t * t) is then exactly |t|:
// the Euclidean distance without the square root.
struct Line {
  using Wide = Line;
  static Lanes two(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    return magnitude(both(s.rows[i]) - load(s.rows + j));
  }
  static constexpr int group = 4;
  template <int N>
  static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j, Lanes* out) {
    unrolled<N / 2>([&](int g) { out[g] = two(s, i, j + 2 * g); });
  }
  static Lanes one(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    return magnitude(both(s.rows[i] - s.rows[j]));
  }
  static bool fits(const Sample& s, int m) {
    if (s.cols != 1) return false;
    const double low = std::ldexp(1.0, -458), high = std::ldexp(1.0, 509);
    for (int k = 0; k < m; ++k) {
      const double v = std::fabs(s.rows[k]);
      if (!(v == 0.0 || (v >= low && v <= high))) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// What a traversal accumulates per pair of rows, fed {a_ij, b_ij} one pair at
// a time: row i's partial sums of a and b (handed over and cleared by row())
// and the block's sums; the sums of a and b share one Lanes, as do the sums
// of squares. A pair visited once on behalf of itself and its mirror image is
// credited twice through merge().
inline double credit(double block, bool mirrored) { return mirrored ? block + block : block; }
inline Lanes credit(Lanes block, bool mirrored) { return mirrored ? block + block : block; }

// With Squares, the sums of squared distances too: enough for both distance
// variances and the covariance from one traversal.
template <bool Squares>
struct DistanceSums {
  static constexpr bool squares = Squares;
  Lanes part = both(0.0);  // {row partial of a, of b}
  Lanes d = both(0.0);     // {sum of a, sum of b}
  Lanes dd = both(0.0);    // {sum of a^2, sum of b^2}
  double ab = 0.0;
  void add(Lanes t) {
    part = part + t;
    d = d + t;
    ab += first(t) * second(t);
    if (Squares) dd = dd + t * t;
  }
  Lanes row() {
    const Lanes r = part;
    part = both(0.0);
    return r;
  }
  static DistanceSums of(Lanes d, Lanes dd, double ab) {
    DistanceSums s;
    s.d = d;
    s.dd = dd;
    s.ab = ab;
    return s;
  }
  const DistanceSums& sums() const { return *this; }
  void merge(const DistanceSums& blk, bool mirrored) {
    d = d + credit(blk.d, mirrored);
    ab += credit(blk.ab, mirrored);
    if (Squares) dd = dd + credit(blk.dd, mirrored);
  }
  double a() const { return first(d); }
  double b() const { return second(d); }
  double aa() const { return first(dd); }
  double bb() const { return second(dd); }
};
using CovSums = DistanceSums<false>;
using CorSums = DistanceSums<true>;

#if defined(VALTORN_AVX)
// The block sums of Sums four to a register: {row partial of a, of b, sum of
// a, sum of b} and {sum of a^2, sum of b^2, sum of ab, sum of ba}, so that a
// pair costs two additions. The covariance leaves the squares unused.
template <class Sums>
struct WideSums {
  __m256d r = {}, q = {};
  __attribute__((target("avx"))) void add(Lanes t) {
    const __m256d u = _mm256_insertf128_pd(_mm256_castpd128_pd256(t.v), t.v, 1);
    r = _mm256_add_pd(r, u);
    q = _mm256_add_pd(q, _mm256_mul_pd(u, _mm256_permute_pd(u, 6)));  // {a, b, b, a}
  }
  __attribute__((target("avx"))) Lanes row() {
    const Lanes part = {_mm256_castpd256_pd128(r)};
    r = _mm256_blend_pd(_mm256_setzero_pd(), r, 12);  // keep the sums
    return part;
  }
  __attribute__((target("avx"))) Sums sums() const {
    const Lanes d = {_mm256_extractf128_pd(r, 1)}, dd = {_mm256_castpd256_pd128(q)};
    return Sums::of(d, dd, first({_mm256_extractf128_pd(q, 1)}));
  }
};
#endif

// Distance sums over all ordered pairs and the cross sums of the row sums.
template <class Sums>
struct Moments {
  Sums sums;
  double cross_ab = 0.0, cross_aa = 0.0, cross_bb = 0.0;
};

// ---------------------------------------------------------------------------
// One block pair: rows [i0, i1) against rows [j0, j1), distances from DA and
// DB, `group` pairs at a time. Row i's partial sums go into row_sums at once; on a
// mirrored (off-diagonal) pair each distance is also credited to row j through
// the column partials, merged at the end.
template <bool Mirrored, class DA, class DB, class Sums>
void visit_block(const Sample& A, const Sample& B, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0,
                 ptrdiff_t j1, double* row_a, double* row_b, double* col_a, double* col_b,
                 Sums& blk) {
  constexpr int group = DA::group > DB::group ? DA::group : DB::group;  // pairs per step
  for (ptrdiff_t i = i0; i < i1; ++i) {
    // The pairs (i, j) and (i, j + 1), fed in that order.
    auto feed = [&](ptrdiff_t j, Lanes a, Lanes b) {
      if (Mirrored) {
        store(col_a + (j - j0), load(col_a + (j - j0)) + a);
        store(col_b + (j - j0), load(col_b + (j - j0)) + b);
      }
      blk.add(firsts(a, b));
      blk.add(seconds(a, b));
    };
    ptrdiff_t j = j0;
    for (; j + group <= j1; j += group) {
      Lanes a[group / 2], b[group / 2];
      DA::template run<group>(A, i, j, a);
      DB::template run<group>(B, i, j, b);
      unrolled<group / 2>([&](int g) { feed(j + 2 * g, a[g], b[g]); });
    }
    for (; j + 2 <= j1; j += 2) feed(j, DA::two(A, i, j), DB::two(B, i, j));
    if (j < j1) {
      const Lanes t = firsts(DA::one(A, i, j), DB::one(B, i, j));
      if (Mirrored) {
        col_a[j - j0] += first(t);
        col_b[j - j0] += second(t);
      }
      blk.add(t);
    }
    const Lanes part = blk.row();
    row_a[i] += first(part);
    row_b[i] += second(part);
  }
  if (Mirrored) {
    for (ptrdiff_t j = j0; j < j1; ++j) {
      row_a[j] += col_a[j - j0];
      row_b[j] += col_b[j - j0];
    }
  }
}

// Where a traversal keeps its partial sums: the row sums of both samples
// (m each) and the column partials of one block (`width` each, or none when
// there is a single block).
struct Partials {
  double *row_a, *row_b, *col_a, *col_b;
  std::int64_t width;
};

// The pair traversal shared by every statistic. Positions 0 .. m - 1 are cut
// into blocks of `block` positions; block pairs (bi, bj) with bi <= bj are
// visited row-major. A diagonal pair visits every ordered pair of its
// positions; an off-diagonal pair visits each pair once and counts it for
// its mirror too. With block >= m this is the full pass over all m^2 pairs.
template <class Sums, class Block, class DA, class DB>
Sums sweep(const Sample& A, const Sample& B, int m, std::int64_t block, const Partials& p) {
  const std::int64_t blocks = (std::int64_t(m) - 1) / block + 1;
  Sums out;
  for (std::int64_t bi = 0; bi < blocks; ++bi) {
    const std::int64_t i0 = bi * block, i1 = std::min<std::int64_t>(m, i0 + block);
    for (std::int64_t bj = bi; bj < blocks; ++bj) {
      const std::int64_t j0 = bj * block, j1 = std::min<std::int64_t>(m, j0 + block);
      Block blk;
      if (bi == bj) {
        visit_block<false, DA, DB>(A, B, i0, i1, j0, j1, p.row_a, p.row_b, p.col_a, p.col_b, blk);
      } else {
        std::fill(p.col_a, p.col_a + p.width, 0.0);
        std::fill(p.col_b, p.col_b + p.width, 0.0);
        visit_block<true, DA, DB>(A, B, i0, i1, j0, j1, p.row_a, p.row_b, p.col_a, p.col_b, blk);
      }
      out.merge(blk.sums(), bi != bj);
    }
  }
  return out;
}

#if defined(VALTORN_AVX)
// The same traversal compiled for processors with AVX, with every call inside
// it inlined so that all of it uses the wider instructions. AVX adds no fused
// multiply-add, and each instruction rounds as its SSE2 counterpart does.
template <class Sums, class DA, class DB>
__attribute__((target("avx"), flatten)) Sums sweep_avx(const Sample& A, const Sample& B, int m,
                                                       std::int64_t block, const Partials& p) {
  return sweep<Sums, WideSums<Sums>, DA, DB>(A, B, m, block, p);
}
#endif

// The sweep for the processor at hand.
template <class Sums, class DA, class DB>
Sums sweep_here(const Sample& A, const Sample& B, int m, std::int64_t block, const Partials& p) {
#if defined(VALTORN_AVX)
  if (__builtin_cpu_supports("avx")) {
    return sweep_avx<Sums, typename DA::Wide, typename DB::Wide>(A, B, m, block, p);
  }
#endif
  return sweep<Sums, Sums, DA, DB>(A, B, m, block, p);
}

// The traversal with the cheapest exact distance for each sample, then the
// cross sums of the row sums.
template <class Sums>
Moments<Sums> traverse(const Sample& A, const Sample& B, int m, std::int64_t block) {
  NumericVector row_sums_a(m), row_sums_b(m);
  const std::int64_t blocks = (std::int64_t(m) - 1) / block + 1;
  const std::int64_t width = blocks > 1 ? std::min<std::int64_t>(block, m) : 0;
  std::vector<double> cols(2 * width);
  const Partials p = {row_sums_a.begin(), row_sums_b.begin(), cols.data(), cols.data() + width,
                      width};

  Moments<Sums> out;
  const bool line_a = Line::fits(A, m), line_b = Line::fits(B, m);
  if (line_a && line_b) {
    out.sums = sweep_here<Sums, Line, Line>(A, B, m, block, p);
  } else if (line_a) {
    out.sums = sweep_here<Sums, Line, Euclid>(A, B, m, block, p);
  } else if (line_b) {
    out.sums = sweep_here<Sums, Euclid, Line>(A, B, m, block, p);
  } else {
    out.sums = sweep_here<Sums, Euclid, Euclid>(A, B, m, block, p);
  }

  for (int k = 0; k < m; ++k) {
    out.cross_ab += p.row_a[k] * p.row_b[k];
    if (Sums::squares) {
      out.cross_aa += p.row_a[k] * p.row_a[k];
      out.cross_bb += p.row_b[k] * p.row_b[k];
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
  return dcov2_assemble(mo.sums.a(), mo.sums.b(), mo.sums.ab, mo.cross_ab, n);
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
  const double v_xy = dcov2_assemble(s.a(), s.b(), s.ab, mo.cross_ab, n);
  const double v_xx = dcov2_assemble(s.a(), s.a(), s.aa(), mo.cross_aa, n);
  const double v_yy = dcov2_assemble(s.b(), s.b(), s.bb(), mo.cross_bb, n);
  return correlation_rule(v_xy, v_xx, v_yy);
}

// Lagged distance correlation from one traversal's five sums. Each cross sum
// is doubled before it is divided by m^3.
double lagged_correlation(const Moments<CorSums>& mo, int m) {
  const CorSums& s = mo.sums;
  const double M = m;
  const double M2 = M * M;
  const double M3 = M2 * M;
  const double S_a = s.a() / M2;
  const double V_a = (S_a * S_a + s.aa() / M2) - (2.0 * mo.cross_aa) / M3;
  if (V_a <= 0.0) return 0.0;
  const double S_b = s.b() / M2;
  const double V_b = (S_b * S_b + s.bb() / M2) - (2.0 * mo.cross_bb) / M3;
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
