/*
 * Votes on which of the four quarter-turn orientations a page's kanji lines point to.
 * VoteLinesKanji copies each text line into a LineVoteRecord and either classifies the boxes found
 * by pitch analysis or has the segmenter cut the line into cells. In the segmenter path
 * ClassifyBlockKanji turns cells into votes, choosing between two rival cuts where a group offers
 * both, and a budget shared by the line's blocks limits the work. Both paths fill the line's
 * tallies, which join the page sums only after IsLineDirectionClear accepts the line.
 */
#include "kanji_voting.h"

#include <cstring>

#include "pitch_analysis.h"

namespace orientocr {
namespace {

constexpr int kPitchBoxCapacity = 512;
// Limit for each of the two cuts in a group; it sizes the record and cell arrays in
// ClassifyBlockKanji.
constexpr int kMaxGroupCells = 16;

void AddTallies(OrientationTallies& into, const OrientationTallies& from) {
  for (int k = 0; k < 4; ++k) {
    into.margin[k] += from.margin[k];
    into.count[k] += from.count[k];
    into.wins[k] += from.wins[k];
    into.confidence[k] += from.confidence[k];
  }
}

// Exchange sort by distance ascending, compared unsigned.
void OrderByDistance(const CharacterRecord& r, int D[4]) {
  // D receives orientation indexes, nearest first. The unsigned compare sends a negative distance
  // to the end, so it cannot pass for the best match.
  for (int k = 0; k < 4; ++k) D[k] = k;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (static_cast<uint32_t>(r.result[D[i]].bestDistance) > static_cast<uint32_t>(r.result[D[j]].bestDistance)) {
        int t = D[i];
        D[i] = D[j];
        D[j] = t;
      }
    }
  }
}

// Starts from a height of 0, so it returns -1 when no value is positive; on a tie the lower index
// stays.
int FirstLargest(const int64_t value[4]) {
  int best = -1;
  int64_t height = 0;
  for (int k = 0; k < 4; ++k) {
    if (value[k] > height) {
      height = value[k];
      best = k;
    }
  }
  return best;
}

// Small means either side at most 0.032 inch or both at most 0.06 inch, computed in tenths of a
// pixel. At 300 dpi that is one side up to 9 pixels or both up to 18, so 18 by 18 is small and 18
// by 19 is not.
int IsSmall(int w, int h, int dpi) {
  bool a = 10 * w <= dpi * 32 / 100 || 10 * h <= dpi * 60 / 100;
  bool b = 10 * w <= dpi * 60 / 100 || 10 * h <= dpi * 32 / 100;
  return a && b ? 1 : 0;
}

// Adds a record's vote to a tally set; false when it gives none.
bool Credit(const CharacterRecord& r, OrientationTallies& t, int dpi) {
  int small = IsSmall(r.width, r.height, dpi);
  if (IsAmbiguousCharacter(r)) return false;
  int D[4];
  OrderByDistance(r, D);
  int e = CharacterConfidence(r, D, small);
  if (e <= 0) return false;
  int best = D[0];
  // Margin, win and confidence go to the nearest orientation alone, while count grows in all four,
  // so wins over count is an orientation's share of the voting characters.
  t.margin[best] += r.result[best].margin;
  t.wins[best] += 1;
  t.confidence[best] += e;
  for (int k = 0; k < 4; ++k) t.count[k] += 1;
  return true;
}

void FillLineRecord(LineVoteRecord& line, const TextLineRecord& text, int pitchMode) {
  std::memset(&line, 0, sizeof(line));
  line.left = static_cast<uint16_t>(text.left);
  line.top = static_cast<uint16_t>(text.top);
  line.width = static_cast<uint16_t>(text.width);
  line.height = static_cast<uint16_t>(text.height);
  line.vertical = static_cast<int32_t>(text.flags & 1);
  line.fixedPitch = pitchMode == 2 ? 1 : 0;
}

}  // namespace

// The four results are counted together. One 0x254E is enough to reject the character, the similar
// codes need two results, and the slash codes need three, or all four when 0x217C makes up the
// rest.
bool IsAmbiguousCharacter(const CharacterRecord& record) {
  int slashes = 0, marks = 0, similar = 0;
  for (const KanjiOrientationResult& r : record.result) {
    int code = r.code;
    if (code == 0x213F || code == 0x2140) ++slashes;
    if (code == 0x217C) ++marks;
    if (code == 0x254E) return true;
    if (code == 0x213C || code == 0x213D || code == 0x213E || code == 0x2143 || code == 0x215D || code == 0x225A) {
      ++similar;
    }
  }
  return slashes >= 3 || slashes + marks == 4 || similar >= 2;
}

