// Samples and distance policies: how a sample's rows are read in place (a
// matrix, or a lagged segment of one) and how the distance between two of
// its rows is computed, for the scalar walk (a DoublePair at a time, with an
// AVX form) and for the lane walk (a lane type at a time). Every form gives
// the same double for the same pair. with_distance_policy picks the cheapest
// exact policy for a sample.
#ifndef VALTORN_DISTANCES_H
#define VALTORN_DISTANCES_H

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <Rcpp.h>

#include "lanes.h"

namespace {

using Rcpp::NumericMatrix;
using std::ptrdiff_t;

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

}  // namespace

#endif
