// The suite's source under a source manager that is not the suite's: the
// source installed with qfinstall --system as regular files, found and
// loaded from there, and driven through whole scans in native, memory and
// file transfer by an application that keeps the Linux conventions (a null
// parent, plain calloc/free handles, a callback instead of a message loop),
// in a process that has no Qt application of its own.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foreign_dsm.h"
#include "negotiation_rows.h"
#include "one_value.h"
#include "system_install_once.h"
#include "temp_folder.h"
#include "twain.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;

// Goes into the emulated scanner's frames= setting and is the page count the scans must reach.
// Loops bounded by "<= kFrames" allow one turn too many on purpose: a source whose count never
// falls to 0 leaves the loop with 3 pages, which fails the comparison with 2 instead of looping
// for good.
constexpr int kFrames = 2;
constexpr char kProduct[] = "Orvane QF-70/90";

// Globals, because the callback is a plain function with no object to write into, and atomic,
// because the source may call it from its window thread while the test thread reads.
std::atomic<int> notices{0};
std::atomic<TW_UINT16> lastNotice{0};

// Records DAT_NULL notices and answers success to anything else. The message is stored before the
// count rises, so a reader who sees the new count also sees its message.
TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL) {
    lastNotice = msg;
    ++notices;
  }
  return TWRC_SUCCESS;
}

// Answers a message box with the default for its type, so that no box waits for a user during a
// test.
int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }

// A page from any transfer: its size and its rows top first, no padding.
struct Page {
  uint32_t width = 0, lines = 0, bpp = 0;
  std::vector<std::vector<uint8_t>> rows;
};

// Reads a bottom-up DIB by its BITMAPINFOHEADER offsets: size at 0, width at 4, height at 8, bit
// count at 14, colours used at 32. memcpy is used because the bytes need not be aligned for 32-bit
// reads. The height must be positive, and the palette is taken to be as long as the colours field
// says.
Page PageOfDib(const uint8_t* dib) {
  Page page;
  int32_t width = 0, height = 0;
  uint32_t header = 0, colours = 0;
  std::memcpy(&header, dib, 4);
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  std::memcpy(&colours, dib + 32, 4);
  page.width = uint32_t(width);
  page.lines = uint32_t(height);
  page.bpp = dib[14];
  // Stored rows are padded to 4 bytes, while the page keeps just the bytes that hold pixels. At
  // 1700 pixels and 1 bit, the stride is 1731 / 32 = 54 words, or 216 bytes, and rowBytes is 1707
  // / 8 = 213, so 3 bytes of padding are dropped.
  const uint32_t stride = ((page.width * page.bpp + 31) / 32) * 4;
  const uint32_t rowBytes = (page.width * page.bpp + 7) / 8;
  // The pixels follow the header and 4 bytes a palette entry: with a 40-byte header and two
  // colours they start at byte 48.
  const uint8_t* bits = dib + header + 4 * colours;
  // The last stored row is the top of the page, so walking down from height - 1 gives the rows top
  // first, the order in which memory strips arrive.
  for (int32_t y = height - 1; y >= 0; --y)
    page.rows.emplace_back(bits + size_t(y) * stride, bits + size_t(y) * stride + rowBytes);
  return page;
}

