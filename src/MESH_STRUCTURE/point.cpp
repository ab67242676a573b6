/*
 * Computes lengths, angles and a coordinate order for Point. Angles close to 0 or pi come back as
 * exactly those values, so callers can test them with ==.
 */
#include "MESH_STRUCTURE/point.h"

#include <cmath>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {

double Point::length() const { return std::sqrt(x * x + y * y + z * z); }

void Point::normalize() {
    double l = length();
    if (l == 0) error("normalize : Trying to normalize a null vector !\n");
    x /= l;
    y /= l;
    z /= l;
}

void Point::projectOnPlane(const Point& n) {
    // Taken once from the old coordinates; the lines below would otherwise see a partly moved
    // vector.
    double g = (*this) * n;
    x -= g * n.x;
    y -= g * n.y;
    z -= g * n.z;
}

double Point::getAngle(const Point& v) const {
    double l = v.length() * length();
    if (l == 0) {
        warning("getAngle : One or both vectors are null !\n");
        return -1;
    }
    double k = ((*this) * v) / l;
    // Snapping makes nearly flat and nearly folded configurations exact, which
    // every degeneracy test relies on.
    if (acosTolerance > std::fabs(k - 1)) return 0;
    if (acosTolerance > std::fabs(k + 1)) return kPi;
    if (!(k >= -1 && k <= 1)) {  // also catches NaN from non-finite input
        warning("Point::getAngle(): Warning. acos domain overflow !\n");
        return -1;
    }
    return std::acos(k);
}

int xyzCompare(const Point* p, const Point* q) {
    double d = p->x - q->x;
    // A later coordinate decides only when the earlier ones are exactly equal: (1,2,3) against
    // (1,2,5) gives d = -2, so -1.
    if (d == 0) d = p->y - q->y;
    if (d == 0) d = p->z - q->z;
    if (d == 0) return 0;
    return d < 0 ? -1 : 1;
}

}  // namespace trimend
