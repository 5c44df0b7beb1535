// The cropping frame over the preview: a rectangle tracker with an optional
// fixed aspect ratio that keeps the frame inside the shown image.
#pragma once

#include "uiglobals.h"

class CPreviewWnd;

// Width / height to keep, 0 when the frame's aspect is free.
extern double g_aspectRatio;

// Smallest scan area in preview pixels.
constexpr int kMinCrop = 64;

// The tracker's adjustment of a dragged rectangle: handle 0-3 corners
// (top-left, top-right, bottom-right, bottom-left), 4-7 edges (top, right,
// bottom, left), 8 the whole frame; bounds is the zoomed image in client pixels.
UiRect AdjustTrackedRect(int handle, UiRect r, const UiRect& bounds, double aspect);

// A rubber band smaller than the minimum grows to it; r and visible are in
// preview pixels, bandLeftOfCursor / bandTopAboveCursor tell where the drag began.
UiRect GrowRubberBand(UiRect r, const UiRect& visible, bool bandLeftOfCursor,
                      bool bandTopAboveCursor, double aspect);

// A frame resized or moved by its tracker that ended smaller than the
// minimum; previous is the crop area before the drag (preview pixels).
UiRect ApplyTrackedMinimum(UiRect r, const UiRect& previous, const UiRect& visible, double aspect);

// The handle under a point: 0-7 as above, 8 inside, -1 outside.
int HitTestFrame(const UiRect& frame, int x, int y);

// The minimum applied once more to the crop area when a drag ends.
UiRect ApplyCropMinimum(UiRect r, const UiRect& visible, double aspect);

class CCropTracker {
public:
  explicit CCropTracker(CPreviewWnd* owner) : owner_(owner) {}
  virtual ~CCropTracker() = default;

  void SetAspectLock(int locked);
  virtual void AdjustRect(int handle, UiRect* r);
  virtual void OnChangedRect(const UiRect& old);

  UiRect rect;             // client pixels
  int style = 10;          // dotted line, handles inside
  int minWidth = 1, minHeight = 0;
  bool finalErase = false;

private:
  CPreviewWnd* owner_;
};
