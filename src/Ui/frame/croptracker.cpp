/*
 * Keeps the crop frame inside the image, at its minimum size and in its locked proportion. The
 * free functions work out rectangles from their arguments alone, while CCropTracker supplies the
 * preview's bounds and passes the result on to the page and the preview. They share one handle
 * numbering, which HitTestFrame defines and AdjustTrackedRect follows. The ratio set by
 * SetAspectLock is used by AdjustRect on each later change.
 */
#include "croptracker.h"

#include <QCursor>
#include <QMetaObject>

#include "previewwnd.h"
#include "uisheet.h"

// Width over height; 0 means that the proportion is free.
double g_aspectRatio = 0;

UiRect AdjustTrackedRect(int handle, UiRect r, const UiRect& b, double a) {
  // A move shifts the frame back with its size kept: with the bound at 0, -5 to 95 becomes 0 to
  // 100. A frame larger than the bounds is cut by the clamps that follow.
  if (handle == 8) {
    if (r.left < b.left) r.right += b.left - r.left, r.left = b.left;
    if (r.top < b.top) r.bottom += b.top - r.top, r.top = b.top;
    if (r.right > b.right) r.left -= r.right - b.right, r.right = b.right;
    if (r.bottom > b.bottom) r.top -= r.bottom - b.bottom, r.bottom = b.bottom;
  }
  r.left = std::clamp(r.left, b.left, std::max(b.left, b.right));
  r.right = std::clamp(r.right, b.left, std::max(b.left, b.right));
  r.top = std::clamp(r.top, b.top, std::max(b.top, b.bottom));
  r.bottom = std::clamp(r.bottom, b.top, std::max(b.top, b.bottom));
  if (a == 0 || handle == 8) return r;
  // Measured after the clamps, so the proportion is built on edges already in bounds. Handles 5
  // and 7 derive height from width, the others width from height.
  const int w = r.right - r.left, h = r.bottom - r.top;
  auto t = [](double v) { return static_cast<int>(v); };
  switch (handle) {
    case 0:
      r.left = r.right - t(h * a);
      // At ratio 2, with the right edge at 300, the bottom at 200 and the top at 0, left would be
      // -100. It stops at 0 and the top comes down to 50, leaving 300 x 150.
      if (r.left < b.left) r.left = b.left, r.top = r.bottom - t((r.right - b.left) / a);
      break;
    case 1:
    case 4:
      r.right = r.left + t(h * a);
      if (r.right > b.right) r.right = b.right, r.top = r.bottom - t((b.right - r.left) / a);
      break;
    case 2:
    case 6:
      r.right = r.left + t(h * a);
      if (r.right > b.right) r.right = b.right, r.bottom = r.top + t((b.right - r.left) / a);
      break;
    case 3:
      r.left = r.right - t(h * a);
      if (r.left < b.left) r.left = b.left, r.bottom = r.top + t((r.right - b.left) / a);
      break;
    case 5:
      r.bottom = r.top + t(w / a);
      if (r.bottom > b.bottom) r.bottom = b.bottom, r.right = r.left + t((b.bottom - r.top) * a);
      break;
    case 7:
      r.bottom = r.top + t(w / a);
      if (r.bottom > b.bottom) r.bottom = b.bottom, r.left = r.right - t((b.bottom - r.top) * a);
      break;
    default:
      break;
  }
  return r;
}

UiRect GrowRubberBand(UiRect r, const UiRect& v, bool leftOfCursor, bool topAboveCursor,
                      double a) {
  if (r.Width() < kMinCrop) {
    if (leftOfCursor)
      r.right = r.left + kMinCrop;
    else
      r.left = r.right - kMinCrop;
    if (r.left < 0) r.left = 0, r.right = kMinCrop;
    if (a != 0) {
      const int h = static_cast<int>(r.Width() / a + 0.5);
      r.bottom = r.top + h;
      if (r.bottom > v.bottom) r.bottom = v.bottom, r.top = r.bottom - h;
    }
    if (r.right > v.right) r.right = v.right, r.left = r.right - kMinCrop;
  }
  // Runs second because the ratio can leave the height short: at 2:1 the minimum width gives half
  // that as height, so here the height is raised to the minimum and the width to twice that.
  if (r.Height() < kMinCrop) {
    if (topAboveCursor)
      r.bottom = r.top + kMinCrop;
    else
      r.top = r.bottom - kMinCrop;
    if (r.top < 0) r.top = 0, r.bottom = kMinCrop;
    if (a != 0) {
      const int w = static_cast<int>(r.Height() * a + 0.5);
      r.right = r.left + w;
      if (r.right > v.right) r.right = v.right, r.left = r.right - w;
    }
    if (r.bottom > v.bottom) r.bottom = v.bottom, r.top = r.bottom - kMinCrop;
  }
  return r;
}

