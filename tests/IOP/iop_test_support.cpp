/*
 * Prepares the registry and the objects that manager and model tests run on, and records what
 * comes back. The registry helpers describe a device and its driver under the QF70/90 key, so they
 * belong before the code that reads those entries. RecordingBoxes and RecordingHost keep message
 * boxes and client events for later checks. ModelTest::Build joins driver, messages and host into
 * a model; the fixture's read helpers use that model and need Build to have run first.
 */
#include "iop_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "win32/registry.h"

namespace ioptest {

// key2 is the middle part of the path, under which the driver's name forms the last key. The flag
// chooses between the machine's and the user's branch.
void SetDeviceString(bool machine, const char* key2, const char* name, const std::string& value) {
  std::string path =
      std::string("Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\") + key2 + "\\" + kDriverName;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The registry value holds the folder, not the path of paper.ini itself.
void InstallPaperIni(const qftest::TempFolder& folder, const std::string& text) {
  folder.write("paper.ini", text);
  SetDeviceString(true, "Lumivue QF", "InstallDirectory", folder.path());
}

namespace {

// The path is relative to the QF70/90 key. The size is in bytes: text counts its terminating null,
// a number is 4.
void WriteMachine(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  const std::string devices = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (devices + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}
void Text(const std::string& path, const char* name, const std::string& text) {
  WriteMachine(path, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}
void Number(const std::string& path, const char* name, DWORD value) { WriteMachine(path, name, REG_DWORD, &value, 4); }

}  // namespace

// Both paths are filled in even when the answer is false. With QF_WINDOWS_DIR set to /w they are
// /w/twain_32/OrvaneLumivueQF and /w/system32/wnaspi32.so. Without it the test on windows fails
// first and no file is looked up.
bool FindStagedDriver(std::string* install, std::string* aspi) {
  const char* windows = std::getenv("QF_WINDOWS_DIR");
  *install = std::string(windows ? windows : "") + "/twain_32/OrvaneLumivueQF";
  *aspi = std::string(windows ? windows : "") + "/system32/wnaspi32.so";
  struct stat st{};
  return windows && stat((*install + "/scsidrv.so").c_str(), &st) == 0 && stat(aspi->c_str(), &st) == 0;
}

// The install folder and the device description go under two separate keys. The modules are
// registered by their .dll names, although FindStagedDriver looks for .so files.
void NameStagedDriver(const std::string& install) {
  Text("Lumivue QF\\OrvaneLumivueQF", "InstallDirectory", install);
  const std::string devices = "Lumivue QF Devices\\OrvaneLumivueQF";
  Text(devices, "ProductId", "QF90");
  Text(devices, "DeviceDriver", "scsidrv.dll");
  Text(devices, "DriverUI", "devpanel.dll");
  Number(devices, "SCSI Id", 1);
  Number(devices, "LUN Number", 0);
  Number(devices, "Host Adapter", 0);
}

// The handler receives this object's address, so the recorder must stay where it is. Nested
// recorders must end in reverse order, since each puts back the handler it found.
RecordingBoxes::RecordingBoxes() {
  previous_ = QfSetMessageBoxHandler(&Record, this, &previousContext_);
}

RecordingBoxes::~RecordingBoxes() { QfSetMessageBoxHandler(previous_, previousContext_, nullptr); }

int RecordingBoxes::Record(HWND owner, const char* text, const char* caption, UINT type,
                           void* context) {
  auto* self = static_cast<RecordingBoxes*>(context);
  self->boxes.push_back(Box{owner, text, caption, type});
  return self->answer;
}

void RecordingHost::NotifyClients(uint32_t event, uintptr_t parameter) {
  // Recorded before the callback runs, so a callback that looks at events already finds this one.
  events.emplace_back(event, parameter);
  if (onEvent) onEvent(event, parameter);
}

// Keeps order and repeats, so a test can count how often an id was reported. It suits events whose
// parameter is an id, not a pointer.
std::vector<uint32_t> RecordingHost::Ids(uint32_t event) const {
  std::vector<uint32_t> ids;
  for (const auto& e : events)
    if (e.first == event) ids.push_back(static_cast<uint32_t>(e.second));
  return ids;
}

void ModelTest::Build(uint32_t expected) {
  messages_.SetDevice(&driver_);
  // On a repeated call the new model is built before the old one is destroyed.
  model_ = std::make_unique<IopCapModel>(&driver_, &messages_, &host_);
  ASSERT_EQ(model_->InitCapability(), expected);
}

uint32_t ModelTest::U32(uint32_t id) {
  uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(model_->GetCurrentCapabilitySetting(id, &v), IOP_OK) << std::hex << id;
  return v;
}

// Takes the model as an argument, so it also serves tests outside the fixture; -1.0 comes back if
// nothing was written.
double Real(IopCapModel& model, uint32_t id) {
  double v = -1.0;
  EXPECT_EQ(model.GetCurrentCapabilitySetting(id, &v), IOP_OK) << std::hex << id;
  return v;
}

// The qualified name is needed because a plain Real would find this member instead.
double ModelTest::Real(uint32_t id) { return ioptest::Real(*model_, id); }

IopFrame ModelTest::Frame(uint32_t id) {
  IopFrame f{-1, -1, -1, -1};
  EXPECT_EQ(model_->GetCurrentCapabilitySetting(id, &f), IOP_OK) << std::hex << id;
  return f;
}

std::vector<uint32_t> ModelTest::FinalItems(uint32_t id) {
  std::vector<uint32_t> items(64);
  int32_t count = 64;
  EXPECT_EQ(model_->GetFinalCapabilityRange(id, items.data(), &count), IOP_OK) << std::hex << id;
  items.resize(static_cast<size_t>(std::max(count, 0)));
  return items;
}

std::vector<uint32_t> ModelTest::SupportedIds() {
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t count = 256;
  EXPECT_EQ(model_->GetSupportedCapabilities(caps.data(), &count), IOP_OK);
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(caps[static_cast<size_t>(i)].id);
  return ids;
}

}  // namespace ioptest
