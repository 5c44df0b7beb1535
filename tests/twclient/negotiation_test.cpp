// The capabilities StartScan sets, their order, and what each refusal does.
#include <functional>
#include <string>

#include "client_fixture.h"

namespace {

// One DAT_CAPABILITY call of the client, cut down to the fields that the tests compare. The
// defaulted equality lets a whole negotiation be checked as one vector.
struct CapStep {
    TW_UINT16 msg;
    TW_UINT16 cap;
    TW_UINT16 itemType;  // MSG_SET only
    TW_UINT32 item;      // MSG_SET only
    bool operator==(const CapStep&) const = default;
};

// Lets a failed comparison print readable steps; the stream is put back to decimal at the end so
// that later numbers are not shown in hex.
std::ostream& operator<<(std::ostream& out, const CapStep& step) {
    return out << "{msg " << step.msg << ", cap 0x" << std::hex << step.cap << ", type " << std::dec
               << step.itemType << ", item 0x" << std::hex << step.item << std::dec << "}";
}

class NegotiationTest : public ClientTest {
protected:
    // Keeps the order of the fake's call log and drops every call that is not about a capability.
    // Type and item are zeroed for queries, so an expected query is written as {MSG_GET, cap, 0,
    // 0}.
    std::vector<CapStep> CapabilitySteps() const {
        std::vector<CapStep> steps;
        for (const FakeCall& call : fake_->calls) {
            if (call.dat != DAT_CAPABILITY) continue;
            const bool set = call.msg == MSG_SET;
            steps.push_back({call.msg, call.cap, set ? call.itemType : TW_UINT16{0}, set ? call.item : 0});
        }
        return steps;
    }
    // Counts queries as well as sets, so a false result means the client left the capability
    // wholly alone.
    bool Touched(TW_UINT16 cap) const {
        for (const FakeCall& call : fake_->calls)
            if (call.dat == DAT_CAPABILITY && call.cap == cap) return true;
        return false;
    }
};

// These five lie at 0x8000 or above, the range TWAIN reserves for a source's own capabilities.
constexpr TW_UINT16 kAutoSize = 0x8071;
constexpr TW_UINT16 kScanRange = 0x807A;
constexpr TW_UINT16 kImageMode = 0x807E;
constexpr TW_UINT16 kLandscape = 0x8088;
constexpr TW_UINT16 kMaxSize = 0x8089;

TEST_F(NegotiationTest, OrderAndValues) {
    OpenClient();
    // Differs from the A4 size in the expected list, so the client has to set it; an equal value
    // would leave only the query.
    fake_->caps[ICAP_SUPPORTEDSIZES].current = TWSS_USLETTER;
    fake_->caps[kImageMode].current = 0;
    fake_->caps[kScanRange].current = 4;  // already current: not set again
    __ScanSetInterface settings = Settings(5);
    // A FIX32 carries the whole part in the low word and the fraction in 65536ths in the high
    // word: 0.5 is 0x8000 and 72 is 0x48, hence 0x80000048 below.
    settings.xResolution = 72.5f;
    settings.yResolution = 600.0f;
    settings.imageMode = 0x10002;  // only the low 16 bits count
    // Any nonzero value means yes: 3 has to reach the source as the TWTY_BOOL 1.
    settings.landscape = 3;
    ASSERT_EQ(Start(settings), 0);

    // The transfer mechanism and the count are set first and then read back, while sizes, feeder,
    // image mode and scan range are queried first and set only if they differ. Units are sent
    // again before the second resolution. The automatic and maximum size capabilities are absent
    // because these settings do not ask for them.
    const std::vector<CapStep> expected{
        {MSG_SET, ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE},
        {MSG_GETCURRENT, ICAP_XFERMECH, 0, 0},
        {MSG_SET, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW},
        {MSG_SET, ICAP_BITDEPTH, TWTY_UINT16, 1},
        {MSG_SET, ICAP_UNITS, TWTY_UINT16, TWUN_INCHES},
        {MSG_SET, ICAP_XRESOLUTION, TWTY_FIX32, 0x80000048},  // Whole 72, Frac 0x8000
        {MSG_SET, ICAP_UNITS, TWTY_UINT16, TWUN_INCHES},
        {MSG_SET, ICAP_YRESOLUTION, TWTY_FIX32, 600},
        {MSG_SET, ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, 0},
        {MSG_GET, ICAP_SUPPORTEDSIZES, 0, 0},
        {MSG_SET, ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4LETTER},
        {MSG_GET, CAP_FEEDERENABLED, 0, 0},
        {MSG_SET, CAP_FEEDERENABLED, TWTY_BOOL, 1},
        {MSG_SET, CAP_AUTOFEED, TWTY_BOOL, 1},
        {MSG_SET, CAP_XFERCOUNT, TWTY_INT16, 5},
        {MSG_GETCURRENT, CAP_XFERCOUNT, 0, 0},
        {MSG_GET, kImageMode, 0, 0},
        {MSG_SET, kImageMode, TWTY_UINT16, 2},
        {MSG_GET, kScanRange, 0, 0},
        {MSG_SET, kLandscape, TWTY_BOOL, 1},
    };
    EXPECT_EQ(CapabilitySteps(), expected);
    for (const FakeCall& call : fake_->calls) {
        if (call.dat != DAT_CAPABILITY) continue;
        // A query must leave the container type open for the source to choose, while each set
        // brings a single value.
        EXPECT_EQ(call.conType, call.msg == MSG_SET ? TWON_ONEVALUE : TWON_DONTCARE16) << call.cap;
    }
    // Enabling has to be the very last call, after all capabilities are settled.
    EXPECT_EQ(Sequence().back(), std::make_pair(TW_UINT16{DAT_USERINTERFACE}, TW_UINT16{MSG_ENABLEDS}));
    client_.Close();
    ExpectNoLeaks();
}

// Asks for automatic size, maximum size and a page size at once: automatic wins and the other two
// are not even queried. The second half shows that maximum size in turn wins over the page size.
TEST_F(NegotiationTest, AutomaticAndMaximumSizeLeaveSupportedSizesAlone) {
    OpenClient();
    __ScanSetInterface automatic = Settings(1);
    automatic.autoSize = 1;
    automatic.maxSize = 1;
    automatic.pageSize = 54;
    ASSERT_EQ(Start(automatic), 0);
    EXPECT_FALSE(Touched(ICAP_SUPPORTEDSIZES));
    EXPECT_FALSE(Touched(kMaxSize));
    const auto steps = CapabilitySteps();
    // Automatic size also turns undefined image size on; in OrderAndValues, without it, the same
    // capability is set to 0.
    EXPECT_NE(std::find(steps.begin(), steps.end(), CapStep{MSG_SET, ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, 1}),
              steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), CapStep{MSG_SET, kAutoSize, TWTY_BOOL, 1}), steps.end());
    client_.Close();

    // Without this the first session's kAutoSize call would still be in the log and fail the check
    // below.
    fake_->calls.clear();
    OpenClient();
    __ScanSetInterface maximum = Settings(1);
    maximum.maxSize = 1;
    maximum.pageSize = 54;
    ASSERT_EQ(Start(maximum), 0);
    EXPECT_FALSE(Touched(ICAP_SUPPORTEDSIZES));
    EXPECT_FALSE(Touched(kAutoSize));
    const auto maxSteps = CapabilitySteps();
    EXPECT_NE(std::find(maxSteps.begin(), maxSteps.end(), CapStep{MSG_SET, kMaxSize, TWTY_BOOL, 1}),
              maxSteps.end());
}

