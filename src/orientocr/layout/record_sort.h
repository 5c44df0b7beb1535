// The engine's sorts. Their tie rules decide list orders that later steps
// depend on, so each one is the exact classic form named by its caller.
#pragma once

#include <cstdint>
#include <utility>

namespace orientocr::layout {

namespace detail {

// Heap sort of the 1-based view at(1..n). With tieRight the right child is
// taken on equal keys and sifting goes on while the moved key equals the
// larger child; otherwise the right child must be strictly greater and
// sifting stops on equal keys.
template <class At, class Less>
void HeapSort(At at, int n, Less less, bool tieRight) {
  if (n < 2) return;
  auto childFirst = [&](int j, int ir) {
    if (j < ir) {
      if (tieRight ? !less(at(j + 1), at(j)) : less(at(j), at(j + 1))) return j + 1;
    }
    return j;
  };
  int l = n / 2 + 1;
  int ir = n;
  for (;;) {
    auto moved = std::move(at(1));
    if (l > 1) {
      moved = std::move(at(--l));
    } else {
      moved = std::move(at(ir));
      at(ir) = std::move(at(1));
      if (--ir == 1) {
        at(1) = std::move(moved);
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      j = childFirst(j, ir);
      const bool goOn = tieRight ? !less(at(j), moved) : less(moved, at(j));
      if (!goOn) break;
      at(i) = std::move(at(j));
      i = j;
      j <<= 1;
    }
    at(i) = std::move(moved);
  }
}

}  // namespace detail

// values[1..n], values[0] untouched.
template <class T, class Less>
void HeapSortOneBased(T* values, int n, Less less) {
  detail::HeapSort([values](int i) -> T& { return values[i]; }, n, less, false);
}

// Record pointers records[0..n-1] by a 16-bit key field.
template <class R, class K>
void HeapSortByKey(R** records, int n, K R::*key) {
  detail::HeapSort([records](int i) -> R*& { return records[i - 1]; }, n,
                   [key](const R* a, const R* b) { return a->*key < b->*key; }, false);
}

template <class R, class K>
void HeapSortByKeyTieRight(R** records, int n, K R::*key) {
  detail::HeapSort([records](int i) -> R*& { return records[i - 1]; }, n,
                   [key](const R* a, const R* b) { return a->*key < b->*key; }, true);
}

// Stable: exchanges only on strictly smaller keys; a pass without exchange ends it.
template <class R, class K>
void BubbleSortByKey(R** records, int n, K R::*key) {
  for (int pass = n - 1; pass > 0; --pass) {
    bool swapped = false;
    for (int i = 0; i < pass; ++i) {
      if (records[i + 1]->*key < records[i]->*key) {
        std::swap(records[i], records[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) return;
  }
}

void BubbleSortShorts(int16_t* values, int n);

}  // namespace orientocr::layout
