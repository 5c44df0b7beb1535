// The reading-order entry; kept in its own file because it runs the whole
// tree build.
#include "reading_order.h"

namespace orientocr::layout {

// The argument check comes before OrderState is touched, so a rejected call leaves the earlier
// state as it was. Once the workspace is open, failures set code instead of returning, so that the
// root pointer is cleared and the workspace closed on every path.
int OrderTextBlocks(const LayoutImageRecord* image, const LayoutRect* rect, LayoutResultRecord* records, int count,
                    int mode, int orderOption) {
  if (!image || !rect || !records || count == 0) return kOrderBadArguments;
  OrderState.image = image;
  OrderState.rect = *rect;
  OrderState.records = records;
  OrderState.count = count;
  OrderState.mode = mode;
  OrderState.ruleCount = OrderState.containerCount = 0;
  OrderState.orderCounter = 0;
  OrderState.type24Counter = 1;
  if (OpenOrderWorkspace() != 0) return kOrderNoWorkspace;
  int code = 0;
  OrderNode* root = TakeOrderNode();
  if (!root) {
    code = kOrderFailed;
  } else {
    NodeFromRecord(root, &records[0]);
    root->type = kGroupType;
    root->kind = 210;
    OrderState.root = root;
    CollectRuleNodes();
    MergeBandedRules();
    if (BuildOrderTree(orderOption) != 0) {
      code = kOrderFailed;
    } else {
      code = OrderMembers(root);
      if (code == 0) {
        // The root takes number 0 and the counter stands at 1 before NumberOrderTree starts. None
        // of the numbering runs when OrderMembers reports a failure.
        records[0].order = 0;
        root->orderMark = 0;
        OrderState.orderCounter = 1;
        NumberOrderTree(root);
        SwapType82Numbers(root);
        NumberSpecialRecords();
      }
    }
  }
  OrderState.root = nullptr;
  CloseOrderWorkspace();
  return code;
}

}  // namespace orientocr::layout