UiRect ApplyTrackedMinimum(UiRect r, const UiRect& p, const UiRect& v, double a) {
  // The rectangle as it came in. Comparing it with p shows which edge moved, and r can no longer
  // tell once it is changed.
  const UiRect R = r;
  auto t = [](double x) { return static_cast<int>(x); };
  if (r.Width() < kMinCrop) {
    if (R.right > p.right)
      r.right = r.left + kMinCrop;
    else if (R.left > p.left)
      r.left = r.right - kMinCrop;
    else
      r.right = r.left + kMinCrop;
    if (r.left < 0) r.left = 0, r.right = kMinCrop;
    if (a != 0) {
      const int h = t(r.Width() / a + 0.5);
      // When the top has moved down, the bottom edge stays put; otherwise the top stays and the
      // bottom follows.
      if (R.top > p.top) r.top = r.bottom - h;
      r.bottom = r.top + h;
      // If the ratio makes the height too small, the height takes the minimum and the width is
      // derived from it instead.
      if (r.bottom - r.top < kMinCrop) {
        r.bottom = r.top + kMinCrop;
        const int w = t(kMinCrop * a + 0.5);
        r.right = r.left + w;
        if (r.right > v.right) r.right = v.right, r.left = r.right - w;
      }
      if (r.bottom > v.bottom) {
        const int height = r.Height();
        r.bottom = v.bottom, r.top = r.bottom - height;
      }
    }
    // At the far edge the frame ends 2 short of the view, at minimum width.
    if (r.right > v.right) r.right = v.right - 2, r.left = v.right - kMinCrop - 2;
  }
  if (r.Height() < kMinCrop) {
    if (R.bottom > p.bottom)
      r.bottom = r.top + kMinCrop;
    else if (R.top > p.top)
      r.top = r.bottom - kMinCrop;
    else
      r.bottom = r.top + kMinCrop;
    if (r.top < 0) r.top = 0, r.bottom = kMinCrop;
    if (a != 0) {
      const int w = t(r.Height() * a + 0.5);
      if (R.left > p.left) r.left = r.right - w;
      r.right = r.left + w;
      if (r.right - r.left < kMinCrop) {
        r.right = r.left + kMinCrop;
        const int h = t(kMinCrop / a + 0.5);
        r.bottom = r.top + h;
        if (r.bottom > v.bottom) r.bottom = v.bottom, r.top = r.bottom - h;
      }
      if (r.right > v.right) {
        const int width = r.Width();
        r.right = v.right, r.left = r.right - width;
      }
    }
    if (r.bottom > v.bottom) r.bottom = v.bottom - 2, r.top = v.bottom - kMinCrop - 2;
  }
  return r;
}

int HitTestFrame(const UiRect& f, int x, int y) {
  if (f.IsEmpty()) return -1;
  constexpr int kHandle = 8;
  const bool left = x >= f.left && x < f.left + kHandle;
  const bool right = x < f.right && x >= f.right - kHandle;
  const bool top = y >= f.top && y < f.top + kHandle;
  const bool bottom = y < f.bottom && y >= f.bottom - kHandle;
  const int cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
  const bool midX = x >= cx - kHandle / 2 && x < cx + kHandle / 2;
  const bool midY = y >= cy - kHandle / 2 && y < cy + kHandle / 2;
  // Corners come before sides and sides before the inside, so where the handles of a small frame
  // overlap the corner wins. On a frame from 0 to 100 the top middle handle covers x 46 to 53.
  if (top && left) return 0;
  if (top && right) return 1;
  if (bottom && right) return 2;
  if (bottom && left) return 3;
  if (top && midX) return 4;
  if (right && midY) return 5;
  if (bottom && midX) return 6;
  if (left && midY) return 7;
  if (x >= f.left && x < f.right && y >= f.top && y < f.bottom) return 8;
  return -1;
}

UiRect ApplyCropMinimum(UiRect r, const UiRect& v, double a) {
  if (r.Width() < kMinCrop) {
    r.right = r.left + kMinCrop;
    // The ratio is followed here for a frame at the left edge, and below for one at the top;
    // elsewhere just the short side grows.
    if (r.left == 0 && a != 0) r.bottom = r.top + static_cast<int>(kMinCrop / a + 0.5);
  }
  if (r.Height() < kMinCrop) {
    if (r.top == 0) {
      r.bottom = kMinCrop;
      if (a != 0) r.right = r.left + static_cast<int>(kMinCrop * a + 0.5);
    } else if (r.bottom == v.bottom) {
      r.top = r.bottom - kMinCrop;
    } else {
      r.bottom = r.top + kMinCrop;
    }
  }
  return r;
}

void CCropTracker::SetAspectLock(int locked) {
  if (!locked) {
    g_aspectRatio = 0;
  } else if (rect.IsEmpty()) {
    // With no frame yet, the proportion of the scan area is used; a height of 0 leaves it free.
    double across = 0, down = 0;
    GetScanAreaLimits(&across, &down);
    g_aspectRatio = down != 0 ? across / down : 0;
  } else {
    // Keeps the present proportion: 300 x 200 gives 1.5. Without the cast, integer division would
    // give 1.
    g_aspectRatio = static_cast<double>(rect.Width()) / rect.Height();
  }
}

void CCropTracker::AdjustRect(int handle, UiRect* r) {
  if (!owner_) return;
  // The whole image in window coordinates: scrolled by 50, a total width of 400 runs from -50 to
  // 350.
  const UiRect bounds{-owner_->ScrollX(), -owner_->ScrollY(), owner_->TotalWidth() - owner_->ScrollX(),
                      owner_->TotalHeight() - owner_->ScrollY()};
  *r = AdjustTrackedRect(handle, *r, bounds, g_aspectRatio);
  // Moving the whole frame skips this, so page and lock rectangle are updated here for resizing
  // alone.
  if (handle != 8) {
    UiRect copy = owner_->ClientToImage(*r);
    copy.Normalize();
    if (CPageMain* page = MainPage()) {
      page->SetFrameRect(copy.Width(), copy.Height());
      page->SetCropRect(copy);
    }
    owner_->SetLockRect(copy.left, copy.top, copy.right, copy.bottom, 0);
  }
  const QPoint p = owner_->mapFromGlobal(QCursor::pos());
  owner_->SetRulerMarkers(p.x(), p.y());
}

void CCropTracker::OnChangedRect(const UiRect&) {
  // Queued, so OnCropDone runs from the event loop after this call has returned. With owner_ as
  // context, Qt drops the call if the window is destroyed first.
  if (finalErase && owner_)
    QMetaObject::invokeMethod(owner_, [o = owner_] { o->OnCropDone(); }, Qt::QueuedConnection);
}
