#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace varnelo::http {

// What request handlers keep on the event loop that serves them, from one
// request to the next (the access lines of a batch, a read transaction that
// lookups share): one object of each type per loop, made on first use and
// gone with the loop. Only the loop's own thread touches it.
class LoopLocals {
public:
    template <class T>
    T& get() {
        std::shared_ptr<void>& slot = slots_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace varnelo::http
