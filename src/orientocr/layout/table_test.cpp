/*
 * Judges whether the inner regions on a block's member list fit together as table cells, and
 * whether a dense block is one solid line. DecideTableBlock measures how much of the block the
 * members fill, then either accepts many small ones or runs the grid test, which sweeps them
 * rightward and downward until the counts agree. Sweeps merge and unlink members and move their
 * left2, right2, top2 and bottom2 edges, so each starts from what the last one left, even after a
 * negative answer. MergeSlack and SweepFarStarts are shared by all blocks, so two grid tests must
 * not overlap.
 */
#include "table_test.h"

#include <algorithm>
#include <vector>

#include "element_measures.h"
#include "geometry.h"
#include "pass_helpers.h"

namespace orientocr::layout {

// Reset at the start of every sweep, so a caller has to read it before starting the next one.
int16_t SweepFarStarts = 0;

namespace {

int MergeSlack = 0;  // G of the current grid test

// The vector is a snapshot: merges unlink regions from the block but leave their pointers here, so
// loops that merge must skip absorbed entries, by OnList or by nulling the slot.
std::vector<InnerRegion*> Members(const ComponentNode* b) {
  std::vector<InnerRegion*> v;
  for (InnerRegion* r = b->memberHead; r; r = r->next) v.push_back(r);
  return v;
}

// The sort is stable, so members with equal keys keep their list order and a sweep gives the same
// result for the same list.
void SortByKey(std::vector<InnerRegion*>& v, int16_t InnerRegion::*key) {
  std::stable_sort(v.begin(), v.end(), [key](const InnerRegion* a, const InnerRegion* b) { return a->*key < b->*key; });
}

bool OnList(const ComponentNode* b, const InnerRegion* r) {
  for (const InnerRegion* x = b->memberHead; x; x = x->next)
    if (x == r) return true;
  return false;
}

// Slot 0 of a row holds the number of runs, and the runs themselves sit in slots 1 to that number.
// Ends are inclusive, so a run from 3 to 7 adds 5, and a negative start marks a slot that is not
// counted. A region whose run tables were moved to a snapshot adds 0.
int64_t RegionRunSum(InnerRegion* r) {
  if (!r->runStarts) return 0;
  NormalizeRuns(r);
  int64_t s = 0;
  for (int row = 0; row < r->height; ++row)
    for (int j = 1; j <= r->runStarts[row][0]; ++j)
      if (r->runStarts[row][j] >= 0) s += r->runEnds[row][j] - r->runStarts[row][j] + 1;
  return s;
}

int64_t NodeRunSum(ComponentNode* n) {
  NormalizeRuns(n);
  int64_t s = 0;
  for (int r = 0; r < n->height; ++r)
    for (const auto& run : RunsOfRow(n, r)) s += run.second - run.first + 1;
  return s;
}

// One sweep; vertical = downward (bands of rows), else rightward.
int Sweep(ComponentNode* block, bool vertical) {
  // One piece of code serves both directions through member pointers: S and En are the edges along
  // the sweep, Lo and Hi the edges across it.
  const LayoutParams& p = Params();
  auto S = vertical ? &InnerRegion::top2 : &InnerRegion::left2;      // along: start
  auto En = vertical ? &InnerRegion::bottom2 : &InnerRegion::right2;  // along: end
  auto Lo = vertical ? &InnerRegion::left2 : &InnerRegion::top2;      // across: low
  auto Hi = vertical ? &InnerRegion::right2 : &InnerRegion::bottom2;  // across: high
  // With the option set, a member starting up to L24 before the band's end already counts as part
  // of the next band.
  const int E = HasOption(kOptExtraRegionTests) ? p.L24 : 0;
  const int Gs = MergeSlack;
  SweepFarStarts = 0;
  int bandTop = vertical ? block->top : block->left;
  int bandBottom = vertical ? block->bottom : block->right;
  const int blockEnd = bandBottom;
  std::vector<InnerRegion*> m = Members(block);
  if (m.empty()) return 0;
  SortByKey(m, S);
  // A slot is one lane of the current band, and lanes are kept in order across the sweep. State 1
  // means the lane was filled or merged since the last band closed, state 2 that its member was
  // carried over and may be replaced by the next one along.
  struct Slot {
    int state;
    InnerRegion* member;
  };
  std::vector<Slot> active{{1, m[0]}};
  // changed tells whether a lane was added, merged or replaced since the last close. It starts at
  // 1 so that the first close cannot stretch members.
  int changed = 1, stop = 0;
  int guard = 0;
  // With 10 members the limit is 144 closes; from the 145th on, a member that stops the band is
  // passed over instead of being tried again, which ends the loop.
  const int guardLimit = 8 * static_cast<int>(m.size()) + 64;
  for (size_t i = 1; i < m.size(); ++i) {
    InnerRegion* r = m[i];
    // An earlier merge may have absorbed this member into another one, and its box must then no
    // longer take part.
    if (!OnList(block, r)) continue;
    bool inActive = false;
    for (const Slot& s : active) inActive = inActive || s.member == r;
    if (inActive) continue;
    // A member that starts at or beyond the band's end belongs to a later band, so the current one
    // is closed first and the member is tried again.
    if (r->*S >= bandBottom - E) {
      stop = 1;
    } else {
      size_t k = 0;
      for (; k < active.size(); ++k) {
        InnerRegion* q = active[k].member;
        // The member ends before this lane begins, give or take L24, so it opens a new lane here
        // and the lanes stay sorted across the sweep.
        if (r->*Hi <= q->*Lo + p.L24 && r->*Lo < q->*Lo) {
          if (!(k > 0 && active[k - 1].member == r)) active.insert(active.begin() + static_cast<long>(k), Slot{1, r});
          changed = 1;
          break;
        }
        // The member shares this lane: it starts more than L24 before the lane's far edge or does
        // not reach past that edge.
        if (r->*Lo < q->*Hi - p.L24 || r->*Hi <= q->*Hi) {
          bool join = true;
          // If q still runs more than L24 past the start of r, the two overlap along the sweep and
          // are joined without further tests. Otherwise r follows q, and the tests below look for
          // signs that a ruled line lies between them.
          if (q->*En <= r->*S + p.L24) {
            if (k > 0) {
              const InnerRegion* pr = active[k - 1].member;
              // A neighbouring lane that ends level with q, or whose member starts just after q
              // ends, points to a line running across several lanes, so q and r stay separate
              // cells.
              if (std::abs(pr->*En - q->*En) <= p.L24 || (pr->*S >= q->*En && pr->*S <= q->*En + p.L24)) join = false;
            }
            if (k + 1 < active.size()) {
              const InnerRegion* nx = active[k + 1].member;
              if (std::abs(nx->*En - q->*En) <= p.L24 || (nx->*S >= q->*En && nx->*S <= q->*En + Gs)) join = false;
            }
            if (vertical) {
              // Going down, a q whose width spans L6 or more is kept as a cell of its own; only
              // narrower pieces may still be joined to what follows.
              if (q->left2 + p.L6 <= q->right2) join = false;
            } else {
              if (q->top2 + p.L6 <= q->bottom2 && r->left - q->right < p.L12 && q->width > p.L64 && r->width > p.L64)
                join = false;
              if (HasOption(kOptAlternativeBranches) && q->right2 != r->left2 && q->bottom2 - q->top2 + 1 > p.L3 &&
                  r->bottom2 - r->top2 + 1 > p.L3 && q->right2 - q->left2 + 1 > p.L12 &&
                  r->right2 - r->left2 + 1 > p.L12 && std::abs(q->top2 - r->top2) < p.L24 &&
                  std::abs(q->bottom2 - r->bottom2) < p.L24)
                join = false;
            }
            // q must also fit within r across the sweep, with MergeSlack to spare on either side,
            // or joining would mix different lanes.
            if (q->*Hi > r->*Hi + Gs || q->*Lo < r->*Lo - Gs) join = false;
          }
          if (join) {
            MergeInnerRegions(block, q, r);
            active[k].state = 1;
            changed = 1;
          } else if (active[k].state == 2) {
            // The lane's old member is finished and r takes its place. A start lying too far past
            // the top of the band is pulled back to L24 below it, and this changes the member
            // itself, so later sweeps see the moved edge.
            active[k] = Slot{1, r};
            changed = 1;
            if (r->*S > bandTop + p.L24) {
              if (r->*S > bandTop + p.L6) ++SweepFarStarts;
              r->*S = static_cast<int16_t>(bandTop + p.L24);
            }
            size_t j = k + 1;
            // r may cover several old lanes. Their members are merged into r if they still run
            // more than L24 past its start; those that have ended only lose their lane and stay on
            // the block's list as cells.
            while (j < active.size() && active[j].member->*Hi <= r->*Hi + p.L24) {
              InnerRegion* o = active[j].member;
              if (o != r && o->*En > r->*S + p.L24 && OnList(block, o)) MergeInnerRegions(block, r, o);
              active.erase(active.begin() + static_cast<long>(j));
            }
          } else {
            // The lane was already filled in this band, so a second member after it means that the
            // band has to close.
            stop = 1;
          }
          break;
        }
      }
      if (k == active.size()) {
        // No lane lies beyond or around the member, so it becomes the last one.
        active.push_back(Slot{1, r});
        changed = 1;
      }
    }
    if (stop) {
      bool again = true;
      if (!changed) {
        // Two closes followed each other with no change between them, so members that end short of
        // the band are stretched to its end. If there is none to stretch, trying the same member
        // again could not help, and the sweep moves on.
        int stretched = 0;
        for (Slot& s : active) {
          InnerRegion* q = s.member;
          if (q->*En >= bandBottom) continue;
          // With the option set, a member ending exactly at the top of the band is not stretched
          // when a sizeable other member starting below lies in its way.
          if (HasOption(kOptExtraRegionTests) && q->*En == bandTop) {
            bool blocked = false;
            for (const Slot& o : active) {
              const InnerRegion* b = o.member;
              if (b->*S > bandBottom) break;
              if (b != q && b->*S > bandTop && b->*Hi >= q->*Lo + p.L24 && b->*Hi <= q->*Hi - p.L24 &&
                  (b->*En - b->*S + 1 >= p.L6 || b->*Hi - b->*Lo + 1 >= p.L6))
                blocked = true;
            }
            if (blocked) continue;
          }
          q->*En = static_cast<int16_t>(bandBottom);
          ++stretched;
        }
        if (!stretched) again = false;
      }
      if (++guard > guardLimit) again = false;  // a band that never moves must not hold the sweep
      for (Slot& s : active) s.state = 2;
      for (size_t j = 1; j < active.size();) {
        if (active[j].member == active[j - 1].member) {
          active.erase(active.begin() + static_cast<long>(j));
        } else {
          ++j;
        }
      }
      std::vector<int16_t> ends;
      // The ends of the active members set the next band. With L24 at 10 and ends 100, 103 and
      // 180, the first two form one line, so the band runs from 103 to 180; without a later end it
      // runs to the block's edge.
      for (const Slot& s : active) ends.push_back(s.member->*En);
      std::sort(ends.begin(), ends.end());
      if (!ends.empty()) {
        size_t g = 0;
        while (g + 1 < ends.size() && ends[g + 1] <= ends[0] + p.L24) ++g;
        bandTop = ends[g];
        bandBottom = g + 1 < ends.size() ? ends[g + 1] : blockEnd;
      }
      stop = 0;
      changed = 0;
      // Stepping back makes the loop take the same member again, now against the new band.
      if (again) --i;
    }
  }
  return CountRegionList(block->memberHead);
}

// AlternateMemberSweeps: runs sweeps until two counts agree; answers 1 agreed, 0 failed.
int AlternateMemberSweeps(int* right, int* down, int* startRight, int target, ComponentNode* block) {
  // A nonzero startRight skips the first downward sweep, so the first rightward count is compared
  // with the down count passed in. On agreement startRight tells which direction ran last: 0 for
  // down, 1 for right. The caller flips it to confirm the result with the other direction.
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (!*startRight) {
      *down = SweepMembersDown(block);
      if (*down == *right) {
        *startRight = 0;
        return 1;
      }
      // Losing more than half of the target count means that the members merged instead of lining
      // up as cells.
      if (*down < target / 2) return 0;
    }
    *startRight = 0;
    *right = SweepMembersRight(block);
    if (*right == *down) {
      *startRight = 1;
      return 1;
    }
    if (*right < target / 2) return 0;
  }
  return 0;
}

}  // namespace

