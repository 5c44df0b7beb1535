#include "initial_areas.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry.h"
#include "layout_types.h"
#include "line_building.h"

namespace orientocr::layout {

namespace {

constexpr int kMeasuredLimit = 600;

bool RowsMeet(const ComponentNode* a, const ComponentNode* b) { return a->top <= b->bottom && b->top <= a->bottom; }
bool ColsMeet(const ComponentNode* a, const ComponentNode* b) { return a->left <= b->right && b->left <= a->right; }

bool Measured(const ComponentNode* q) { return q->height > Params().L24 || q->width > Params().L24; }

// Taken entries of an array: up to and including the 600th measured one.
int TakenEntries(ComponentNode** arr, int count) {
  int measured = 0;
  for (int i = 0; i < count; ++i) {
    if (arr[i] && Measured(arr[i]) && ++measured == kMeasuredLimit) return i + 1;
  }
  return count;
}

// The gap where the cumulative walk over a histogram stops.
void WalkHistogram(const std::vector<int>& h, int n, int counted, int crossSpan, int16_t* out) {
  const LayoutParams& p = Params();
  int peak = 0, pos = 0;
  for (int v = 0; v <= n; ++v) {
    if (h[static_cast<size_t>(v)] > peak) {
      peak = h[static_cast<size_t>(v)];
      pos = v;
    }
  }
  int end = n;
  int best = 0;
  const int lo = std::max(pos - p.L24, 0);
  const int hi = std::min(pos + p.L24, n - 4);
  for (int s = lo; s <= hi; ++s) {
    int sum = 0;
    for (int k = s; k <= s + 4; ++k) sum += h[static_cast<size_t>(k)];
    if (sum > best) {
      best = sum;
      end = s + 4;
    }
  }
  const int S2 = std::max<int>(p.StdCharSize2, 1);
  const int o = std::min(3 * (crossSpan / S2) + 1, peak / 2);
  int sum = 0;
  for (int v = 0; v <= n; ++v) {
    sum += h[static_cast<size_t>(v)];
    const bool below = sum < counted * 2 / 3 && (v < end || sum <= counted / 2);
    const bool dense = v < n && h[static_cast<size_t>(v + 1)] >= o;
    if (!(below || dense)) {
      *out = static_cast<int16_t>(v);
      return;
    }
  }
}

}  // namespace

int GrowAreaFromNeighbours(AreaRecord* area, ComponentNode* node, ComponentNode** list, int start, int count,
                           int lineGap, int charGap) {
  const int b = lineGap, c = charGap;
  int added = 0;
  for (int i = start + 1; i < count; ++i) {
    ComponentNode* q = list[i];
    if (!q) continue;
    if (q->left - c > area->right || q->right + c < area->left || q->bottom + b < area->top) continue;
    if (q->top - b > area->bottom) break;
    bool accept = false;
    for (const ComponentNode* k = area->lastComponent; k && k->bottom >= q->top - b; k = k->prev) {
      if (k->top > q->bottom + b) continue;
      const bool rows = RowsMeet(k, q);
      if ((rows && AxisGap(k->left, k->right, q->left, q->right) <= c) || (!rows && ColsMeet(k, q))) {
        accept = true;
        break;
      }
    }
    if (!accept) continue;
    UnlinkChildNode(q, node);
    InsertComponentSorted(q, area);
    ExtendAreaBoxByNode(q, area);
    list[i] = nullptr;
    added = 1;
  }
  return added;
}

namespace {

// What a scan of GrowAreaFromNeighbours tests of a member k and a candidate q.
bool Joins(const ComponentNode* k, const ComponentNode* q, int b, int c) {
  if (k->bottom < q->top - b || k->top > q->bottom + b) return false;
  const bool rows = RowsMeet(k, q);
  return (rows && AxisGap(k->left, k->right, q->left, q->right) <= c) || (!rows && ColsMeet(k, q));
}

// Repeating GrowAreaFromNeighbours until it adds nothing takes, in pass p,
// every slot whose component joins a member taken before it: one taken in an
// earlier pass, or earlier in the same pass. So a slot's pass is the least
// over its joining neighbours k of pass(k), plus one when k's slot comes
// after it: a shortest path with steps of 0 and 1, found here from a work
// list of the members just taken, each looking only at slots whose rows
// come within the line gap. The members are then taken in the order of the
// passes, exactly as the repeated scans take them. Answers false, having
// changed nothing, when the slots are not in order of top or not numbered
// by listIndex: only the repeated scans then give the same result.
bool GrowAreaByWorkList(AreaRecord* area, ComponentNode* node, ComponentNode** list, int start, int count,
                        int b, int c) {
  if (start < 0 || start >= count) return false;
  int maxHeight = 0;
  int lastTop = INT16_MIN;
  for (int i = start + 1; i < count; ++i) {
    const ComponentNode* q = list[i];
    if (!q) continue;
    if (q->top < lastTop || q->listIndex != i) return false;
    lastTop = q->top;
    maxHeight = std::max(maxHeight, q->bottom - q->top + 1);
  }
  constexpr int kNotTaken = INT32_MAX;
  std::vector<int> pass(static_cast<size_t>(count - start), kNotTaken);  // slot start + k
  std::vector<int> work;      // slots of members still to look around (stack of pass `current`)
  std::vector<int> nextWork;  // slots reached at pass current + 1
  const ComponentNode* first = area->firstComponent;
  auto reach = [&](int i, int p, std::vector<int>& into) {
    int& slot = pass[static_cast<size_t>(i - start)];
    if (p < slot) {
      slot = p;
      into.push_back(i);
    }
  };
  // Slots around member k (slot ks, pass kp) that it joins.
  auto lookAround = [&](const ComponentNode* k, int ks, int kp) {
    // A joining candidate starts at most b below k and ends at most b above it.
    const int lowestTop = k->top - b - maxHeight;
    for (int i = std::max(ks, start) + 1; i < count; ++i) {
      const ComponentNode* q = list[i];
      if (!q) continue;
      if (q->top > k->bottom + b) break;
      if (Joins(k, q, b, c)) reach(i, kp == 0 ? 1 : kp, kp == 0 ? nextWork : work);
    }
    for (int i = std::min(ks, count) - 1; i > start; --i) {
      const ComponentNode* q = list[i];
      if (!q) continue;
      if (q->top < lowestTop) break;
      if (Joins(k, q, b, c)) reach(i, kp + 1, nextWork);
    }
  };
  lookAround(first, start, 0);
  std::vector<std::pair<int, int>> taken;  // (pass, slot)
  for (int current = 1; !nextWork.empty(); ++current) {
    work.swap(nextWork);
    nextWork.clear();
    while (!work.empty()) {
      const int i = work.back();
      work.pop_back();
      if (pass[static_cast<size_t>(i - start)] != current) continue;  // reached again at a lower pass
      taken.emplace_back(current, i);
      lookAround(list[i], i, current);
    }
  }
  std::sort(taken.begin(), taken.end());
  // The component list in order of bottom, members of equal bottom in the
  // order they are taken, as InsertComponentSorted leaves it.
  std::vector<ComponentNode*> members;
  members.reserve(taken.size() + 1);
  for (ComponentNode* m = area->firstComponent; m; m = m->next) members.push_back(m);
  for (const auto& [p, i] : taken) {
    ComponentNode* q = list[i];
    UnlinkChildNode(q, node);
    ExtendAreaBoxByNode(q, area);
    list[i] = nullptr;
    members.push_back(q);
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const ComponentNode* x, const ComponentNode* y) { return x->bottom < y->bottom; });
  SetComponentChain(area, members);
  return true;
}

}  // namespace

