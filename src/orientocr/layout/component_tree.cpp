#include "component_tree.h"

#include <algorithm>
#include <vector>

#include "element_measures.h"
#include "geometry.h"
#include "pass_helpers.h"
#include "ruled_lines.h"

namespace orientocr::layout {

ScratchArrayBlock ScratchArrays{};

namespace {

constexpr uint16_t kKeepOnRegroup = 0x00F8;

void MoveOwnCopyToSubList(ComponentNode* group) {
  for (ComponentNode* c = group->childHead; c; c = c->next) {
    if (c->flags & kNodeOwnCopy) {
      UnlinkChildNode(c, group);
      InsertNodeSorted(2, c, group);
      return;
    }
  }
}

}  // namespace

ComponentNode* OwnCopyOf(ComponentNode* group) {
  if (!(group->flags & kNodeGroup)) return nullptr;
  for (ComponentNode* c = group->childHead; c; c = c->next)
    if (c->flags & kNodeOwnCopy) return c;
  for (ComponentNode* c = group->subHead; c; c = c->next)
    if (c->flags & kNodeOwnCopy) return c;
  return nullptr;
}

int TotalRunCount(const ComponentNode* node) {
  int n = 0;
  for (int r = 0; r < node->height; ++r) n += RowRunCount(node, r);
  return n;
}

void GroupContainedComponents(ComponentNode* node) {
  for (ComponentNode* a = node->childHead; a;) {
    ComponentNode* nextA = a->next;
    for (ComponentNode* b = a->next; b && b->top <= a->bottom;) {
      ComponentNode* nextB = b->next;
      if (b->cellNo != a->cellNo) {
        b = nextB;
        continue;
      }
      if (NodeInsideNode(b, a)) {
        PushNodeIntoChild(a);
        b->flags |= kNodeContained;
        UnlinkChildNode(b, node);
        InsertNodeSorted(1, b, a);
        nextA = a->next;
      } else if (NodeInsideNode(a, b)) {
        const bool aGroup = (a->flags & kNodeGroup) != 0;
        PushNodeIntoChild(b);
        if (aGroup) {
          while (ComponentNode* c = a->childHead) {
            UnlinkChildNode(c, a);
            c->flags = static_cast<uint16_t>((c->flags & kKeepOnRegroup) | kNodeContained);
            InsertNodeSorted(1, c, b);
          }
          nextA = a->next;
          UnlinkChildNode(a, node);
        } else {
          nextA = a->next;
          a->flags |= kNodeContained;
          UnlinkChildNode(a, node);
          InsertNodeSorted(1, a, b);
        }
        break;
      }
      b = nextB;
    }
    a = nextA;
  }
}

int IsCharacterComponent(ComponentNode* node, int Th, int Tw, uint8_t** image) {
  const LayoutParams& p = Params();
  ComponentNode* x = node;
  if (node->flags & kNodeGroup) {
    if (ComponentNode* c = OwnCopyOf(node)) x = c;
  }
  const int h = x->height, w = x->width;
  const int Dh = (p.L6t + 5) / 10, Dw = (p.L6t + 5) / 10;
  const int M = 3 * std::min(Th + 5, Tw + 5) / 20;
  if ((h <= Dh && w <= Dw) || (h < p.L4 && w < p.L24) || (h < p.L24 && w < p.L4)) return 1;
  if (h < w) {
    const int D = std::max(Dh, M);
    if (w > std::max<int>(p.L1, 10 * std::min<int>(h, p.L6))) {
      if (2 * h > p.L24 + p.L12) {
        if (h > D && ComputeElementProfiles(x) > D) return 0;
        x->type = ClassifyHorizontalRule(image, x);
        if (x->type != kTypeUndetermined) return 0;
        const int runs = std::max(1, TotalRunCount(x));
        const int64_t lhs = std::min<int64_t>(80LL * w, 30LL * p.L6t);
        if (lhs >= static_cast<int64_t>(h) * w * 100 / runs) return 1;
        return ComputeInkPercent(image, x) <= 95 ? 1 : 0;
      }
      x->type = kTypeHorizontalRule;
      return 0;
    }
    if (h >= p.L24 || w <= 5 * p.L6) {
      if (D >= h) return 1;
      return D >= ComputeElementProfiles(x) ? 1 : 0;
    }
    return 0;
  }
  const int D = std::max(M, Dw);
  if (h > std::max<int>(p.L1, 10 * std::min<int>(w, p.L6))) {
    if (p.L24 + p.L12 >= 2 * w) {
      x->type = kTypeVerticalRule;
      return 0;
    }
    if (D >= w || D >= ComputeMaxRowSpan(x)) {
      x->type = ClassifyVerticalRule(image, x);
      if (x->type != kTypeUndetermined) return 0;
      if (TotalRunCount(x) * 10 >= 11 * h) return 1;
      return ComputeInkPercent(image, x) < 95 ? 1 : 0;
    }
    return 0;
  }
  return ((w >= p.L24 || 5 * p.L6 >= h) && (D >= w || D >= ComputeMaxRowSpan(x))) ? 1 : 0;
}

void EstimateCharacterSize(ComponentNode* node, uint8_t** image) {
  LayoutParams& p = CurrentRun.params;
  const int histLen = std::max<int>({CurrentRun.image.width, CurrentRun.image.height, node->width, node->height}) + 2;
  std::vector<int32_t> widths(static_cast<size_t>(histLen)), heights(static_cast<size_t>(histLen));
  int64_t sumH = 0, sumW = 0;
  int count = 0;
  for (ComponentNode* c = node->childHead; c;) {
    ComponentNode* next = c->next;
    if ((c->height > p.L1 && c->width > p.L1) || c->height > 110 * p.L1 / 20) {
      c->type = kTypeUndetermined;
      if (c->flags & kNodeGroup) MoveOwnCopyToSubList(c);
      MoveNodeBetweenLists(1, 2, c, node, node);
    } else if (c->height > p.L24 && c->width > p.L24) {
      ++widths[std::min<int>(c->width, histLen - 1)];
      ++heights[std::min<int>(c->height, histLen - 1)];
      sumH += c->height;
      sumW += c->width;
      ++count;
    }
    c = next;
  }
  node->avgHeight10 = count ? static_cast<int16_t>(sumH * 10 / count) : int16_t{0};
  node->avgWidth10 = count ? static_cast<int16_t>(sumW * 10 / count) : int16_t{0};
  int F = 0;
  if (count > 0) {
    const std::vector<int32_t>& hist = node->avgWidth10 < node->avgHeight10 ? widths : heights;
    const int half = count / 2;
    int below = 0;
    for (int b = 0; b < histLen; ++b) {
      const int upTo = below + hist[static_cast<size_t>(b)];
      if (below <= half && upTo >= half) {
        F = b;
        break;
      }
      below = upTo;
    }
  }
  const int larger = std::max(node->avgHeight10, node->avgWidth10);
  const int16_t ratio = SizeRatio(node->avgHeight10, node->avgWidth10);
  if (ratio < 14) F = std::max(F, larger / 10);
  if (HasOption(kOptExtraGridTests | kOptAlternativeBranches) && F > 4 * p.L6 && node->avgHeight10 != 0 &&
      node->avgWidth10 != 0 && ratio > 13) {
    node->avgHeight10 = 0;
    node->avgWidth10 = 0;
    F = 0;
  }

  const int Ew = p.L6t < 10 * (3 * F / 2) ? (15 * F + 5) / 10 : (p.L6t + 5) / 10;
  const int Eh = Ew;
  const int O = std::max<int>(3 * Ew / 2, p.L4);
  const int mode = WritingDirectionMode;
  sumH = sumW = 0;
  int measured = 0, characters = 0;
  for (ComponentNode* c = node->childHead; c;) {
    ComponentNode* next = c->next;
    c->type = kTypeUndetermined;
    const bool tooLarge = (mode == 0 && c->height > std::max<int>(p.L4, 3 * Eh / 2)) ||
                          (mode == 1 && c->width > O) || (c->height > Eh && c->width > Ew);
    if (!tooLarge && IsCharacterComponent(c, node->avgHeight10, node->avgWidth10, image)) {
      c->type = kTypeCharacter;
      ++characters;
      if (c->height > p.L24 && c->width > p.L24) {
        sumH += c->height;
        sumW += c->width;
        ++measured;
      }
    } else {
      UnlinkChildNode(c, node);
      if (c->flags & kNodeGroup) {
        ComponentNode* copy = OwnCopyOf(c);
        if (copy && copy->type != kTypeUndetermined && copy->type != 0) c->type = copy->type;
        MoveOwnCopyToSubList(c);
        if (copy && (copy->type & kTypeAnyRule)) {
          while (ComponentNode* m = c->childHead) {
            UnlinkChildNode(m, c);
            InsertNodeSorted(1, m, node);
          }
        }
        InsertNodeSorted(2, c, node);
        CollapseGroupNode(c, node);
      } else {
        InsertNodeSorted(2, c, node);
      }
    }
    c = next;
  }
  if (measured > 0) {
    node->avgHeight10 = static_cast<int16_t>(sumH * 10 / measured);
    node->avgWidth10 = static_cast<int16_t>(sumW * 10 / measured);
  } else if (characters > 0) {
    node->avgHeight10 = node->avgWidth10 = static_cast<int16_t>(p.L24t * 2 / 3);
  } else {
    node->avgHeight10 = node->avgWidth10 = 0;
  }
  if (measured > p.PageCharCount) {
    p.AvgHeightT = node->avgHeight10;
    p.AvgWidthT = node->avgWidth10;
    p.PageCharCount = static_cast<int16_t>(std::min(measured, 32767));
  }
}

void SplitGroupByCharacterSize(ComponentNode* parent, ComponentNode* group, uint8_t** image) {
  const LayoutParams& p = Params();
  for (ComponentNode* c = group->childHead; c; c = c->next) c->flags &= kKeepOnRegroup;
  if (parent->avgHeight10 != 0 && parent->childCount >= group->childCount) {
    int a = parent->avgHeight10, b = parent->avgWidth10;
    if (std::abs(a - b) <= 39) a = b = std::max(a, b);
    const int C = 3 * std::min(a, b);
    const int hl = p.L6t >= C / 2 ? p.L6 : C / 20;
    const int wl = p.L6t < C / 2 ? C / 20 : p.L6;
    GroupContainedComponents(group);
    while (ComponentNode* c = group->childHead) {
      UnlinkChildNode(c, group);
      if ((c->height > hl && c->width > wl) || !IsCharacterComponent(c, a, b, image)) {
        if (c->flags & kNodeGroup) MoveOwnCopyToSubList(c);
        InsertNodeSorted(2, c, parent);
      } else {
        c->type = kTypeCharacter;
        InsertNodeSorted(1, c, parent);
      }
    }
    return;
  }
  GroupContainedComponents(group);
  while (ComponentNode* c = group->childHead) {
    UnlinkChildNode(c, group);
    InsertNodeSorted(1, c, parent);
  }
  EstimateCharacterSize(parent, image);
}

}  // namespace orientocr::layout
