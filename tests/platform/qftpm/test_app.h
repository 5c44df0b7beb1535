// A small TWAIN application for the protocol manager's tests: the staged
// source manager, the staged data source and protocol manager, the
// installer's registry values in a registry of the test's own, and a
// window whose messages it hands to the source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "twain.h"
#include "win32/module.h"
#include "win32/types.h"
#include "win32/window.h"

namespace tpmtest {

// Writes the machine values an installer writes for the staged installation.
void WriteInstallation();

class TestApp {
public:
  // fake: drive a FakeManager instead of the image-operations manager.
  explicit TestApp(bool fake = true);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Opens the source manager and the suite's source.
  TW_UINT16 OpenSource();
  TW_UINT16 CloseSource();

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);
  // The source's condition code of the last call.
  TW_UINT16 Condition();

  TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, uint32_t item);
  TW_UINT16 SetFix32(TW_UINT16 cap, double value);
  // The capability's container (freed by the caller with Free) and its type.
  TW_UINT16 Get(TW_UINT16 cap, TW_UINT16 msg, TW_UINT16* conType, void** container);
  // The one value of MSG_GETCURRENT as a number (FIX32 and signed types converted).
  double Current(TW_UINT16 cap);

  TW_UINT16 Enable(bool showUI);
  TW_UINT16 Disable();
  // Pumps the window's messages through MSG_PROCESSEVENT until the source
  // reports a notice; MSG_NULL when none comes within the time.
  TW_UINT16 WaitNotice(int milliseconds = 5000);

  HWND window() const { return window_; }
  // The source manager's entry, for a second application in the process.
  DSMENTRYPROC manager() const { return dsm_; }
  int ownerMessages() const { return ownerMessages_; }

  TW_IDENTITY app{};
  TW_IDENTITY source{};

private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  qftest::TempRegistry registry_;
  HMODULE dsmModule_ = nullptr;
  HMODULE tpmModule_ = nullptr;
  DSMENTRYPROC dsm_ = nullptr;
  HWND window_ = nullptr;
  TW_HANDLE parent_ = nullptr;
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
  int ownerMessages_ = 0;
};

double Fix32Value(TW_FIX32 f);
TW_FIX32 ToFix32(double value);

}  // namespace tpmtest
