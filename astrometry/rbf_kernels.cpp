/*
 * Evaluates radial kernels for two nodes at a time with SSE2. Each formula is a small functor over
 * squared distances, and two templates drive them: fillRow writes one value per node, sumRow
 * accumulates values times coefficients. The public functions bind a formula to a template,
 * fillKernelRow and evaluateRbf choose among them by base code, and evaluateRbf can add a
 * polynomial. The order of the additions is part of the result, since another order would change
 * the last bits.
 */
#include "astrometry/rbf_kernels.h"

#include <emmintrin.h>

#include <cstring>

namespace kvra {

namespace {

// Two-lane vectors; GCC applies the arithmetic operators lane by lane, so a
// lane computes exactly what scalar code with the same operations would.
using V2 = __m128d;
using V2i = __m128i;

inline V2 splat(double v) { return _mm_set1_pd(v); }
inline V2 asDouble(V2i v) { return _mm_castsi128_pd(v); }
inline V2i asInt(V2 v) { return _mm_castpd_si128(v); }
inline V2i splatBits(long long v) { return _mm_set1_epi64x(v); }
// Each mask lane must be all ones or all zeros, as the compare intrinsics produce; a partial mask
// would mix the bits of both values.
inline V2 select(V2 mask, V2 ifSet, V2 ifClear)
{
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// ln 2 in two parts. The high part ends in zero bits, so its product with a small integer exponent
// is exact; the low part restores the remainder.
constexpr double kLn2Hi = 0.6931471803691238;
constexpr double kLn2Lo = 1.9082149292705877e-10;

// Natural logarithm of a positive (or zero) double without a library call:
// exponent and mantissa split by bit masks, range reduced to [sqrt2/2, sqrt2],
// then ln m = 2f P(f^2) with f = (m - 1) / (m + 1). At 0 the exponent field
// is 0 and the result is the finite -709.0895657128241.
inline V2 logInline(V2 v)
{
    const V2i bits = asInt(v);
    const V2i field = _mm_srli_epi64(bits, 52);
    // SSE2 has no conversion from 64-bit integers to double. Placing the field in the low bits of
    // 2^52 makes the double 2^52 + field, and subtracting 2^52 + 1023 leaves the unbiased
    // exponent: for v = 8 the field is 1026 and e is 3.
    V2 e = asDouble(_mm_or_si128(field, splatBits(0x4330000000000000LL))) -
           splat(4503599627371519.0);
    V2 m = asDouble(_mm_or_si128(_mm_and_si128(bits, splatBits(0x000FFFFFFFFFFFFFLL)),
                                 splatBits(0x3FF0000000000000LL)));
    // Halving a mantissa above sqrt 2 and raising e by one keeps |f| below about 0.172, where the
    // short polynomial is accurate. For v = 3, m = 1.5 and e = 1 become 0.75 and 2, and ln 0.75 +
    // 2 ln 2 = 1.0986.
    const V2 big = _mm_cmpgt_pd(m, splat(1.4142135623730951));
    m = select(big, m * splat(0.5), m);
    e = e + _mm_and_pd(big, splat(1.0));
    const V2 f = (m - splat(1.0)) / (m + splat(1.0));
    const V2 g = f * f;
    const V2 g2 = g * g;
    const V2 g4 = g2 * g2;
    // The coefficients lie close to 1, 1/3, 1/5, 1/7 and so on, the series of ln((1 + f) / (1 -
    // f)) / 2f in g. Regrouping the terms would change the rounding.
    const V2 p = ((splat(0.11111717273758953) + splat(0.09060967215607607) * g) +
                  splat(0.08418829985340244) * g2) *
                     g4 +
                 ((splat(0.20000000030870807) + splat(0.14285708010553835) * g) * g2 +
                  (splat(1.0000000000000002) + splat(0.3333333333327646) * g));
    // The small terms are added first and the large e * kLn2Hi last, so the low part of ln 2 is
    // not lost to rounding.
    return (splat(2.0) * f * p + e * splat(kLn2Lo)) + e * splat(kLn2Hi);
}

// e^t for -700 <= t <= 0: t = n ln2 + s with n rounded by the 1.5 * 2^52
// trick, e^s by a degree-11 polynomial, 2^n written into the exponent field.
inline V2 expInline(V2 t)
{
    // Adding 1.5 * 2^52 pushes the fraction bits out, which rounds to the nearest integer. That
    // integer then sits in the low mantissa bits, so subtracting the bit patterns gives it as an
    // integer, also when negative.
    const V2 shifter = splat(6755399441055744.0);
    const V2 sum = t * splat(1.4426950408889634) + shifter;
    const V2 n = sum - shifter;
    const V2i ni = _mm_sub_epi64(asInt(sum), asInt(shifter));
    // Removing the high part first keeps the cancellation accurate and leaves |s| near 0.35 at
    // most. For t = -1, n is -1 and s is -0.3069; e^s = 0.7358, halved, gives 0.3679.
    const V2 s = (t - n * splat(kLn2Hi)) - n * splat(kLn2Lo);
    V2 q = splat(2.5110037605963777e-08);
    q = splat(2.763263963904103e-07) + s * q;
    q = splat(2.755724091857897e-06) + s * q;
    q = splat(2.4801485482328494e-05) + s * q;
    q = splat(0.00019841269890047113) + s * q;
    q = splat(0.0013888888952314775) + s * q;
    q = splat(0.008333333333319601) + s * q;
    q = splat(0.0416666666664881) + s * q;
    q = splat(0.1666666666666668) + s * q;
    q = splat(0.5000000000000019) + s * q;
    const V2 es = splat(1.0) + s * (splat(1.0) + s * q);
    // The biased exponent must stay positive. At t = -700, n is -1010 and the field is 13; a much
    // lower t would run out of the exponent range and spoil the result.
    const V2 twoN = asDouble(_mm_slli_epi64(_mm_add_epi64(ni, splatBits(1023)), 52));
    return es * twoN;
}

// One kernel formula per base code, applied to two squared distances at once.
struct VariableOrderPhi {
    int32_t m;
    V2 operator()(V2 r2) const
    {
        // The result is r2^(m-1) * ln(r2): m = 1 gives the plain logarithm and m = 3 gives r2 * r2
        // * ln(r2). For m = 2 it is twice the thin plate value.
        V2 v = logInline(r2);
        for (int32_t k = 1; k < m; ++k)
            v = v * r2;
        return v;
    }
};
struct ThinPlatePhi {
    // Equals r^2 ln r without a square root. At a node itself r2 is 0 and the product is 0,
    // because logInline stays finite there; an infinite logarithm would give NaN.
    V2 operator()(V2 r2) const { return splat(0.5) * r2 * logInline(r2); }
};
struct GaussianPhi {
    double eps2;
    V2 operator()(V2 r2) const
    {
        // The clamp keeps expInline within its range. Very distant nodes therefore contribute
        // about 1e-304 times their coefficient instead of exactly 0.
        const V2 t = _mm_max_pd(-(splat(eps2) * r2), splat(-700.0));
        return expInline(t);
    }
};
struct MultiquadricPhi {
    double eps2;
    V2 operator()(V2 r2) const { return _mm_sqrt_pd(splat(eps2) * r2 + splat(1.0)); }
};
struct InverseMultiquadricPhi {
    double eps2;
    V2 operator()(V2 r2) const
    {
        // With eps2 not negative the root is at least 1, so the division cannot meet zero; at r2 =
        // 0 the value is 1.
        return splat(1.0) / _mm_sqrt_pd(splat(eps2) * r2 + splat(1.0));
    }
};
struct InverseQuadraticPhi {
    double eps2;
    V2 operator()(V2 r2) const { return splat(1.0) / (splat(eps2) * r2 + splat(1.0)); }
};

// Reads two entries from each array, so the caller must have two nodes left. The loads are
// unaligned, and the arrays need no special alignment.
inline V2 squaredDistance(const double* xs, const double* ys, V2 x, V2 y)
{
    const V2 dx = _mm_loadu_pd(xs) - x;
    const V2 dy = _mm_loadu_pd(ys) - y;
    return dx * dx + dy * dy;
}

// The scalar tail runs the same vector formula on a duplicated lane, so tail
// values are bit-identical to the vector ones.
template <class Phi>
inline double scalarPhi(const Phi& phi, double xi, double yi, double x, double y)
{
    const double dx = xi - x;
    const double dy = yi - y;
    return _mm_cvtsd_f64(phi(splat(dx * dx + dy * dy)));
}

template <class Phi>
void fillRow(const Phi& phi, int32_t n, const double* xs, const double* ys, double xi,
             double yi, double* out)
{
    const V2 px = splat(xi);
    const V2 py = splat(yi);
    int32_t k = 0;
    // For n = 5 this handles nodes 0 to 3 in pairs and leaves node 4 to the scalar tail; nothing
    // is written past out[n - 1].
    for (; k + 2 <= n; k += 2)
        _mm_storeu_pd(out + k, phi(squaredDistance(xs + k, ys + k, px, py)));
    if (k < n)
        out[k] = scalarPhi(phi, xs[k], ys[k], xi, yi);
}

template <class Phi>
double sumRow(const Phi& phi, int32_t n, const double* xs, const double* ys, const double* c,
              double x, double y)
{
    const V2 px = splat(x);
    const V2 py = splat(y);
    // Four two-lane accumulators hold the eight partial sums: accumulator a takes nodes 2a and 2a
    // + 1 of each block of eight.
    V2 acc[4] = {splat(0.0), splat(0.0), splat(0.0), splat(0.0)};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int a = 0; a < 4; ++a) {
            const int32_t j = i + 2 * a;
            acc[a] = acc[a] + _mm_loadu_pd(c + j) * phi(squaredDistance(xs + j, ys + j, px, py));
        }
    }
    double p[8];
    for (int a = 0; a < 4; ++a)
        _mm_storeu_pd(p + 2 * a, acc[a]);
    // i is a multiple of 8 here, so the lane carries on the same assignment of nodes to sums. With
    // n = 11, nodes 8, 9 and 10 go to p[0], p[1] and p[2]; at most seven nodes remain, so lane
    // stays inside p.
    for (int32_t lane = 0; i < n; ++i, ++lane)
        p[lane] = p[lane] + c[i] * scalarPhi(phi, xs[i], ys[i], x, y);
    return ((p[4] + p[5]) + (p[6] + p[7])) + ((p[2] + p[3]) + (p[0] + p[1]));
}

// Powers x^0 .. x^(m-1) and y^0 .. y^(m-1) by repeated multiplication, shared
// by the term list and the polynomial value so both agree to the bit. Loaded
// models may carry orders up to 16.
struct Powers {
    // Callers must keep m at 16 or less: the loop below stops at the array size, but the functions
    // reading these arrays index up to m - 1.
    double px[16];
    double py[16];
    Powers(int32_t m, double x, double y)
    {
        px[0] = 1.0;
        py[0] = 1.0;
        for (int32_t k = 1; k < m && k < 16; ++k) {
            px[k] = px[k - 1] * x;
            py[k] = py[k - 1] * y;
        }
    }
};

} // namespace

