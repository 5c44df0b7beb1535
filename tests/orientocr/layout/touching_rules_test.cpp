/*
 * Draws characters that touch ruled lines or frames and checks where they are cut apart. A page is
 * loaded and labelled, its one component is filed in the sub list as the rule, and
 * SeparateTouchingCharacters moves the cut pieces to the child list. The type comes from
 * ClassifyRuleComponent or is set directly; in it 0x100 stands for contact above or on the left,
 * 0x200 for contact below or on the right. Expected coordinates are 2 higher than the drawn ones
 * because of the margin.
 */
#include "touching_rules.h"

#include <gtest/gtest.h>

#include "canvas.h"
#include "ruled_lines.h"

using namespace layouttest;

namespace {

// 100 dpi: L12 8, L24 4. Drawn pages keep a 2-pixel margin.
class TouchingRulesTest : public TracingFixture {
 protected:
  // Labels the page and files its only component in the page's sub list with `type`.
  ComponentNode* RuleOf(const Canvas& c, uint16_t type) {
    Load(c.Page());
    page = LabelPage().page;
    ComponentNode* n = page->childHead;
    // The drawing must form one connected component; with more, the node filed below would not
    // stand for the whole drawing.
    EXPECT_EQ(n, page->childTail);
    MoveNodeBetweenLists(1, 2, n, page, page);
    n->type = type;
    return n;
  }
  ComponentNode* page = nullptr;
};

Canvas Underlined() {
  Canvas c(170, 40);
  c.Fill(5, 22, 154, 27);
  // Seven blocks end on row 21 and so touch the bar, whose first row is 22.
  for (int x = 10; x < 140; x += 20) c.Fill(x, 10, x + 9, 21);
  return c;
}

TEST_F(TouchingRulesTest, CharactersOnAnUnderlineBecomeCharacters) {
  ComponentNode* rule = RuleOf(Underlined(), kTypeUndetermined);
  ClassifyRuleComponent(image, rule, 300);
  ASSERT_EQ(rule->type, 0x110);
  SeparateTouchingCharacters(page, image);
  auto chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 7u);
  for (size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(chars[i]->type, kTypeCharacter);
    EXPECT_EQ(chars[i]->left, 12 + 20 * static_cast<int>(i));
    EXPECT_EQ(chars[i]->width, 10);
    EXPECT_EQ(chars[i]->top, 12);
    EXPECT_EQ(chars[i]->bottom, 22);  // two rows above the rule's top edge
    ExpectRunsWellFormed(chars[i]);
  }
  EXPECT_EQ(rule->type, kTypeHorizontalRule);
  // The bar itself starts on page row 24. The rule also keeps row 23, the last row of the
  // characters, which shrink from 12 rows to 11.
  EXPECT_EQ(rule->top, 23);
  EXPECT_EQ(rule->bottom, 29);
  EXPECT_EQ(rule->left, 7);
  EXPECT_EQ(rule->right, 156);
  EXPECT_EQ(rule->maxColumnSpan, 0);
  ExpectRunsWellFormed(rule);
  ExpectChildListSorted(page);
}

TEST_F(TouchingRulesTest, CharactersHangingBelowARuleAreCutOff) {
  ComponentNode* rule = RuleOf(Underlined().FlipVertically(), kTypeUndetermined);
  ClassifyRuleComponent(image, rule, 300);
  ASSERT_EQ(rule->type, 0x210);
  SeparateTouchingCharacters(page, image);
  auto chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 7u);
  // Flipped: the bar is on rows 14..19, the blocks on 20..31 (with the margin).
  EXPECT_EQ(chars[0]->top, 21);
  EXPECT_EQ(chars[0]->bottom, 31);
  EXPECT_EQ(rule->top, 14);
  // The cut is mirrored: the rule keeps row 20, the first row of the characters.
  EXPECT_EQ(rule->bottom, 20);
  EXPECT_EQ(rule->type, kTypeHorizontalRule);
}

TEST_F(TouchingRulesTest, DenseTextOverAShortRuleMovesToTheCharacters) {
  // The upper part spans the full width and is mostly ink.
  Canvas c(170, 40);
  c.Fill(5, 22, 154, 27);
  for (int x = 5; x < 150; x += 10) c.Fill(x, 10, x + 7, 21);
  // Carries the upper part to the bar's right end, which leaves ink in 122 of its 150 columns.
  c.Fill(150, 10, 154, 21);
  ComponentNode* rule = RuleOf(c, 0x110);
  SeparateTouchingCharacters(page, image);
  EXPECT_EQ(SubsOf(page).size(), 0u);
  ASSERT_EQ(ChildrenOf(page).size(), 1u);
  EXPECT_EQ(page->childHead, rule);
  EXPECT_EQ(rule->type, 0x110);
  // All 18 rows, drawn as 10 to 27, are still there: the component changed lists without a cut.
  EXPECT_EQ(rule->height, 18);
}