// The run tables are moved, not copied: m gives them up so that only the snapshot refers to them
// and the same runs cannot be counted twice. Links and sub-regions are left out.
void SnapshotInnerRegion(InnerRegion* snap, InnerRegion* m) {
  snap->left = m->left;
  snap->right = m->right;
  snap->top = m->top;
  snap->bottom = m->bottom;
  snap->left2 = m->left2;
  snap->right2 = m->right2;
  snap->top2 = m->top2;
  snap->bottom2 = m->bottom2;
  snap->width = m->width;
  snap->height = m->height;
  snap->multiRunRows = m->multiRunRows;
  snap->regionNo = m->regionNo;
  snap->flags = m->flags;
  snap->runStarts = m->runStarts;
  snap->runEnds = m->runEnds;
  m->runStarts = nullptr;
  m->runEnds = nullptr;
}

// The keeper k grows to the union of both boxes and keeps the original regions in a flat list: a
// side that already has sub-regions passes them on, a plain one is stored as a snapshot. A k with
// 3 sub-regions and a plain a thus give 4 entries. MemberInkPercent needs this list, since the
// union box has no runs of its own. The absorbed region loses its links, so a list walk must not
// continue from it.
void MergeInnerRegions(ComponentNode* block, InnerRegion* k, InnerRegion* a) {
  const int kSubs = (k->subCount > 0 && k->subRegions) ? k->subCount : 0;
  const int aSubs = (a->subCount > 0 && a->subRegions) ? a->subCount : 0;
  const int size = (kSubs ? kSubs : 1) + (aSubs ? aSubs : 1);
  InnerRegion** arr = LayoutAllocTopArray<InnerRegion*>(static_cast<size_t>(size));
  int n = 0;
  if (kSubs) {
    for (int i = 0; i < kSubs; ++i) arr[n++] = k->subRegions[i];
  } else {
    InnerRegion* snap = LayoutAllocTopArray<InnerRegion>(1);
    // The snapshot has to be taken before the keeper's edges are widened below, or it would hold
    // the union box instead of the original one.
    SnapshotInnerRegion(snap, k);
    arr[n++] = snap;
  }
  if (aSubs) {
    for (int i = 0; i < aSubs; ++i) arr[n++] = a->subRegions[i];
  } else {
    InnerRegion* snap = LayoutAllocTopArray<InnerRegion>(1);
    SnapshotInnerRegion(snap, a);
    arr[n++] = snap;
  }
  k->subRegions = arr;
  k->subCount = static_cast<int16_t>(n);
  a->subRegions = nullptr;
  a->subCount = 0;
  k->left = std::min(k->left, a->left);
  k->right = std::max(k->right, a->right);
  k->top = std::min(k->top, a->top);
  k->bottom = std::max(k->bottom, a->bottom);
  k->left2 = std::min(k->left2, a->left2);
  k->right2 = std::max(k->right2, a->right2);
  k->top2 = std::min(k->top2, a->top2);
  k->bottom2 = std::max(k->bottom2, a->bottom2);
  k->width = static_cast<int16_t>(k->right - k->left + 1);
  k->height = static_cast<int16_t>(k->bottom - k->top + 1);
  UnlinkRegion(block, a);
  a->prev = a->next = nullptr;
}

