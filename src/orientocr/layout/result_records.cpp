/*
 * Walks an area tree depth first and writes a record per line, block or rule into a
 * caller-supplied array, parents before their contents. The same walk can run in counting mode,
 * which touches no records and tells the caller how large an array to provide. Written records are
 * linked twice: one chain runs through all of them in array order, and each container has separate
 * sibling chains for its lines and its blocks. Three cursors, for the latest record, the open
 * container and the end of the current sibling chain, carry that state through the recursion.
 */
#include "result_records.h"

namespace orientocr::layout {

namespace {

// Bits of an area's kind. Member tests them in a fixed order, so an area with several bits takes
// the first match.
constexpr uint16_t kKindTable = 0x08;
constexpr uint16_t kKindCellGroup = 0x40;
constexpr uint16_t kKindFigure = 0x04;
constexpr uint16_t kKindText = 0x02;
constexpr uint16_t kKindRules = 0x30;
constexpr uint16_t kKindVerticalRule = 0x20;
constexpr uint16_t kKindNonText = 0x800;
constexpr uint16_t kKindCell = 0x1000;

class Flattener {
 public:
  Flattener(LayoutResultRecord* records, int capacity, const LayoutRect& rect, bool counting)
      : records_(records), capacity_(capacity), counting_(counting) {
    // Limits for small lines, in 64 bits so the products cannot overflow. A 1000 by 2000 rectangle
    // gives 600000, 20000, 300 and 600.
    const int64_t W = rect.width, H = rect.height;
    t3WH_ = 3 * W * H / 10;
    tWH100_ = W * H / 100;
    t3W_ = 3 * W / 10;
    t3H_ = 3 * H / 10;
  }

  // The root occupies slot 0, so writing continues at slot 1.
  void StartAtRoot(LayoutResultRecord* root) {
    current_ = container_ = root;
    used_ = 1;
    last_ = nullptr;
  }
  // Called between the root's lines and its blocks; otherwise the first block would be chained
  // behind the last line and the root's firstBlock would stay null.
  void EmptyChain() { last_ = nullptr; }
  int error() const { return error_; }

  // Returns the number of lines, or -1 once the array is full.
  int Lines(AreaRecord* first, const AreaRecord* parentArea) {
    int n = 0;
    for (AreaRecord* m = first; m; m = m->next) {
      ++n;
      if (counting_) continue;
      if (!Write(m, LineCode(m, parentArea), true)) return -1;
    }
    return n;
  }

  // Returns the records below this level, or a negative value on failure. The container is reset
  // for each member because descending into one replaces it.
  int Subs(AreaRecord* first, const AreaRecord* parentArea) {
    int total = 0;
    LayoutResultRecord* saved = container_;
    for (AreaRecord* m = first; m; m = m->next) {
      container_ = saved;
      LayoutResultRecord* savedLast = last_;
      own_ = nullptr;
      // Kept in a local because nested calls of Subs overwrite own_ on the way.
      LayoutResultRecord* own = nullptr;
      const int n = Member(m, parentArea, &own);
      own_ = own;
      // Siblings chain on one level: the next one links after this member's
      // record, or after whatever a cell appended to the level's chain.
      container_ = saved;
      // A cell writes no record of its own, so the chain goes on behind what it added: after a
      // figure and a cell holding one text region, the next figure links behind that region.
      // Counting has no container, hence the null case.
      if (own_) last_ = own_;
      else if (savedLast) last_ = ChainEnd(savedLast);
      else last_ = counting_ ? nullptr : ChainEnd(container_->firstBlock);
      if (n < 0) {
        container_ = saved;
        return n;
      }
      total += n;
    }
    container_ = saved;
    return total;
  }

 private:
  LayoutResultRecord* records_;
  int capacity_;
  bool counting_;
  int64_t t3WH_ = 0, tWH100_ = 0, t3W_ = 0, t3H_ = 0;
  LayoutResultRecord* current_ = nullptr;
  LayoutResultRecord* container_ = nullptr;
  LayoutResultRecord* last_ = nullptr;
  int used_ = 1;
  uint16_t serial_ = 0;
  int error_ = 0;
  LayoutResultRecord* own_ = nullptr;  // the record a member wrote for itself

