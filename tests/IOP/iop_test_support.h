// Fixtures of the manager's tests: registry values of the data source, a
// paper.ini in a temporary installation folder, and a host that records
// what the capability model delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "iop_cap_model.h"
#include "iop_events.h"
#include "iop_messages.h"
#include "temp_folder.h"
#include "test_driver.h"
#include "win32/msgbox.h"

namespace ioptest {

constexpr const char* kDriverName = "OrvaneLumivueQF";

// Writes a string value under Software\<root key>\<key2>\<driver name>.
void SetDeviceString(bool machine, const char* key2, const char* name, const std::string& value);

// A paper.ini with the given text in a fresh installation folder that the
// registry names.
void InstallPaperIni(const qftest::TempFolder& folder, const std::string& text);

// The driver's installation folder and the ASPI layer in the Windows folder
// of the stage, for the tests on the emulated scanner; false where this
// build has not staged them.
bool FindStagedDriver(std::string* install, std::string* aspi);

// The machine values that name the staged driver for the emulated QF90.
void NameStagedDriver(const std::string& install);

struct Box {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};

// Records every message box and answers it, for the life of the object.
class RecordingBoxes {
public:
  RecordingBoxes();
  ~RecordingBoxes();
  RecordingBoxes(const RecordingBoxes&) = delete;
  RecordingBoxes& operator=(const RecordingBoxes&) = delete;

  std::vector<Box> boxes;
  int answer = IDOK;

private:
  static int Record(HWND owner, const char* text, const char* caption, UINT type, void* context);

  QfMessageBoxHandler previous_ = nullptr;
  void* previousContext_ = nullptr;
};

class RecordingHost : public IopModelHost {
public:
  void NotifyClients(uint32_t event, uintptr_t parameter) override;
  void RefreshPreview() override { ++refreshes; }
  void DropPreviewImage() override { ++drops; }

  // The capability ids of the recorded events of one kind.
  std::vector<uint32_t> Ids(uint32_t event) const;
  void Clear() {
    events.clear();
    refreshes = 0;
    drops = 0;
  }

  std::vector<std::pair<uint32_t, uintptr_t>> events;
  int refreshes = 0;
  int drops = 0;
  std::function<void(uint32_t, uintptr_t)> onEvent;
};

class ModelTest : public ::testing::Test {
protected:
  void Build(uint32_t expected = IOP_OK);
  uint32_t U32(uint32_t id);
  double Real(uint32_t id);
  IopFrame Frame(uint32_t id);
  std::vector<uint32_t> FinalItems(uint32_t id);
  std::vector<uint32_t> SupportedIds();

  qftest::TempRegistry registry_;
  TestDriver driver_;
  IopMessages messages_;
  RecordingHost host_;
  std::unique_ptr<IopCapModel> model_;
};

}  // namespace ioptest
