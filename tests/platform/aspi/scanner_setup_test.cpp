// How the emulated scanner and the SCSI generic adapters are set up: the
// QF_SCANNER text, fault lists, the environment, film folders and SG_IO.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <fstream>

#include "aspi/scanner_emulator.h"
#include "aspi/wnaspi32.h"
#include "emulator/image_files.h"
#include "sg_adapter.h"
#include "temp_folder.h"

namespace {

// Runs a table of setting texts through ParseScannerSetting and compares the parsed fields, then
// checks the longer options on their own. The fourth row shows that capitals are accepted and that
// ha, target and rev replace the defaults 0, 1 and 1.18 seen in the first three rows.
TEST(ScannerSetting, ModelsVariantsAndOptions) {
    struct Case {
        const char* text;
        // False for texts the parser must refuse. The columns after it are then fillers that no
        // check reads.
        bool ok;
        qfemu::ScannerModel model;
        bool trn;
        int ha, target;
        const char* revision;
    };
    const Case cases[] = {
        {"emulated:qf90", true, qfemu::ScannerModel::QF90, false, 0, 1, "1.18"},
        {"emulated:qf70", true, qfemu::ScannerModel::QF70, false, 0, 1, "1.18"},
        {"emulated:qf90trn", true, qfemu::ScannerModel::QF90, true, 0, 1, "1.18"},
        {"EMULATED:QF70TRN,ha=1,target=5,rev=1.17", true, qfemu::ScannerModel::QF70, true, 1, 5, "1.17"},
        {"emulated:qf80", false, {}, false, 0, 0, ""},
        {"emulated:qf90,target=9", false, {}, false, 0, 0, ""},
        {"emulated:qf90,colour", false, {}, false, 0, 0, ""},
        {"sg", false, {}, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        qfemu::ScannerConfig config;
        ASSERT_EQ(qfemu::ParseScannerSetting(c.text, &config), c.ok) << c.text;
        // A refused text is judged by the return value alone, so the config it may have touched is
        // not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(config.model, c.model) << c.text;
        EXPECT_EQ(config.trn, c.trn) << c.text;
        EXPECT_EQ(config.hostAdapter, c.ha) << c.text;
        EXPECT_EQ(config.target, c.target) << c.text;
        EXPECT_EQ(config.revision, c.revision) << c.text;
    }
    // A fresh config, so nothing parsed in the table loop can satisfy the checks below.
    qfemu::ScannerConfig config;
    ASSERT_TRUE(qfemu::ParseScannerSetting(
        "emulated:qf90,nocarrier,frames=7,film=positive,warmup=3000,rate=100000,shortframe=500", &config));
    // nocarrier is a bare word without a value, unlike the name=value options beside it.
    EXPECT_FALSE(config.carrierLoaded);
    EXPECT_EQ(config.builtInFrames, 7u);
    EXPECT_FALSE(config.negativeFilm);
    EXPECT_EQ(config.warmUpMs, 3000u);
    EXPECT_EQ(config.bytesPerSecond, 100000u);
    EXPECT_EQ(config.shortFrameBytes, 500u);

    qfemu::ScannerConfig more;
    // Commas part the options, so the fault list inside one option parts its entries with
    // semicolons. The value also holds "=" signs of its own: faults=hang=00;busy=16*2 must give
    // two faults, the second with count 2. The film folder keeps its capitals and its space.
    ASSERT_TRUE(qfemu::ParseScannerSetting("emulated:qf70,filmdir=/Film/Roll A,timing=real,faults=hang=00;busy=16*2", &more));
    EXPECT_EQ(more.filmDir, "/Film/Roll A");
    EXPECT_TRUE(more.realTiming);
    ASSERT_EQ(more.faults.size(), 2u);
    EXPECT_EQ(more.faults[1].count, 2);
    // An unknown fault kind inside the option makes the whole setting fail, not just the fault
    // list.
    EXPECT_FALSE(qfemu::ParseScannerSetting("emulated:qf70,faults=melt=00", &more));
}

// Checks the fault grammar entry by entry: a kind, its operands, then an optional *count and
// @skip. The first entry, sense=28:3/80/00*2@1, must give opcode 0x28, sense key 3, ASC 0x80,
// count 2 and skip 1.
TEST(ScannerSetting, FaultLists) {
    std::vector<qfemu::CommandFault> faults;
    ASSERT_TRUE(qfemu::ParseFaultList(
        "sense=28:3/80/00*2@1;busy=16;conflict=any*-1;hang=00;torn=4096:b/47/00;stall=28:250@3;flip=7@2;narrow=160",
        &faults));
    ASSERT_EQ(faults.size(), 8u);
    EXPECT_EQ(faults[0].kind, qfemu::CommandFault::Kind::Sense);
    EXPECT_EQ(faults[0].opcode, 0x28);
    EXPECT_EQ(faults[0].senseKey, 3);
    EXPECT_EQ(faults[0].asc, 0x80);
    EXPECT_EQ(faults[0].count, 2);
    EXPECT_EQ(faults[0].skip, 1);
    EXPECT_EQ(faults[1].kind, qfemu::CommandFault::Kind::Busy);
    // Opcodes are read as hexadecimal without a prefix, so the text 16 means 0x16 and not sixteen.
    EXPECT_EQ(faults[1].opcode, 0x16);
    EXPECT_EQ(faults[2].kind, qfemu::CommandFault::Kind::ReservationConflict);
    // The word any is stored as opcode -1, a value no opcode byte can have. The count of -1 on the
    // next line comes from *-1, which stands for a fault that never runs out.
    EXPECT_EQ(faults[2].opcode, -1);
    EXPECT_EQ(faults[2].count, -1);
    EXPECT_EQ(faults[3].kind, qfemu::CommandFault::Kind::Hang);
    EXPECT_EQ(faults[4].kind, qfemu::CommandFault::Kind::TornRead);
    // Here the number before the colon is a decimal byte count, not an opcode. The sense triple
    // after it is hexadecimal again, so b becomes 0x0B.
    EXPECT_EQ(faults[4].tornBytes, 4096u);
    EXPECT_EQ(faults[4].senseKey, 0x0B);
    EXPECT_EQ(faults[5].kind, qfemu::CommandFault::Kind::Stall);
    EXPECT_EQ(faults[5].opcode, 0x28);
    // One entry mixes both bases: the opcode 28 is hexadecimal, the 250 milliseconds are decimal.
    EXPECT_EQ(faults[5].stallMs, 250u);
    EXPECT_EQ(faults[5].skip, 3);
    EXPECT_EQ(faults[6].kind, qfemu::CommandFault::Kind::FlippedByte);
    // The text flip=7@2 names no opcode. The parser fills in 0x28 itself, and the 7 is the
    // position of the byte to flip.
    EXPECT_EQ(faults[6].opcode, 0x28);
    EXPECT_EQ(faults[6].flipByte, 7u);
    EXPECT_EQ(faults[6].skip, 2);
    EXPECT_EQ(faults[7].kind, qfemu::CommandFault::Kind::NarrowWindow);
    // As with flip, the opcode is implied by the kind: narrow=160 must be tied to 0x24, with 160
    // read as decimal.
    EXPECT_EQ(faults[7].opcode, 0x24);
    EXPECT_EQ(faults[7].narrowUnits, 160u);
    // Each text breaks one rule: missing operands, a missing ASCQ, an opcode above one byte, an
    // unknown kind, a byte count that is no number, a count of zero, a flip position of 1073741824
    // and a width of zero.
    for (const char* bad : {"sense=28", "sense=28:3/80", "busy=1FF", "melt=00", "torn=x:b/47/00", "hang=00*0",
                            "flip=1073741824", "narrow=0"}) {
        std::vector<qfemu::CommandFault> none;
        EXPECT_FALSE(qfemu::ParseFaultList(bad, &none)) << bad;
        // A refused text must leave the caller's list empty, not holding a half-read fault.
        EXPECT_TRUE(none.empty()) << bad;
    }
}

// Base for the tests that go through the ASPI entry points. Googletest builds a new fixture object
// for each test, so each one has its own device folder to hand to QfAspiSetSgDirectory.
class ScannerEnvironment : public ::testing::Test {
protected:
    // No SCSI generic devices: an empty folder stands for /dev.
    qftest::TempFolder devices_;
};

TEST_F(ScannerEnvironment, TheEnvironmentPlacesAndFaultsTheScanner) {
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf70trn,ha=1,target=5");
    qftest::ScopedEnv faults("QF_SCANNER_FAULTS", "sense=00:2/04/03");
    QfAspiSetSgDirectory(devices_.path());
    // The low byte is the number of host adapters and the next byte the ASPI status. With ha=1 the
    // scanner sits on the second adapter, so adapters 0 and 1 are counted: 0x0102.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    auto emulator = QfAspiEmulator();
    ASSERT_NE(emulator, nullptr);
    EXPECT_EQ(emulator->Config().target, 5);
    const auto inquiry = emulator->InquiryData();
    // In SCSI inquiry data the product name starts at byte 16. Seven characters are compared
    // because the field is padded beyond the name.
    EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 23), "QF70TRN");