// Loads the manager as a shared library and speaks to it through DSM_Entry, as an application
// would. A test normally goes OpenSource, Negotiate, EnableAndWaitReady, then a transfer and
// EndTransfer for each page, then Disable. The control block is the side door through which it
// sets the manager's behaviour and reads what happened.
class ForeignManager : public SystemInstallSuite<> {
protected:
  void SetUp() override {
    ASSERT_TRUE(installed->ok) << "qfinstall --system";
    // The installer's values, InstallDirectory naming the system folder.
    fs::copy_file(installed->registry.file("machine.reg"), registry_.path() + "/machine.reg");
    QfSetMessageBoxHandler(&Silent, nullptr);
    // The notice counters are globals and outlive a test, so each test starts them afresh.
    notices = 0;
    lastNotice = 0;
    // RTLD_LOCAL keeps this library's DSM_Entry out of the global symbol scope, so a source loaded
    // later can't pick it up by a plain global lookup. RTLD_NOW makes an unresolved symbol fail
    // here rather than in the middle of a scan.
    module_ = dlopen(FOREIGN_DSM_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    dsm_ = reinterpret_cast<DSMENTRYPROC>(dlsym(module_, "DSM_Entry"));
    control_ = reinterpret_cast<ForeignDsmControlProc>(dlsym(module_, "ForeignDsmControl"))();
    // The manager looks for sources one folder below this root, so it must be set before the
    // manager is opened and asked for its list.
    control_->root = installed->prefix.path();
    // The control block belongs to the library, and dlclose does not promise to unload it. Values
    // left by an earlier test are therefore put back here.
    control_->entryPointTo = ForeignDsm::EntryPointTo::kTwain2Sources;
    control_->noticesThroughExport = 0;
    control_->noticesThroughEntryPoint = 0;
    control_->allocations = 0;

    app_.ProtocolMajor = 2;
    app_.ProtocolMinor = 4;
    // DF_APP2 declares a TWAIN 2 application.
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::strcpy(app_.ProductName, "Linux TWAIN application");
  }

  // Steps down through the TWAIN states from wherever the test stopped: drop pending pages,
  // disable, close the source, close the manager. The return codes are ignored because a step may
  // not apply to the state reached. The library goes after these calls, since dsm_ points into it.
  void TearDown() override {
    if (sourceOpen_) {
      TW_PENDINGXFERS pending{};
      Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
      TW_USERINTERFACE ui{0, 0, nullptr};
      Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
      dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    }
    if (managerOpen_) dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    if (module_) dlclose(module_);
    QfSetMessageBoxHandler(nullptr, nullptr);
  }

  // Sends a triplet to the open source. Opening, closing and listing go to the manager instead,
  // with a null destination, and so call dsm_ directly.
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return dsm_(&app_, &source_, dg, dat, msg, data);
  }

  // The application's way to the open source, for the shared negotiation cases.
  negotiation::Call Caller() {
    return [this](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return Call(dg, dat, msg, data); };
  }

  // Ask straight after the call that failed, as a later triplet may change the condition. Where it
  // is streamed into an assertion's message, it runs just when that assertion fails, so a passing
  // test sends no extra triplet.
  TW_UINT16 Condition() {
    TW_STATUS status{};
    Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }

