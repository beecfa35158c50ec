// Distance covariance, distance correlation and their lagged forms, computed
// from running sums over pairs of rows without storing any distance matrix.
//
// Every accumulator below is one double fed its terms in a fixed order, so
// each statistic is reproducible to the last bit; the package is compiled
// with -ffp-contract=off so that no multiply and add are ever fused. Vector
// instructions are used only where each lane does exactly the scalar
// operations on its own doubles: they change how many sums advance at once,
// never the order in which any one sum receives its terms.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "valtorn.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX and AVX-512 builds of the traversal, chosen at run time. Not on
// Windows, where GCC cannot keep 32- and 64-byte values on the stack aligned.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define VALTORN_AVX
#define VALTORN_AVX_CODE __attribute__((target("avx")))
#if !defined(VALTORN_NO_AVX512) && !defined(VALTORN_NO_LANES)
#define VALTORN_AVX512
#define VALTORN_AVX512_CODE __attribute__((target("avx512f")))
#endif
#endif

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;
using std::ptrdiff_t;

namespace {

// ---------------------------------------------------------------------------
// Two doubles side by side. Every operation works lane by lane and is
// correctly rounded, so a lane holds exactly the double that the same scalar
// operations give: two independent running sums may share one DoublePair,
// and two distances may be computed at once.
#if defined(__SSE2__)
struct DoublePair {
  __m128d v;
};
inline DoublePair operator+(DoublePair x, DoublePair y) { return {_mm_add_pd(x.v, y.v)}; }
inline DoublePair operator-(DoublePair x, DoublePair y) { return {_mm_sub_pd(x.v, y.v)}; }
inline DoublePair operator*(DoublePair x, DoublePair y) { return {_mm_mul_pd(x.v, y.v)}; }
inline DoublePair root(DoublePair x) { return {_mm_sqrt_pd(x.v)}; }
inline DoublePair magnitude(DoublePair x) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), x.v)}; }
inline DoublePair twice(double x) { return {_mm_set1_pd(x)}; }
inline DoublePair load(const double* p) { return {_mm_loadu_pd(p)}; }
inline void store(double* p, DoublePair x) { _mm_storeu_pd(p, x.v); }
inline double first(DoublePair x) { return _mm_cvtsd_f64(x.v); }
inline double second(DoublePair x) { return _mm_cvtsd_f64(_mm_unpackhi_pd(x.v, x.v)); }
// {x[0], y[0]} and {x[1], y[1]}.
inline DoublePair first_of_each(DoublePair x, DoublePair y) { return {_mm_unpacklo_pd(x.v, y.v)}; }
inline DoublePair second_of_each(DoublePair x, DoublePair y) {
  return {_mm_unpackhi_pd(x.v, y.v)};
}
#else
struct DoublePair {
  double v0, v1;
};
inline DoublePair operator+(DoublePair x, DoublePair y) { return {x.v0 + y.v0, x.v1 + y.v1}; }
inline DoublePair operator-(DoublePair x, DoublePair y) { return {x.v0 - y.v0, x.v1 - y.v1}; }
inline DoublePair operator*(DoublePair x, DoublePair y) { return {x.v0 * y.v0, x.v1 * y.v1}; }
inline DoublePair root(DoublePair x) { return {std::sqrt(x.v0), std::sqrt(x.v1)}; }
inline DoublePair magnitude(DoublePair x) { return {std::fabs(x.v0), std::fabs(x.v1)}; }
inline DoublePair twice(double x) { return {x, x}; }
inline DoublePair load(const double* p) { return {p[0], p[1]}; }
inline void store(double* p, DoublePair x) { p[0] = x.v0, p[1] = x.v1; }
inline double first(DoublePair x) { return x.v0; }
inline double second(DoublePair x) { return x.v1; }
inline DoublePair first_of_each(DoublePair x, DoublePair y) { return {x.v0, y.v0}; }
inline DoublePair second_of_each(DoublePair x, DoublePair y) { return {x.v1, y.v1}; }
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

