// A convex face keeps the fan every reader has always made, so such files
// load as before. Any other face is cut by ear clipping in its best-fit
// plane, whose triangles never overlap; a face that crosses itself in that
// plane has no such triangulation and keeps the fan.

#include "MESH_STRUCTURE/io/polygon_split.h"

#include <algorithm>
#include <cmath>

namespace trimend {
namespace io {

namespace {

struct P2 {
    double x, y;
};

double cross(const P2& a, const P2& b, const P2& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
bool samePlace(const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }

void appendFan(const int* idx, std::size_t n, std::vector<std::array<int, 3>>& out) {
    for (std::size_t k = 1; k + 1 < n; ++k) out.push_back({idx[0], idx[k], idx[k + 1]});
}

/// Sign of orient(a, b, c) with turns smaller than `eps` (an area) taken as 0.
int side(const P2& a, const P2& b, const P2& c, double eps) {
    const double d = cross(a, b, c);
    return d > eps ? 1 : (d < -eps ? -1 : 0);
}

bool between(double a, double b, double c) { return std::min(a, b) <= c && c <= std::max(a, b); }

/// Segments ab and cd share a point (touching counts).
bool segmentsMeet(const P2& a, const P2& b, const P2& c, const P2& d, double eps) {
    const int s1 = side(a, b, c, eps), s2 = side(a, b, d, eps);
    const int s3 = side(c, d, a, eps), s4 = side(c, d, b, eps);
    if (s1 * s2 < 0 && s3 * s4 < 0) return true;
    auto onSegment = [](const P2& p, const P2& q, const P2& r) {
        return between(p.x, q.x, r.x) && between(p.y, q.y, r.y);
    };
    return (s1 == 0 && onSegment(a, b, c)) || (s2 == 0 && onSegment(a, b, d)) || (s3 == 0 && onSegment(c, d, a)) ||
           (s4 == 0 && onSegment(c, d, b));
}

/// No two edges meet except neighbours at their shared corner.
bool isSimple(const std::vector<P2>& q, double eps) {
    const std::size_t m = q.size();
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) {
            const bool adjacent = j == i + 1 || (i == 0 && j == m - 1);
            const P2 &a = q[i], &b = q[(i + 1) % m], &c = q[j], &d = q[(j + 1) % m];
            if (!adjacent) {
                if (segmentsMeet(a, b, c, d, eps)) return false;
            } else {
                // neighbours folding back onto each other overlap along a stretch
                const P2& far = j == i + 1 ? d : c;  // the corner not shared
                const P2& own = j == i + 1 ? a : b;
                const P2& mid = j == i + 1 ? b : a;
                if (side(own, mid, far, eps) == 0 &&
                    (far.x - mid.x) * (own.x - mid.x) + (far.y - mid.y) * (own.y - mid.y) > 0)
                    return false;
            }
        }
    return true;
}

/// Ear clipping of the simple polygon q (counter-clockwise); emits corner
/// triples of positions in q. False when no ear is left (numerical trouble).
bool clipEars(const std::vector<P2>& q, double eps, std::vector<std::array<std::size_t, 3>>& tris) {
    const std::size_t m = q.size();
    std::vector<std::size_t> prev(m), next(m);
    for (std::size_t i = 0; i < m; ++i) {
        prev[i] = (i + m - 1) % m;
        next[i] = (i + 1) % m;
    }
    auto isEar = [&](std::size_t i, bool strict) {
        const std::size_t a = prev[i], c = next[i];
        const double turn = cross(q[a], q[i], q[c]);
        if (strict ? !(turn > eps) : !(turn >= -eps)) return false;
        for (std::size_t r = next[c]; r != a; r = next[r])
            if (side(q[a], q[i], q[r], eps) >= 0 && side(q[i], q[c], q[r], eps) >= 0 &&
                side(q[c], q[a], q[r], eps) >= 0)
                return false;
        return true;
    };
    std::size_t left = m, i = 0;
    while (left > 3) {
        // A strictly convex ear first; a flat corner only when none is left.
        std::size_t found = m;
        for (int pass = 0; pass < 2 && found == m; ++pass) {
            std::size_t k = i;
            for (std::size_t step = 0; step < left; ++step, k = next[k])
                if (isEar(k, pass == 0)) {
                    found = k;
                    break;
                }
        }
        if (found == m) return false;
        tris.push_back({prev[found], found, next[found]});
        next[prev[found]] = next[found];
        prev[next[found]] = prev[found];
        i = next[found];
        --left;
    }
    tris.push_back({prev[i], i, next[i]});
    return true;
}

}  // namespace

PolygonSplit splitPolygon(ExtVertex* const* ext, const int* idx, std::size_t n, std::vector<std::array<int, 3>>& out) {
    if (n <= 3) {
        appendFan(idx, n, out);
        return PolygonSplit::kFan;
    }
    std::vector<Point> p(n);
    Point centre(0, 0, 0);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = *ext[idx[i]]->v;
        centre = centre + p[i];
    }
    centre = centre * (1.0 / double(n));
    // Newell's normal: twice the area vector, pointing along the face's turn.
    Point normal(0, 0, 0);
    double size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = p[i] - centre, b = p[(i + 1) % n] - centre;
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
        size = std::max(size, a.length());
    }
    const double area2 = normal.length();
    if (!std::isfinite(area2) || !(size > 0)) {
        appendFan(idx, n, out);
        return PolygonSplit::kFan;
    }
    constexpr double kRelative = 1e-12;
    if (area2 <= kRelative * size * size) {
        // No turn at all: flat on a line keeps its fan (degenerate either
        // way); anything else winds both ways and so crosses itself.
        Point far = p[0];
        for (const Point& x : p)
            if ((x - p[0]).length() > (far - p[0]).length()) far = x;
        const Point dir = far - p[0];
        bool onLine = true;
        for (const Point& x : p)
            if (((x - p[0]) & dir).length() > kRelative * 1e3 * size * dir.length()) onLine = false;
        appendFan(idx, n, out);
        return onLine ? PolygonSplit::kFan : PolygonSplit::kFanNotSimple;
    }