TEST_F(TouchingRulesTest, ThinRuleLosesItsTouchBitWithoutACut) {
  Canvas c(170, 40);
  c.Fill(5, 10, 154, 18);  // L12 + 1 = 9 rows
  ComponentNode* rule = RuleOf(c, 0x110);
  SeparateTouchingCharacters(page, image);
  EXPECT_EQ(rule->type, kTypeHorizontalRule);
  EXPECT_EQ(rule->height, 9);
  EXPECT_EQ(page->childHead, nullptr);
}

TEST_F(TouchingRulesTest, CharactersBesideAVerticalRule) {
  Canvas left(60, 170);
  left.Fill(30, 5, 35, 154);
  for (int y = 10; y < 140; y += 20) left.Fill(18, y, 29, y + 9);
  ComponentNode* rule = RuleOf(left, kTypeUndetermined);
  ClassifyRuleComponent(image, rule, 300);
  ASSERT_EQ(rule->type, 0x120);
  SeparateTouchingCharacters(page, image);
  auto chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 7u);
  EXPECT_EQ(chars[0]->left, 20);
  EXPECT_EQ(chars[0]->right, 30);  // the cut column stays on the left
  EXPECT_EQ(chars[0]->height, 10);
  EXPECT_EQ(rule->type, kTypeVerticalRule);
  // On the page the blocks cover columns 20 to 31 and the bar 32 to 37, so the rule takes over
  // column 31.
  EXPECT_EQ(rule->left, 31);
  EXPECT_EQ(rule->right, 37);
  EXPECT_EQ(rule->height, 150);

  Canvas right(60, 170);
  right.Fill(20, 5, 25, 154);
  for (int y = 10; y < 140; y += 20) right.Fill(26, y, 37, y + 9);
  rule = RuleOf(right, 0x220);
  SeparateTouchingCharacters(page, image);
  // RuleOf has replaced the page, so the earlier list no longer describes it.
  chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 7u);
  EXPECT_EQ(chars[0]->left, 29);
  EXPECT_EQ(chars[0]->right, 39);
  EXPECT_EQ(rule->left, 22);
  EXPECT_EQ(rule->right, 28);
  EXPECT_EQ(rule->type, kTypeVerticalRule);
}

TEST_F(TouchingRulesTest, BodyRowWithoutRunsRepeatsTheRowAbove) {
  ComponentNode* group = MakeNode(0, 0, 99, 99);
  ComponentNode* rule = MakeNode(10, 0, 20, 4);
  SetRuns(rule, {{10, 15}, {10, 15}, {10, 20}, {17, 20}, {10, 14}});
  rule->flags = kNodeRunsNormalised;
  rule->type = 0x220;
  InsertNodeSorted(2, rule, group);
  // Column 15 is the last one the rule keeps. Row 2 is divided into 10 to 15 and 16 to 20. Row 3
  // has only 17 to 20, which goes to the character, so the rule repeats 10 to 15 there. Row 4
  // still has a run and keeps its shorter 10 to 14.
  SplitRuleColumns(15, rule, group, kTypeTouchedSide2);
  EXPECT_EQ(RunsOf(rule), (std::vector<std::vector<int>>{{10, 15}, {10, 15}, {10, 15}, {10, 15}, {10, 14}}));
  EXPECT_EQ(rule->right, 15);
  EXPECT_EQ(rule->type, kTypeVerticalRule);
  auto chars = ChildrenOf(group);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0]->top, 2);
  EXPECT_EQ(chars[0]->bottom, 3);
  EXPECT_EQ(RunsOf(chars[0]), (std::vector<std::vector<int>>{{16, 20}, {17, 20}}));
}

TEST_F(TouchingRulesTest, FrameLosesTheTextStandingOnIt) {
  Canvas c(160, 110);
  c.Frame(10, 30, 129, 89, 2);
  c.Fill(20, 18, 27, 29).Fill(40, 18, 47, 29);  // standing on the top border, 12 rows
  ComponentNode* frame = RuleOf(c, kTypeFrame);
  SeparateTouchingCharacters(page, image);
  auto chars = ChildrenOf(page);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0]->top, 20);
  EXPECT_EQ(chars[0]->bottom, 30);
  // The border starts on page row 32; as with a plain rule, one character row stays with the
  // frame.
  EXPECT_EQ(frame->top, 31);
  EXPECT_EQ(frame->bottom, 91);
  EXPECT_EQ(frame->type, kTypeFrame);
  EXPECT_EQ(frame->left, 12);
  EXPECT_EQ(frame->right, 131);
}

}  // namespace