// ---------------------------------------------------------------------------
// Lane types of the lane walk (see visit_group): `width` doubles side by side,
// each lane a running sum or a distance of its own. They provide splat (every
// lane x), load and store (aligned to the type), +, -, *, root and magnitude,
// each lane by lane and correctly rounded, so that every lane holds exactly
// the double of the scalar operations. The portable type is the reference:
// the instruction-set types differ from it only in how the lanes are held.
struct PortableLanes {
  static constexpr int width = 8;
  double v[width];
  // {f(0), f(1), ..., f(7)}.
  template <class F>
  static PortableLanes lanewise(F f) {
    PortableLanes r;
    unrolled<width>([&](int k) { r.v[k] = f(k); });
    return r;
  }
  static PortableLanes splat(double x) { return lanewise([=](int) { return x; }); }
  static PortableLanes load(const double* p) { return lanewise([=](int k) { return p[k]; }); }
  void store(double* p) const {
    unrolled<width>([&](int k) { p[k] = v[k]; });
  }
  PortableLanes operator+(PortableLanes y) const {
    return lanewise([&](int k) { return v[k] + y.v[k]; });
  }
  PortableLanes operator-(PortableLanes y) const {
    return lanewise([&](int k) { return v[k] - y.v[k]; });
  }
  PortableLanes operator*(PortableLanes y) const {
    return lanewise([&](int k) { return v[k] * y.v[k]; });
  }
  static PortableLanes root(PortableLanes x) {
    return lanewise([&](int k) { return std::sqrt(x.v[k]); });
  }
  static PortableLanes magnitude(PortableLanes x) {
    return lanewise([&](int k) { return std::fabs(x.v[k]); });
  }
};

// The instruction-set lane types exist where a path uses them.
#if defined(VALTORN_AVX) && !defined(VALTORN_NO_LANES) && !defined(VALTORN_PORTABLE_LANES)
#define VALTORN_AVX_LANES
#endif
#if defined(VALTORN_AVX512) && !defined(VALTORN_PORTABLE_LANES)
#define VALTORN_AVX512_LANES
#endif

#if defined(VALTORN_AVX_LANES)
// GCC aligns vector types only as far as the instructions enabled for the
// whole file need, so the wider lane types state their alignment themselves.
struct alignas(32) AvxLanes {
  static constexpr int width = 4;
  __m256d v;
  VALTORN_AVX_CODE static AvxLanes splat(double x) { return {_mm256_set1_pd(x)}; }
  VALTORN_AVX_CODE static AvxLanes load(const double* p) { return {_mm256_load_pd(p)}; }
  VALTORN_AVX_CODE void store(double* p) const { _mm256_store_pd(p, v); }
  VALTORN_AVX_CODE AvxLanes operator+(AvxLanes y) const { return {_mm256_add_pd(v, y.v)}; }
  VALTORN_AVX_CODE AvxLanes operator-(AvxLanes y) const { return {_mm256_sub_pd(v, y.v)}; }
  VALTORN_AVX_CODE AvxLanes operator*(AvxLanes y) const { return {_mm256_mul_pd(v, y.v)}; }
  VALTORN_AVX_CODE static AvxLanes root(AvxLanes x) { return {_mm256_sqrt_pd(x.v)}; }
  VALTORN_AVX_CODE static AvxLanes magnitude(AvxLanes x) {
    return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v)};
  }
};
#endif

#if defined(VALTORN_AVX512_LANES)
struct alignas(64) Avx512Lanes {
  static constexpr int width = 8;
  __m512d v;
  VALTORN_AVX512_CODE static Avx512Lanes splat(double x) { return {_mm512_set1_pd(x)}; }
  VALTORN_AVX512_CODE static Avx512Lanes load(const double* p) { return {_mm512_load_pd(p)}; }
  VALTORN_AVX512_CODE void store(double* p) const { _mm512_store_pd(p, v); }
  VALTORN_AVX512_CODE Avx512Lanes operator+(Avx512Lanes y) const { return {_mm512_add_pd(v, y.v)}; }
  VALTORN_AVX512_CODE Avx512Lanes operator-(Avx512Lanes y) const { return {_mm512_sub_pd(v, y.v)}; }
  VALTORN_AVX512_CODE Avx512Lanes operator*(Avx512Lanes y) const { return {_mm512_mul_pd(v, y.v)}; }
  // Every lane of the masked square root, written so because GCC 12 warns of
  // the undefined pass-through value inside _mm512_sqrt_pd.
  VALTORN_AVX512_CODE static Avx512Lanes root(Avx512Lanes x) {
    return {_mm512_mask_sqrt_pd(x.v, __mmask8(0xFF), x.v)};
  }
  VALTORN_AVX512_CODE static Avx512Lanes magnitude(Avx512Lanes x) { return {_mm512_abs_pd(x.v)}; }
};
#endif

// The lane type of a traversal without the lane walk.
struct NoLanes {};