  // The kind bit goes first, then the ruled flag, then the merged flag. Inside a figure the
  // small-line code can override each of them, if the enclosing box is itself small against the
  // page rectangle and the line small against that box.
  uint16_t LineCode(const AreaRecord* m, const AreaRecord* parentArea) const {
    uint16_t code = kResultLine;
    if (m->kind & 0x80) code = kResultGroupLine;
    else if (m->flags & kAreaRuledLine) code = kResultRuledLine;
    else if (m->flags & kAreaMergedCell) code = kResultMergedLine;
    if (!container_ || !IsFigureContainer(container_->type)) return code;
    const int64_t L = int64_t{m->width} * m->height;
    if (m->flags & (kAreaInside | kAreaReachesOutside)) {
      const int64_t wc = container_->width, hc = container_->height;
      const bool small = (wc < t3W_ && hc < t3H_) || wc * hc < t3WH_;
      if (small && L < 3 * wc * hc / 10) code = kResultSmallLine;
    } else if (parentArea && (parentArea->kind & kKindCell)) {
      const int64_t pw = parentArea->width, ph = parentArea->height;
      const int64_t P = pw * ph;
      const bool small = (pw < t3W_ && ph < t3H_) || P < t3WH_;
      if (small) {
        // Tiny cells get a generous threshold. On a 1000 by 2000 rectangle a 100 by 100 cell is
        // below 20000, so lines under 7000 count as small; a 200 by 200 cell allows only lines
        // under 4000.
        const int64_t threshold = P < tWH100_ ? 7 * P / 10 : P / 10;
        if (L < threshold) code = kResultSmallLine;
      }
    }
    return code;
  }

  LayoutResultRecord* Write(AreaRecord* area, uint16_t type, bool line) {
    // The last slot can be used: with capacity 3, slots 1 and 2 are written and the next call
    // fails.
    if (used_ + 1 > capacity_) {
      error_ = kResultArrayFull;
      return nullptr;
    }
    LayoutResultRecord* r = &records_[used_++];
    current_->next = r;
    current_ = r;
    r->type = type;
    r->next = nullptr;
    r->area = area;
    r->lineCount = static_cast<uint16_t>(area->segmentCount);
    r->lineMark = area->lineMark;
    r->firstLine = r->firstBlock = r->nextSibling = nullptr;
    // Rises together with used_, so it matches the record's array index; the root has 0.
    r->serial = ++serial_;
    r->prevSibling = last_;
    r->parent = container_;
    r->left = area->left;
    r->top = area->top;
    r->right = area->right;
    r->bottom = area->bottom;
    r->width = area->width;
    r->height = area->height;
    r->order = area->order;
    r->direction = static_cast<int8_t>(area->direction);
    r->pitch = 0;
    r->reserved = 0;
    // An empty chain makes this record its container's first line or first block; otherwise it
    // follows the last sibling.
    if (!last_) {
      if (line) container_->firstLine = r;
      else container_->firstBlock = r;
    } else {
      last_->nextSibling = r;
    }
    last_ = r;
    return r;
  }

  // Null for an empty chain, which makes Write start one.
  static LayoutResultRecord* ChainEnd(LayoutResultRecord* r) {
    if (!r) return nullptr;
    while (r->nextSibling) r = r->nextSibling;
    return r;
  }

  // Writes one sub-area and what lies below it, and returns the count. own receives the new
  // record, and stays null when the member wrote none or in counting mode.
  int Member(AreaRecord* m, const AreaRecord* parentArea, LayoutResultRecord** own) {
    const uint16_t kind = m->kind;
    if (kind & kKindTable) {
      if (!counting_) {
        if (!Write(m, kResultTable, false)) return -1;
        *own = container_ = current_;
        last_ = nullptr;
      }
      // A table yields its lines only; its sub-areas are not visited.
      const int lines = Lines(m->firstChild, m);
      return lines < 0 ? lines : lines + 1;
    }
    if (kind & kKindCellGroup) {
      if (!counting_) {
        if (!Write(m, kResultCellGroup, false)) return -1;
        *own = container_ = current_;
        last_ = nullptr;
      }
      const int lines = Lines(m->firstChild, m);
      if (lines < 0) return lines;
      int subs = 0;
      if (m->firstSub) subs = Subs(m->firstSub, m);
      return subs < 0 ? subs : lines + 1 + subs;
    }
    if (kind & kKindFigure) {
      if (!counting_) {
        const uint16_t type = IsFigureContainer(container_->type) ? kResultFigureInFigure : kResultFigure;
        if (!Write(m, type, false)) return -1;
        *own = container_ = current_;
      }
      return Contents(m, m, 1);
    }
    if (kind & kKindText) {
      uint16_t code = (m->flags & kAreaAlignedText) ? kResultAlignedRegion
                      : (kind & kKindNonText)       ? kResultNonText
                                                    : kResultTextRegion;
      if (counting_) return Contents(m, m, 1);
      if (code == kResultAlignedRegion && container_->type == kResultAlignedRegion && current_->left == m->left &&
          current_->top == m->top && current_->right == m->right && current_->bottom == m->bottom) {
        // Same region twice: its lists join the container's chains where
        // they end, so the container's earlier records stay reachable.
        return Continue(m, parentArea);
      }
      // Only plain text changes its code inside a figure; aligned and non-text regions keep
      // theirs.
      if (code == kResultTextRegion && IsFigureContainer(container_->type)) code = kResultTextInFigure;
      if (!Write(m, code, false)) return -1;
      *own = container_ = current_;
      return Contents(m, m, 1);
    }
    if (kind & kKindRules) {
      if (!counting_) {
        if (!Write(m, (kind & kKindVerticalRule) ? kResultVerticalRule : kResultHorizontalRule, false)) return -1;
        *own = current_;
      }
      return 1;
    }
    if (kind & kKindCell) {
      if (counting_) return Contents(m, m, 0);
      // A cell is transparent: its contents join the enclosing container, while the cell is passed
      // on as parent so that LineCode can measure against it.
      return Continue(m, m);
    }
    // Other kinds give no record, and their contents are skipped.
    return 0;
  }