void BuildInitialAreas(ComponentNode* node, AreaRecord* area, ComponentNode** list, int count, int lineGap,
                       int charGap) {
  ComponentNode* first = node->childHead;
  if (!first) return;
  const int start = first->listIndex;
  if (start >= 0 && start < count) list[start] = nullptr;
  SetAreaBoxFromNode(first, area);
  MoveChildToArea(first, node, area);
  if (!GrowAreaByWorkList(area, node, list, start, count, lineGap, charGap)) {
    while (GrowAreaFromNeighbours(area, node, list, start, count, lineGap, charGap)) {
    }
  }
  RebuildAreaEnvelope(area);
}

void EstimatePitchFromGaps(ComponentNode** list, ComponentNode** byLeft, int count, int16_t* lineGap,
                           int16_t* charGap) {
  // Character gaps along rows.
  const int takenL = TakenEntries(byLeft, count);
  const ComponentNode *firstL = nullptr, *lastL = nullptr;
  for (int i = 0; i < takenL; ++i)
    if (byLeft[i]) {
      if (!firstL) firstL = byLeft[i];
      lastL = byLeft[i];
    }
  const int takenA = TakenEntries(list, count);
  const ComponentNode *firstA = nullptr, *lastA = nullptr;
  for (int i = 0; i < takenA; ++i)
    if (list[i]) {
      if (!firstA) firstA = list[i];
      lastA = list[i];
    }
  if (!firstL || !firstA) return;
  const int n = std::max(lastL->left - firstL->left + 1, 1);
  const int m = std::max(lastA->top - firstA->top + 1, 1);
  std::vector<int> H(static_cast<size_t>(n) + 1, 0), V(static_cast<size_t>(m) + 1, 0);
  int j = 0;
  for (int a = 0; a < takenL; ++a) {
    const ComponentNode* q = byLeft[a];
    if (!q || !Measured(q)) continue;
    for (int k = a + 1; k < count; ++k) {
      const ComponentNode* r = byLeft[k];
      if (!r || !Measured(r) || r->left < q->right || !RowsMeet(q, r)) continue;
      const int gap = r->left - q->right;
      if (gap < n) {
        ++H[static_cast<size_t>(gap)];
        ++j;
      }
      break;
    }
  }
  int i = 0;
  for (int a = 0; a < takenA; ++a) {
    const ComponentNode* q = list[a];
    if (!q || !Measured(q)) continue;
    for (int k = a + 1; k < count; ++k) {
      const ComponentNode* r = list[k];
      if (!r || !Measured(r) || r->top < q->bottom || !ColsMeet(q, r)) continue;
      const int gap = r->top - q->bottom;
      if (gap < m) {
        ++V[static_cast<size_t>(gap)];
        ++i;
      }
      break;
    }
  }
  WalkHistogram(H, n, j, m, charGap);
  WalkHistogram(V, m, i, n, lineGap);
}

