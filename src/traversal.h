// The traversal of all pairs of positions of two samples: the running sums
// it keeps, the scalar walk of one block pair, the lane walk of several
// block pairs side by side, and the sweep over the block pairs, compiled
// once per instruction set and chosen at run time. traverse() is what the
// kernels call; it returns every sum the assemblies need. The order in which
// each sum receives its terms is fixed here, whatever the walk or the
// processor.
#ifndef VALTORN_TRAVERSAL_H
#define VALTORN_TRAVERSAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Rcpp.h>

#include "distances.h"
#include "lanes.h"

namespace {

using Rcpp::NumericVector;
using std::ptrdiff_t;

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

}  // namespace

#endif
