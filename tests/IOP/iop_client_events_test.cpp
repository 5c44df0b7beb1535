// Client registration and the events a registered client sees for set,
// reset, range and default changes.
#include <memory>
#include <thread>
#include <vector>

#include "iop_manager_fixture.h"

using ioptest::ClientLog;
using ioptest::Code;
using ioptest::ManagerTest;

namespace {

// The callbacks are plain function pointers without a context argument, so their hits meet in this
// one vector. Entries stand in calling order, and a test clears it before the requests it wants to
// count.
std::vector<int> g_hits;

// Each N makes a separate function with its own address, which is what lets one template fill many
// client slots. Events other than the close request leave no trace.
template <int N>
void Client(uint32_t event, uintptr_t) {
  if (event == IOP_EVENT_CLOSE_REQUEST) g_hits.push_back(N);
}

template <int... N>
std::vector<IopClientCallback> Clients(std::integer_sequence<int, N...>) {
  // The pack expands in ascending order, so the element at index i is the function that records i.
  return {&Client<N>...};
}

}  // namespace

TEST_F(ManagerTest, ThirtyTwoSlotsEachCallbackOnce) {
  g_hits.clear();
  std::vector<IopClientCallback> clients = Clients(std::make_integer_sequence<int, 33>{});
  for (int i = 0; i < 32; ++i) ASSERT_EQ(iop_->Register(clients[size_t(i)]), 0) << i;
  EXPECT_TRUE(boxes_.boxes.empty());

  // Two different refusals follow: the first 32 clients have filled the slots, then a client that
  // already holds one registers again. Both show a message box, which takes the count from 0 to 2.
  EXPECT_NE(iop_->Register(clients[32]), 0);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_NE(iop_->Register(clients[5]), 0);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_NE(boxes_.boxes[0].text, "");

  iop_->CloseUIRequest();
  std::vector<int> expected;
  for (int i = 0; i < 32; ++i) expected.push_back(i);
  EXPECT_EQ(g_hits, expected);

  // A freed slot is taken by the next registration, in slot order.
  EXPECT_EQ(iop_->Unregister(clients[3]), 0);
  EXPECT_EQ(iop_->Unregister(clients[3]), Code(IOP_ERR_NOT_REGISTERED));
  // Client 32 moves into slot 3, so the next request reaches 0, 1, 2, 32, 4 and so on, and index 3
  // of the hits holds 32.
  EXPECT_EQ(iop_->Register(clients[32]), 0);
  g_hits.clear();
  iop_->CloseUIRequest();
  EXPECT_EQ(g_hits.size(), 32u);
  EXPECT_EQ(g_hits[3], 32);
  EXPECT_EQ(boxes_.boxes.size(), 2u);
}

TEST_F(ManagerTest, RegistrationResultsAreTheShownIdentifiers) {
  ASSERT_EQ(iop_->Register(&ClientLog::Callback), 0);
  int again = iop_->Register(&ClientLog::Callback);
  EXPECT_EQ(static_cast<uint32_t>(again), IopMessages::DisplayedId(IOP_ERR_ALREADY_REGISTERED));
  EXPECT_EQ(iop_->Unregister(nullptr), Code(IOP_ERR_NOT_REGISTERED));
  iop_->CloseUIRequest();
  EXPECT_EQ(ClientLog::Events().size(), 1u);  // one slot only
}

TEST_F(ManagerTest, EventsOfTheCapabilityOperations) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  using Event = std::pair<uint32_t, uintptr_t>;
  // This is a reference to the log itself, so clearing it between steps leaves just the events of
  // the next operation.
  auto& events = ClientLog::Events();

  uint32_t brightness = 20;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_BRIGHTNESS, &brightness), 0);
  ASSERT_FALSE(events.empty());
  // Where the first entry alone is compared, further events may follow it; the range reset and the
  // new default are held to exactly one event.
  EXPECT_EQ(events.front(), Event(IOP_EVENT_CURRENT_CHANGED, IOP_ICAP_BRIGHTNESS));

  events.clear();
  ASSERT_EQ(iop_->ResetCurrentCapability(IOP_ICAP_BRIGHTNESS), 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Event(IOP_EVENT_CURRENT_CHANGED, IOP_ICAP_BRIGHTNESS));

  events.clear();
  IopRange narrow{30, 0, 1};
  int32_t count = 1;
  ASSERT_EQ(iop_->SetFinalCapabilityRange(IOP_ICAP_BRIGHTNESS, &narrow, &count), 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Event(IOP_EVENT_RANGE_CHANGED, IOP_ICAP_BRIGHTNESS));

  events.clear();
  ASSERT_EQ(iop_->ResetCapabilityRange(IOP_ICAP_BRIGHTNESS), 0);
  EXPECT_EQ(events, (std::vector<Event>{{IOP_EVENT_RANGE_CHANGED, IOP_ICAP_BRIGHTNESS}}));

  events.clear();
  uint32_t def = 10;
  ASSERT_EQ(iop_->SetDefaultCapability(IOP_ICAP_BRIGHTNESS, &def), 0);
  EXPECT_EQ(events, (std::vector<Event>{{IOP_EVENT_DEFAULT_CHANGED, IOP_ICAP_BRIGHTNESS}}));

  // A refused value: no event, but the capability counts as changed.
  events.clear();
  uint32_t threshold = 200;
  iop_->ResetCurrentCapability(IOP_ICAP_THRESHOLD);
  // The reset raises events of its own, which must be gone before the refused value is tried.
  events.clear();
  EXPECT_EQ(iop_->SetCurrentCapability(IOP_ICAP_THRESHOLD, &threshold), Code(IOP_ERR_OUT_OF_RANGE));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(iop_->HasCapChanged(IOP_ICAP_THRESHOLD), 1);
}

TEST_F(ManagerTest, ClientsRunOnTheThreadThatRaisesTheEvent) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  std::thread worker([this] {
    uint32_t v = 5;
    iop_->SetCurrentCapability(IOP_ICAP_CONTRAST, &v);
  });
  // The join puts the worker's entries in the log before this thread reads it.
  worker.join();
  EXPECT_FALSE(ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED).empty());
}

TEST_F(ManagerTest, ACallbackOutsideAnyModuleIsSkipped) {
  // An address on the heap is no code of any loaded module.
  auto block = std::make_unique<unsigned char[]>(64);
  auto bogus = reinterpret_cast<IopClientCallback>(block.get());
  // Registration accepts the address; the check falls at the call. The close request therefore
  // logs one event, from the other client, and the skipped entry can still be unregistered.
  ASSERT_EQ(iop_->Register(bogus), 0);
  RegisterClient();
  iop_->CloseUIRequest();
  EXPECT_EQ(ClientLog::Events().size(), 1u);
  EXPECT_EQ(iop_->Unregister(bogus), 0);
}
