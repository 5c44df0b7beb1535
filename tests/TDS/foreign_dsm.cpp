/*
 * Stands in for a TWAIN source manager, loading real sources from a folder the test chooses and
 * passing calls between them and the applications. DSM_Entry is the one way in: a call without a
 * destination goes to the manager itself, one with a destination to the open source's DS_Entry,
 * and a notice from the source to the application's callback. An application opens the manager,
 * then lists or opens a source, registers its callback, and closes the source before the manager.
 * Failures leave their reason in one shared condition, which the next status request reads and
 * clears.
 */
#include "foreign_dsm.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qf_export.h"

extern "C" QF_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data);

namespace {

ForeignDsm& control = *new ForeignDsm;

struct Source {
  std::string path;
  TW_IDENTITY identity{};
};

// Applications in the process each open the manager; one source is open,
// for one of them: all the tests need.
// Never destroyed, as an application's other thread may still call while
// one of its threads ends the process.
std::vector<Source>& sources = *new std::vector<Source>;
// Index of the source the next MSG_GETNEXT returns.
size_t nextListed = 0;
std::vector<TW_UINT32>& applications = *new std::vector<TW_UINT32>;  // with the manager open
TW_IDENTITY application{};            // the one the source is open for
// Set and cleared together with openEntry; a non-null openEntry means that calls can be passed to
// a source.
void* openModule = nullptr;
std::string& openPath = *new std::string;
DSENTRYPROC openEntry = nullptr;
TW_IDENTITY openIdentity{};
TW_CALLBACK callback{};
TW_UINT16 condition = TWCC_SUCCESS;
// Applications and sources draw from the same counter, so DSM_Entry can tell by the Id alone which
// side is calling. An application opening first gets 1, two sources then 2 and 3, and a second
// listing numbers them 4 and 5.
TW_UINT32 nextId = 1;

// The handle is the zeroed block's own address, which is why locking returns it as it is and
// unlocking does nothing. The count shows a test whether a source allocated through the manager.
TW_HANDLE MemAllocate(TW_UINT32 size) {
  ++control.allocations;
  return std::calloc(size, 1);
}
void MemFree(TW_HANDLE handle) { std::free(handle); }
TW_MEMREF MemLock(TW_HANDLE handle) { return handle; }
void MemUnlock(TW_HANDLE) {}

TW_UINT16 Fail(TW_UINT16 code) {
  condition = code;
  return TWRC_FAILURE;
}

bool RegularFile(const std::string& path) {
  // lstat does not follow links, so a symbolic link to a source is not listed.
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool EndsWithDs(const char* name) {
  const size_t n = std::strlen(name);
  // Something must precede the suffix: "a.ds" has four characters and passes, ".ds" has three and
  // does not.
  return n > 3 && std::strcmp(name + n - 3, ".ds") == 0;
}

// The *.ds regular files one folder below the root.
std::vector<std::string> FindSources() {
  std::vector<std::string> found;
  DIR* root = opendir(control.root.c_str());
  if (!root) return found;
  while (dirent* folder = readdir(root)) {
    if (folder->d_name[0] == '.') continue;
    const std::string sub = control.root + "/" + folder->d_name;
    struct stat info{};
    if (lstat(sub.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    DIR* inner = opendir(sub.c_str());
    if (!inner) continue;
    while (dirent* file = readdir(inner)) {
      const std::string path = sub + "/" + file->d_name;
      if (EndsWithDs(file->d_name) && RegularFile(path)) found.push_back(path);
    }
    closedir(inner);
  }
  closedir(root);
  // readdir promises no order; sorting makes the listing, and with it the numbering, repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

bool ManagerOpen(const TW_IDENTITY* origin) {
  return std::find(applications.begin(), applications.end(), origin->Id) != applications.end();
}

// Each listing numbers the sources anew, and asks each for its identity.
void ListSources(pTW_IDENTITY origin) {
  sources.clear();
  control.listed = FindSources();
  for (const std::string& path : control.listed) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The path stays in control.listed even when the library does not load or refuses to identify
    // itself; sources holds just those that answered.
    if (!module) continue;
    auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(module, "DS_Entry"));
    Source source{path, {}};
    source.identity.Id = nextId++;
    if (entry && entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source.identity) == TWRC_SUCCESS)
      sources.push_back(source);
    dlclose(module);
  }
}

TW_UINT16 ToApplication(pTW_IDENTITY origin, TW_UINT16 msg) {
  // Recorded before the checks, so a test also sees a notice that was refused.
  control.lastNotice = msg;
  if (!origin || origin->Id != openIdentity.Id) return Fail(TWCC_BADDEST);
  if (!callback.CallBackProc) return Fail(TWCC_OPERATIONERROR);  // no message queue to post to here
  auto proc = reinterpret_cast<DSMENTRYPROC>(callback.CallBackProc);
  proc(&openIdentity, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
  return TWRC_SUCCESS;
}

// The source open for another application is asked as well: whether it
// takes a second one is the source's to say.
TW_UINT16 OpenForAnother(pTW_IDENTITY origin, pTW_IDENTITY wanted) {
  // The library is already loaded, so this only adds a reference and reaches the running source
  // with its present state. Each dlclose below drops that reference and leaves the first session's
  // alone.
  void* module = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = module ? reinterpret_cast<DSENTRYPROC>(dlsym(module, "DS_Entry")) : nullptr;
  if (!entry) {
    if (module) dlclose(module);
    return Fail(TWCC_NODS);
  }
  TW_UINT16 rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, wanted);
  if (rc == TWRC_SUCCESS) rc = entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, wanted);
  if (rc == TWRC_SUCCESS) {
    // Two sessions are more than this manager keeps.
    entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, wanted);
    dlclose(module);
    return Fail(TWCC_BUMMER);
  }
  // The source's reason becomes the manager's condition.
  TW_STATUS status{};
  entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  dlclose(module);
  return Fail(status.ConditionCode);
}