// Folds specks, meaning regions under L3 in both width and height, into a member whose box
// contains them, so that they do not count as cells.
void MergeContainedMembers(ComponentNode* block) {
  const int L3 = Params().L3;
  std::vector<InnerRegion*> m = Members(block);
  SortByKey(m, &InnerRegion::top2);
  auto small = [&](const InnerRegion* r) { return r->width < L3 && r->height < L3; };
  auto inside = [](const InnerRegion* a, const InnerRegion* b) {
    return a->left >= b->left && a->right <= b->right && a->top >= b->top && a->bottom <= b->bottom;
  };
  for (size_t i = 0; i < m.size(); ++i) {
    if (!m[i]) continue;
    for (size_t j = i + 1; j < m.size(); ++j) {
      if (!m[j]) continue;
      if (m[j]->top > m[i]->bottom) break;
      if (small(m[j]) && inside(m[j], m[i])) {
        MergeInnerRegions(block, m[i], m[j]);
        m[j] = nullptr;
      } else if (small(m[i]) && inside(m[i], m[j])) {
        MergeInnerRegions(block, m[j], m[i]);
        // Member i is gone now, so the inner loop must end; the nulled slot also keeps later
        // rounds from using it.
        m[i] = nullptr;
        break;
      }
    }
  }
}