// Zero means no vote. The farthest orientation must be at least 5000 away, so a box that matches
// well in every direction says nothing, and a small character also needs a spread of 2500 between
// best and worst.
int CharacterConfidence(const CharacterRecord& record, const int D[4], int small) {
  int worst = record.result[D[3]].bestDistance;
  if (worst < 5000) return 0;
  int best = record.result[D[0]].bestDistance;
  if (small && worst - best < 2500) return 0;
  int gap = record.result[D[1]].bestDistance - best;
  // The lead over the second best sets the strength: a gap of 1001 gives 247 / 150 = 1, and a gap
  // of 2000 gives 1246 / 150 = 8.
  if (gap > 0 && best < 7500 && gap >= 1001) return (gap - 754) / 150;
  return 0;
}

// Clears out first, so a return of 0 leaves empty tallies that can be added without effect.
int ScoreSingleCharacter(const CharacterRecord& record, OrientationTallies& out, int dpi) {
  std::memset(&out, 0, sizeof(out));
  if (record.width <= 3 || record.height <= 3) return 0;
  OrientationTallies t{};
  if (!Credit(record, t, dpi)) return 0;
  out = t;
  return 1;
}

// Weighs two ways of cutting the same ink and keeps the tallies of one. A cell under 4 pixels on a
// side in either cut voids the whole comparison.
int ChooseCutAlternative(int nA, const CharacterRecord* first, int nB, const CharacterRecord* second,
                         OrientationTallies& out, int dpi) {
  std::memset(&out, 0, sizeof(out));
  OrientationTallies TA{}, TB{};
  for (int i = 0; i < nA; ++i) {
    if (first[i].width < 4 || first[i].height < 4) return 0;
    Credit(first[i], TA, dpi);
  }
  for (int i = 0; i < nB; ++i) {
    if (second[i].width < 4 || second[i].height < 4) return 0;
    Credit(second[i], TB, dpi);
  }
  auto topByConfidence = [](const OrientationTallies& t) {
    int order[4] = {0, 1, 2, 3};
    for (int i = 0; i < 3; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        if (t.confidence[order[i]] < t.confidence[order[j]]) {
          int x = order[i];
          order[i] = order[j];
          order[j] = x;
        }
      }
    }
    return order[0];
  };
  int a1 = topByConfidence(TA);
  int b1 = topByConfidence(TB);
  if (TA.confidence[a1] == 0 && TB.confidence[b1] == 0) return 0;
  // Dividing by all cells of the cut, including those that gave no vote, lowers a cut with
  // unreadable pieces. Two cells with 8 and 4 for one direction average 6 and beat three cells
  // that total 15, an average of 5.
  int avgA = nA ? TA.confidence[a1] / nA : 0;
  int avgB = nB ? TB.confidence[b1] / nB : 0;
  if (avgB < avgA) {
    out = TA;
    return 1;
  }
  if (avgA < avgB) {
    out = TB;
    return 1;
  }
  // Equal averages leave no ground for a choice, so neither cut votes.
  return 0;
}

// Along the line a cell may reach 1.3 times the extent, and across it must be at least half its
// own length. With an extent of 40, a cell 52 long passes if it is 26 or more across.
bool CheckCellShape(const CharacterCell& cell, int extent, int vertical) {
  int along = vertical ? cell.height : cell.width;
  int across = vertical ? cell.width : cell.height;
  if (along * 100 > extent * 130) return false;
  if (across * 200 < along * 100) return false;
  return true;
}

