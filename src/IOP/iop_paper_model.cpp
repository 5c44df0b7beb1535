// The paper-record capability and the sizes that ICAP_SUPPORTEDSIZES offers.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "iop_cap_model.h"

namespace {

// Ids from the built-in table of IopPaperSize. Its id 0, the custom size, is left out because it
// has no dimensions.
constexpr uint32_t kBuiltInCandidates[] = {1, 2, 3, 4, 5, 6, 7, 10};

}  // namespace

// Rebuilds the paper capability from the size of the glass: a platen record first, then the
// built-in papers that fit.
uint32_t IopCapModel::InitDefaultPaperSize() {
  Guard guard(*this);
  if (!list_) return IOP_ERR_CAP_UNSUPPORTED;
  double physWidth = 0.0;
  double physHeight = 0.0;
  GetCurrentCapabilitySetting(IOP_ICAP_PHYSICALWIDTH, &physWidth);
  GetCurrentCapabilitySetting(IOP_ICAP_PHYSICALHEIGHT, &physHeight);

  std::vector<IopPaperSize> kept;
  try {
    // The platen record keeps id 0 from the default constructor, so it shares that id with the
    // custom size.
    IopPaperSize platen;
    platen.width = physWidth;
    platen.height = physHeight;
    std::strcpy(platen.name, "platen");
    kept.push_back(platen);
    for (uint32_t id : kBuiltInCandidates) {
      IopPaperSize paper(id);
      // Both sides must fit as they stand, without trying a turned sheet. A glass of 215.9 x 297
      // mm keeps A4 (210.058 x 296.91) and drops LEGAL, which is 355.6 long.
      if (paper.width <= physWidth && paper.height <= physHeight) kept.push_back(paper);
    }
  } catch (const std::bad_alloc&) {
    delete list_->RemoveCap(IOP_CAP_PAPER);
    return ReportError(IOP_ERR_NO_MEMORY);
  }

  delete list_->RemoveCap(IOP_CAP_PAPER);
  IopCapPaper* cap = nullptr;
  try {
    // kept.front() is the platen record, and it exists even when no built-in paper fits.
    cap = new IopCapPaper(IOP_CAP_PAPER, IOP_CONTAINER_PAPER, IOP_ITEM_PAPER, IOP_UNIT_MM, 0,
                          kept.data(), static_cast<int32_t>(kept.size()), kept.front(),
                          kept.front());
  } catch (const std::bad_alloc&) {
    cap = nullptr;
  }
  return InsertNew(cap);
}

// The lists are sized from their counts.
void IopCapModel::ValidateSupportedsizesFinalRange() {
  Guard guard(*this);
  if (!list_) return;
  try {
    std::vector<IopPaperSize> papers;
    IopCap* paperCap = list_->FindCap(IOP_CAP_PAPER);
    if (paperCap && paperCap->container == IOP_CONTAINER_PAPER) {
      int32_t n = static_cast<IopCapPaper*>(paperCap)->finalList->GetCount();
      papers.resize(static_cast<size_t>(n));
      // On input n is the capacity of the array, on output the number of records written. A failed
      // read counts as no papers.
      if (n == 0 || GetFinalCapabilityRange(IOP_CAP_PAPER, papers.data(), &n) != IOP_OK)
        papers.clear();
      else
        papers.resize(static_cast<size_t>(n));
    }

    // The reset precedes the read so that the filter starts from the reset range and not from the
    // result of its last run.
    ResetCapabilityRange(IOP_ICAP_SUPPORTEDSIZES);

    int32_t count = 0;
    std::vector<uint32_t> sizes;
    IopCap* sizesCap = list_->FindCap(IOP_ICAP_SUPPORTEDSIZES);
    if (!sizesCap || sizesCap->container != IOP_CONTAINER_ENUMERATION) return;
    // The call without a buffer is expected to fail with the too-small error; that is how it
    // delivers the count.
    if (GetFinalCapabilityRange(IOP_ICAP_SUPPORTEDSIZES, nullptr, &count) ==
            IOP_ERR_BUFFER_TOO_SMALL &&
        count > 0) {
      sizes.resize(static_cast<size_t>(count));
      if (GetFinalCapabilityRange(IOP_ICAP_SUPPORTEDSIZES, sizes.data(), &count) != IOP_OK)
        sizes.clear();
    }

    std::vector<uint32_t> kept;
    for (uint32_t size : sizes) {
      bool known = std::any_of(papers.begin(), papers.end(),
                               [size](const IopPaperSize& p) { return p.id == size; });
      if (known) kept.push_back(size);
    }
    // With no papers nothing is kept, and the final range is set from an empty list.
    int32_t keptCount = static_cast<int32_t>(kept.size());
    SetFinalCapabilityRange(IOP_ICAP_SUPPORTEDSIZES, kept.data(), &keptCount);
  } catch (const std::bad_alloc&) {
    ReportError(IOP_ERR_NO_MEMORY);
  }
}