// Neither fillKernelRow nor evaluateRbf applies this mapping, so a stored code has to pass through
// here before it reaches them.
int32_t baseKernel(int32_t kernel)
{
    switch (kernel) {
    case DDMVariableOrder: return VariableOrder;
    case DDMThinPlateSpline: return ThinPlateSpline;
    case DDMMultiquadric: return Multiquadric;
    default: return kernel;
    }
}

void fillKernelRowVariableOrder(int32_t n, const double* xs, const double* ys, double xi,
                                double yi, int32_t m, double* out)
{
    fillRow(VariableOrderPhi{m}, n, xs, ys, xi, yi, out);
}
void fillKernelRowThinPlateSpline(int32_t n, const double* xs, const double* ys, double xi,
                                  double yi, double* out)
{
    fillRow(ThinPlatePhi{}, n, xs, ys, xi, yi, out);
}
void fillKernelRowGaussian(int32_t n, const double* xs, const double* ys, double xi, double yi,
                           double eps2, double* out)
{
    fillRow(GaussianPhi{eps2}, n, xs, ys, xi, yi, out);
}
void fillKernelRowMultiquadric(int32_t n, const double* xs, const double* ys, double xi,
                               double yi, double eps2, double* out)
{
    fillRow(MultiquadricPhi{eps2}, n, xs, ys, xi, yi, out);
}
void fillKernelRowInverseMultiquadric(int32_t n, const double* xs, const double* ys, double xi,
                                      double yi, double eps2, double* out)
{
    fillRow(InverseMultiquadricPhi{eps2}, n, xs, ys, xi, yi, out);
}
void fillKernelRowInverseQuadratic(int32_t n, const double* xs, const double* ys, double xi,
                                   double yi, double eps2, double* out)
{
    fillRow(InverseQuadraticPhi{eps2}, n, xs, ys, xi, yi, out);
}