// The source that did not open.
TW_UINT16 Unload(TW_UINT16 code) {
  dlclose(openModule);
  openModule = nullptr;
  openEntry = nullptr;
  return Fail(code);
}

TW_UINT16 OpenSource(pTW_IDENTITY origin, pTW_IDENTITY wanted) {
  if (openModule && origin->Id != application.Id) return OpenForAnother(origin, wanted);
  if (openModule) return Fail(TWCC_MAXCONNECTIONS);
  application = *origin;
  // An existing listing is kept, because a new one would change the Ids the application may
  // already hold.
  if (sources.empty()) ListSources(origin);
  auto it = std::find_if(sources.begin(), sources.end(), [&](const Source& s) {
    // A nonzero Id decides alone; with Id 0 the product name must match exactly.
    return wanted->Id ? s.identity.Id == wanted->Id : std::strcmp(s.identity.ProductName, wanted->ProductName) == 0;
  });
  if (it == sources.end()) return Fail(TWCC_NODS);
  openModule = dlopen(it->path.c_str(), RTLD_NOW | RTLD_LOCAL);
  openEntry = openModule ? reinterpret_cast<DSENTRYPROC>(dlsym(openModule, "DS_Entry")) : nullptr;
  if (!openEntry) {
    if (openModule) dlclose(openModule);
    openModule = nullptr;
    return Fail(TWCC_NODS);
  }
  openIdentity = it->identity;
  openPath = it->path;
  openEntry(&application, DG_CONTROL, DAT_IDENTITY, MSG_GET, &openIdentity);
  // The source was just asked to fill in the whole structure, so the listed Id is put back:
  // DSM_Entry compares later calls against it.
  openIdentity.Id = it->identity.Id;
  control.entryPointSent = false;
  if (control.entryPointTo == ForeignDsm::EntryPointTo::kTwain2Sources && (openIdentity.SupportedGroups & DF_DS2)) {
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), nullptr, &MemAllocate, &MemFree, &MemLock, &MemUnlock};
    // The unary plus turns the lambda into a plain function pointer. Notices sent this way are
    // counted apart from those through the exported DSM_Entry, so a test can tell which route the
    // source took; all other calls are handed on to it.
    entry.DSM_Entry = reinterpret_cast<TW_MEMREF>(+[](pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg,
                                                      TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) -> TW_UINT16 {
      if (dg == DG_CONTROL && dat == DAT_NULL) {
        ++control.noticesThroughEntryPoint;
        return ToApplication(origin, msg);
      }
      return DSM_Entry(origin, dest, dg, dat, msg, data);
    });
    control.entryPointSent = openEntry(&application, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry) == TWRC_SUCCESS;
    // Under any other setting a refusal is only noted in entryPointSent, and the opening goes on.
    if (!control.entryPointSent && control.refusedEntryPoint == ForeignDsm::RefusedEntryPoint::kOpenFails)
      return Unload(TWCC_OPERATIONERROR);
  }
  const TW_UINT16 rc = openEntry(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &openIdentity);
  if (rc != TWRC_SUCCESS) return Unload(TWCC_OPERATIONERROR);
  *wanted = openIdentity;
  return TWRC_SUCCESS;
}