  // Opens the manager with a null parent, finds the suite's source among the
  // installed ones, opens it and registers the callback.
  void OpenSource() {
    ASSERT_EQ(dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
    // Set at once, so that TearDown closes the manager even if a later assertion ends this helper
    // early. sourceOpen_ does the same for the source.
    managerOpen_ = true;
    // The loop ends with source_ holding the match, or with a code other than success when the
    // list runs out. The assertion after it tells the two apart.
    TW_UINT16 rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source_);
    while (rc == TWRC_SUCCESS && std::strcmp(source_.ProductName, kProduct) != 0)
      rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source_);
    ASSERT_EQ(rc, TWRC_SUCCESS) << "the source installed by qfinstall --system is listed";
    ASSERT_EQ(dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_), TWRC_SUCCESS);
    sourceOpen_ = true;
    // Registered before the source is enabled, because the ready notice may come while
    // MSG_ENABLEDS is still running.
    TW_CALLBACK callback{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
    ASSERT_EQ(Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback), TWRC_SUCCESS);
  }

  // The item carries the value's raw bits whatever its type: -1 as TWTY_INT16 goes in as 0xFFFF,
  // and a TW_FIX32 as its four bytes.
  TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
    return SetOneValue([this](TW_CAPABILITY* c) { return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, c); }, cap, type,
                       item);
  }

  // Reads a capability whose current value comes as a TW_ONEVALUE. The handle is used directly as
  // a pointer, without locking, since handles here are plain calloc blocks. A refused query gives
  // 0xDEAD, which matches none of the values the tests expect, so the caller's comparison fails.
  TW_UINT32 Current(TW_UINT16 cap) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS) return 0xDEAD;
    auto* one = static_cast<TW_ONEVALUE*>(capability.hContainer);
    const TW_UINT32 item = one->Item;
    std::free(capability.hContainer);  // the application frees what the source handed over
    return item;
  }

  // A small black-and-white scan through the given transfer.
  void Negotiate(TW_UINT16 mech) {
    ASSERT_EQ(SetOne(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS) << Condition();
    ASSERT_EQ(Current(ICAP_XFERMECH), mech) << "the value set from the application's container";
    ASSERT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS) << Condition();
    // 200 dpi as a whole part and a fraction. The item is a 32-bit integer, so the struct's bytes
    // are copied in rather than converted; on a little-endian machine {200, 0} becomes 0x000000C8.
    TW_FIX32 dpi{200, 0};
    TW_UINT32 item = 0;
    std::memcpy(&item, &dpi, 4);
    ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, item), TWRC_SUCCESS) << Condition();
    ASSERT_EQ(SetOne(ICAP_YRESOLUTION, TWTY_FIX32, item), TWRC_SUCCESS) << Condition();
    // 0xFFFF is -1 as a TW_INT16, which in TWAIN means as many pages as there are. A test that
    // wants another count sets it after Negotiate.
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS) << Condition();
  }

  // Enables without the window; the source says MSG_XFERREADY through the callback.
  void EnableAndWaitReady() {
    // There is no waiting loop: the notice must have arrived by the time MSG_ENABLEDS returns. A
    // leftover MSG_XFERREADY would satisfy the check too, so tests that enable more than once
    // clear lastNotice first.
    TW_USERINTERFACE ui{0, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << Condition();
    ASSERT_EQ(lastNotice.load(), MSG_XFERREADY);
  }

  // Ends the page's transfer; the count left.
  TW_UINT16 EndTransfer() {
    // A count of 0 means the source has gone back to state 5, enabled with nothing pending. Any
    // other count means that another page is ready in state 6.
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    return pending.Count;
  }

  // Image information straight after the callback: the source is in state 6.
  TW_IMAGEINFO Info() {
    TW_IMAGEINFO info{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << Condition();
    return info;
  }

  // Takes the ready page as a native DIB and drops the pages after it.
  void TakeOneNativePageAndDropTheRest() {
    TW_HANDLE image = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << Condition();
    std::free(image);
    // Pages are reset just when some are left; after a count of 0 the source has already left the
    // state in which MSG_RESET applies. With two frames, the first MSG_ENDXFER leaves 1, so the
    // reset runs.
    if (EndTransfer() != 0) {
      TW_PENDINGXFERS pending{};
      ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    }
  }

  void Disable() {
    TW_USERINTERFACE ui{0, 0, nullptr};
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  }

  qftest::TempRegistry registry_;
  // Member initialisers run before SetUp, so the variable is in place before the source is loaded.
  // It reads "emulated:qf90,frames=2".
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90,frames=" + std::to_string(kFrames)};
  void* module_ = nullptr;
  DSMENTRYPROC dsm_ = nullptr;
  ForeignDsm* control_ = nullptr;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
};

TEST_F(ForeignManager, FindsTheSystemInstallationAsRegularFilesThatLoadFromThere) {
  for (const fs::directory_entry& entry : fs::directory_iterator(installed->folder()))
    EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
  OpenSource();
  ASSERT_EQ(control_->listed.size(), 1u);
  EXPECT_EQ(control_->listed[0], installed->folder() + "/scands.ds");
  // The source's modules came from the system folder, none from the staged installation.
  std::vector<std::string> loaded;
  // Collects the paths of the objects now loaded in the process. Returning 0 keeps the walk going,
  // and the empty name, which the main program has, is skipped.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &loaded);
  for (const char* name : {"scands.ds", "qftpm.so", "imageops.so"})
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), installed->folder() + "/" + name), loaded.end()) << name;
  // rfind with position 0 can match only at the start, so this is a test for a path prefix.
  for (const std::string& path : loaded) EXPECT_NE(path.rfind(QF_INSTALL_STAGE "/", 0), 0u) << path;
}