void fillKernelRow(int32_t base, int32_t n, const double* xs, const double* ys, double xi,
                   double yi, double eps2, int32_t m, double* out)
{
    switch (base) {
    case VariableOrder: fillKernelRowVariableOrder(n, xs, ys, xi, yi, m, out); return;
    case ThinPlateSpline: fillKernelRowThinPlateSpline(n, xs, ys, xi, yi, out); return;
    case Gaussian: fillKernelRowGaussian(n, xs, ys, xi, yi, eps2, out); return;
    case Multiquadric: fillKernelRowMultiquadric(n, xs, ys, xi, yi, eps2, out); return;
    case InverseMultiquadric:
        fillKernelRowInverseMultiquadric(n, xs, ys, xi, yi, eps2, out);
        return;
    case InverseQuadratic: fillKernelRowInverseQuadratic(n, xs, ys, xi, yi, eps2, out); return;
    default:
        // A negative n would turn into a huge size_t, so memset runs for positive counts alone.
        if (n > 0)
            std::memset(out, 0, sizeof(double) * std::size_t(n));
        return;
    }
}

double kernelSumVariableOrder(int32_t n, const double* xs, const double* ys, const double* c,
                              double x, double y, int32_t m)
{
    return sumRow(VariableOrderPhi{m}, n, xs, ys, c, x, y);
}
double kernelSumThinPlateSpline(int32_t n, const double* xs, const double* ys, const double* c,
                                double x, double y)
{
    return sumRow(ThinPlatePhi{}, n, xs, ys, c, x, y);
}
double kernelSumGaussian(int32_t n, const double* xs, const double* ys, const double* c,
                         double x, double y, double eps2)
{
    return sumRow(GaussianPhi{eps2}, n, xs, ys, c, x, y);
}
double kernelSumMultiquadric(int32_t n, const double* xs, const double* ys, const double* c,
                             double x, double y, double eps2)
{
    return sumRow(MultiquadricPhi{eps2}, n, xs, ys, c, x, y);
}
double kernelSumInverseMultiquadric(int32_t n, const double* xs, const double* ys,
                                    const double* c, double x, double y, double eps2)
{
    return sumRow(InverseMultiquadricPhi{eps2}, n, xs, ys, c, x, y);
}
double kernelSumInverseQuadratic(int32_t n, const double* xs, const double* ys,
                                 const double* c, double x, double y, double eps2)
{
    return sumRow(InverseQuadraticPhi{eps2}, n, xs, ys, c, x, y);
}