int SweepMembersDown(ComponentNode* block) { return Sweep(block, true); }
int SweepMembersRight(ComponentNode* block) { return Sweep(block, false); }

// Answers 1 or 0, not a number of lines. The members pass as a grid when a rightward and a
// downward sweep leave the same number of regions and this holds when a sweep is repeated. Too few
// regions, or fewer than half of the target T, fail.
int CountTableGridLines(ComponentNode* block) {
  const LayoutParams& p = Params();
  const int N = HasOption(kOptAlternativeBranches) ? 1 : (HasOption(kOptExtraGridTests) ? 2 : 4);
  MergeSlack = (2 * p.L24t) / 10;
  // Specks have to go first, because without options the target T is the number of members left at
  // this point.
  MergeContainedMembers(block);
  const int T = HasOption(kOptAlternativeBranches) ? 2
                : HasOption(kOptExtraGridTests)    ? 4
                : HasOption(kOptExtraRegionTests)  ? 8
                                                   : CountRegionList(block->memberHead);
  // A sweep fails when at least a third of its regions had to be pulled back to their band, but
  // only from 20 regions up: with 30 regions, 10 far starts are enough.
  auto farFail = [](int c) { return SweepFarStarts >= 1 && c >= 20 && SweepFarStarts >= c / 3; };
  int c1 = SweepMembersRight(block);
  if (farFail(c1)) return 0;
  int c2 = SweepMembersDown(block);
  if (farFail(c2)) return 0;
  if (c2 < N || c2 < T / 2) return 0;
  int startRight = 1;
  if (c1 == c2) {
    // Without options this means that neither sweep merged anything, so the members were a regular
    // grid from the start.
    if (c1 == T) return 1;
  } else {
    if (!AlternateMemberSweeps(&c1, &c2, &startRight, T, block)) return 0;
    // The flag names the direction that ran last, so flipping it makes the loop below check the
    // agreed count with the other one.
    startRight = !startRight;
  }
  for (int rounds = 0; rounds < 64; ++rounds) {
    int mine, other;
    if (startRight) {
      mine = c1 = SweepMembersRight(block);
      other = c2;
    } else {
      mine = c2 = SweepMembersDown(block);
      other = c1;
    }
    // The limits are tested again because each sweep may merge more members.
    if (mine < N || mine < T / 2) return 0;
    if (mine == other) return 1;
    startRight = !startRight;
    if (!AlternateMemberSweeps(&c1, &c2, &startRight, T, block)) return 0;
    startRight = !startRight;
  }
  return 0;
}

