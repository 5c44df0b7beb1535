// Events of the source while a scan runs, and the native transfers of a batch.
#include "client_fixture.h"

namespace {

using Event = std::pair<uint32_t, int>;
using Step = std::pair<TW_UINT16, TW_UINT16>;

class TransferTest : public ClientTest {
protected:
    // Starts a scan over `pages` and lets the source say it is ready.
    void RunBatch(std::vector<FakePage> pages, int32_t count) {
        OpenClient();
        fake_->pages = std::move(pages);
        ASSERT_EQ(Start(Settings(count)), 0);
        fake_->calls.clear();
        EXPECT_EQ(Offer(fake_->xferReadyMessage), 1);
    }
    static std::vector<FakePage> Pages(size_t count) { return std::vector<FakePage>(count); }
    size_t CountOf(TW_UINT16 dat, TW_UINT16 msg) const { return Calls(dat, msg).size(); }
    // The batch ended the session: source disabled and closed, manager closed.
    void ExpectClosedDown() {
        const std::vector<Step> sequence = Sequence();
        ASSERT_GE(sequence.size(), 3u);
        const std::vector<Step> tail(sequence.end() - 3, sequence.end());
        const std::vector<Step> expected{
            {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}, {DAT_PARENT, MSG_CLOSEDSM}};
        EXPECT_EQ(tail, expected);
        EXPECT_TRUE(BackToManagerClosed());
    }
};

TEST_F(TransferTest, OnePage) {
    RunBatch(Pages(1), 1);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {1, 1}}));
    const std::vector<Step> expected{{DAT_EVENT, MSG_PROCESSEVENT},
                                     {DAT_IMAGENATIVEXFER, MSG_GET},
                                     {DAT_PENDINGXFERS, MSG_ENDXFER},
                                     {DAT_USERINTERFACE, MSG_DISABLEDS},
                                     {DAT_IDENTITY, MSG_CLOSEDS},
                                     {DAT_PARENT, MSG_CLOSEDSM}};
    EXPECT_EQ(Sequence(), expected);
    ASSERT_EQ(record_.images.size(), 1u);
    EXPECT_EQ(record_.images[0], fake_->images[0]);
    EXPECT_EQ(record_.firstBytes, std::vector<int>{1});
    EXPECT_EQ(client_.GetScanImage(), nullptr);
    ExpectClosedDown();
    ExpectNoLeaks();
}

TEST_F(TransferTest, SeveralPagesInOrder) {
    RunBatch(Pages(5), 5);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {1, 1}}));
    EXPECT_EQ(record_.firstBytes, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(record_.images, std::vector<void*>(fake_->images.begin(), fake_->images.end()));
    EXPECT_EQ(CountOf(DAT_PENDINGXFERS, MSG_RESET), 0u);
    ExpectClosedDown();
    ExpectNoLeaks();
}

TEST_F(TransferTest, AllPagesWithUnknownCount) {
    OpenClient();
    fake_->countUnknown = true;
    fake_->pages = Pages(7);
    ASSERT_EQ(Start(Settings(-1)), 0);
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 1);
    std::vector<Event> expected(7, Event{2, 1});
    expected.emplace_back(1, 1);
    EXPECT_EQ(record_.events, expected);
    ExpectClosedDown();
    ExpectNoLeaks();
}

// The application's answer to an image steers the rest of the batch.
TEST_F(TransferTest, CallbackAnswers) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        size_t images;
        int batchValue;
        bool reset;
    };
    const Case cases[] = {
        {"stop normally on the second of five", {1, 0}, 2, 1, true},
        {"stop with failure on the second of five", {1, -1}, 2, 0, true},
        {"failure on the last image", {1, 1, 1, 1, -1}, 5, 0, false},
        {"stop normally on the last image", {1, 1, 1, 1, 0}, 5, 1, false},
        {"any positive answer goes on", {7, 2, 1, 100, 1}, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record_ = ScanRecord{};
        record_.results = c.answers;
        RunBatch(Pages(5), 5);
        std::vector<Event> expected(c.images, Event{2, 1});
        expected.emplace_back(1, c.batchValue);
        EXPECT_EQ(record_.events, expected);
        EXPECT_EQ(CountOf(DAT_PENDINGXFERS, MSG_RESET), c.reset ? 1u : 0u);
        EXPECT_EQ(CountOf(DAT_IMAGENATIVEXFER, MSG_GET), c.images);
        ExpectClosedDown();
        client_.Close();
        *fake_ = FakeDsm{};
    }
    ExpectNoLeaks();
}

// A transfer that ends without an image stops the batch; pages still pending
// are dropped, so the source can be disabled and the session returns to state 2.
TEST_F(TransferTest, CancelledOrFailedTransfer) {
    struct Case {
        const char* name;
        TW_UINT16 rc;
        bool nullHandle;
        int batchValue;
    };
    const Case cases[] = {
        {"cancelled", TWRC_CANCEL, false, 1},
        {"failed", TWRC_FAILURE, false, 0},
        {"source error code", TWRC_CHECKSTATUS, false, 0},
        {"done without an image", TWRC_XFERDONE, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record_ = ScanRecord{};
        std::vector<FakePage> pages = Pages(4);
        pages[1].rc = c.rc;
        pages[1].nullHandle = c.nullHandle;
        RunBatch(pages, 4);
        EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {2, 0}, {1, c.batchValue}}));
        EXPECT_EQ(CountOf(DAT_PENDINGXFERS, MSG_ENDXFER), 2u);
        EXPECT_EQ(CountOf(DAT_PENDINGXFERS, MSG_RESET), 1u);
        EXPECT_EQ(client_.GetScanImage(), nullptr);
        ExpectClosedDown();
        client_.Close();
        *fake_ = FakeDsm{};
    }
    ExpectNoLeaks();
}

