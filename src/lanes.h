// Lane types: doubles side by side, each lane doing exactly the scalar
// operations on its own double. DoublePair holds two (SSE2 or plain), the
// lane walk's types hold up to eight (portable, AVX, AVX-512). This header
// also decides which instruction sets the traversal is compiled for and how
// code is marked for them. Included by kernels.cpp only: a single
// translation unit keeps the target attributes of the AVX code and the
// run-time dispatch together.
#ifndef VALTORN_LANES_H
#define VALTORN_LANES_H

#include <cmath>
#include <type_traits>
#include <utility>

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

#if defined(VALTORN_AVX_LANES) || defined(VALTORN_AVX512_LANES)
// The instruction-set lane types hold their lanes as plain doubles, aligned
// to the register, and each operation loads them into a register, works on
// it and stores the result. A value of them is thus an aggregate of doubles,
// which every function passes and returns the same way whatever instructions
// it is compiled for: the traversal functions that hold these values (the
// lane walk, the distance policies' LaneRow) are compiled for the baseline
// instruction set and reach the AVX code only through calls of these
// operations unless the compiler inlines them into the AVX builds of the
// sweep, and without optimisation it inlines nothing. (A vector register
// type passed by value would travel in a register in the AVX code and in
// memory in the baseline code.) A value's own doubles are read and written
// without assuming their alignment: the baseline code need not align a
// temporary to the register's width. With optimisation the operations are
// inlined and the lanes stay in registers.
#endif

#if defined(VALTORN_AVX_LANES)
struct alignas(32) AvxLanes {
  static constexpr int width = 4;
  double v[width];
  VALTORN_AVX_CODE static AvxLanes of(__m256d x) {
    AvxLanes r;
    _mm256_storeu_pd(r.v, x);
    return r;
  }
  VALTORN_AVX_CODE __m256d get() const { return _mm256_loadu_pd(v); }
  VALTORN_AVX_CODE static AvxLanes splat(double x) { return of(_mm256_set1_pd(x)); }
  VALTORN_AVX_CODE static AvxLanes load(const double* p) { return of(_mm256_load_pd(p)); }
  VALTORN_AVX_CODE void store(double* p) const { _mm256_store_pd(p, get()); }
  VALTORN_AVX_CODE AvxLanes operator+(const AvxLanes& y) const {
    return of(_mm256_add_pd(get(), y.get()));
  }
  VALTORN_AVX_CODE AvxLanes operator-(const AvxLanes& y) const {
    return of(_mm256_sub_pd(get(), y.get()));
  }
  VALTORN_AVX_CODE AvxLanes operator*(const AvxLanes& y) const {
    return of(_mm256_mul_pd(get(), y.get()));
  }
  VALTORN_AVX_CODE static AvxLanes root(const AvxLanes& x) { return of(_mm256_sqrt_pd(x.get())); }
  VALTORN_AVX_CODE static AvxLanes magnitude(const AvxLanes& x) {
    return of(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.get()));
  }
};
#endif

#if defined(VALTORN_AVX512_LANES)
struct alignas(64) Avx512Lanes {
  static constexpr int width = 8;
  double v[width];
  VALTORN_AVX512_CODE static Avx512Lanes of(__m512d x) {
    Avx512Lanes r;
    _mm512_storeu_pd(r.v, x);
    return r;
  }
  VALTORN_AVX512_CODE __m512d get() const { return _mm512_loadu_pd(v); }
  VALTORN_AVX512_CODE static Avx512Lanes splat(double x) { return of(_mm512_set1_pd(x)); }
  VALTORN_AVX512_CODE static Avx512Lanes load(const double* p) { return of(_mm512_load_pd(p)); }
  VALTORN_AVX512_CODE void store(double* p) const { _mm512_store_pd(p, get()); }
  VALTORN_AVX512_CODE Avx512Lanes operator+(const Avx512Lanes& y) const {
    return of(_mm512_add_pd(get(), y.get()));
  }
  VALTORN_AVX512_CODE Avx512Lanes operator-(const Avx512Lanes& y) const {
    return of(_mm512_sub_pd(get(), y.get()));
  }
  VALTORN_AVX512_CODE Avx512Lanes operator*(const Avx512Lanes& y) const {
    return of(_mm512_mul_pd(get(), y.get()));
  }
  // Every lane of the masked square root, written so because GCC 12 warns of
  // the undefined pass-through value inside _mm512_sqrt_pd.
  VALTORN_AVX512_CODE static Avx512Lanes root(const Avx512Lanes& x) {
    return of(_mm512_mask_sqrt_pd(x.get(), __mmask8(0xFF), x.get()));
  }
  VALTORN_AVX512_CODE static Avx512Lanes magnitude(const Avx512Lanes& x) {
    return of(_mm512_abs_pd(x.get()));
  }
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

}  // namespace

#endif