TEST_F(ForeignManager, NativeTransfersHandOverDibsTheApplicationFrees) {
  // Must come before OpenSource, because the manager hands out its entry point while it opens the
  // source.
  control_->entryPointTo = ForeignDsm::EntryPointTo::kNoSource;  // a manager that gives no entry point
  OpenSource();
  ASSERT_FALSE(control_->entryPointSent);
  Negotiate(TWSX_NATIVE);
  EnableAndWaitReady();
  // Without DAT_ENTRYPOINT the notice has to reach the manager's exported DSM_Entry. The memory
  // transfer test checks the opposite route, where this counter stays at 0.
  EXPECT_EQ(control_->noticesThroughExport.load(), 1) << "the source finds the manager that loaded it";
  int pages = 0;
  for (TW_UINT16 left = 1; left != 0 && pages <= kFrames; ++pages) {
    const TW_IMAGEINFO info = Info();
    TW_HANDLE image = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << Condition();
    // The handle is the DIB itself.
    const Page page = PageOfDib(static_cast<const uint8_t*>(image));
    // The first byte of a DIB is the low byte of its header size, and a BITMAPINFOHEADER is 40
    // bytes long.
    EXPECT_EQ(static_cast<const uint8_t*>(image)[0], 40);
    EXPECT_EQ(page.width, uint32_t(info.ImageWidth));
    EXPECT_EQ(page.lines, uint32_t(info.ImageLength));
    EXPECT_EQ(page.bpp, 1u);
    std::free(image);
    left = EndTransfer();
  }
  EXPECT_EQ(pages, kFrames);
  Disable();
}

TEST_F(ForeignManager, MemoryTransfersFillPointerAndHandleBuffersAlike) {
  OpenSource();
  ASSERT_TRUE(control_->entryPointSent) << "the source says DF_DS2, so the manager hands it its entry point";
  Negotiate(TWSX_MEMORY);
  EnableAndWaitReady();
  EXPECT_EQ(control_->noticesThroughEntryPoint.load(), 1) << "notices go through the entry DAT_ENTRYPOINT gave";
  EXPECT_EQ(control_->noticesThroughExport.load(), 0);
  int pages = 0;
  for (TW_UINT16 left = 1; left != 0 && pages <= kFrames; ++pages) {
    const TW_IMAGEINFO info = Info();
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    // Alternate plain pointers and handles, as applications do either.
    const TW_UINT16 flags = pages % 2 ? TWMF_APPOWNS | TWMF_HANDLE : TWMF_APPOWNS | TWMF_POINTER;
    uint32_t rows = 0;
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      // Each strip gets a new block, passed as a pointer on even pages and as a handle on odd
      // ones. The same value serves for both because a handle is the calloc pointer itself. It is
      // freed before the assertion, which could otherwise leave the test with the block still
      // held.
      void* buffer = std::calloc(1, setup.Preferred);
      TW_IMAGEMEMXFER strip{};
      strip.Memory = TW_MEMORY{flags, setup.Preferred, buffer};
      rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      std::free(buffer);
      ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc << " condition " << Condition();
      // Strips must join without gap or overlap: after strips of 100 and 100 rows the third must
      // start at 200. The unary plus makes a temporary, so the macro binds no reference to the
      // struct's own field.
      EXPECT_EQ(+strip.YOffset, rows);
      rows += strip.Rows;
    }
    EXPECT_EQ(rows, uint32_t(info.ImageLength));
    left = EndTransfer();
  }
  EXPECT_EQ(pages, kFrames);
  EXPECT_GT(control_->allocations.load(), 0) << "containers come from the manager's DSM_MemAllocate";
  Disable();
}