// The count is a signed 16-bit value in a 32-bit item, so -1 has to be sign-extended to 0xFFFFFFFF
// and not sent as 0x0000FFFF.
TEST_F(NegotiationTest, AllPagesGoesAsSignedMinusOne) {
    OpenClient();
    ASSERT_EQ(Start(Settings(-1)), 0);
    const auto steps = CapabilitySteps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), CapStep{MSG_SET, CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFFu}),
              steps.end());
}

TEST_F(NegotiationTest, FeederAlreadyEnabledIsNotSetAgain) {
    OpenClient();
    fake_->caps[CAP_FEEDERENABLED].current = 1;
    // A needless set would be refused here, and the FeederSet row shows that such a refusal makes
    // StartScan fail.
    fake_->caps[CAP_FEEDERENABLED].setRc = TWRC_FAILURE;
    ASSERT_EQ(Start(Settings(1)), 0);
    // Keeps the loop below from passing merely because nothing was set at all.
    EXPECT_TRUE(Calls(DAT_CAPABILITY, MSG_SET).size() > 0);
    for (const FakeCall& call : Calls(DAT_CAPABILITY, MSG_SET)) EXPECT_NE(call.cap, CAP_FEEDERENABLED);
}

// One row per refusal or odd answer: whether StartScan still succeeds, and
// for a failure, the last capability it touched before unwinding.
struct RefusalCase {
    const char* name;
    // Runs after the client is opened and before StartScan, and may change both the fake source
    // and the settings.
    std::function<void(FakeDsm&, __ScanSetInterface&)> script;
    bool succeeds;
    TW_UINT16 lastCap;  // failures only
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public NegotiationTest, public testing::WithParamInterface<RefusalCase> {};

// Returns a fresh capability, and assigning it replaces the whole entry. Rows that also need a
// current value or an answer type must therefore set those after this call.
FakeCapability Refusing(TW_UINT16 setRc, TW_UINT16 getRc) {
    FakeCapability cap;
    cap.setRc = setRc;
    cap.getRc = getRc;
    return cap;
}

const TW_UINT16 kFail = TWRC_FAILURE;
const TW_UINT16 kOk = TWRC_SUCCESS;

// Rows follow the negotiation order. Refusals of undefined, automatic and maximum size, image
// mode, scan range and landscape are tolerated; the others end the job. A zero transfer count is
// caught after the page size and before the feeder. A wrong transfer count is judged only at the
// end, which is why those rows name kLandscape as the last capability.
const RefusalCase kRefusals[] = {
    {"XferMechSet", [](FakeDsm& f, auto&) { f.caps[ICAP_XFERMECH] = Refusing(kFail, kOk); }, false, ICAP_XFERMECH},
    {"XferMechQuery", [](FakeDsm& f, auto&) { f.caps[ICAP_XFERMECH] = Refusing(kOk, kFail); }, false, ICAP_XFERMECH},
    {"XferMechRange", [](FakeDsm& f, auto&) { f.caps[ICAP_XFERMECH].answer = TWON_RANGE; }, false, ICAP_XFERMECH},
    {"XferMechNotNative",
     [](FakeDsm& f, auto&) {
         // The source goes on reporting memory transfer, so the client has to trust the value read
         // back and not the set.
         f.caps[ICAP_XFERMECH].current = TWSX_MEMORY;
         f.caps[ICAP_XFERMECH].keepsValue = true;
     },
     false, ICAP_XFERMECH},
    {"XferMechEnumeration", [](FakeDsm& f, auto&) { f.caps[ICAP_XFERMECH].answer = TWON_ENUMERATION; }, true, 0},
    {"XferMechEnumerationIndexOutside",
     [](FakeDsm& f, auto&) {
         f.caps[ICAP_XFERMECH].answer = TWON_ENUMERATION;
         f.caps[ICAP_XFERMECH].enumIndex = 3;
     },
     false, ICAP_XFERMECH},
    {"PixelType", [](FakeDsm& f, auto&) { f.caps[ICAP_PIXELTYPE] = Refusing(kFail, kOk); }, false, ICAP_PIXELTYPE},
    {"BitDepth", [](FakeDsm& f, auto&) { f.caps[ICAP_BITDEPTH] = Refusing(kFail, kOk); }, false, ICAP_BITDEPTH},
    {"Units", [](FakeDsm& f, auto&) { f.caps[ICAP_UNITS] = Refusing(kFail, kOk); }, false, ICAP_UNITS},
    {"XResolution", [](FakeDsm& f, auto&) { f.caps[ICAP_XRESOLUTION] = Refusing(kFail, kOk); }, false,
     ICAP_XRESOLUTION},
    {"YResolution", [](FakeDsm& f, auto&) { f.caps[ICAP_YRESOLUTION] = Refusing(kFail, kOk); }, false,
     ICAP_YRESOLUTION},
    {"UndefinedSizeIgnored", [](FakeDsm& f, auto&) { f.caps[ICAP_UNDEFINEDIMAGESIZE] = Refusing(kFail, kFail); },
     true, 0},
    {"AutoSizeIgnored",
     [](FakeDsm& f, __ScanSetInterface& s) {
         // Needed for the row to test anything: the client sends this capability only when
         // automatic size is asked for.
         s.autoSize = 1;
         f.caps[kAutoSize] = Refusing(kFail, kFail);
     },
     true, 0},
    {"MaxSizeIgnored",
     [](FakeDsm& f, __ScanSetInterface& s) {
         s.maxSize = 1;
         f.caps[kMaxSize] = Refusing(kFail, kFail);
     },
     true, 0},
    {"SupportedSizesQuery", [](FakeDsm& f, auto&) { f.caps[ICAP_SUPPORTEDSIZES] = Refusing(kOk, kFail); }, false,
     ICAP_SUPPORTEDSIZES},
    {"SupportedSizesArray", [](FakeDsm& f, auto&) { f.caps[ICAP_SUPPORTEDSIZES].answer = TWON_ARRAY; }, false,
     ICAP_SUPPORTEDSIZES},
    {"SupportedSizesSet", [](FakeDsm& f, auto&) { f.caps[ICAP_SUPPORTEDSIZES] = Refusing(kFail, kOk); }, false,
     ICAP_SUPPORTEDSIZES},
    {"SupportedSizesAlreadyCurrent",
     [](FakeDsm& f, auto&) {
         // Every set is refused, so success proves that the client saw A4 as already current and
         // sent none.
         f.caps[ICAP_SUPPORTEDSIZES] = Refusing(kFail, kOk);
         f.caps[ICAP_SUPPORTEDSIZES].current = TWSS_A4LETTER;
     },
     true, 0},
    {"SupportedSizesEnumerationCurrent",
     [](FakeDsm& f, auto&) {
         // The same, but the current value has to be looked up in the enumeration through its
         // index.
         f.caps[ICAP_SUPPORTEDSIZES] = Refusing(kFail, kOk);
         f.caps[ICAP_SUPPORTEDSIZES].answer = TWON_ENUMERATION;
         f.caps[ICAP_SUPPORTEDSIZES].current = TWSS_A4LETTER;
     },
     true, 0},
    {"SupportedSizesEnumerationIndexOutside",
     [](FakeDsm& f, auto&) {
         f.caps[ICAP_SUPPORTEDSIZES].answer = TWON_ENUMERATION;
         f.caps[ICAP_SUPPORTEDSIZES].current = TWSS_A4LETTER;
         // The largest index catches a bounds check that adds one first: 0xFFFFFFFF + 1 wraps to 0
         // in 32 bits and would pass as inside the list.
         f.caps[ICAP_SUPPORTEDSIZES].enumIndex = 0xFFFFFFFF;
     },
     false, ICAP_SUPPORTEDSIZES},
    {"TransferCountZero", [](FakeDsm&, __ScanSetInterface& s) { s.transferCount = 0; }, false, ICAP_SUPPORTEDSIZES},
    {"FeederQuery", [](FakeDsm& f, auto&) { f.caps[CAP_FEEDERENABLED] = Refusing(kOk, kFail); }, false,
     CAP_FEEDERENABLED},
    {"FeederSet", [](FakeDsm& f, auto&) { f.caps[CAP_FEEDERENABLED] = Refusing(kFail, kOk); }, false,
     CAP_FEEDERENABLED},
    {"AutoFeed", [](FakeDsm& f, auto&) { f.caps[CAP_AUTOFEED] = Refusing(kFail, kOk); }, false, CAP_AUTOFEED},
    {"TransferCountQuery", [](FakeDsm& f, auto&) { f.caps[CAP_XFERCOUNT] = Refusing(kOk, kFail); }, false, kLandscape},
    {"TransferCountSetRefused", [](FakeDsm& f, auto&) { f.caps[CAP_XFERCOUNT] = Refusing(kFail, kOk); }, false,
     kLandscape},
    {"TransferCountReadsBackOther",
     [](FakeDsm& f, auto&) {
         // One page is asked for but the source stays at 3, so the value read back fails the job.
         f.caps[CAP_XFERCOUNT].current = 3;
         f.caps[CAP_XFERCOUNT].keepsValue = true;
     },
     false, kLandscape},
    {"TransferCountRefusedButCurrent",
     [](FakeDsm& f, auto&) {
         // The reverse case: the set is refused, yet the count read back is the 1 asked for, and
         // that is enough.
         f.caps[CAP_XFERCOUNT] = Refusing(kFail, kOk);
         f.caps[CAP_XFERCOUNT].current = 1;
     },
     true, 0},
    {"ImageModeQueryRefused", [](FakeDsm& f, auto&) { f.caps[kImageMode] = Refusing(kOk, kFail); }, true, 0},
    {"ImageModeSetRefused", [](FakeDsm& f, auto&) { f.caps[kImageMode] = Refusing(kFail, kOk); }, true, 0},
    {"ScanRangeRefused", [](FakeDsm& f, auto&) { f.caps[kScanRange] = Refusing(kFail, kFail); }, true, 0},
    {"LandscapeRefused", [](FakeDsm& f, auto&) { f.caps[kLandscape] = Refusing(kFail, kFail); }, true, 0},
};

// Runs one row against an opened client. A tolerated answer must leave the source enabled (state
// 5); any other must return tw_ErrNegotiation with the source and the manager closed again by
// StartScan itself.
TEST_P(RefusalTest, ResultAndUnwinding) {
    const RefusalCase& c = GetParam();
    OpenClient();
    __ScanSetInterface settings = Settings(1);
    settings.imageMode = 1;
    // Only now, so that opening the client is not disturbed and the row can still override the
    // settings above.
    c.script(*fake_, settings);
    const int result = Start(settings);
    if (c.succeeds) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fake_->sourceState, 5);
    } else {
        EXPECT_EQ(result, static_cast<int>(tw_ErrNegotiation));
        const auto steps = CapabilitySteps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().cap, c.lastCap);
        const auto sequence = Sequence();
        // Guards the index two from the end on the next line.
        ASSERT_GE(sequence.size(), 2u);
        // The source must be closed before its manager, and nothing may follow the two calls.
        EXPECT_EQ(sequence[sequence.size() - 2], std::make_pair(TW_UINT16{DAT_IDENTITY}, TW_UINT16{MSG_CLOSEDS}));
        EXPECT_EQ(sequence.back(), std::make_pair(TW_UINT16{DAT_PARENT}, TW_UINT16{MSG_CLOSEDSM}));
        EXPECT_TRUE(Calls(DAT_USERINTERFACE, MSG_ENABLEDS).empty());
        EXPECT_TRUE(BackToManagerClosed());
    }
    // Also called after a failed start, when StartScan has already closed everything; it must cope
    // with that.
    client_.Close();
    // Every container the client made or was given is freed.
    ExpectNoLeaks();
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Negotiation, RefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