    qfemu::TargetRequest tur;
    // Six zero bytes are a TEST UNIT READY command, whose opcode 00 is the one the injected fault
    // waits for.
    const uint8_t cdb[6] = {};
    tur.cdb = cdb;
    tur.cdbLength = 6;
    emulator->Execute(tur);
    // Status 0x02 is CHECK CONDITION. In fixed-format sense data byte 2 holds the sense key and
    // byte 13 the ASCQ, so the 2 and the 03 of sense=00:2/04/03 come back there.
    EXPECT_EQ(tur.status, 0x02);
    EXPECT_EQ(tur.sense[2], 0x02);
    EXPECT_EQ(tur.sense[13], 0x03);
}

// A setting the emulator does not understand leaves no scanner on the bus
// (a fault run never passes without its faults), and the error output names
// the setting, the part not understood and what that part takes.
TEST_F(ScannerEnvironment, ASettingNotUnderstoodLeavesNoScannerAndSaysWhy) {
    struct Case {
        const char* variable;
        const char* value;
        const char* part;   // the part named
        const char* takes;  // and what it takes
    };
    const Case cases[] = {
        {"QF_SCANNER", "emulated:qf90,frames=3100", "\"frames=3100\"", "1 to 1000"},
        {"QF_SCANNER", "emulated:qf90,frames=0", "\"frames=0\"", "1 to 1000"},
        {"QF_SCANNER", "emulated:qf80", "\"emulated:qf80\"", "emulated:qf90trn"},
        {"QF_SCANNER", "emulated:qf70,colour", "\"colour\"", "shortframe"},
        {"QF_SCANNER", "emulated:qf70,faults=hang=00*0", "\"hang=00*0\"", "*-1 always"},
        {"QF_SCANNER_FAULTS", "sense=28:3/80/00;melt=00", "\"melt=00\"", "stall=OP:MS"},
        {"QF_SCANNER_FAULTS", "busy=1ff", "\"busy=1ff\"", "00 to FF"},
        {"QF_SCANNER_FAULTS", "sense=28:3/80", "\"sense=28:3/80\"", "K/ASC/ASCQ"},
        {"QF_SCANNER_FAULTS", "stall=28:0", "\"stall=28:0\"", "1 to 60000 ms"},
        {"QF_SCANNER_FAULTS", "torn=4096", "\"torn=4096\"", "1073741824 bytes"},
        {"QF_SCANNER_TIMING", "slow", "QF_SCANNER_TIMING=\"slow\"", "real or fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // A valid scanner is set first. Rows for QF_SCANNER then overwrite it, while rows for the
        // other variables keep it, so their refusal comes from the faulty variable alone.
        qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
        qftest::ScopedEnv setting(c.variable, c.value);
        ::testing::internal::CaptureStderr();
        // Stderr is captured from before this call until both queries are done, so the message is
        // caught whichever of these calls prints it.
        QfAspiSetSgDirectory(devices_.path());
        EXPECT_EQ(QfAspiEmulator(), nullptr);
        // The status is in the second byte and the adapter count in the low byte is zero.
        EXPECT_EQ(GetASPI32SupportInfo(), DWORD(SS_NO_ADAPTERS) << 8);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // The message must quote the whole setting as well as the part at fault. For frames=0 that
        // is QF_SCANNER="emulated:qf90,frames=0" is not understood, and the next check looks for
        // "frames=0" in its own quotes.
        EXPECT_NE(said.find(std::string(c.variable) + "=\"" + c.value + "\" is not understood"), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.part), std::string::npos) << said;
        EXPECT_NE(said.find(c.takes), std::string::npos) << said;
    }
}