// An application that ends a memory transfer after its first strip goes on
// with the next page from its top; the count counts pages.
TEST_F(ForeignManager, EndingAMemoryTransferAfterOneStripGoesOnWithTheNextPage) {
  OpenSource();
  Negotiate(TWSX_MEMORY);
  EnableAndWaitReady();
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  int transfers = 0;
  for (TW_UINT16 left = 1; left != 0 && transfers <= kFrames; ++transfers) {
    // The smallest buffer the source accepts keeps the strip shorter than the page. The call must
    // therefore answer TWRC_SUCCESS, with rows still to come, and not TWRC_XFERDONE.
    std::vector<uint8_t> buffer(setup.MinBufSize);
    TW_IMAGEMEMXFER strip{};
    strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, setup.MinBufSize, buffer.data()};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip), TWRC_SUCCESS) << Condition();
    // An offset above 0 would mean that the source had carried on with the page just abandoned.
    EXPECT_EQ(+strip.YOffset, 0u) << "transfer " << transfers;
    left = EndTransfer();
  }
  EXPECT_EQ(transfers, kFrames) << "one transfer a page";
  Disable();
}

TEST_F(ForeignManager, FileTransfersWriteBmpAndTiffFiles) {
  qftest::TempFolder out;
  OpenSource();
  Negotiate(TWSX_FILE);
  EnableAndWaitReady();
  const TW_UINT16 formats[] = {TWFF_BMP, TWFF_TIFF};
  int pages = 0;
  for (TW_UINT16 left = 1; left != 0 && pages < kFrames; ++pages) {
    // Page 0 is written as BMP and page 1 as TIFF, so one scan also shows that the format can
    // change between pages.
    const TW_UINT16 format = formats[pages % 2];
    TW_SETUPFILEXFER setup{};
    const std::string file = out.file(format == TWFF_BMP ? "page.bmp" : "page.tif");
    std::strcpy(setup.FileName, file.c_str());
    setup.Format = format;
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS) << Condition();
    TW_SETUPFILEXFER back{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &back), TWRC_SUCCESS);
    EXPECT_STREQ(back.FileName, file.c_str());
    // The file transfer's record is null by definition.
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << Condition();
    std::ifstream written(file, std::ios::binary);
    char magic[4] = {};
    written.read(magic, 4);
    // A TIFF starts with II or MM for its byte order, then 42 in that order. The strings are built
    // with an explicit length because the zero byte would otherwise end them early.
    if (format == TWFF_BMP)
      EXPECT_EQ(std::string(magic, 2), "BM");
    else
      EXPECT_TRUE(std::string(magic, 4) == std::string("II*\0", 4) || std::string(magic, 4) == std::string("MM\0*", 4));
    left = EndTransfer();
  }
  EXPECT_EQ(pages, kFrames);
  Disable();
}

TEST_F(ForeignManager, AFileTransferToAFolderThatIsNotThereFailsAndSaysWhy) {
  OpenSource();
  Negotiate(TWSX_FILE);
  EnableAndWaitReady();
  TW_SETUPFILEXFER setup{};
  std::strcpy(setup.FileName, "/nonexistent-folder-of-the-test/page.bmp");
  setup.Format = TWFF_BMP;
  // The source accepts the path when it is set; the missing folder shows when the page is written.
  // An unsupported format, further down, is refused already at the setup.
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_FILEWRITEERROR) << "never a failure with TWCC_SUCCESS";
  setup.Format = TWFF_JFIF;
  EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADVALUE);
}

TEST_F(ForeignManager, ReadOnlyCapabilitiesRefuseSetAndReset) {
  OpenSource();
  negotiation::ExpectReadOnlyCapabilities(Caller());
}

TEST_F(ForeignManager, EveryListedCapabilityAnswersAsItsQuerySays) {
  OpenSource();
  negotiation::ExpectEveryListedCapabilityAnswersAsItSays(Caller());
}