// Returns 1 while budget remains and 0 once it is spent. The budget belongs to the caller and
// carries over from block to block.
int ClassifyBlockKanji(const OcrImageDescriptor* image, CharacterBlock* block, int vertical, int fixedPitch,
                       OrientationTallies& out, int* budget) {
  int mode = fixedPitch == 1 ? 3 : 7;
  CharacterRecord groupA[kMaxGroupCells], groupB[kMaxGroupCells];
  CharacterCell* groupCells[2 * kMaxGroupCells];
  int n1 = 0, n2 = 0, stored = 0;
  bool inGroup = false;
  CharacterCell* cell = FirstCell(block);
  while (cell != nullptr && *budget > 0) {
    // Fetched before classification, because the cell may be removed from the list below.
    CharacterCell* next = NextCell(cell);
    if (!inGroup && cell->alternativeLink != 0) {
      // The first cell of a group holds both cell counts: 0x0203 means two cells of the first cut
      // followed by three of the second. The link is cleared when the group is opened, so the
      // cells no longer announce it.
      int a = cell->alternativeLink >> 8;
      int b = cell->alternativeLink & 0xFF;
      if (a <= kMaxGroupCells && b <= kMaxGroupCells) {
        cell->alternativeLink = 0;
        inGroup = true;
        n1 = a;
        n2 = b;
        stored = 0;
      }
    }
    CharacterRecord record{};
    record.left = cell->x;
    record.top = cell->y;
    record.width = cell->width;
    record.height = cell->height;
    bool accepted = CheckCellShape(*cell, block->runExtent, vertical) &&
                    ClassifyCharacterKanji(image, KanjiBox{cell->x, cell->y, cell->width, cell->height}, vertical,
                                           mode, record.result) == 0;
    OrientationTallies vote{};
    bool voted = false;
    if (!accepted) {
      if (!inGroup) {
        RemoveNode(cell);
      } else {
        // The whole group goes: the cells stored so far, this one and the rest.
        for (int i = 0; i < stored; ++i) RemoveNode(groupCells[i]);
        // Counts the current cell too, as it has not been stored. The walk resumes at the first
        // cell after the group.
        int rest = n1 + n2 - stored;
        CharacterCell* c = cell;
        for (int i = 0; i < rest && c != nullptr; ++i) {
          CharacterCell* after = NextCell(c);
          RemoveNode(c);
          c = after;
        }
        next = c;
        inGroup = false;
      }
    } else if (!inGroup) {
      voted = ScoreSingleCharacter(record, vote, image->dpi) == 1;
    } else {
      groupCells[stored] = cell;
      if (stored < n1) {
        groupA[stored] = record;
      } else {
        groupB[stored - n1] = record;
      }
      ++stored;
      if (stored == n1 + n2) {
        voted = ChooseCutAlternative(n1, groupA, n2, groupB, vote, image->dpi) == 1;
        inGroup = false;
      }
    }
    if (voted) {
      int64_t ratio[4] = {};
      for (int k = 0; k < 4; ++k) ratio[k] = vote.count[k] > 0 ? vote.margin[k] / vote.count[k] : 0;
      int a = FirstLargest(ratio);
      AddTallies(out, vote);
      // Charges the characters that voted, not the cells read: 1 for a single character, or the
      // voting cells of the chosen cut. A vote without a positive average margin costs nothing.
      if (a >= 0) *budget -= vote.count[a];
    }
    if (*budget < 1) {
      *budget = 0;
      break;
    }
    cell = next;
  }
  return *budget > 0 ? 1 : 0;
}

// A line is clear when its largest margin sum and its largest confidence per win name the same
// orientation with an average above 3, or when the margin leader won more than half of the
// characters.
bool IsLineDirectionClear(const LineVoteRecord& line) {
  const OrientationTallies& t = line.tallies;
  int64_t margin[4], conf[4];
  for (int k = 0; k < 4; ++k) {
    margin[k] = t.margin[k];
    // Scaled by 1024 to keep fractions in the integer comparison. Without wins the value is 0 and
    // cannot lead, so the division by wins below has a nonzero divisor whenever i equals c.
    conf[k] = t.wins[k] > 0 ? static_cast<int64_t>(t.confidence[k]) * 1024 / t.wins[k] : 0;
  }
  int i = FirstLargest(margin);
  if (i < 0) return false;
  int c = FirstLargest(conf);
  if (i == c && t.confidence[i] / t.wins[i] > 3) return true;
  // The percentage is truncated: 5 wins of 9 give 55 and pass, while 101 of 200 give 50 and fail.
  return t.count[i] > 0 && t.wins[i] * 100 / t.count[i] > 50;
}

// Leaves confidence at 0, so such a line can be clear only by its share of wins. A classifier
// error ends the loop and keeps the tallies gathered so far.
int VoteLineByPitchBoxes(const OcrImageDescriptor* image, LineVoteRecord& line, const PitchBox* boxes, int n) {
  for (int b = 0; b < n; ++b) {
    KanjiOrientationResult results[4];
    KanjiBox box{static_cast<int16_t>(boxes[b].left), static_cast<int16_t>(boxes[b].top),
                 static_cast<int16_t>(boxes[b].width), static_cast<int16_t>(boxes[b].height)};
    int r = ClassifyCharacterKanji(image, box, line.vertical, 3, results);
    if (r != 0) return r;
    int64_t margin[4];
    for (int k = 0; k < 4; ++k) {
      // Unlike Credit, this adds the margin of each orientation, not just the winner's, and
      // applies no ambiguity or confidence test.
      line.tallies.margin[k] += results[k].margin;
      line.tallies.count[k] += 1;
      margin[k] = results[k].margin;
    }
    int best = FirstLargest(margin);
    if (best >= 0) line.tallies.wins[best] += 1;
  }
  return 0;
}

