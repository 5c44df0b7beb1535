// Pages drawn from filled rectangles, for tests that need larger shapes
// than ASCII art comfortably holds.
#pragma once

#include <string>
#include <vector>

#include "layout_test_kit.h"

namespace layouttest {

struct Canvas {
  std::vector<std::string> art;
  Canvas(int w, int h) : art(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.')) {}
  // Inclusive rectangle of ink.
  Canvas& Fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    return *this;
  }
  Canvas& Clear(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) art[static_cast<size_t>(y)][static_cast<size_t>(x)] = '.';
    return *this;
  }
  // Outline of a rectangle with sides t pixels thick.
  Canvas& Frame(int x0, int y0, int x1, int y1, int t) {
    Fill(x0, y0, x1, y0 + t - 1);
    Fill(x0, y1 - t + 1, x1, y1);
    Fill(x0, y0, x0 + t - 1, y1);
    Fill(x1 - t + 1, y0, x1, y1);
    return *this;
  }
  Canvas& FlipVertically() {
    std::vector<std::string> out(art.rbegin(), art.rend());
    art = out;
    return *this;
  }
  DrawnPage Page() const { return Draw(art); }
};

// The children of a node as a vector, in list order.
inline std::vector<ComponentNode*> ChildrenOf(const ComponentNode* n) {
  std::vector<ComponentNode*> v;
  for (ComponentNode* c = n->childHead; c; c = c->next) v.push_back(c);
  return v;
}
inline std::vector<ComponentNode*> SubsOf(const ComponentNode* n) {
  std::vector<ComponentNode*> v;
  for (ComponentNode* c = n->subHead; c; c = c->next) v.push_back(c);
  return v;
}

}  // namespace layouttest