TEST_F(ForeignManager, AFramePastThePhysicalAreaIsCutToItAndScannedSo) {
  OpenSource();
  negotiation::ExpectFramesHeldToThePhysicalArea(Caller());
  // A fatal failure inside the shared check returns from that function alone, so the test has to
  // stop itself before it scans with a frame that was not established.
  if (HasFatalFailure()) return;
  // The physical size is in inches and Negotiate sets 200 dpi, so an 8.5 inch width would be
  // expected at about 1700 pixels. The nearest multiples of 16, 1696 and 1712, both lie within the
  // tolerance.
  const double width = negotiation::Inches(Caller(), ICAP_PHYSICALWIDTH);
  const double height = negotiation::Inches(Caller(), ICAP_PHYSICALHEIGHT);
  Negotiate(TWSX_NATIVE);
  EnableAndWaitReady();
  const TW_IMAGEINFO info = Info();
  // The scanner's window is a whole number of 16 pixels wide.
  EXPECT_NEAR(info.ImageWidth, width * 200, 16);
  EXPECT_NEAR(info.ImageLength, height * 200, 2) << "the page ends where the scanner's area does";
  // The page was announced but not fetched, so it is dropped before the source is disabled.
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  Disable();
}

// Each mechanism in turn: the triplets of the other two are refused, and
// the page waits, whole, for the negotiated one.
TEST_F(ForeignManager, ATransferOfAnotherMechanismThanTheNegotiatedOneIsRefused) {
  qftest::TempFolder out;
  OpenSource();
  for (const TW_UINT16 mech : {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE}) {
    SCOPED_TRACE("ICAP_XFERMECH " + std::to_string(mech));
    Negotiate(mech);
    // The previous round left MSG_XFERREADY here, which would let EnableAndWaitReady pass without
    // a new notice.
    lastNotice = 0;
    EnableAndWaitReady();
    negotiation::ExpectOtherMechanismsRefused(Caller(), mech, out.file("wrong-" + std::to_string(mech) + ".bmp"));
    const TW_IMAGEINFO info = Info();
    Page page;
    if (mech == TWSX_NATIVE) {
      TW_HANDLE image = nullptr;
      ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << Condition();
      page = PageOfDib(static_cast<const uint8_t*>(image));
      std::free(image);
    } else if (mech == TWSX_MEMORY) {
      TW_SETUPMEMXFER setup{};
      ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
      std::vector<uint8_t> buffer(setup.Preferred);
      for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS;) {
        TW_IMAGEMEMXFER strip{};
        strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
        rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << Condition();
        page.width = strip.Columns;
        // BytesPerRow may include padding. Each row is cut to its pixel bytes, as PageOfDib does,
        // so the rows of the three mechanisms have the same form.
        for (uint32_t r = 0; r < strip.Rows; ++r)
          page.rows.emplace_back(buffer.begin() + r * strip.BytesPerRow,
                                 buffer.begin() + r * strip.BytesPerRow + (strip.Columns + 7) / 8);
      }
      page.lines = static_cast<uint32_t>(page.rows.size());
    } else {
      TW_SETUPFILEXFER setup{};
      std::strcpy(setup.FileName, out.file("page.bmp").c_str());
      setup.Format = TWFF_BMP;
      ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
      ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << Condition();
      std::ifstream in(setup.FileName, std::ios::binary);
      const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_GT(bmp.size(), 14u + 40u);
      // A BMP file is a 14-byte file header followed by a DIB, so the same reader serves once that
      // header is skipped.
      page = PageOfDib(bmp.data() + 14);
    }
    EXPECT_EQ(page.width, uint32_t(info.ImageWidth));
    EXPECT_EQ(page.lines, uint32_t(info.ImageLength)) << "the whole page by the negotiated mechanism";
    EXPECT_EQ(page.rows.size(), size_t(info.ImageLength));
    EXPECT_NE(EndTransfer(), 0) << "the second frame is still to come";
    TW_PENDINGXFERS pending{};
    // The second frame is dropped and the source disabled, because the next round negotiates again
    // and capabilities are normally set in state 4.
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    Disable();
  }
}