int FindRowBands(const ComponentNode* node, const int16_t* rowCounts, int16_t* bands) {
  const LayoutParams& p = Params();
  const int rows = node->height;
  int found = 0;
  int y = 0;
  while (y < rows) {
    if (rowCounts[y] <= 1) {
      ++y;
      continue;
    }
    const int first = y;
    int last = y;
    int ones = 0, onesStart = -1;
    int k = y + 1;
    for (; k < rows; ++k) {
      if (rowCounts[k] == 0) break;
      if (rowCounts[k] == 1) {
        if (ones++ == 0) onesStart = k;
        if (ones > p.StdCharSize) {
          last = onesStart - 1;
          break;
        }
      } else {
        ones = 0;
      }
      last = k;
    }
    if (k < rows && rowCounts[k] != 0 && ones > p.StdCharSize) last = onesStart - 1;
    if (last - first >= p.L24) {
      bands[2 * found] = static_cast<int16_t>(first);
      bands[2 * found + 1] = static_cast<int16_t>(last);
      ++found;
    }
    y = k;
  }
  return found;
}

void FindTextColumns(int16_t* occupancy, ComponentNode** byTop, int count, const ComponentNode* node,
                     int16_t* columns, int16_t* columnCount, int16_t* stripTop, int16_t* stripBottom,
                     int16_t* peak) {
  const LayoutParams& p = Params();
  const int S = p.StdCharSize, S2 = p.StdCharSize2;
  const int minSize = (S + p.L24) / 2;
  const int W = node->width;
  *columnCount = 0;
  int bestCount = 0, bestHeight = -1;
  int16_t cols[2 * kMaxTextColumns + 2];
  int i = 0;
  while (i < count) {
    while (i < count && !byTop[i]) ++i;
    if (i >= count) break;
    const int firstTop = byTop[i]->top;
    int top = firstTop, bottom = byTop[i]->bottom;
    int end = i;
    while (end < count && (!byTop[end] || byTop[end]->top - firstTop < S2 + p.L24)) {
      if (byTop[end]) bottom = std::max<int>(bottom, byTop[end]->bottom);
      ++end;
    }
    for (int x = 0; x < W; ++x) occupancy[x] = 0;
    for (int k = i; k < end; ++k) {
      const ComponentNode* c = byTop[k];
      if (!c || c->width < minSize || c->height < minSize) continue;
      for (int x = std::max(c->left - node->left, 0); x <= std::min(c->right - node->left, W - 1); ++x) ++occupancy[x];
    }
    // Columns of the strip.
    int n = 0;
    int x = 0;
    int carried = -1;
    int blockMax = 0;
    while (x < W && n < kMaxTextColumns) {
      while (x < W && occupancy[x] == 0) ++x;
      if (x >= W) break;
      const int a = x;
      while (x < W && occupancy[x] != 0) {
        blockMax = std::max<int>(blockMax, occupancy[x]);
        ++x;
      }
      const int e = x - 1;
      while (x < W && occupancy[x] == 0) ++x;
      const int f = x;  // next occupied column, or W
      const bool toEdge = f >= W;
      const int b = carried >= 0 ? carried : a;
      const int gap = f - e - 1;
      if (e - b + 1 > S2) {
        if (gap < S && !toEdge && (gap <= p.L24 || blockMax < 10)) {
          carried = b;
          continue;
        }
        cols[2 * n + 1] = static_cast<int16_t>(b + node->left);
        cols[2 * n + 2] = static_cast<int16_t>(e + node->left);
        ++n;
        carried = -1;
        blockMax = 0;
        if (toEdge) break;
      } else {
        if (toEdge) {
          if (n == 0) {
            cols[1] = static_cast<int16_t>(b + node->left);
            cols[2] = static_cast<int16_t>(e + node->left);
            n = 1;
          } else {
            cols[2 * n] = static_cast<int16_t>(e + node->left);
          }
          break;
        }
        carried = b;
      }
    }
    const int height = bottom - top;
    bool keep = false;
    if (n >= 1) {
      if (n > bestCount) keep = true;
      else if (n == bestCount) {
        if (n == 2) keep = std::abs((cols[2] - cols[1]) - (cols[4] - cols[3])) <= S2 && height > bestHeight;
        else keep = height > bestHeight;
      }
    }
    if (keep) {
      bestCount = n;
      bestHeight = height;
      for (int k = 1; k <= 2 * n; ++k) columns[k] = cols[k];
      *stripTop = static_cast<int16_t>(top);
      *stripBottom = static_cast<int16_t>(bottom);
      int pk = 0;
      for (int k = 0; k < W; ++k) pk = std::max<int>(pk, occupancy[k]);
      *peak = static_cast<int16_t>(pk);
    }
    i = end;
  }
  *columnCount = static_cast<int16_t>(bestCount);
}