int VoteLineBySegmentation(const OcrImageDescriptor* image, SegmenterBuffer* work, SegmenterContext* segmenter,
                           LineVoteRecord& line, int per, int refills, int skip) {
  SegmenterOptions options{};
  options.direction = static_cast<uint8_t>(line.vertical);
  SegmenterLengths lengths{};
  LineBox box{line.left, line.top, line.width, line.height};
  if (BeginSegmenterLine(segmenter, image, &box, &options, &lengths) != 0) return 4;
  if (AttachSegmenterBuffer(segmenter, work, 1) != 0) return 5;
  int budget = per;
  bool done = false;
  CharacterBlock* block = NextCharacterBlock(segmenter);
  while (block != nullptr && !done) {
    if (skip > 0) {
      // Skipped blocks are passed over before any cutting or classification, so they cost no
      // budget.
      --skip;
    } else if (CutBlockIntoCells(block, 0) != nullptr && (line.fixedPitch == 1 || DecideBlockCuts(block) == 0)) {
      // The cut decisions may have divided the block; its parts follow it.
      for (CharacterBlock* part = block; part != nullptr; part = NextBlock(part)) {
        OrientationTallies t{};
        int r = ClassifyBlockKanji(image, part, line.vertical, line.fixedPitch, t, &budget);
        AddTallies(line.tallies, t);
        if (r == 0) {
          // A spent budget abandons the rest of this part. With a refill left, reading goes on at
          // the next part with a full budget, which spreads the samples along the line.
          if (refills == 0) {
            done = true;
            break;
          }
          --refills;
          budget = per;
        }
      }
    }
    if (!done) block = NextCharacterBlock(segmenter);
  }
  if (EndSegmenterLine(segmenter) != 0) return 8;
  return 0;
}

int VoteLinesKanji(const OcrImageDescriptor* image, SegmenterContext* segmenter, SegmenterBuffer* work,
                   const TextLineRecord* lines, int lineCount, int32_t marginSum[4], int32_t count[4],
                   int32_t wins[4], int32_t confidenceSum[4], int maxLines, int budget, int pitchMode) {
  for (int k = 0; k < 4; ++k) marginSum[k] = count[k] = wins[k] = confidenceSum[k] = 0;
  int per = budget, refills = 1, multiplier = 8;
  // A single line has to carry the whole decision, so it gets twice the budget and one more
  // refill.
  if (lineCount == 1) {
    per = 2 * budget;
    refills = 2;
    multiplier = 16;
  }
  // One static table serves every call, so calls must not overlap.
  static PitchBox boxes[kPitchBoxCapacity];
  for (int i = 0; i < lineCount; ++i) {
    bool noPitch = false;
    LineVoteRecord line;
    FillLineRecord(line, lines[i], pitchMode);
    uint32_t flags = lines[i].flags;
    int boxCount = 0;
    int maxBoxes = 0;
    if (!(flags & kLineFewComponents) && (flags & (kLineInCell | kLineUnmeasurable))) {
      per = 2 * budget;
      noPitch = true;
    } else if (pitchMode == 0 && !noPitch) {
      maxBoxes = i < 2 ? per * (multiplier + 1) : per;
      boxCount = kPitchBoxCapacity;
      LineBox box{line.left, line.top, line.width, line.height};
      int32_t r = AnalyzeLinePitch(image, &box, line.vertical, boxes, &boxCount);
      // The analysis may move the box, and both voting paths must work on the adjusted one.
      line.left = box.left;
      line.top = box.top;
      line.width = box.width;
      line.height = box.height;
      if (r == -1) return 10;
      if ((r & 3) == 2 && (r & 8) == 0) line.fixedPitch = 1;
    }
    int d;
    // Pitch boxes are used only when there are enough to fill one budget; otherwise even a
    // fixed-pitch line goes through the segmenter.
    if (pitchMode == 0 && line.fixedPitch == 1 && boxCount >= per && !noPitch) {
      d = VoteLineByPitchBoxes(image, line, boxes, maxBoxes < boxCount ? maxBoxes : boxCount);
    } else {
      d = VoteLineBySegmentation(image, work, segmenter, line, per, i < 2 ? refills : 0, 0);
    }
    if (IsLineDirectionClear(line)) {
      for (int k = 0; k < 4; ++k) {
        marginSum[k] += line.tallies.margin[k];
        count[k] += line.tallies.count[k];
        wins[k] += line.tallies.wins[k];
        confidenceSum[k] += line.tallies.confidence[k];
      }
      if (d != 0) return d;
      // Only clear lines count toward the limit; unclear ones are passed over.
      if (--maxLines == 0) return 0;
    }
  }
  return 0;
}

}  // namespace orientocr