// Gives the lower of two shares, from 0 to 100: all members against the block's runs, and the same
// with the largest region taken off both sides, so that one big region cannot carry the result.
// With S 700, P 200 and B 1000 they are 70 and 500 * 100 / 800 = 62, so the answer is 62.
int MemberInkPercent(ComponentNode* block) {
  int64_t S = 0, P = 0;
  for (InnerRegion* r = block->memberHead; r; r = r->next) {
    if (r->subCount > 0 && r->subRegions) {
      for (int i = 0; i < r->subCount; ++i) {
        const int64_t s = RegionRunSum(r->subRegions[i]);
        S += s;
        P = std::max(P, s);
      }
    } else {
      const int64_t s = RegionRunSum(r);
      S += s;
      P = std::max(P, s);
    }
  }
  const int64_t B = NodeRunSum(block);
  int64_t r1;
  if (HasOption(kOptExtraRegionTests)) {
    // With the option set, the first share becomes a plain gate: the members must fill 33 percent
    // of the block's box, or the result is 0.
    r1 = S * 100 >= 33LL * block->width * block->height ? 100 : 0;
  } else {
    r1 = B - P > 0 ? (S - P) * 100 / (B - P) : 0;
  }
  const int64_t r2 = B > 0 ? S * 100 / B : 0;
  return static_cast<int>(std::clamp<int64_t>(std::min(r1, r2), 0, 100));
}

// Checks that no wide gap splits the members into separate groups; a block without members passes.
// The block's run tables are read here without normalizing them, which MemberInkPercent has done
// before when the call comes from DecideTableBlock.
int MembersFormOneBlock(ComponentNode* block) {
  const LayoutParams& p = Params();
  const int C = 3 * p.L24 / 2;
  std::vector<InnerRegion*> m = Members(block);
  if (m.empty()) return 1;
  // Rows: a wide gap between member bands must be bridged by a thin stroke of the block.
  SortByKey(m, &InnerRegion::top2);
  auto gapPasses = [&](int k, int last) {
    // Follows the first or the last run of each row through the gap. It answers 1 when a thin
    // stroke covers more than 70 percent of the gap, -1 when more than L6 rows are wider than L6
    // without a thin run to break the series, and 0 when undecided.
    auto examine = [&](bool firstRuns) {
      int streak = 0;
      for (int r = k; r <= last; ++r) {
        const int cnt = RowRunCount(block, r);
        if (cnt == 0) continue;
        if (!firstRuns && cnt == 1) continue;
        const int s = firstRuns ? block->runStarts[r][1] : block->runStarts[r][cnt];
        const int e = firstRuns ? block->runEnds[r][1] : block->runEnds[r][cnt];
        if (e - s + 1 > C) {
          if (e - s + 1 > p.L6) {
            if (++streak > p.L6) return -1;
          } else {
            streak = 0;
          }
          continue;
        }
        // The stroke goes on while the following rows stay thin and still contain the middle of
        // its first run, so a strongly slanted stroke is cut into pieces.
        const int mid = (s + e) / 2;
        int end = r;
        while (end + 1 <= last && RowRunCount(block, end + 1) > 0) {
          const int c2 = RowRunCount(block, end + 1);
          // On the last runs a row of one run was seen with the first runs: the stroke goes on over it.
          if (!firstRuns && c2 == 1) {
            ++end;
            continue;
          }
          const int s2 = firstRuns ? block->runStarts[end + 1][1] : block->runStarts[end + 1][c2];
          const int e2 = firstRuns ? block->runEnds[end + 1][1] : block->runEnds[end + 1][c2];
          if (e2 - s2 + 1 > C || s2 > mid || e2 < mid) break;
          ++end;
        }
        // For a gap with last - k equal to 20, the stroke must cover at least 15 rows.
        if ((end - r + 1) * 10 > 7 * (last - k)) return 1;
        r = end;
        streak = 0;
      }
      return 0;
    };
    const int a = examine(true);
    if (a != 0) return a > 0;
    // The last runs can only reject: if neither side decides, the gap is accepted.
    return examine(false) >= 0;
  };
  int bandEnd = m[0]->bottom2;
  for (size_t i = 1; i < m.size(); ++i) {
    if (m[i]->top2 <= bandEnd) {
      bandEnd = std::max<int>(bandEnd, m[i]->bottom2);
      continue;
    }
    // Doubling one side and tripling the other tests for 1.5 times L24 in whole numbers: with L24
    // at 9, a gap of 14 is wide and 13 is not.
    if ((m[i]->top2 - bandEnd) * 2 > 3 * p.L24) {
      if (!gapPasses(bandEnd - block->top + 1, m[i]->top2 - block->top)) return 0;
    } else {
      bandEnd = m[i]->bottom2;
    }
  }
  SortByKey(m, &InnerRegion::left2);
  bandEnd = m[0]->right2;
  for (size_t i = 1; i < m.size(); ++i) {
    if (m[i]->left2 <= bandEnd) {
      bandEnd = std::max<int>(bandEnd, m[i]->right2);
      continue;
    }
    // Between columns a wide gap fails at once; no stroke is looked for here.
    if ((m[i]->left2 - bandEnd) * 2 > 3 * p.L24) return 0;
    bandEnd = m[i]->right2;
  }
  return 1;
}

