/*
 * Draws sixty seeded random marks on a 400 x 300 canvas, builds the component tree from them and
 * checks the order of the page's child and sub lists. The seed picks the marks, the option word
 * (seed mod 6) and the writing mode (seed mod 4), so a failing case can be run again by its
 * number. Only the order of the lists is checked, not which types the marks get.
 */
#include <gtest/gtest.h>
#include <random>
#include "canvas.h"
#include "component_tree.h"
using namespace layouttest;
namespace {
// Random pages of characters, frames, rules, bars and dotted rows under
// every option word: the tree builder must end with well-formed lists.
class RandomTreeTest : public TracingFixture, public ::testing::WithParamInterface<int> {};
TEST_P(RandomTreeTest, ListsStayOrdered) {
  std::mt19937 rng(GetParam());
  const uint32_t opts[] = {0xC00u, 0x20F30u, 0x1000u, 0x40u | 0x100u | 0x200u, 0x10u | 0x20u, 0x21F70u};
  LayoutOptions = opts[GetParam() % 6];
  WritingDirectionMode = static_cast<int16_t>(GetParam() % 4);
  Canvas c(400, 300);
  std::uniform_int_distribution<int> X(0, 380), Y(0, 280), S(1, 60), K(0, 9);
  for (int i = 0; i < 60; ++i) {
    int x = X(rng), y = Y(rng), w = S(rng), h = S(rng), k = K(rng);
    // Corners start at up to 380 and 280 and sizes reach 60, so 380 + 60 = 440 is cut back to
    // column 399.
    int x1 = std::min(399, x + w), y1 = std::min(299, y + h);
    if (k < 3) c.Fill(x, y, std::min(399, x + 9), std::min(299, y + 13));
    else if (k < 5) c.Frame(x, y, std::max(x1, x + 4), std::max(y1, y + 4) > 299 ? 299 : std::max(y1, y + 4), 2);
    else if (k < 6) c.Fill(x, y, x1, std::min(299, y + 1));
    else if (k < 7) c.Fill(x, y, std::min(399, x + 1), y1);
    else if (k < 8) c.Fill(x, y, x1, y1);
    else for (int d = 0; d < 8; ++d) c.Fill(std::min(399, x + 4 * d), y, std::min(399, x + 4 * d + 1), std::min(299, y + 1));
  }
  Load(c.Page());
  std::vector<uint8_t> packed = c.Page().Packed();
  std::vector<std::string> art = c.art;
  // The blank row goes on top, which makes 301 rows and moves the marks down by one. The page and
  // rectangle below must state the same 301.
  art.insert(art.begin(), std::string(400, '.'));
  std::vector<uint8_t> full = Draw(art).Packed();
  // The page keeps a raw pointer into full, so full has to outlive the tree build.
  CurrentRun.page = PageImage{full.data(), 50, 301, 100};
  CurrentRun.rect = LayoutRect{0, 0, 400, 301};
  ComponentNode* page = BuildComponentTree(image, W, H);
  // The option word is global; it is cleared before the assertion, which leaves the test on
  // failure.
  LayoutOptions = 0;
  ASSERT_NE(page, nullptr);
  ExpectChildListSorted(page);
  ExpectSubListSorted(page);
}
// Seeds 0 to 23 run twice through the cycle of 12 word and mode pairs, with other marks the second
// time.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomTreeTest, ::testing::Range(0, 24));
}