    // The plane's axes, u × v along the normal, so the face turns counter-clockwise.
    const Point w = normal * (1.0 / area2);
    Point u = std::fabs(w.x) < 0.6 ? Point(1, 0, 0) & w : Point(0, 1, 0) & w;
    u = u * (1.0 / u.length());
    const Point v = w & u;
    std::vector<P2> q(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point d = p[i] - centre;
        q[i] = {d * u, d * v};
    }
    const double eps = kRelative * size * size;

    // Corners on the spot of the one before them carry no turn: they are left
    // out of the tests and get their own flat triangles at the end.
    std::size_t start = n;
    for (std::size_t i = 0; i < n && start == n; ++i)
        if (!samePlace(q[i], q[(i + n - 1) % n])) start = i;
    if (start == n) {
        appendFan(idx, n, out);
        return PolygonSplit::kFan;
    }
    std::vector<std::size_t> kept;               // positions in idx
    std::vector<std::vector<std::size_t>> dups;  // corners on the spot of each kept one
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t i = (start + s) % n;
        if (!kept.empty() && samePlace(q[i], q[kept.back()])) {
            dups.back().push_back(i);
        } else {
            kept.push_back(i);
            dups.emplace_back();
        }
    }
    const std::size_t m = kept.size();
    std::vector<P2> r(m);
    for (std::size_t k = 0; k < m; ++k) r[k] = q[kept[k]];

    // Convex: no corner turns clockwise and the turns add up to one round.
    bool convex = m >= 3;
    double turning = 0;
    for (std::size_t k = 0; k < m && convex; ++k) {
        const P2 &a = r[(k + m - 1) % m], &b = r[k], &c = r[(k + 1) % m];
        const double t = cross(a, b, c);
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        if (t < -eps || (t <= eps && dot < 0)) convex = false;  // clockwise, or folding back
        turning += std::atan2(t, dot);
    }
    const double kPi = std::acos(-1.0);
    if (convex && turning < 3 * kPi) {
        appendFan(idx, n, out);
        return PolygonSplit::kFan;
    }
    // The tests below take quadratic time: a face beyond this size keeps its
    // fan rather than stall the reader.
    constexpr std::size_t kMaxCorners = 4096;
    std::vector<std::array<std::size_t, 3>> tris;
    if (m < 3 || m > kMaxCorners || !isSimple(r, eps) || !clipEars(r, eps, tris)) {
        appendFan(idx, n, out);
        return PolygonSplit::kFanNotSimple;
    }
    for (const auto& t : tris) out.push_back({idx[kept[t[0]]], idx[kept[t[1]]], idx[kept[t[2]]]});
    // Each corner on the spot of the one before it: a flat triangle with the
    // next kept corner, so that the face still runs through it.
    for (std::size_t k = 0; k < m; ++k) {
        int before = idx[kept[k]];
        const int after = idx[kept[(k + 1) % m]];
        for (std::size_t d : dups[k]) {
            if (idx[d] == before) continue;  // the same vertex again
            out.push_back({before, idx[d], after});
            before = idx[d];
        }
    }
    return PolygonSplit::kEars;
}

}  // namespace io
}  // namespace trimend
