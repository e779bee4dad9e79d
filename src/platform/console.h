#pragma once

#include <cstdio>

namespace varnelo::platform {

// Whether `stream` is connected to a terminal a person reads, rather than a
// file or a pipe: decides between the tabular and the line-per-record forms
// and whether progress is drawn.
bool isTerminal(std::FILE* stream);

}  // namespace varnelo::platform
