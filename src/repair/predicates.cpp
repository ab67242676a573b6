// Adaptive-precision orientation tests.
//
// Each test first evaluates the determinant in plain floating point and
// accepts its sign when it exceeds a static error bound (that filter is
// inline in the header). Otherwise it forms the determinant of the rounded
// coordinate differences exactly; when those differences were exact, or the
// result clears a second bound, that sign is final. Else the rounding errors
// of the differences are added in as a first-order correction, which
// settles the sign when it clears a third bound. Only then is the
// determinant rebuilt from the raw coordinates with exact expansion
// arithmetic.
//
// An expansion is an array of doubles, least significant first, whose exact
// sum is the value represented; its components do not overlap, so the last
// non-zero one carries the sign. All of this relies on IEEE double
// arithmetic with round-to-nearest-even and no fused multiply-add
// contraction (the build compiles this file with -ffp-contract=off).

#include "repair/predicates.h"

#include <cmath>

namespace trimend {
namespace {

struct Bounds {
    double splitter;  // 2^ceil(p/2) + 1, splits a double into two halves
    double resultErr;
    double ccwErrA, ccwErrB, ccwErrC;
    double o3dErrA, o3dErrB, o3dErrC;
};

Bounds computeBounds() {
    // Halve epsilon until 1 + epsilon rounds to 1; the splitter grows by one
    // bit every other step, ending at 2^27 + 1 for doubles.
    double epsilon = 1.0, splitter = 1.0, check = 1.0, lastCheck;
    bool everyOther = true;
    do {
        lastCheck = check;
        epsilon *= 0.5;
        if (everyOther) splitter *= 2.0;
        everyOther = !everyOther;
        check = 1.0 + epsilon;
    } while (check != 1.0 && check != lastCheck);
    Bounds b;
    b.splitter = splitter + 1.0;
    b.resultErr = (3.0 + 8.0 * epsilon) * epsilon;
    b.ccwErrA = (3.0 + 16.0 * epsilon) * epsilon;
    b.ccwErrB = (2.0 + 12.0 * epsilon) * epsilon;
    b.ccwErrC = (9.0 + 64.0 * epsilon) * epsilon * epsilon;
    b.o3dErrA = (7.0 + 56.0 * epsilon) * epsilon;
    b.o3dErrB = (3.0 + 28.0 * epsilon) * epsilon;
    b.o3dErrC = (26.0 + 288.0 * epsilon) * epsilon * epsilon;
    return b;
}

const Bounds& bounds() {
    static const Bounds b = computeBounds();
    return b;
}

// ---- error-free transformations ----

/// x + y == a + b exactly, x = fl(a + b).
inline void twoSum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

/// Same as twoSum, valid only when |a| >= |b| (or a is 0).
inline void fastTwoSum(double a, double b, double& x, double& y) {
    x = a + b;
    y = b - (x - a);
}

/// The rounding error of x = fl(a - b).
inline double twoDiffTail(double a, double b, double x) {
    const double bv = a - x;
    const double av = x + bv;
    return (a - av) + (bv - b);
}

inline void twoDiff(double a, double b, double& x, double& y) {
    x = a - b;
    y = twoDiffTail(a, b, x);
}

/// a == hi + lo with both halves fitting in 26 bits.
inline void split(double a, double splitter, double& hi, double& lo) {
    const double c = splitter * a;
    const double big = c - a;
    hi = c - big;
    lo = a - hi;
}

inline void twoProductPresplit(double a, double b, double bhi, double blo, double splitter, double& x, double& y) {
    x = a * b;
    double ahi, alo;
    split(a, splitter, ahi, alo);
    const double err1 = x - ahi * bhi;
    const double err2 = err1 - alo * bhi;
    const double err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

/// x + y == a * b exactly, x = fl(a * b).
inline void twoProduct(double a, double b, double splitter, double& x, double& y) {
    double bhi, blo;
    split(b, splitter, bhi, blo);
    twoProductPresplit(a, b, bhi, blo, splitter, x, y);
}

/// h[0..3] == a*b - c*d exactly (components may be zero).
inline void productDiff(double a, double b, double c, double d, double splitter, double* h) {
    double p1, p0, q1, q0;
    twoProduct(a, b, splitter, p1, p0);
    twoProduct(c, d, splitter, q1, q0);
    // (p1, p0) - q0, then the result minus q1
    double i, j, k;
    twoDiff(p0, q0, i, h[0]);
    twoSum(p1, i, j, k);
    twoDiff(k, q1, i, h[1]);
    twoSum(j, i, h[3], h[2]);
}

// ---- expansion arithmetic ----

/// h = e + f, zero components dropped; h needs elen + flen slots.
int expansionSum(int elen, const double* e, int flen, const double* f, double* h) {
    int ei = 0, fi = 0, hi = 0;
    double enow = e[0], fnow = f[0];
    double q, qnew, hh;
    auto nextE = [&] {
        ++ei;
        enow = ei < elen ? e[ei] : 0.0;
    };
    auto nextF = [&] {
        ++fi;
        fnow = fi < flen ? f[fi] : 0.0;
    };
    // Merge the two inputs by increasing magnitude.
    if ((fnow > enow) == (fnow > -enow)) {
        q = enow;
        nextE();
    } else {
        q = fnow;
        nextF();
    }
    if (ei < elen && fi < flen) {
        if ((fnow > enow) == (fnow > -enow)) {
            fastTwoSum(enow, q, qnew, hh);
            nextE();
        } else {
            fastTwoSum(fnow, q, qnew, hh);
            nextF();
        }
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
        while (ei < elen && fi < flen) {
            if ((fnow > enow) == (fnow > -enow)) {
                twoSum(q, enow, qnew, hh);
                nextE();
            } else {
                twoSum(q, fnow, qnew, hh);
                nextF();
            }
            q = qnew;
            if (hh != 0.0) h[hi++] = hh;
        }
    }
    while (ei < elen) {
        twoSum(q, enow, qnew, hh);
        nextE();
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
    }
    while (fi < flen) {
        twoSum(q, fnow, qnew, hh);
        nextF();
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

/// h = e * b, zero components dropped; h needs 2 * elen slots.
int scaleExpansion(int elen, const double* e, double b, double splitter, double* h) {
    double bhi, blo;
    split(b, splitter, bhi, blo);
    double q, hh;
    twoProductPresplit(e[0], b, bhi, blo, splitter, q, hh);
    int hi = 0;
    if (hh != 0.0) h[hi++] = hh;
    for (int i = 1; i < elen; ++i) {
        double p1, p0, sum;
        twoProductPresplit(e[i], b, bhi, blo, splitter, p1, p0);
        twoSum(q, p0, sum, hh);
        if (hh != 0.0) h[hi++] = hh;
        fastTwoSum(p1, sum, q, hh);
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

double estimate(int elen, const double* e) {
    double s = e[0];
    for (int i = 1; i < elen; ++i) s += e[i];
    return s;
}

/// Sign carrier of an exact expansion: its most significant non-zero component.
inline double leading(int elen, const double* e) {
    for (int i = elen - 1; i > 0; --i)
        if (e[i] != 0.0) return e[i];
    return e[0];
}

// ---- orient2d ----

double orient2dExact(const double* a, const double* b, const double* c, double splitter) {
    // det = ab + bc + ca with pq = px*qy - qx*py, every minor exact
    double ab[4], bc[4], ca[4], s[8], det[12];
    productDiff(a[0], b[1], b[0], a[1], splitter, ab);
    productDiff(b[0], c[1], c[0], b[1], splitter, bc);
    productDiff(c[0], a[1], a[0], c[1], splitter, ca);
    const int slen = expansionSum(4, ab, 4, bc, s);
    const int len = expansionSum(slen, s, 4, ca, det);
    return leading(len, det);
}

double orient2dStages(const double* a, const double* b, const double* c, double detSum) {
    const Bounds& k = bounds();
    const double acx = a[0] - c[0], bcx = b[0] - c[0];
    const double acy = a[1] - c[1], bcy = b[1] - c[1];

    double B[4];
    productDiff(acx, bcy, acy, bcx, k.splitter, B);
    double det = estimate(4, B);
    const double errB = k.ccwErrB * detSum;
    if (det >= errB || -det >= errB) return det;

    const double acxTail = twoDiffTail(a[0], c[0], acx), bcxTail = twoDiffTail(b[0], c[0], bcx);
    const double acyTail = twoDiffTail(a[1], c[1], acy), bcyTail = twoDiffTail(b[1], c[1], bcy);
    if (acxTail == 0.0 && bcxTail == 0.0 && acyTail == 0.0 && bcyTail == 0.0) {
        // the differences were exact, so B is the determinant itself
        return leading(4, B);
    }

    // first-order correction by the rounding errors of the differences
    const double errC = k.ccwErrC * detSum + k.resultErr * std::fabs(det);
    det += (acx * bcyTail + bcy * acxTail) - (acy * bcxTail + bcx * acyTail);
    if (det >= errC || -det >= errC) return det;

    return orient2dExact(a, b, c, k.splitter);
}

// ---- orient3d ----

double orient3dExact(const double* a, const double* b, const double* c, const double* d, double splitter) {
    // Laplace expansion of the 4x4 determinant [p 1] along the z column:
    // det = az*T(b,c,d) - bz*T(a,c,d) + cz*T(a,b,d) - dz*T(a,b,c),
    // with T(p,q,r) = pq + qr + rp the 2-D orientation of the xy projection.
    double ab[4], bc[4], cd[4], da[4], ac[4], bd[4];
    productDiff(a[0], b[1], b[0], a[1], splitter, ab);
    productDiff(b[0], c[1], c[0], b[1], splitter, bc);
    productDiff(c[0], d[1], d[0], c[1], splitter, cd);
    productDiff(d[0], a[1], a[0], d[1], splitter, da);
    productDiff(a[0], c[1], c[0], a[1], splitter, ac);
    productDiff(b[0], d[1], d[0], b[1], splitter, bd);

    double s[8], t[4][12];
    int tlen[4];
    double nbd[4], nac[4];
    for (int i = 0; i < 4; ++i) {
        nbd[i] = -bd[i];
        nac[i] = -ac[i];
    }
    int slen = expansionSum(4, bc, 4, cd, s);
    tlen[0] = expansionSum(slen, s, 4, nbd, t[0]);  // T(b,c,d)
    slen = expansionSum(4, ac, 4, cd, s);
    tlen[1] = expansionSum(slen, s, 4, da, t[1]);  // T(a,c,d)
    slen = expansionSum(4, ab, 4, bd, s);
    tlen[2] = expansionSum(slen, s, 4, da, t[2]);  // T(a,b,d)
    slen = expansionSum(4, ab, 4, bc, s);
    tlen[3] = expansionSum(slen, s, 4, nac, t[3]);  // T(a,b,c)

    const double z[4] = {a[2], -b[2], c[2], -d[2]};
    double term[4][24];
    int termLen[4];
    for (int i = 0; i < 4; ++i) termLen[i] = scaleExpansion(tlen[i], t[i], z[i], splitter, term[i]);

    double u[48], w[48], det[96];
    const int ulen = expansionSum(termLen[0], term[0], termLen[1], term[1], u);
    const int wlen = expansionSum(termLen[2], term[2], termLen[3], term[3], w);
    const int len = expansionSum(ulen, u, wlen, w, det);
    return leading(len, det);
}

double orient3dStages(const double* a, const double* b, const double* c, const double* d, double permanent) {
    const Bounds& k = bounds();
    const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
    const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
    const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

    // exact determinant of the rounded differences
    double bc[4], ca[4], ab[4];
    productDiff(bdx, cdy, cdx, bdy, k.splitter, bc);
    productDiff(cdx, ady, adx, cdy, k.splitter, ca);
    productDiff(adx, bdy, bdx, ady, k.splitter, ab);
    double adet[8], bdet[8], cdet[8], abdet[16], fin[24];
    const int alen = scaleExpansion(4, bc, adz, k.splitter, adet);
    const int blen = scaleExpansion(4, ca, bdz, k.splitter, bdet);
    const int clen = scaleExpansion(4, ab, cdz, k.splitter, cdet);
    const int ablen = expansionSum(alen, adet, blen, bdet, abdet);
    const int finlen = expansionSum(ablen, abdet, clen, cdet, fin);

    double det = estimate(finlen, fin);
    const double errB = k.o3dErrB * permanent;
    if (det >= errB || -det >= errB) return det;

    const double adxTail = twoDiffTail(a[0], d[0], adx), bdxTail = twoDiffTail(b[0], d[0], bdx);
    const double cdxTail = twoDiffTail(c[0], d[0], cdx), adyTail = twoDiffTail(a[1], d[1], ady);
    const double bdyTail = twoDiffTail(b[1], d[1], bdy), cdyTail = twoDiffTail(c[1], d[1], cdy);
    const double adzTail = twoDiffTail(a[2], d[2], adz), bdzTail = twoDiffTail(b[2], d[2], bdz);
    const double cdzTail = twoDiffTail(c[2], d[2], cdz);
    if (adxTail == 0.0 && bdxTail == 0.0 && cdxTail == 0.0 && adyTail == 0.0 && bdyTail == 0.0 && cdyTail == 0.0 &&
        adzTail == 0.0 && bdzTail == 0.0 && cdzTail == 0.0)
        return leading(finlen, fin);

    // first-order correction: each minor's derivative times the tails
    const double errC = k.o3dErrC * permanent + k.resultErr * std::fabs(det);
    det += (adz * ((bdx * cdyTail + cdy * bdxTail) - (bdy * cdxTail + cdx * bdyTail)) +
            adzTail * (bdx * cdy - bdy * cdx)) +
           (bdz * ((cdx * adyTail + ady * cdxTail) - (cdy * adxTail + adx * cdyTail)) +
            bdzTail * (cdx * ady - cdy * adx)) +
           (cdz * ((adx * bdyTail + bdy * adxTail) - (ady * bdxTail + bdx * adyTail)) +
            cdzTail * (adx * bdy - ady * bdx));
    if (det >= errC || -det >= errC) return det;

    return orient3dExact(a, b, c, d, k.splitter);
}

}  // namespace

namespace orient_detail {

double orient2dAdapt(const double* a, const double* b, const double* c, double detSum) {
    return orient2dStages(a, b, c, detSum);
}

double orient3dAdapt(const double* a, const double* b, const double* c, const double* d, double permanent) {
    return orient3dStages(a, b, c, d, permanent);
}

double orient2dFull(const double* a, const double* b, const double* c) {
    const double detLeft = (a[0] - c[0]) * (b[1] - c[1]);
    const double detRight = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = detLeft - detRight;
    // When the products differ in sign (or one is 0) the difference has the
    // right sign and clears the bound by far; only equal signs can cancel.
    const double detSum = std::fabs(detLeft) + std::fabs(detRight);
    const double errA = bounds().ccwErrA * detSum;
    if (std::fabs(det) >= errA) return det;
    return orient2dStages(a, b, c, detSum);
}

double orient3dFull(const double* a, const double* b, const double* c, const double* d) {
    const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
    const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
    const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;

    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double errA = bounds().o3dErrA * permanent;
    if (std::fabs(det) > errA) return det;
    return orient3dStages(a, b, c, d, permanent);
}

}  // namespace orient_detail
}  // namespace trimend
