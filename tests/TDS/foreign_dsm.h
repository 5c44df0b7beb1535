// A source manager that is not the suite's, keeping the Linux TWAIN
// conventions the way the TWAIN Working Group's libtwaindsm.so keeps them:
// sources are *.ds regular files one folder below its root (links are
// skipped), a null parent is accepted, handles are calloc blocks freed with
// free, applications are told of events only through the callback they
// register, and TWAIN 2 peers get DAT_ENTRYPOINT. Built as foreign_dsm.so;
// the test reaches its state through ForeignDsmControl.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "twain.h"

struct ForeignDsm {
  std::string root;                // folder whose subfolders hold the sources
  // To whom the manager hands DAT_ENTRYPOINT.
  enum class EntryPointTo { kTwain2Sources, kNoSource };
  EntryPointTo entryPointTo = EntryPointTo::kTwain2Sources;  // as libtwaindsm does
  // What the manager does when the source refuses DAT_ENTRYPOINT: libtwaindsm
  // fails the open without sending MSG_OPENDS; the suite's own manager opens anyway.
  enum class RefusedEntryPoint { kOpenFails, kOpensAnyway };
  RefusedEntryPoint refusedEntryPoint = RefusedEntryPoint::kOpenFails;  // as libtwaindsm does

  // What happened, for the test to read.
  std::vector<std::string> listed;         // the .ds files found
  std::atomic<int> noticesThroughExport{0};      // DAT_NULL calls from a source into DSM_Entry
  std::atomic<int> noticesThroughEntryPoint{0};  // ... into the entry DAT_ENTRYPOINT handed out
  std::atomic<int> allocations{0};               // blocks made through DSM_MemAllocate
  std::atomic<TW_UINT16> lastNotice{0};
  bool entryPointSent = false;
};

using ForeignDsmControlProc = ForeignDsm* (*)();
