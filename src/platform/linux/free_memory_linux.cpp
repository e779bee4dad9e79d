#include <malloc.h>

#include "platform/free_memory.h"

namespace varnelo::platform {

void returnFreedMemory() { malloc_trim(0); }

}  // namespace varnelo::platform