int TestCentreAlignment(ComponentNode** list, int count, ComponentNode* node) {
  const LayoutParams& p = Params();
  const int S2 = p.StdCharSize2;
  const int W = CurrentRun.image.width;
  if (node->width < W / 2 || count == 0) return 0;
  for (const ComponentNode* s = node->subHead; s; s = s->next)
    if (s->type == kTypeTextRegion || s->type == kTypeFigureRegion) return 0;
  const int rows = std::max<int>(node->height, 1), colsN = std::max<int>(node->width, 1);
  std::vector<int16_t> rowCount(static_cast<size_t>(rows), 0), rowRight(static_cast<size_t>(rows), 0);
  int ul = 0x7fff, ur = -0x7fff, ut = 0x7fff, ub = -0x7fff;
  for (int i = 0; i < count; ++i) {
    const ComponentNode* c = list[i];
    if (!c) continue;
    for (int y = std::max(c->top - node->top, 0); y <= std::min(c->bottom - node->top, rows - 1); ++y) {
      ++rowCount[static_cast<size_t>(y)];
      rowRight[static_cast<size_t>(y)] = std::max<int16_t>(rowRight[static_cast<size_t>(y)], c->right);
    }
    ul = std::min<int>(ul, c->left);
    ur = std::max<int>(ur, c->right);
    ut = std::min<int>(ut, c->top);
    ub = std::max<int>(ub, c->bottom);
  }
  if (ur < ul || ur - ul < std::max(W / 2, S2)) return 0;
  std::vector<int16_t> bands(static_cast<size_t>(rows) + 2, 0);
  const int nb = FindRowBands(node, rowCount.data(), bands.data());
  std::vector<int> rights(static_cast<size_t>(nb));
  std::vector<int> hist(static_cast<size_t>(colsN), 0);
  int tall = 0, tallHeight = 0, highest = 0, jumps = 0;
  for (int k = 0; k < nb; ++k) {
    const int first = bands[2 * static_cast<size_t>(k)], last = bands[2 * static_cast<size_t>(k) + 1];
    const int h = last - first;
    const int r = MaxInRange(first, last, rowRight.data());
    rights[static_cast<size_t>(k)] = r;
    if (h > S2) {
      ++tall;
      tallHeight += h;
    }
    highest = std::max(highest, h);
    if (k > 0 && std::abs(r - rights[static_cast<size_t>(k - 1)]) > 4 * p.StdCharSize) ++jumps;
    const int col = r - node->left;
    if (col >= 0 && col < colsN) ++hist[static_cast<size_t>(col)];
  }
  if (tall == 0 && jumps >= nb * 2 / 3) return 1;
  const int unionHeight = ub - ut;
  if (tallHeight >= unionHeight / 2 || highest > 3 * S2) return 0;

  std::vector<int16_t> occupancy(static_cast<size_t>(colsN), 0);
  std::vector<ComponentNode*> byTop;
  for (int i = 0; i < count; ++i)
    if (list[i]) byTop.push_back(list[i]);
  std::stable_sort(byTop.begin(), byTop.end(), [](const ComponentNode* a, const ComponentNode* b) { return a->top < b->top; });
  int16_t columns[2 * kMaxTextColumns + 2] = {};
  int16_t nCols = 0, stripTop = 0, stripBottom = 0, peak = 0;
  FindTextColumns(occupancy.data(), byTop.data(), static_cast<int>(byTop.size()), node, columns, &nCols, &stripTop,
                  &stripBottom, &peak);
  if (nCols == 2 && std::abs((columns[2] - columns[1]) - (columns[4] - columns[3])) <= S2 &&
      columns[2] - columns[1] > node->width / 4) {
    if (stripBottom - stripTop > unionHeight / 2 || peak > nb / 2) return 0;
  }
  // Smoothed right edges and the most common one.
  const int L = ul - node->left, R = ur - node->left;
  std::vector<int> smooth(static_cast<size_t>(colsN), 0);
  for (int x = R; x >= L + S2 - 1 && x >= 0; --x) {
    int sum = 0;
    for (int k = std::max(x - S2 + 1, 0); k <= x; ++k) sum += hist[static_cast<size_t>(k)];
    smooth[static_cast<size_t>(x)] = sum;
  }
  int C = L, best = -1;
  for (int x = std::max(L, 0); x <= R && x < colsN; ++x) {
    if (smooth[static_cast<size_t>(x)] > best) {
      best = smooth[static_cast<size_t>(x)];
      C = x;
    }
  }
  C += node->left;
  int T = 0, Rn = 0, run = 0;
  for (int k = 0; k < nb; ++k) {
    const bool near = std::abs(rights[static_cast<size_t>(k)] - C) <= S2;
    if (near) {
      ++T;
      ++run;
      if (run == 2) Rn += 2;
      else if (run > 2) ++Rn;
    } else {
      run = 0;
    }
  }
  if (T > nb / 2 || (T > nb / 3 && Rn > 7)) return 3 * Rn >= 2 * T ? 0 : 1;
  return 1;
}

}  // namespace orientocr::layout