// What the lane walk needs of a lane type, checked where it is instantiated.
template <class V>
struct LaneTypeCheck {
  static_assert(V::width >= 2 && V::width <= 8, "a lane type holds 2 to 8 doubles");
  static_assert(sizeof(V) == V::width * sizeof(double), "a lane type is its doubles only");
  static_assert(std::is_trivially_copyable<V>::value, "a lane type is a plain value");
  static_assert(alignof(V) == sizeof(V) || alignof(V) == alignof(double),
                "a lane type loads aligned to its size, or a double at a time");
  static_assert(std::is_same<decltype(V::splat(0.0)), V>::value, "V::splat(double) gives a V");
  static_assert(std::is_same<decltype(V::load(std::declval<const double*>())), V>::value,
                "V::load(const double*) gives a V");
  static_assert(std::is_same<decltype(std::declval<V>() + std::declval<V>() -
                                      std::declval<V>() * std::declval<V>()),
                             V>::value,
                "V has lane-wise +, - and *");
  static_assert(std::is_same<decltype(V::root(V::magnitude(std::declval<V>()))), V>::value,
                "V has lane-wise root and magnitude");
  static constexpr bool checked = true;
};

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

// ---------------------------------------------------------------------------
// Distance policies: how the distances between rows of one sample are
// computed. A policy P provides
//   P::pairs_per_step               distances per step of the scalar walk, a
//                                   multiple of 4 (whole registers of four);
//   P::run<N>(s, i, j, out)         d(i, j + l) in lane l % 2 of out[l / 2],
//                                   l = 0 .. N - 1, N = pairs_per_step;
//   P::distances_to_two(s, i, j)    {d(i, j), d(i, j + 1)};
//   P::distance_to_one(s, i, j)     {d(i, j), d(i, j)};
//   P::WithAvx                      the policy to use when the processor has
//                                   AVX: the same distances, bit for bit;
//   P::LaneRow<V>(s, i)             row i's distances to the positions of a
//                                   lane buffer (see gather_group): called
//                                   with a position's `s.cols` vectors of V,
//                                   gives its V of distances.
// DistancePolicyCheck states the parts that the compiler can check.
//
// The Euclidean distance between rows i and j sums the squared coordinate
// differences in increasing column order and takes the square root last.
// The running sum starts from the first square rather than from 0 + the
// first square: a square is never -0, and 0 + NaN is that NaN, so the two are
// the same double.
struct EuclidAvx;
struct Euclid {
  // Row j's coordinate and row j + 1's, or row j's twice.
  struct Adjacent {
    DoublePair operator()(const double* p) const { return load(p); }
  };
  struct Repeated {
    DoublePair operator()(const double* p) const { return twice(*p); }
  };
  using WithAvx = EuclidAvx;
  // Euclid runs G DoublePairs of sums side by side, each lane its own
  // distance.
  template <int G, class Rows>
  static void distances(const Sample& s, ptrdiff_t i, ptrdiff_t j, Rows rows, DoublePair* out) {
    if (s.cols == 0) {
      unrolled<G>([&](int g) { out[g] = twice(0.0); });
      return;
    }
    const double* col = s.rows;
    DoublePair sum[G];
    unrolled<G>([&](int g) {
      const DoublePair t = twice(col[i]) - rows(col + j + 2 * g);
      sum[g] = t * t;
    });
    for (int k = 1; k < s.cols; ++k) {
      col += s.stride;
      unrolled<G>([&](int g) {
        const DoublePair t = twice(col[i]) - rows(col + j + 2 * g);
        sum[g] = sum[g] + t * t;
      });
    }
    unrolled<G>([&](int g) { out[g] = root(sum[g]); });
  }
  static constexpr int pairs_per_step = 8;
  template <int N>
  static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j, DoublePair* out) {
    distances<N / 2>(s, i, j, Adjacent(), out);
  }
  static DoublePair distances_to_two(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    DoublePair d;
    distances<1>(s, i, j, Adjacent(), &d);
    return d;
  }
  static DoublePair distance_to_one(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    DoublePair d;
    distances<1>(s, i, j, Repeated(), &d);
    return d;
  }
  // Row i against a position of the lane buffer, whose column k is the V at
  // `at + k * V::width`: the same steps in every lane.
  template <class V>
  struct LaneRow {
    const double* first;  // row i's coordinate in column 0
    ptrdiff_t stride;
    int cols;
    LaneRow(const Sample& s, ptrdiff_t i) : first(s.rows + i), stride(s.stride), cols(s.cols) {}
    V operator()(const double* at) const {
      if (cols == 0) return V::splat(0.0);
      const double* x = first;
      V t = V::splat(*x) - V::load(at);
      V sum = t * t;
      for (int k = 1; k < cols; ++k) {
        x += stride;
        at += V::width;
        t = V::splat(*x) - V::load(at);
        sum = sum + t * t;
      }
      return V::root(sum);
    }
  };
};

