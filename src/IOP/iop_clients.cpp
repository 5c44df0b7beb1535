// The manager's clients: up to 32 callbacks, each in one slot, called in
// slot order on the thread that raised the event.
#include <dlfcn.h>

#include "iop_manager_state.h"

namespace {

// A callback counts only when it points into a loaded module.
bool IsCode(IopClientCallback callback) {
  Dl_info info{};
  return callback && dladdr(reinterpret_cast<void*>(callback), &info) != 0;
}

}  // namespace

int Iop_Manager::Register(IopClientCallback callback) {
  IopManagerState* s = state_.get();
  if (!callback) return static_cast<int>(IOP_ERR_NOT_REGISTERED);
  uint32_t failure = IOP_OK;
  {
    std::lock_guard<std::mutex> lock(s->clientsMutex);
    int free = -1;
    for (int i = 0; i < kIopClientSlots && failure == IOP_OK; ++i) {
      if (s->clients[static_cast<size_t>(i)] == callback) failure = IOP_ERR_ALREADY_REGISTERED;
      if (!s->clients[static_cast<size_t>(i)] && free < 0) free = i;
    }
    if (failure == IOP_OK && free < 0) failure = IOP_ERR_TOO_MANY_CALLBACKS;
    if (failure == IOP_OK) s->clients[static_cast<size_t>(free)] = callback;
  }
  // The box is shown outside the lock: a client may call back meanwhile.
  return failure == IOP_OK ? 0 : static_cast<int>(s->messages.ErrorMessage(failure));
}

int Iop_Manager::Unregister(IopClientCallback callback) {
  IopManagerState* s = state_.get();
  std::lock_guard<std::mutex> lock(s->clientsMutex);
  for (auto& slot : s->clients) {
    if (callback && slot == callback) {
      slot = nullptr;
      return 0;
    }
  }
  return static_cast<int>(IOP_ERR_NOT_REGISTERED);
}

void Iop_Manager::NotifyClients(uint32_t event, uintptr_t parameter) {
  std::array<IopClientCallback, kIopClientSlots> clients;
  {
    std::lock_guard<std::mutex> lock(state_->clientsMutex);
    clients = state_->clients;
  }
  for (IopClientCallback callback : clients)
    if (IsCode(callback)) callback(event, parameter);
}
