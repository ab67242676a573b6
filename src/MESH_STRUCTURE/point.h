#pragma once
// 3-D point/vector with the kernel's angle snapping.

namespace trimend {

constexpr double kPi = 3.141592653589793;
constexpr double kDoubleMax = 1.7976931348623157e308;

class Point {
public:
    double x = 0, y = 0, z = 0;
    void* info = nullptr;  ///< scratch pointer for algorithms

    Point() = default;
    Point(double a, double b, double c) : x(a), y(b), z(c) {}
    /// Copies coordinates only; info stays null.
    Point(const Point& p) : x(p.x), y(p.y), z(p.z) {}
    // copying three doubles onto themselves is harmless
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    Point& operator=(const Point& p) {
        x = p.x;
        y = p.y;
        z = p.z;
        return *this;
    }

    void setValue(double a, double b, double c) {
        x = a;
        y = b;
        z = c;
    }
    void setValue(const Point& p) {
        x = p.x;
        y = p.y;
        z = p.z;
    }

    Point operator+(const Point& p) const { return Point(x + p.x, y + p.y, z + p.z); }
    Point operator-(const Point& p) const { return Point(x - p.x, y - p.y, z - p.z); }
    Point operator-() const { return Point(-x, -y, -z); }
    Point operator*(double d) const { return Point(x * d, y * d, z * d); }
    Point operator/(double d) const { return Point(x / d, y / d, z / d); }
    /// Dot product.
    double operator*(const Point& p) const { return x * p.x + y * p.y + z * p.z; }
    /// Cross product.
    Point operator&(const Point& p) const { return Point(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x); }
    Point& operator+=(const Point& p) {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point& operator-=(const Point& p) {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point& operator*=(double d) {
        x *= d;
        y *= d;
        z *= d;
        return *this;
    }
    Point& operator/=(double d) {
        x /= d;
        y /= d;
        z /= d;
        return *this;
    }
    bool operator==(const Point& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const Point& p) const { return x != p.x || y != p.y || z != p.z; }

    double length() const;
    double squaredLength() const { return x * x + y * y + z * z; }
    double distance(const Point& p) const { return (*this - p).length(); }
    double squaredDistance(const Point& p) const { return (*this - p).squaredLength(); }

    /// Divides by the length; a null vector is fatal.
    void normalize();
    /// p - (p.n) n, with n of unit length.
    void projectOnPlane(const Point& n);
    /// Angle to v in radians, snapped to 0 or pi within acosTolerance; -1 on failure.
    double getAngle(const Point& v) const;
    /// Angle at this point between a and b.
    double angleAt(const Point& a, const Point& b) const { return (a - *this).getAngle(b - *this); }
};

inline Point cross(const Point& a, const Point& b) { return a & b; }
inline double dot(const Point& a, const Point& b) { return a * b; }

/// -1, 0 or 1 comparing x, then y, then z.
int xyzCompare(const Point* p, const Point* q);

}  // namespace trimend
