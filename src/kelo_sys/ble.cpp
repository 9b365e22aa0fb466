// The BlueZ central as the program sees it: the backend in kelo_bluez.so is opened at the first
// adapter lookup, so that starting the program does not load sdbus-c++ (see ble.h).
#include "kelo_sys/ble.h"
#include "kelo_sys/module.h"

#include <mutex>

namespace kelo_sys::ble {

namespace {

class ModuleCentral final : public BleCentral {
 public:
  explicit ModuleCentral(std::string bus_address) : bus_address_(std::move(bus_address)) {}

  kelo::Result<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    std::shared_ptr<BleCentral> central;
    {
      std::lock_guard lock(mutex_);
      if (!central_) {
        kelo::Result<std::shared_ptr<BleCentral>> made = make();
        if (!made) return kelo::unexpected("the Bluetooth support could not be loaded: " + made.error());
        central_ = std::move(*made);
      }
      central = central_;
    }
    return central->adapters();
  }

 private:
  kelo::Result<std::shared_ptr<BleCentral>> make() const {
    kelo::Result<const module::Library*> lib = module::beside_executable(BLUEZ_MODULE);
    if (!lib) return kelo::unexpected(lib.error());
    BluezEntry entry = nullptr;
    if (!(*lib)->bind(BLUEZ_ENTRY, entry))
      return kelo::unexpected(std::string(BLUEZ_MODULE) + " has no " + BLUEZ_ENTRY);
    return std::shared_ptr<BleCentral>(entry(bus_address_.c_str()));
  }

  std::string bus_address_;
  std::mutex mutex_;
  std::shared_ptr<BleCentral> central_;
};

}  // namespace

std::shared_ptr<BleCentral> bluez_central(std::string bus_address) {
  return std::make_shared<ModuleCentral>(std::move(bus_address));
}

}  // namespace kelo_sys::ble