TEST_F(TransferTest, CancelOfTheLastPageNeedsNoReset) {
    std::vector<FakePage> pages = Pages(2);
    pages[1].rc = TWRC_CANCEL;
    RunBatch(pages, 2);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {2, 0}, {1, 1}}));
    EXPECT_EQ(CountOf(DAT_PENDINGXFERS, MSG_RESET), 0u);
    ExpectClosedDown();
}

// A source that says no pages are left while it still holds some refuses
// to be disabled; the client drops them and asks again.
TEST_F(TransferTest, SourceHoldingPagesItDeniedIsReset) {
    OpenClient();
    fake_->countSaysNone = true;
    fake_->pages = Pages(3);
    ASSERT_EQ(Start(Settings(3)), 0);
    fake_->calls.clear();
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 1);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {1, 1}}));
    const std::vector<Step> tail{{DAT_PENDINGXFERS, MSG_ENDXFER},
                                 {DAT_USERINTERFACE, MSG_DISABLEDS},
                                 {DAT_PENDINGXFERS, MSG_RESET},
                                 {DAT_USERINTERFACE, MSG_DISABLEDS}};
    const std::vector<Step> sequence = Sequence();
    ASSERT_GE(sequence.size(), 6u);
    EXPECT_EQ(std::vector<Step>(sequence.begin() + 2, sequence.begin() + 6), tail);
    ExpectClosedDown();
}

// The application may leave images with the client: each is freed before
// the next transfer, and the last one by the next StartScan.
TEST_F(TransferTest, ImagesNotGivenBackAreFreed) {
    record_.freeImages = false;
    RunBatch(Pages(3), 3);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {2, 1}, {2, 1}, {1, 1}}));
    EXPECT_EQ(client_.GetScanImage(), fake_->images.back());
    ASSERT_EQ(Start(Settings(1)), 0);
    EXPECT_EQ(client_.GetScanImage(), nullptr);
    client_.Close();
    ExpectNoLeaks();
}

TEST_F(TransferTest, CloseRequestKeepsManagerOpen) {
    OpenClient();
    fake_->pages = Pages(1);
    ASSERT_EQ(Start(Settings(1)), 0);
    fake_->calls.clear();
    EXPECT_EQ(Offer(fake_->closeRequestMessage), 1);
    EXPECT_EQ(record_.events, (std::vector<Event>{{3, 0}}));
    const std::vector<Step> expected{
        {DAT_EVENT, MSG_PROCESSEVENT}, {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}};
    EXPECT_EQ(Sequence(), expected);
    EXPECT_TRUE(fake_->managerOpen);
    EXPECT_EQ(fake_->sourceState, 0);

    // Events stop reaching the source; a new scan reuses the open manager.
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 0);
    fake_->calls.clear();
    ASSERT_EQ(Start(Settings(1)), 0);
    EXPECT_EQ(CountOf(DAT_PARENT, MSG_OPENDSM), 0u);
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 1);
    EXPECT_EQ(record_.events, (std::vector<Event>{{3, 0}, {2, 1}, {1, 1}}));
    EXPECT_TRUE(BackToManagerClosed());
}

TEST_F(TransferTest, CloseRequestThenClose) {
    OpenClient();
    ASSERT_EQ(Start(Settings(1)), 0);
    EXPECT_EQ(Offer(fake_->closeRequestMessage), 1);
    fake_->calls.clear();
    client_.Close();
    EXPECT_EQ(Sequence(), (std::vector<Step>{{DAT_PARENT, MSG_CLOSEDSM}}));
    EXPECT_FALSE(fake_->managerOpen);
}

TEST_F(TransferTest, MessagesThatAreNotTransfers) {
    OpenClient();
    fake_->pages = Pages(1);
    // Before a scan nothing reaches the manager.
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 0);
    EXPECT_TRUE(fake_->calls.empty());

    ASSERT_EQ(Start(Settings(1)), 0);
    fake_->calls.clear();
    EXPECT_EQ(Offer(0x0200), 0);  // the application's own message
    EXPECT_EQ(Offer(fake_->sourceMessage), 1);
    EXPECT_EQ(Sequence(), (std::vector<Step>{{DAT_EVENT, MSG_PROCESSEVENT}, {DAT_EVENT, MSG_PROCESSEVENT}}));
    EXPECT_TRUE(record_.events.empty());
    EXPECT_EQ(fake_->sourceState, 5);

    // The scan still runs as before.
    EXPECT_EQ(Offer(fake_->xferReadyMessage), 1);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {1, 1}}));
}

TEST_F(TransferTest, EventCarriesTheMessage) {
    OpenClient();
    ASSERT_EQ(Start(Settings(1)), 0);
    MSG msg{};
    msg.message = 0x0200;
    int unused = 0;
    EXPECT_EQ(client_.HandleMessage(&unused, &msg), 0);
    EXPECT_EQ(Calls(DAT_EVENT, MSG_PROCESSEVENT).size(), 1u);
}

// An application that closes the client from its callback ends the batch
// without the client calling a manager it no longer holds.
TEST_F(TransferTest, CloseFromTheCallback) {
    record_.closeInCallback = true;
    RunBatch(Pages(3), 3);
    EXPECT_EQ(record_.events, (std::vector<Event>{{2, 1}, {2, 0}, {1, 0}}));
    EXPECT_EQ(CountOf(DAT_IMAGENATIVEXFER, MSG_GET), 1u);
    EXPECT_EQ(client_.Open(), 0);
}

}  // namespace