// A second application in the same process opens the manager and finds the
// source, which is open for the first: the source has no connection left
// for it, and the first application's session goes on as it was.
TEST_F(ForeignManager, ASecondApplicationIsRefusedForWantOfConnectionsAndTheFirstGoesOn) {
  OpenSource();
  TW_IDENTITY second = app_;
  std::strcpy(second.ProductName, "Second Linux TWAIN application");
  ASSERT_EQ(dsm_(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
  // A separate identity, so that the listing does not overwrite source_, through which the first
  // application reaches its open source.
  TW_IDENTITY source{};
  TW_UINT16 rc = dsm_(&second, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
  while (rc == TWRC_SUCCESS && std::strcmp(source.ProductName, kProduct) != 0)
    rc = dsm_(&second, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
  ASSERT_EQ(rc, TWRC_SUCCESS);
  EXPECT_EQ(dsm_(&second, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
  TW_STATUS status{};
  // The second application has no open source to ask, so the condition comes from the manager,
  // through a null destination.
  dsm_(&second, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  EXPECT_EQ(status.ConditionCode, TWCC_MAXCONNECTIONS);
  EXPECT_EQ(dsm_(&second, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);

  Negotiate(TWSX_NATIVE);
  EnableAndWaitReady();
  EXPECT_EQ(notices.load(), 1) << "the first application hears from its source";
  // Assertions in a helper end just the helper; this wrapper makes its fatal failure end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(TakeOneNativePageAndDropTheRest());
  Disable();
}

// The window in a host without a Qt application: the source runs one of its
// own on a thread of its own, shows its window there, and scans from it.
TEST_F(ForeignManager, TheWindowShowsInAHostWithoutQtAndScansFromIt) {
  // An earlier open in this process may have started the source's own.
  QCoreApplication* before = QCoreApplication::instance();
  ASSERT_TRUE(!before || before->thread() != QThread::currentThread())
      << "the test's process has no Qt application of its own";
  OpenSource();
  Negotiate(TWSX_NATIVE);
  TW_USERINTERFACE ui{1, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << Condition();
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(app, nullptr);
  bool shown = false;
  // Widgets may be touched only on their own thread, so the work is queued to the thread of the
  // source's application. The blocking connection makes it correct to capture locals by reference.
  // It would deadlock if that application lived on this thread, which the assertion at the start
  // of the test rules out.
  QMetaObject::invokeMethod(
      app,
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (widget->isVisible()) shown = true;
        for (QWidget* widget : QApplication::allWidgets())
          if (auto* button = qobject_cast<QPushButton*>(widget))
            if (button->property("controlId").toInt() == 1091 && button->isVisible()) {
              // The click runs the button's handlers before it returns, so the ready notice is
              // expected as soon as the blocking call is over, with no polling.
              button->click();
              return;
            }
      },
      Qt::BlockingQueuedConnection);
  EXPECT_TRUE(shown);
  ASSERT_EQ(lastNotice.load(), MSG_XFERREADY) << "the window's Scan button started the scan";
  ASSERT_NO_FATAL_FAILURE(TakeOneNativePageAndDropTheRest());
  Disable();
  bool closed = true;
  QMetaObject::invokeMethod(
      app,
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (widget->isVisible()) closed = false;
      },
      Qt::BlockingQueuedConnection);
  EXPECT_TRUE(closed) << "disabling the source closes its window";
}

// The film-transport model's window: the scan range shown holds for the
// window's own Scan; what the user changed there stays after the window,
// and a window closed without a change leaves the application's count.
// The page opens on Current Page or Batch (the user's last choice); the
// change is to the other of the two.
TEST_F(ForeignManager, TheWindowsScanRangeHoldsForItsScanAndOnlyAChangeOutlivesIt) {
  // Three frames, an application count of 2 and a Current Page scan of 1 all differ, so the number
  // of pages shows which setting ruled the scan.
  constexpr int kFilm = 3;
  constexpr TW_INT16 kApplicationCount = 2;
  qftest::ScopedEnv film("QF_SCANNER", "emulated:qf90trn,frames=" + std::to_string(kFilm));
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "the user changes the scan range" : "the user changes nothing");
    // Each round has its own registry, so a scan range saved by one does not decide what the next
    // one opens on.
    qftest::TempRegistry registry;
    ASSERT_TRUE(installed->CopyWithModel(registry.path(), "QF90TRN"));
    notices = 0;
    lastNotice = 0;
    OpenSource();
    Negotiate(TWSX_NATIVE);
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, TW_UINT32(kApplicationCount)), TWRC_SUCCESS);
    TW_USERINTERFACE ui{1, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << Condition();
    // If the combo box is not found, opened stays at -1 and entries at 0, and the assertions after
    // the call fail instead of the scan going on with a guess.
    int opened = -1, entries = 0, scanned = -1;
    bool clicked = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          for (QWidget* widget : QApplication::allWidgets()) {
            auto* range = qobject_cast<QComboBox*>(widget);
            if (!range || range->property("controlId").toInt() != 1170) continue;
            opened = scanned = range->currentIndex();
            entries = range->count();
            if (change && (opened == 0 || opened == 1)) {
              // As the user picks it from the list.
              scanned = 1 - opened;
              // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the
              // signal is sent by hand to reach handlers that listen for the user.
              range->setCurrentIndex(scanned);
              emit range->activated(scanned);
            }
          }
          // A second pass over the widgets, so that the range is chosen before Scan is pressed
          // whatever order the widgets are listed in.
          for (QWidget* widget : QApplication::allWidgets())
            if (auto* button = qobject_cast<QPushButton*>(widget))
              if (button->property("controlId").toInt() == 1091 && button->isVisible() && !clicked) {
                button->click();
                clicked = true;
              }
        },
        Qt::BlockingQueuedConnection);
    ASSERT_EQ(entries, 5) << "the film-transport model offers every scan range";
    ASSERT_TRUE(opened == 0 || opened == 1) << opened;
    ASSERT_TRUE(clicked);
    // Here the notice may come after the click has returned, so the test polls for it, for at most
    // 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lastNotice.load() != MSG_XFERREADY && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(lastNotice.load(), MSG_XFERREADY) << "the window's Scan button started the scan";
    // Current Page is one frame, Batch the whole film.
    const int windowPages = scanned == 0 ? 1 : kFilm;
    int pages = 0;
    for (TW_UINT16 left = 1; left != 0 && pages <= kFilm; ++pages) {
      TW_HANDLE image = nullptr;
      ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << Condition();
      std::free(image);
      left = EndTransfer();
    }
    EXPECT_EQ(pages, windowPages) << "the window's Scan takes what its scan range says (" << scanned << ")";
    Disable();
    // Without a change the application's 2 must survive. A change from Batch to Current Page
    // leaves 1, and one from Current Page to Batch leaves -1, meaning all pages.
    const TW_INT16 countAfter = !change ? kApplicationCount : scanned == 0 ? 1 : -1;
    EXPECT_EQ(static_cast<TW_INT16>(Current(CAP_XFERCOUNT)), countAfter);
    // The window's scan left MSG_XFERREADY here; clearing it makes the check depend on a notice
    // from the second scan.
    lastNotice = 0;
    EnableAndWaitReady();
    pages = 0;
    for (TW_UINT16 left = 1; left != 0 && pages <= kFilm; ++pages) {
      TW_HANDLE image = nullptr;
      ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << Condition();
      std::free(image);
      left = EndTransfer();
    }
    // With no change this is 2, although the window's own scan just before took 1 or 3. After a
    // change, the window's choice also governs this scan.
    EXPECT_EQ(pages, !change ? kApplicationCount : windowPages) << "the scan without the window after it";
    Disable();
    // The next round opens the manager and source again with its own registry, so both are closed
    // here, source first. Clearing the flags keeps TearDown from closing them a second time.
    ASSERT_EQ(dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_), TWRC_SUCCESS);
    sourceOpen_ = false;
    ASSERT_EQ(dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
    managerOpen_ = false;
  }
}

}  // namespace