TW_UINT16 CloseSource(pTW_IDENTITY identity) {
  if (!openEntry) return Fail(TWCC_NODS);
  // The source must finish closing before its library is released. The session ends even if it
  // reports a failure, and its callback is dropped, so the next session has to register one again.
  const TW_UINT16 rc = openEntry(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity);
  dlclose(openModule);
  openModule = nullptr;
  openEntry = nullptr;
  callback = TW_CALLBACK{};
  return rc;
}

TW_UINT16 ToManager(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_PARENT:
      if (msg == MSG_OPENDSM) {
        // Linux applications have no window to give: a null parent is fine.
        origin->Id = nextId++;
        if (origin->SupportedGroups & DF_APP2) origin->SupportedGroups |= DF_DSM2;
        applications.push_back(origin->Id);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDSM) {
        if (!ManagerOpen(origin)) return Fail(TWCC_SEQERROR);
        // An application must close its source first, while others may leave with that source
        // still open.
        if (openEntry && origin->Id == application.Id) return Fail(TWCC_SEQERROR);
        applications.erase(std::find(applications.begin(), applications.end(), origin->Id));
        // With the last application gone the listing is dropped, so the next opening looks at the
        // folder again.
        if (applications.empty()) sources.clear();
        return TWRC_SUCCESS;
      }
      return Fail(TWCC_BADPROTOCOL);
    case DAT_ENTRYPOINT: {
      if (msg != MSG_GET || !data) return Fail(TWCC_BADPROTOCOL);
      auto* entry = static_cast<pTW_ENTRYPOINT>(data);
      *entry = TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT), reinterpret_cast<TW_MEMREF>(&DSM_Entry), &MemAllocate, &MemFree,
                             &MemLock, &MemUnlock};
      return TWRC_SUCCESS;
    }
    case DAT_IDENTITY: {
      if (!ManagerOpen(origin)) return Fail(TWCC_SEQERROR);
      auto* identity = static_cast<pTW_IDENTITY>(data);
      switch (msg) {
        case MSG_GETFIRST:
          // MSG_GETFIRST is a fresh listing followed by the step of MSG_GETNEXT. With two sources
          // it returns the first, MSG_GETNEXT the second, and one more MSG_GETNEXT gives
          // TWRC_ENDOFLIST.
          ListSources(origin);
          nextListed = 0;
          [[fallthrough]];
        case MSG_GETNEXT:
          if (nextListed >= sources.size()) return TWRC_ENDOFLIST;
          *identity = sources[nextListed++].identity;
          return TWRC_SUCCESS;
        case MSG_OPENDS: return OpenSource(origin, identity);
        case MSG_CLOSEDS:
          if (origin->Id != application.Id) return Fail(TWCC_BADDEST);
          return CloseSource(identity);
        default: return Fail(TWCC_BADPROTOCOL);
      }
    }
    case DAT_STATUS:
      static_cast<pTW_STATUS>(data)->ConditionCode = condition;
      // Reading clears the condition, so a second request reports success.
      condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

// Hands out the live object, so a root set through it counts from the next listing on.
extern "C" QF_EXPORT ForeignDsm* ForeignDsmControl() { return &control; }

extern "C" QF_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data) {
  if (!origin) return Fail(TWCC_BADPROTOCOL);
  // A source telling its application: the only way is the application's callback.
  if (dg == DG_CONTROL && dat == DAT_NULL && origin->Id == openIdentity.Id && openEntry) {
    ++control.noticesThroughExport;
    return ToApplication(origin, msg);
  }
  if (!dest) return ToManager(origin, dat, msg, data);
  if (!openEntry || dest->Id != openIdentity.Id || origin->Id != application.Id) return Fail(TWCC_BADDEST);
  // Kept by the manager and not passed to the source, since ToApplication is what calls it.
  if (dg == DG_CONTROL && dat == DAT_CALLBACK && msg == MSG_REGISTER_CALLBACK) {
    if (!data) return Fail(TWCC_BADVALUE);
    callback = *static_cast<pTW_CALLBACK>(data);
    return TWRC_SUCCESS;
  }
  // The source's result goes back unchanged and the manager's condition is untouched; the reason
  // for a failure is asked of the source, with a status request that names it as destination.
  return openEntry(origin, dg, dat, msg, data);
}
