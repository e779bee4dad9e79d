#include <windows.h>

#include "platform/free_memory.h"

namespace varnelo::platform {

// The process heap gives back whole free regions when it is compacted.
void returnFreedMemory() { (void)HeapCompact(GetProcessHeap(), 0); }

}  // namespace varnelo::platform