double evaluateRbf(int32_t base, double eps2, int32_t m, bool polynomial, int32_t n,
                   const double* xs, const double* ys, const double* coefficients, double x,
                   double y)
{
    // An unknown code leaves this at 0, yet the polynomial is still added below when requested.
    double sum = 0.0;
    switch (base) {
    case VariableOrder: sum = kernelSumVariableOrder(n, xs, ys, coefficients, x, y, m); break;
    case ThinPlateSpline: sum = kernelSumThinPlateSpline(n, xs, ys, coefficients, x, y); break;
    case Gaussian: sum = kernelSumGaussian(n, xs, ys, coefficients, x, y, eps2); break;
    case Multiquadric: sum = kernelSumMultiquadric(n, xs, ys, coefficients, x, y, eps2); break;
    case InverseMultiquadric:
        sum = kernelSumInverseMultiquadric(n, xs, ys, coefficients, x, y, eps2);
        break;
    case InverseQuadratic:
        sum = kernelSumInverseQuadratic(n, xs, ys, coefficients, x, y, eps2);
        break;
    default: break;
    }
    if (!polynomial)
        return sum;
    // One array carries both parts: with n = 100 and m = 3, entries 0 to 99 weight the nodes and
    // entries 100 to 105 the six polynomial terms.
    return evaluatePolynomial(coefficients + n, m, x, y) + sum;
}

// out must have room for m(m+1)/2 values; m = 3 writes six, and m = 0 writes none.
void polynomialTerms(double* out, int32_t m, double x, double y)
{
    const Powers p(m, x, y);
    int32_t k = 0;
    for (int32_t d = 0; d < m; ++d)
        for (int32_t b = 0; b <= d; ++b)
            out[k++] = p.px[d - b] * p.py[b];
}

double evaluatePolynomial(const double* d, int32_t m, double x, double y)
{
    // Each product of powers is formed before it meets its coefficient, exactly as polynomialTerms
    // forms it, so this sum matches a first-to-last dot product of d with those terms.
    const Powers p(m, x, y);
    double sum = 0.0;
    int32_t k = 0;
    for (int32_t deg = 0; deg < m; ++deg)
        for (int32_t b = 0; b <= deg; ++b)
            sum = sum + d[k++] * (p.px[deg - b] * p.py[b]);
    return sum;
}

} // namespace kvra