// Euclid with four lanes to a register: each lane does the same operations
// in the same order, and the vector square root is correctly rounded.
struct EuclidAvx : Euclid {
#if defined(VALTORN_AVX)
  template <int N>
  VALTORN_AVX_CODE static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j, DoublePair* out) {
    constexpr int G = N / 4;  // registers of four sums
    if (s.cols == 0) {
      for (int g = 0; g < 2 * G; ++g) out[g] = twice(0.0);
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
struct AbsoluteDifference {
  using WithAvx = AbsoluteDifference;
  static DoublePair distances_to_two(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    return magnitude(twice(s.rows[i]) - load(s.rows + j));
  }
  static constexpr int pairs_per_step = 4;
  template <int N>
  static void run(const Sample& s, ptrdiff_t i, ptrdiff_t j, DoublePair* out) {
    unrolled<N / 2>([&](int g) { out[g] = distances_to_two(s, i, j + 2 * g); });
  }
  static DoublePair distance_to_one(const Sample& s, ptrdiff_t i, ptrdiff_t j) {
    return magnitude(twice(s.rows[i] - s.rows[j]));
  }
  template <class V>
  struct LaneRow {
    V x;  // row i's value in every lane
    LaneRow(const Sample& s, ptrdiff_t i) : x(V::splat(s.rows[i])) {}
    V operator()(const double* at) const { return V::magnitude(x - V::load(at)); }
  };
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

template <class P>
struct DistancePolicyCheck {
  static_assert(P::pairs_per_step >= 4 && P::pairs_per_step % 4 == 0,
                "a step of the scalar walk fills whole registers of four distances");
  static_assert(std::is_base_of<P, typename P::WithAvx>::value ||
                    std::is_same<P, typename P::WithAvx>::value,
                "the AVX policy is the policy itself or one derived from it");
  static_assert(std::is_same<decltype(P::distances_to_two(std::declval<const Sample&>(), 0, 0)),
                             DoublePair>::value,
                "distances_to_two gives a DoublePair");
  static_assert(std::is_same<decltype(P::distance_to_one(std::declval<const Sample&>(), 0, 0)),
                             DoublePair>::value,
                "distance_to_one gives a DoublePair");
  static_assert(std::is_same<decltype(std::declval<const typename P::template LaneRow<
                                          PortableLanes>&>()(std::declval<const double*>())),
                             PortableLanes>::value,
                "LaneRow<V> gives a V of distances");
  static constexpr bool checked = true;
};
static_assert(DistancePolicyCheck<Euclid>::checked && DistancePolicyCheck<EuclidAvx>::checked &&
                  DistancePolicyCheck<AbsoluteDifference>::checked,
              "distance policies");

// Calls f with the cheapest exact distance policy for sample s over m rows:
// the one-column magnitude where it gives the Euclidean distance bit for bit,
// the Euclidean sum of squares otherwise.
template <class F>
auto with_distance_policy(const Sample& s, int m, F&& f) -> decltype(f(Euclid())) {
  if (AbsoluteDifference::fits(s, m)) return f(AbsoluteDifference());
  return f(Euclid());
}

// ---------------------------------------------------------------------------
// What a traversal accumulates per pair of rows, fed {a_ij, b_ij} one pair at
// a time: row i's partial sums of a and b (handed over and cleared by row())
// and the block's sums; the sums of a and b share one DoublePair, as do the
// sums of squares. A pair visited once on behalf of itself and its mirror
// image is credited twice through merge().
inline double credit(double block, bool mirrored) { return mirrored ? block + block : block; }
inline DoublePair credit(DoublePair block, bool mirrored) {
  return mirrored ? block + block : block;
}

// With Squares, the sums of squared distances too: enough for both distance
// variances and the covariance from one traversal.
template <bool Squares>
struct DistanceSums {
  static constexpr bool squares = Squares;
  DoublePair part = twice(0.0);  // {row partial of a, of b}
  DoublePair d = twice(0.0);     // {sum of a, sum of b}
  DoublePair dd = twice(0.0);    // {sum of a^2, sum of b^2}
  double ab = 0.0;
  void add(DoublePair t) {
    part = part + t;
    d = d + t;
    ab += first(t) * second(t);
    if (Squares) dd = dd + t * t;
  }
  DoublePair row() {
    const DoublePair r = part;
    part = twice(0.0);
    return r;
  }
  static DistanceSums of(DoublePair d, DoublePair dd, double ab) {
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
  VALTORN_AVX_CODE void add(DoublePair t) {
    const __m256d u = _mm256_insertf128_pd(_mm256_castpd128_pd256(t.v), t.v, 1);
    r = _mm256_add_pd(r, u);
    q = _mm256_add_pd(q, _mm256_mul_pd(u, _mm256_permute_pd(u, 6)));  // {a, b, b, a}
  }
  VALTORN_AVX_CODE DoublePair row() {
    const DoublePair part = {_mm256_castpd256_pd128(r)};
    r = _mm256_blend_pd(_mm256_setzero_pd(), r, 12);  // keep the sums
    return part;
  }
  VALTORN_AVX_CODE Sums sums() const {
    const DoublePair d = {_mm256_extractf128_pd(r, 1)}, dd = {_mm256_castpd256_pd128(q)};
    return Sums::of(d, dd, first({_mm256_extractf128_pd(q, 1)}));
  }
};
#endif

// The distance sums over all ordered pairs and the cross sums of the row
// sums: everything the assemblies need.
template <class Sums>
struct PassSums {
  Sums sums;
  double cross_ab = 0.0, cross_aa = 0.0, cross_bb = 0.0;
};

// Where a traversal keeps its partial sums: the row sums of both samples (m
// each) and the column partials of one block (`width` each, or none when
// there is a single block).
struct Partials {
  double *row_a, *row_b, *col_a, *col_b;
  std::int64_t width;
};

// ---------------------------------------------------------------------------
// The scalar walk of one block pair: rows [i0, i1) against rows [j0, j1),
// distances from DA and DB, a step of pairs at a time. Row i's partial sums
// go into the row sums at once; on a mirrored (off-diagonal) pair each
// distance is also credited to row j through the column partials, merged at
// the end.
template <bool Mirrored, class DA, class DB, class Block>
void visit_block(const Sample& A, const Sample& B, ptrdiff_t i0, ptrdiff_t i1, ptrdiff_t j0,
                 ptrdiff_t j1, const Partials& p, Block& blk) {
  constexpr int step = DA::pairs_per_step > DB::pairs_per_step ? DA::pairs_per_step
                                                                : DB::pairs_per_step;
  double *const col_a = p.col_a, *const col_b = p.col_b;
  for (ptrdiff_t i = i0; i < i1; ++i) {
    // The pairs (i, j) and (i, j + 1), fed in that order.
    auto feed = [&](ptrdiff_t j, DoublePair a, DoublePair b) {
      if (Mirrored) {
        store(col_a + (j - j0), load(col_a + (j - j0)) + a);
        store(col_b + (j - j0), load(col_b + (j - j0)) + b);
      }
      blk.add(first_of_each(a, b));
      blk.add(second_of_each(a, b));
    };
    ptrdiff_t j = j0;
    for (; j + step <= j1; j += step) {
      DoublePair a[step / 2], b[step / 2];
      DA::template run<step>(A, i, j, a);
      DB::template run<step>(B, i, j, b);
      unrolled<step / 2>([&](int g) { feed(j + 2 * g, a[g], b[g]); });
    }
    for (; j + 2 <= j1; j += 2) {
      feed(j, DA::distances_to_two(A, i, j), DB::distances_to_two(B, i, j));
    }
    if (j < j1) {
      const DoublePair t = first_of_each(DA::distance_to_one(A, i, j), DB::distance_to_one(B, i, j));
      if (Mirrored) {
        col_a[j - j0] += first(t);
        col_b[j - j0] += second(t);
      }
      blk.add(t);
    }
    const DoublePair part = blk.row();
    p.row_a[i] += first(part);
    p.row_b[i] += second(part);
  }
  if (Mirrored) {
    for (ptrdiff_t j = j0; j < j1; ++j) {
      p.row_a[j] += col_a[j - j0];
      p.row_b[j] += col_b[j - j0];
    }
  }
}

// ---------------------------------------------------------------------------
// The lane walk. Block pairs (bi, bj), (bi, bj + 1), ... of one block row,
// all of full length, are walked side by side, block pair (bi, bj + k) in
// lane k of V: every row partial, column partial and block sum is a lane of
// its own and receives exactly the terms, in exactly the order, of the scalar
// walk of its block pair. Where the lanes meet, they meet in lane order,
// which is the scalar walk's bj order: at the end of each row its partials
// are added to the row sum lane by lane, and after the group each lane's
// column partials go to the rows of its block and its block sums are merged
// lane by lane.

// The scratch memory of the lane walk: a group's rows of both samples, laid
// out position-major, then column, then lane (so that one aligned load gives
// one coordinate of every lane), and the column partials, position-major,
// then lane. Linear in the block size, independent of the number of rows;
// none when the lane walk is not used.
template <class V>
struct LaneScratch {
  std::vector<double> storage;
  double *rows_a = nullptr, *rows_b = nullptr, *col_a = nullptr, *col_b = nullptr;
  // The lane walk is used only while the scratch stays within this many
  // doubles (2 MiB): more columns or longer blocks leave the scalar walk.
  static constexpr std::int64_t limit = std::int64_t(1) << 18;
  static bool fits(const Sample& A, const Sample& B, std::int64_t block) {
    const std::int64_t per_position = V::width * (std::int64_t(A.cols) + B.cols + 2);
    return block <= limit / per_position;
  }
  LaneScratch(const Sample& A, const Sample& B, std::int64_t block) {
    const std::int64_t lane_block = V::width * block;
    const std::int64_t size = lane_block * (std::int64_t(A.cols) + B.cols + 2);
    const std::int64_t align = alignof(V) / sizeof(double);  // in doubles
    storage.resize(std::size_t(size + align));
    double* base = storage.data();
    base += (align - std::int64_t(reinterpret_cast<std::uintptr_t>(base) / sizeof(double)) % align) %
            align;
    rows_a = base;
    rows_b = rows_a + lane_block * A.cols;
    col_a = rows_b + lane_block * B.cols;
    col_b = col_a + lane_block;
  }
};

// Copies rows j0 + k * block + jj of s, jj = 0 .. block - 1, into lane k of
// `to` for k < lanes, and zeros into the lanes beyond: those are computed
// like the others and never read back.
template <class V>
void gather_group(const Sample& s, std::int64_t j0, std::int64_t block, int lanes, double* to) {
  constexpr int L = V::width;
  const std::int64_t position = std::int64_t(s.cols) * L;  // doubles per position
  for (int k = 0; k < L; ++k) {
    for (int c = 0; c < s.cols; ++c) {
      double* lane = to + c * L + k;
      if (k < lanes) {
        const double* from = s.rows + c * s.stride + j0 + k * block;
        for (std::int64_t jj = 0; jj < block; ++jj) lane[jj * position] = from[jj];
      } else {
        for (std::int64_t jj = 0; jj < block; ++jj) lane[jj * position] = 0.0;
      }
    }
  }
}

// One group: rows [i0, i0 + block) against column blocks starting at j0,
// j0 + block, ..., `lanes` of them; the block sums of lane k are returned in
// lane_sums[k]. The group of a diagonal block pair has it in lane 0, whose
// column partials are then left unused.
template <class V, class DA, class DB, class Sums>
void visit_group(const Sample& A, const Sample& B, std::int64_t i0, std::int64_t j0,
                 std::int64_t block, int lanes, const Partials& p, const LaneScratch<V>& scratch,
                 Sums* lane_sums) {
  constexpr int L = V::width;
  static_assert(LaneTypeCheck<V>::checked, "lane type");
  gather_group<V>(A, j0, block, lanes, scratch.rows_a);
  gather_group<V>(B, j0, block, lanes, scratch.rows_b);
  double *const col_a = scratch.col_a, *const col_b = scratch.col_b;
  std::fill(col_a, col_a + L * block, 0.0);
  std::fill(col_b, col_b + L * block, 0.0);
  const V zero = V::splat(0.0);
  V sum_a = zero, sum_b = zero, sum_ab = zero, sum_aa = zero, sum_bb = zero;
  const std::int64_t at_a = A.cols * L, at_b = B.cols * L;  // doubles per position
  for (std::int64_t i = i0; i < i0 + block; ++i) {
    const typename DA::template LaneRow<V> da(A, i);
    const typename DB::template LaneRow<V> db(B, i);
    const double* pos_a = scratch.rows_a;
    const double* pos_b = scratch.rows_b;
    V part_a = zero, part_b = zero;
    for (std::int64_t jj = 0; jj < block; ++jj) {
      const V a = da(pos_a), b = db(pos_b);
      pos_a += at_a;
      pos_b += at_b;
      (V::load(col_a + jj * L) + a).store(col_a + jj * L);
      (V::load(col_b + jj * L) + b).store(col_b + jj * L);
      part_a = part_a + a;
      part_b = part_b + b;
      sum_a = sum_a + a;
      sum_b = sum_b + b;
      sum_ab = sum_ab + a * b;
      if (Sums::squares) {
        sum_aa = sum_aa + a * a;
        sum_bb = sum_bb + b * b;
      }
    }
    alignas(V) double lane_a[L], lane_b[L];
    part_a.store(lane_a);
    part_b.store(lane_b);
    for (int k = 0; k < lanes; ++k) p.row_a[i] += lane_a[k];
    for (int k = 0; k < lanes; ++k) p.row_b[i] += lane_b[k];
  }
  for (int k = 0; k < lanes; ++k) {
    const std::int64_t jk = j0 + k * block;
    if (jk == i0) continue;  // the diagonal block pair
    for (std::int64_t jj = 0; jj < block; ++jj) {
      p.row_a[jk + jj] += col_a[jj * L + k];
      p.row_b[jk + jj] += col_b[jj * L + k];
    }
  }
  alignas(V) double a[L], b[L], ab[L], aa[L], bb[L];
  sum_a.store(a);
  sum_b.store(b);
  sum_ab.store(ab);
  sum_aa.store(aa);
  sum_bb.store(bb);
  for (int k = 0; k < lanes; ++k) {
    const double d[2] = {a[k], b[k]}, dd[2] = {aa[k], bb[k]};
    lane_sums[k] = Sums::of(load(d), load(dd), ab[k]);
  }
}

// The groups of one block row: from block bj on, every full column block in
// groups of up to V::width; a single block pair left over goes to the scalar
// walk, which is faster for one. Returns the first block not visited.
template <class V, class DA, class DB, class Sums>
struct LaneWalk {
  bool on;
  LaneScratch<V> scratch;
  LaneWalk(const Sample& A, const Sample& B, std::int64_t blocks, std::int64_t block)
      : on(blocks > 1 && LaneScratch<V>::fits(A, B, block)),
        scratch(A, B, on ? block : 0) {}
  std::int64_t groups(const Sample& A, const Sample& B, std::int64_t bi, std::int64_t full_blocks,
                      std::int64_t block, const Partials& p, Sums& out) const {
    std::int64_t bj = bi;
    if (!on) return bj;
    while (full_blocks - bj >= 2) {
      const int lanes = int(std::min<std::int64_t>(V::width, full_blocks - bj));
      Sums lane_sums[V::width];
      visit_group<V, DA, DB>(A, B, bi * block, bj * block, block, lanes, p, scratch, lane_sums);
      for (int k = 0; k < lanes; ++k) out.merge(lane_sums[k], bj + k != bi);
      bj += lanes;
    }
    return bj;
  }
};
template <class DA, class DB, class Sums>
struct LaneWalk<NoLanes, DA, DB, Sums> {
  LaneWalk(const Sample&, const Sample&, std::int64_t, std::int64_t) {}
  std::int64_t groups(const Sample&, const Sample&, std::int64_t bi, std::int64_t, std::int64_t,
                      const Partials&, Sums&) const {
    return bi;
  }
};

// ---------------------------------------------------------------------------
// The pair traversal shared by every statistic. Positions 0 .. m - 1 are cut
// into blocks of `block` positions; block pairs (bi, bj) with bi <= bj are
// visited row-major. A diagonal pair visits every ordered pair of its
// positions; an off-diagonal pair visits each pair once and counts it for
// its mirror too. With block >= m this is the full pass over all m^2 pairs.
// The lane walk V takes what it can of each block row; the scalar walk, with
// block sums Block, the rest.
template <class Sums, class Block, class DA, class DB, class V>
Sums sweep(const Sample& A, const Sample& B, int m, std::int64_t block, const Partials& p) {
  const std::int64_t blocks = (std::int64_t(m) - 1) / block + 1;
  const std::int64_t full_blocks = m / block;
  const LaneWalk<V, DA, DB, Sums> lanes(A, B, blocks, block);
  Sums out;
  for (std::int64_t bi = 0; bi < blocks; ++bi) {
    const std::int64_t i0 = bi * block, i1 = std::min<std::int64_t>(m, i0 + block);
    for (std::int64_t bj = lanes.groups(A, B, bi, full_blocks, block, p, out); bj < blocks; ++bj) {
      const std::int64_t j0 = bj * block, j1 = std::min<std::int64_t>(m, j0 + block);
      Block blk;
      if (bi == bj) {
        visit_block<false, DA, DB>(A, B, i0, i1, j0, j1, p, blk);
      } else {
        std::fill(p.col_a, p.col_a + p.width, 0.0);
        std::fill(p.col_b, p.col_b + p.width, 0.0);
        visit_block<true, DA, DB>(A, B, i0, i1, j0, j1, p, blk);
      }
      out.merge(blk.sums(), bi != bj);
    }
  }
  return out;
}

// The lane type of each path: the widest registers of the path, or the
// portable type when VALTORN_PORTABLE_LANES asks for it, so that the same
// walk is checked on any processor. The baseline path keeps the scalar walk:
// with SSE2 it already adds a pair's two distances in one instruction, and
// two lanes measured no faster; 8 plain doubles without vector registers are
// much slower. VALTORN_NO_LANES turns the lane walk off everywhere.
#if defined(VALTORN_NO_LANES)
using BaselineLanes = NoLanes;
using AvxPathLanes = NoLanes;
#elif defined(VALTORN_PORTABLE_LANES)
using BaselineLanes = PortableLanes;
using AvxPathLanes = PortableLanes;
#else
using BaselineLanes = NoLanes;
#if defined(VALTORN_AVX)
using AvxPathLanes = AvxLanes;
#endif
#endif
#if defined(VALTORN_AVX512)
#if defined(VALTORN_PORTABLE_LANES)
using Avx512PathLanes = PortableLanes;
#else
using Avx512PathLanes = Avx512Lanes;
#endif
#endif

#if defined(VALTORN_AVX)
// The traversal compiled for processors with AVX, and with AVX-512F, with
// every call inside it inlined so that all of it uses the wider
// instructions. Neither adds a fused multiply-add (contraction is off), and
// each instruction rounds as its SSE2 counterpart does.
template <class Sums, class DA, class DB>
__attribute__((target("avx"), flatten)) Sums sweep_avx(const Sample& A, const Sample& B, int m,
                                                       std::int64_t block, const Partials& p) {
  return sweep<Sums, WideSums<Sums>, typename DA::WithAvx, typename DB::WithAvx, AvxPathLanes>(
      A, B, m, block, p);
}
#endif
#if defined(VALTORN_AVX512)
template <class Sums, class DA, class DB>
__attribute__((target("avx512f"), flatten)) Sums sweep_avx512(const Sample& A, const Sample& B,
                                                              int m, std::int64_t block,
                                                              const Partials& p) {
  return sweep<Sums, WideSums<Sums>, typename DA::WithAvx, typename DB::WithAvx, Avx512PathLanes>(
      A, B, m, block, p);
}
#endif

// The sweep for the processor at hand.
template <class Sums, class DA, class DB>
Sums sweep_here(const Sample& A, const Sample& B, int m, std::int64_t block, const Partials& p) {
#if defined(VALTORN_AVX512)
  if (__builtin_cpu_supports("avx512f")) return sweep_avx512<Sums, DA, DB>(A, B, m, block, p);
#endif
#if defined(VALTORN_AVX)
  if (__builtin_cpu_supports("avx")) return sweep_avx<Sums, DA, DB>(A, B, m, block, p);
#endif
  return sweep<Sums, Sums, DA, DB, BaselineLanes>(A, B, m, block, p);
}

// The traversal with the cheapest exact distance for each sample, then the
// cross sums of the row sums.
//
// The row sums are R vectors and the column partials and lane buffers C++
// heap memory, and this split is required: if R cannot allocate the row
// sums it reports its own allocation error, while exhaustion of the heap
// buffers is a C++ exception that the entry layer turns into an R condition
// of its own class, and both are what callers see.
template <class Sums>
PassSums<Sums> traverse(const Sample& A, const Sample& B, int m, std::int64_t block) {
  NumericVector row_sums_a(m), row_sums_b(m);
  const std::int64_t blocks = (std::int64_t(m) - 1) / block + 1;
  const std::int64_t width = blocks > 1 ? block : 0;  // several blocks: block < m
  std::vector<double> cols(2 * width);
  const Partials p = {row_sums_a.begin(), row_sums_b.begin(), cols.data(), cols.data() + width,
                      width};

  PassSums<Sums> out;
  out.sums = with_distance_policy(A, m, [&](auto da) {
    return with_distance_policy(B, m, [&](auto db) {
      return sweep_here<Sums, decltype(da), decltype(db)>(A, B, m, block, p);
    });
  });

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