TEST_F(ScannerEnvironment, WithoutASettingOrDevicesTheEmulatedQF90StandsIn) {
    qftest::ScopedEnv scanner("QF_SCANNER", "");
    QfAspiSetSgDirectory(devices_.path());
    // Status 0x01 in the second byte and one adapter in the low byte.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
    ASSERT_NE(QfAspiEmulator(), nullptr);
    EXPECT_EQ(QfAspiEmulator()->Config().model, qfemu::ScannerModel::QF90);
}

// The setting sg asks for real devices only, so an empty device folder must not bring in the
// emulated scanner.
TEST_F(ScannerEnvironment, SgOnlyWithoutDevicesHasNoAdapters) {
    qftest::ScopedEnv scanner("QF_SCANNER", "sg");
    QfAspiSetSgDirectory(devices_.path());
    EXPECT_EQ(GetASPI32SupportInfo(), DWORD(SS_NO_ADAPTERS) << 8);
    EXPECT_EQ(QfAspiEmulator(), nullptr);
    // The zeroed request addresses host adapter 0. With no adapters even that number is invalid,
    // and the refusal comes back as the return value of the call.
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_CDBLen = 6;
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_INVALID_HA));
}

// The module stays loaded for the life of the process: a session that
// starts under another setting gets the scanner that setting names, and one
// under the same setting keeps the scanner as it was.
TEST_F(ScannerEnvironment, AChangedSettingIsFollowedWhenAspiIsNextAskedForAdapters) {
    // The folder is set once, before any setting. The changes seen below therefore come from the
    // environment, picked up by the calls to GetASPI32SupportInfo.
    QfAspiSetSgDirectory(devices_.path());
    {
        qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf70");
        EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
        const auto first = QfAspiEmulator();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Config().model, qfemu::ScannerModel::QF70);
        EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
        // Compared by identity: a newly built emulator with an equal configuration would fail
        // here, since it would have lost the state of the running session.
        EXPECT_EQ(QfAspiEmulator(), first);
    }
    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90,ha=1");
    qftest::ScopedEnv frames("QF_FILM_DIR", devices_.path());
    // This query comes before QfAspiEmulator is asked, as it is the step that follows the changed
    // setting. The count of two reflects ha=1.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    ASSERT_NE(QfAspiEmulator(), nullptr);
    EXPECT_EQ(QfAspiEmulator()->Config().model, qfemu::ScannerModel::QF90);
    EXPECT_EQ(QfAspiEmulator()->Config().filmDir, devices_.path());

    // A scanner set up by the program itself is not replaced.
    qfemu::ScannerConfig config;
    config.model = qfemu::ScannerModel::QF70;
    const auto own = QfAspiUseEmulator(config);
    qftest::ScopedEnv other("QF_SCANNER", "emulated:qf90trn");
    // The setting now names a QF90 variant, yet the query must keep the program's own QF70.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
    EXPECT_EQ(QfAspiEmulator(), own);
}