int HasOverlappingMembers(ComponentNode* block) {
  std::vector<InnerRegion*> m = Members(block);
  SortByKey(m, &InnerRegion::top2);
  const int n = static_cast<int>(m.size());
  std::vector<bool> gone(m.size(), false);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (gone[static_cast<size_t>(i)]) continue;
    for (int j = i + 1; j < n; ++j) {
      if (gone[static_cast<size_t>(j)]) continue;
      const InnerRegion* a = m[static_cast<size_t>(i)];
      const InnerRegion* b = m[static_cast<size_t>(j)];
      if (b->top > a->bottom) break;
      int16_t r1 = 0, r2 = 0;
      RectOverlapRatios(a->left, a->top, a->right, a->bottom, a->width, a->height, b->left, b->top, b->right,
                        b->bottom, b->width, b->height, &r1, &r2);
      if (std::max(r1, r2) > 3000) {
        count += 2;
        // Both members leave the comparison, so each is counted once at most. With 31 members the
        // limit is 10, so the sixth overlapping pair gives the answer 1.
        gone[static_cast<size_t>(i)] = gone[static_cast<size_t>(j)] = true;
        if (count > n / 3) return 1;
        break;
      }
    }
  }
  return 0;
}

// Only a positive result changes the type and flags. The members may have been merged in any case,
// since the tests work on the block's own list.
void DecideTableBlock(ComponentNode* block) {
  const LayoutParams& p = Params();
  const int r = MemberInkPercent(block);
  bool table = false;
  if (r <= 60) {
    if (HasOption(kOptAlternativeBranches)) {
      int big = 0;
      for (InnerRegion* m = block->memberHead; m; m = m->next)
        if ((m->bottom - m->top >= p.L6 && m->right - m->left >= p.L3) ||
            (m->bottom - m->top >= p.L3 && m->right - m->left >= p.L6))
          ++big;
      table = big > 0 && CountTableGridLines(block);
    }
  } else if (MembersFormOneBlock(block)) {
    MergeContainedMembers(block);
    int n = 0, big = 0;
    for (InnerRegion* m = block->memberHead; m; m = m->next) {
      ++n;
      if (m->bottom - m->top > block->height / 2 && m->right - m->left > block->width / 2) ++big;
    }
    const int limit = HasOption(kOptExtraRegionTests) ? 30 : 50;
    // Many members, none of them spanning over half the block in both directions and few
    // overlapping, are taken as a table without any sweep.
    if (n > limit && big == 0 && !HasOverlappingMembers(block)) {
      table = true;
    } else {
      table = CountTableGridLines(block) != 0;
    }
  } else if (block->type == kTypeFrame || HasOption(kOptExtraGridTests)) {
    table = CountTableGridLines(block) != 0;
  }
  if (table) {
    block->type = kTypeTable;
    block->flags |= kNodeGridMark;
  }
}

