// Turns the control points of a tone curve into a 256-entry table: a
// natural cubic spline through three or more points, a straight line
// through two, a constant for one.
#pragma once

#include <cstdint>
#include <vector>

struct CurvePoint {
  int32_t x = 0;
  int32_t y = 0;
};

class CCurveBuilder {
public:
  // Points with a negative y are skipped; an empty set leaves the table as it is.
  static void Build(const std::vector<CurvePoint>& points, unsigned char* table);
};
