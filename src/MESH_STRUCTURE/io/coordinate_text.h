#pragma once
// How the text writers print coordinates, and the value a reader gets back.
//
// Our readers read text coordinates in single precision. A coordinate is
// written with six decimals ("%f") when that text reads back to the float
// nearest to it, which keeps the files of ordinary meshes as they always
// were; otherwise (small magnitudes, more digits than six decimals hold) it
// is written with the shortest text that reads back to that float.

#include <cstddef>

namespace trimend {
namespace io {

/// Room for any text of formatFixed6 or formatCoordinate ("%f" of the
/// largest doubles has 309 digits before the point).
constexpr std::size_t kNumberTextSize = 330;

/// "%f" of c. Returns the end of the text (no terminator).
char* formatFixed6(char* first, double c);

/// c as the writers print a coordinate. Returns the end of the text (no
/// terminator).
char* formatCoordinate(char* first, double c);

/// What a single-precision reader gets back from formatCoordinate's text:
/// c rounded to the nearest float (infinity beyond the float range).
float coordinateAsRead(double c);

}  // namespace io
}  // namespace trimend