int OutlineFollowsMembers(ComponentNode* block) {
  const LayoutParams& p = Params();
  const int D = 2 * p.L24;
  const int Lw = std::max<int>(D, block->width * 17 / 1000), Lh = std::max<int>(D, block->height * 17 / 1000);
  NormalizeRuns(block);
  const int h = block->height, w = block->width;
  // Each side starts at the opposite edge of the block, so a row or column that no member covers
  // shows up as a large difference.
  std::vector<int> envL(static_cast<size_t>(h), block->right), envR(static_cast<size_t>(h), block->left);
  std::vector<int> envT(static_cast<size_t>(w), block->bottom), envB(static_cast<size_t>(w), block->top);
  for (const InnerRegion* m = block->memberHead; m; m = m->next) {
    for (int y = std::max<int>(m->top2, block->top); y <= std::min<int>(m->bottom2, block->bottom); ++y) {
      envL[static_cast<size_t>(y - block->top)] = std::min<int>(envL[static_cast<size_t>(y - block->top)], m->left2);
      envR[static_cast<size_t>(y - block->top)] = std::max<int>(envR[static_cast<size_t>(y - block->top)], m->right2);
    }
    for (int x = std::max<int>(m->left2, block->left); x <= std::min<int>(m->right2, block->right); ++x) {
      envT[static_cast<size_t>(x - block->left)] = std::min<int>(envT[static_cast<size_t>(x - block->left)], m->top2);
      envB[static_cast<size_t>(x - block->left)] = std::max<int>(envB[static_cast<size_t>(x - block->left)], m->bottom2);
    }
  }
  auto sideFails = [&](int n, auto differs, int endLimit) {
    int start = -1;
    // The loop runs one step past the last position to close a stretch that reaches the end.
    // Stretches at either end may be longer than those in the middle: with D at 10 and an end
    // limit of 34, 12 deviating rows fail in the middle but pass at a corner.
    for (int i = 0; i <= n; ++i) {
      if (i < n && differs(i)) {
        if (start < 0) start = i;
        continue;
      }
      if (start >= 0) {
        const int len = i - start;
        const bool atEnd = start == 0 || i == n;
        if (len > (atEnd ? endLimit : D)) return true;
        start = -1;
      }
    }
    return false;
  };
  if (sideFails(h, [&](int r) { return std::abs(FirstRunStart(block, r) - envL[static_cast<size_t>(r)]) > D; }, Lw))
    return 0;
  if (sideFails(h, [&](int r) { return std::abs(LastRunEnd(block, r) - envR[static_cast<size_t>(r)]) > D; }, Lw))
    return 0;
  ComputeElementProfiles(block);
  if (!block->topProfile) return 0;
  if (sideFails(w, [&](int c) { return std::abs(block->topProfile[c] - envT[static_cast<size_t>(c)]) > D; }, Lh))
    return 0;
  if (sideFails(w, [&](int c) { return std::abs(block->bottomProfile[c] - envB[static_cast<size_t>(c)]) > D; }, Lh))
    return 0;
  return 1;
}

int IsSmallTable(ComponentNode* block) {
  const LayoutParams& p = Params();
  std::vector<InnerRegion*> m = Members(block);
  if (m.size() < 2 || m.size() > 3) return 0;
  // Blocks that are small in at least one direction get a shorter way to a positive answer; if it
  // is not met, the strict tests below still apply.
  if (HasOption(kOptExtraGridTests | kOptAlternativeBranches) &&
      (block->width < 2 * p.L1 || block->height < 2 * p.L1)) {
    if (HasOption(kOptAlternativeBranches)) return 1;
    int good = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      const InnerRegion* r = m[i];
      if (r->right2 - r->left2 + 1 < p.L12 || r->bottom2 - r->top2 + 1 < p.L12) continue;
      bool covered = false;
      for (size_t j = 0; j < i; ++j) {
        const InnerRegion* o = m[j];
        // Boxes count as overlapping only if they share more than a mere edge, by the L6 margin in
        // both directions.
        if (o->left + p.L6 <= r->right && r->left <= o->right - p.L6 && o->top + p.L6 <= r->bottom &&
            r->top <= o->bottom - p.L6)
          covered = true;
      }
      if (!covered && ++good == 2) return 1;
    }
  }
  for (size_t i = 0; i < m.size(); ++i)
    for (size_t j = i + 1; j < m.size(); ++j)
      if (RectsIntersect(m[i]->left, m[i]->right, m[i]->top, m[i]->bottom, m[j]->left, m[j]->right, m[j]->top,
                         m[j]->bottom))
        return 0;
  size_t ai = 0;
  for (size_t i = 1; i < m.size(); ++i)
    if (m[i]->left < m[ai]->left) ai = i;
  std::vector<InnerRegion*> others;
  for (size_t i = 0; i < m.size(); ++i)
    if (i != ai) others.push_back(m[i]);
  // Each cell number from 1 to cellCount needs a child wider than L24, so a single empty cell
  // rules out a small table.
  for (int no = 1; no <= block->cellCount; ++no) {
    bool found = false;
    for (const ComponentNode* c = block->childHead; c && !found; c = c->next) found = c->cellNo == no && c->width > p.L24;
    if (!found) return 0;
  }
  const InnerRegion* A = m[ai];
  auto hov = [&](const InnerRegion* b) {
    int16_t o = 0;
    return OverlapRatioMax(b->left, b->right, A->left, A->right, &o) > 5000;
  };
  // The leftmost member needs a neighbour beside it. If all others mainly share its columns, the
  // regions are just stacked.
  if (others.size() == 1 && hov(others[0])) return 0;
  if (others.size() == 2 && hov(others[0]) && hov(others[1])) return 0;
  return (MemberInkPercent(block) > 60 && OutlineFollowsMembers(block)) ? 1 : 0;
}