  // A written container's child list and sub list, each a new chain.
  int Contents(AreaRecord* m, const AreaRecord* parentArea, int own) {
    last_ = nullptr;
    const int lines = Lines(m->firstChild, parentArea);
    if (lines < 0) return lines;
    last_ = nullptr;
    const int subs = Subs(m->firstSub, parentArea);
    if (subs < 0) return subs;
    // own is 1 for a member with its own record and 0 for a cell.
    return own + lines + subs;
  }

  // Lists appended to the chains of the current container where they end.
  int Continue(AreaRecord* m, const AreaRecord* parentArea) {
    last_ = ChainEnd(container_->firstLine);
    const int lines = Lines(m->firstChild, parentArea);
    if (lines < 0) return lines;
    last_ = ChainEnd(container_->firstBlock);
    const int subs = Subs(m->firstSub, parentArea);
    if (subs < 0) return subs;
    return lines + subs;
  }
};

}  // namespace

// The tests run in order and the first failure decides, so later ones can rely on a non-negative
// origin.
int CheckResultRect(const LayoutImageRecord* image, const LayoutRect* rect) {
  if (image->bytesPerLine < 0 || image->height < 0) return 1;
  if (rect->x < 0 || rect->y < 0) return 2;
  // Computed in 64 bits so that a large origin plus size cannot wrap. Origin 0 with width 0 ends
  // at -1 and returns 3.
  const int64_t x1 = int64_t{rect->x} + rect->width - 1;
  const int64_t y1 = int64_t{rect->y} + rect->height - 1;
  if (x1 < 0 || y1 < 0) return 3;
  if (image->width < rect->x) return 4;
  if (image->height < rect->y) return 5;
  if (image->width < x1) return 6;
  if (image->height < y1) return 7;
  if (image->dpi <= 0) return 8;
  return 0;
}

// Includes the root. An aligned region repeated inside itself counts here but gets no second
// record when written, so the result can exceed the number FlattenAreaTree reports.
int CountResultRecords(const AreaRecord* root) {
  LayoutRect none{0, 0, 0, 0};
  Flattener f(nullptr, 0, none, true);
  AreaRecord* r = const_cast<AreaRecord*>(root);
  const int lines = f.Lines(r->firstChild, nullptr);
  const int subs = f.Subs(r->firstSub, nullptr);
  return 1 + lines + subs;
}

int FlattenAreaTree(AreaRecord* root, LayoutResultRecord* records, int capacity, int* count, const LayoutRect* rect) {
  *count = 0;
  // Even an empty tree needs a slot for the root.
  if (capacity < 1) return kResultArrayFull;
  LayoutResultRecord* r = &records[0];
  *r = LayoutResultRecord{};
  r->type = kResultRoot;
  r->area = root;
  // The root's box comes from the rectangle, not from the root area; its right and bottom edges
  // are inclusive.
  r->left = static_cast<int16_t>(rect->x);
  r->top = static_cast<int16_t>(rect->y);
  r->right = static_cast<int16_t>(rect->x + rect->width - 1);
  r->bottom = static_cast<int16_t>(rect->y + rect->height - 1);
  r->width = static_cast<int16_t>(rect->width);
  r->height = static_cast<int16_t>(rect->height);
  r->serial = 0;
  r->order = root->order;
  r->direction = static_cast<int8_t>(root->direction);
  r->lineCount = static_cast<uint16_t>(root->segmentCount);
  r->lineMark = root->lineMark;

  Flattener f(records, capacity, *rect, false);
  f.StartAtRoot(r);
  const int lines = f.Lines(root->firstChild, nullptr);
  if (lines < 0) return f.error();
  f.EmptyChain();
  const int subs = f.Subs(root->firstSub, nullptr);
  if (subs < 0) return f.error();
  // The root alone is not a result: count stays 0 here, as it does when the array is full.
  if (lines == 0 && subs == 0) return kResultNothingFlattened;
  *count = lines + subs + 1;
  return 0;
}

}  // namespace orientocr::layout