TEST_F(ScannerEnvironment, AFilmFolderGivesTheFrames) {
    qftest::TempFolder film;
    // In a PBM file 1 is black, so the rows 1 0 and 0 1 load as grey 0, 255, 255, 0. The "#" line
    // checks that comments in the header are skipped.
    film.write("a.pbm", "P1\n# two by two\n2 2\n1 0\n0 1\n");
    film.write("b.pgm", "P2 3 1 255 0 128 255\n");
    film.write("notes.txt", "not a frame");
    {
        // The block closes the stream, so the bytes are on disk before the file is loaded.
        std::ofstream raw(film.file("c.pgm"), std::ios::binary);
        raw << "P5 2 1 255\n";
        // The first pixel, 10, is also the code of a newline. A loader that skips more than the
        // single whitespace character after the header would lose it.
        raw.put(char(10)).put(char(250));
    }
    TIFF* tif = TIFFOpen(film.file("d.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With MINISWHITE a set bit is black. The row 0xF0 is 11110000, so it must load as four zeros
    // followed by four times 255.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    uint8_t row = 0xF0;
    TIFFWriteScanline(tif, &row, 0, 0);
    TIFFClose(tif);

    const auto files = qfemu::ListFrameImages(film.path());
    // Four images and not five files: notes.txt is left out. The indexes below rely on the list
    // being ordered by name, a.pbm to d.tif.
    ASSERT_EQ(files.size(), 4u);
    qfemu::FilmFrame frame;
    ASSERT_TRUE(qfemu::LoadFrameImage(files[0], &frame));
    EXPECT_EQ(frame.grey, (std::vector<uint8_t>{0, 255, 255, 0}));
    ASSERT_TRUE(qfemu::LoadFrameImage(files[1], &frame));
    EXPECT_EQ(frame.grey, (std::vector<uint8_t>{0, 128, 255}));
    ASSERT_TRUE(qfemu::LoadFrameImage(files[2], &frame));
    EXPECT_EQ(frame.grey, (std::vector<uint8_t>{10, 250}));
    ASSERT_TRUE(qfemu::LoadFrameImage(files[3], &frame));
    EXPECT_EQ(frame.dpi, 300u);
    EXPECT_EQ(frame.grey, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));

    // The header promises 100000 x 100000 pixels, ten thousand million bytes, with no data behind
    // it. The loader has to refuse this.
    film.write("e.pgm", "P5 100000 100000 255\n");
    EXPECT_FALSE(qfemu::LoadFrameImage(film.file("e.pgm"), &frame));

    qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
    qftest::ScopedEnv folder("QF_FILM_DIR", film.path());
    QfAspiSetSgDirectory(devices_.path());
    EXPECT_EQ(QfAspiEmulator()->FrameCount(), 5u);  // e.pgm is listed, and its scan fails
}

// Checks how BuildSgIoRequest turns an ASPI execute request into the header for the Linux SG_IO
// call. The same request is then changed field by field and built again.
TEST(SgRequests, TheSgIoRequestOfAnExecuteRequest) {
    uint8_t data[36];
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    // The notify bit is set next to the direction bit to check that it does not disturb the
    // direction.
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = sizeof data;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 6;
    // An INQUIRY command. Its allocation length in byte 4 is 36, the same as the data buffer.
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(srb.CDBByte, inquiry, 6);
    BYTE sense[SRB_SENSE_AREA_LEN];
    sg_io_hdr_t hdr;
    ASSERT_TRUE(qfaspi::BuildSgIoRequest(&srb, sense, &hdr));
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(hdr.cmd_len, 6);
    // The header points into the request and at the caller's buffers instead of holding copies, so
    // the request, the data and the sense buffer must outlive the SG_IO call.
    EXPECT_EQ(hdr.cmdp, srb.CDBByte);
    EXPECT_EQ(hdr.dxfer_len, 36u);
    EXPECT_EQ(hdr.dxferp, data);
    EXPECT_EQ(hdr.mx_sb_len, SENSE_LEN);
    EXPECT_EQ(hdr.sbp, sense);
    // The sg driver counts the timeout in milliseconds, so a command is given more than four
    // minutes.
    EXPECT_GT(hdr.timeout, 240000u);

    srb.SRB_Flags = SRB_DIR_OUT;
    ASSERT_TRUE(qfaspi::BuildSgIoRequest(&srb, sense, &hdr));
    EXPECT_EQ(hdr.dxfer_direction, SG_DXFER_TO_DEV);
    // Without data there is no transfer, even though the direction flag still says out.
    srb.SRB_BufLen = 0;
    ASSERT_TRUE(qfaspi::BuildSgIoRequest(&srb, sense, &hdr));
    EXPECT_EQ(hdr.dxfer_direction, SG_DXFER_NONE);
    // The length asked for is cut to SRB_SENSE_AREA_LEN, the size of the sense array. Passing on
    // 200 would let the driver write past its end.
    srb.SRB_SenseLen = 200;
    ASSERT_TRUE(qfaspi::BuildSgIoRequest(&srb, sense, &hdr));
    EXPECT_EQ(hdr.mx_sb_len, SRB_SENSE_AREA_LEN);
    // One byte more than the 16 that an ASPI command block can hold, so no header may be built.
    srb.SRB_CDBLen = 17;
    EXPECT_FALSE(qfaspi::BuildSgIoRequest(&srb, sense, &hdr));
}

// Feeds finished SG_IO headers to ApplySgIoResult and checks the ASPI status, the host adapter
// status, the residual count and the sense copy.
TEST(SgRequests, SgIoResultsBecomeRequestStatus) {
    struct Case {
        unsigned char status;
        unsigned short host;
        unsigned char senseLength;
        BYTE expected;
        BYTE haStat;
    };
    // Target status 0x02 is CHECK CONDITION and 0x08 is BUSY. The Linux host codes 0x01, 0x03 and
    // 0x05 mean no connection, timeout and abort; the target status is zero there, so the error
    // must come from the host code.
    for (const Case& c : {Case{0x00, 0x00, 0, SS_COMP, HASTAT_OK}, Case{0x02, 0x00, 18, SS_ERR, HASTAT_OK},
                          Case{0x08, 0x00, 0, SS_ERR, HASTAT_OK}, Case{0x00, 0x01, 0, SS_ERR, HASTAT_SEL_TO},
                          Case{0x00, 0x03, 0, SS_ERR, HASTAT_COMMAND_TIMEOUT},
                          Case{0x00, 0x05, 0, SS_ABORTED, HASTAT_PHASE_ERR}}) {
        SRB_ExecSCSICmd srb{};
        srb.SRB_SenseLen = SENSE_LEN;
        // With this flag the request's buffer length is replaced by the bytes not transferred,
        // which is why it reads 12 below although it started at zero.
        srb.SRB_Flags = SRB_ENABLE_RESIDUAL_COUNT;
        sg_io_hdr_t hdr{};
        hdr.status = c.status;
        hdr.host_status = c.host;
        hdr.sb_len_wr = c.senseLength;
        hdr.resid = 12;
        hdr.info = (c.status || c.host) ? SG_INFO_CHECK : SG_INFO_OK;
        BYTE sense[SRB_SENSE_AREA_LEN];
        // The marker 0x77 tells copied sense bytes from the zeros the request started with. Only
        // the CHECK CONDITION row reports sense bytes, 18 of them, so in the other rows the marker
        // must not appear.
        std::memset(sense, 0x77, sizeof sense);
        const qfaspi::Outcome outcome = qfaspi::ApplySgIoResult(hdr, sense, &srb);
        EXPECT_EQ(outcome.status, c.expected) << int(c.status) << "/" << c.host;
        EXPECT_EQ(outcome.haStat, c.haStat);
        EXPECT_EQ(outcome.targStat, c.status);
        EXPECT_EQ(srb.SRB_BufLen, 12u);
        // Sense is copied up to the request's sense length only.
        EXPECT_EQ(srb.SenseArea[0], c.senseLength ? 0x77 : 0);
        EXPECT_EQ(srb.SenseArea[SENSE_LEN], 0);
    }
}

TEST(SgRequests, AFolderWithoutSgDevicesGivesNoAdapters) {
    qftest::TempFolder folder;
    // An ordinary file with the name of a generic device. The name alone must not be enough to
    // count as an adapter.
    folder.write("sg0", "not a device");
    folder.write("sda", "");
    EXPECT_TRUE(qfaspi::FindSgDevices(folder.path()).empty());
    EXPECT_TRUE(qfaspi::MakeSgAdapters(folder.path()).empty());
    // A folder that does not exist gives an empty list as well, not an error.
    EXPECT_TRUE(qfaspi::FindSgDevices(folder.file("missing")).empty());
}

}  // namespace