int ConfirmGridTable(ComponentNode* block) {
  const LayoutParams& p = Params();
  if (HasOption(kOptExtraRegionTests)) return 1;
  int k = 0;
  for (const InnerRegion* r = block->memberHead; r; r = r->next)
    if (r->width >= p.L12 && r->height >= p.L12) ++k;
  std::vector<uint8_t> marks(static_cast<size_t>(std::max<int>(block->cellCount, 0)) + 1, 0);
  for (const ComponentNode* c = block->childHead; c; c = c->next)
    if ((c->height >= p.L12 || c->width >= p.L12) && c->cellNo >= 0 && c->cellNo <= block->cellCount)
      marks[static_cast<size_t>(c->cellNo)] = 1;
  int u = 0;
  for (const InnerRegion* r = block->memberHead; r; r = r->next)
    if (r->regionNo >= 0 && r->regionNo <= block->cellCount && marks[static_cast<size_t>(r->regionNo)]) ++u;
  // With up to 4 large members, two regions with a sizeable child are needed; with more, half as
  // many as there are large members. So k = 3 needs u = 2, and k = 9 needs u = 4.
  return ((u > 1 || k > 4) && (u >= k / 2 || k <= 4)) ? 1 : 0;
}

// Each point gets the mean of the two real values at the ends of its span, then both halves are
// handled the same way: the left by recursion, the right by the loop. For 0 to 8, out[4] comes
// from v[0] and v[8], and out[2] from v[0] and v[4].
void ChordMidpoints(const int16_t* v, int lo, int hi, int16_t* out) {
  // out[lo] and out[hi] carry the chord's ends.
  while (lo + 1 < hi) {
    const int mid = (lo + hi) / 2;
    out[mid] = static_cast<int16_t>((v[lo] + v[hi]) / 2);
    ChordMidpoints(v, lo, mid, out);
    lo = mid;
  }
}

void ChordMidpointsOfRows(const ComponentNode* block, int lo, int hi, int16_t* out) {
  std::vector<int16_t> v(static_cast<size_t>(std::max(hi, 0)) + 1);
  for (int r = lo; r <= hi; ++r) v[static_cast<size_t>(r)] = static_cast<int16_t>(FirstRunStart(block, r));
  ChordMidpoints(v.data(), lo, hi, out);
}

void ClassifySolidLine(ComponentNode* block) {
  const LayoutParams& p = Params();
  // A block with at most 94 percent ink keeps its type.
  if (block->inkPercent <= 94) return;
  NormalizeRuns(block);
  const int h = block->height, w = block->width;
  int R = 0, M = 0;
  for (int r = 0; r < h; ++r) {
    for (const auto& run : RunsOfRow(block, r)) {
      ++R;
      M = std::max(M, run.second - run.first + 1);
    }
  }
  if (R == 0) return;
  if (h > w) {
    // A tall line has fewer than 1.1 runs per row, for example at most 219 in 200 rows, and its
    // longest run stays under a tenth of AvgWidthT.
    if (R * 10 < h * 11 && M * 10 < p.AvgWidthT) {
      // Straightness is only checked up to a height of about 59 times the width. For longer lines
      // the shape alone decides.
      if (h * 17 < w * 1000) {
        std::vector<int16_t> chord(static_cast<size_t>(h));
        chord[0] = static_cast<int16_t>(FirstRunStart(block, 0));
        chord[static_cast<size_t>(h - 1)] = static_cast<int16_t>(FirstRunStart(block, h - 1));
        ChordMidpointsOfRows(block, 0, h - 1, chord.data());
        chord[0] = static_cast<int16_t>(FirstRunStart(block, 0));
        for (int r = 0; r < h; ++r)
          if (std::abs(FirstRunStart(block, r) - chord[static_cast<size_t>(r)]) > p.L24) return;
      }
      block->type = kTypeSolidTall;
    }
    return;
  }
  ComputeElementProfiles(block);
  const int64_t V = std::min<int64_t>(8LL * w, 3LL * p.L6t);
  // The box area per run, times ten, must reach V. For a block of 300 by 20 where 8 * w = 2400 is
  // the smaller bound, this allows up to 25 runs.
  if (V <= static_cast<int64_t>(w) * h * 10 / R && block->maxColumnSpan * 10 < p.AvgHeightT) {
    if (w * 17 < h * 1000 && block->topProfile) {
      std::vector<int16_t> chord(static_cast<size_t>(w));
      chord[0] = block->topProfile[0];
      chord[static_cast<size_t>(w - 1)] = block->topProfile[w - 1];
      ChordMidpoints(block->topProfile, 0, w - 1, chord.data());
      for (int c = 0; c < w; ++c)
        if (std::abs(block->topProfile[c] - chord[static_cast<size_t>(c)]) > p.L24) return;
    }
    block->type = kTypeSolidWide;
  }
}

}  // namespace orientocr::layout
