/*
 * Builds a tone table from control points by sorting them, fitting a curve and sampling it at
 * inputs 0 to 255. Inputs outside the points' range take the nearest end point's y. The table must
 * have room for 256 bytes.
 */
#include "curvebuilder.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncates, so 97.66 becomes 97, and limits a spline that overshoots to 0 to 255.
unsigned char ToLevel(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<unsigned char>(static_cast<int>(v));  // toward zero
}

unsigned char ClampY(int32_t y) { return static_cast<unsigned char>(std::clamp<int32_t>(y, 0, 255)); }

}  // namespace

void CCurveBuilder::Build(const std::vector<CurvePoint>& input, unsigned char* table) {
  std::vector<CurvePoint> pts;
  for (const CurvePoint& p : input)
    if (p.y >= 0) pts.push_back(p);
  if (pts.empty()) return;
  // The sort must be stable, or the point kept below for a repeated x would not be the first one
  // stored.
  std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  // A second point at the same x would give a zero-width interval; the first one stored wins.
  pts.erase(std::unique(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x == b.x; }),
            pts.end());

  const size_t n = pts.size();
  const int firstX = pts.front().x;
  const int lastX = pts.back().x;
  if (n == 1) {
    std::fill(table, table + 256, ClampY(pts[0].y));
    return;
  }

  // h holds interval widths, s their slopes, and sigma a sixth of the second derivative at each
  // point.
  std::vector<double> x(n), y(n), h(n - 1), s(n - 1), sigma(n, 0.0);
  for (size_t i = 0; i < n; ++i) x[i] = pts[i].x, y[i] = pts[i].y;
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    s[i] = (y[i + 1] - y[i]) / h[i];
  }
  if (n > 2) {
    // Tridiagonal system for the inner sigmas (natural ends: sigma 0 at both).
    const size_t m = n - 2;
    std::vector<double> diag(m), upper(m), rhs(m);
    for (size_t k = 0; k < m; ++k) {
      const size_t i = k + 1;
      diag[k] = 2 * (h[i - 1] + h[i]);
      upper[k] = h[i];
      rhs[k] = s[i] - s[i - 1];
    }
    // Forward elimination. The widths are positive because each x is distinct, so the diagonal
    // outweighs its neighbours and no division meets zero.
    for (size_t k = 1; k < m; ++k) {
      const double lower = h[k];  // h(i-1) for i = k + 1
      const double f = lower / diag[k - 1];
      diag[k] -= f * upper[k - 1];
      rhs[k] -= f * rhs[k - 1];
    }
    for (size_t k = m; k-- > 0;) {
      double v = rhs[k];
      // The last row has no such term: its right neighbour is the end point, where sigma is 0.
      if (k + 1 < m) v -= upper[k] * sigma[k + 2];
      sigma[k + 1] = v / diag[k];
    }
  }

  for (int t = 0; t < 256; ++t) {
    if (t < firstX) {
      table[t] = ClampY(pts.front().y);
    } else if (t >= lastX) {
      table[t] = ClampY(pts.back().y);
    } else {
      // Interval i with x(i) <= t < x(i + 1).
      size_t lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (x[mid] <= t)
          lo = mid;
        else
          hi = mid;
      }
      const size_t i = lo;
      const double d = t - x[i];
      double v;
      if (n == 2)
        v = y[0] + d * s[0];
      else
        v = y[i] + d * (s[i] - h[i] * (sigma[i + 1] + 2 * sigma[i])) + 3 * sigma[i] * d * d +
            (sigma[i + 1] - sigma[i]) * d * d * d / h[i];
      table[t] = ToLevel(v);
    }
  }
}
