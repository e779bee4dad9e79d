// Stands in for a program that the launcher starts (the application of an
// association, or explorer), or for a browser: appends the arguments it was
// started with, as Windows splits its command line, to the file named by
// VARNELO_RECORDER_OUTPUT, one per line after a line "start". Then it ends, or
// with VARNELO_RECORDER_STAYS set it stays until it is ended, as a browser's
// window would.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/append_file.h"
#include "platform/windows/environment.h"
#include "platform/windows/utf16.h"

using namespace varnelo::platform;

namespace {

int record() {
    const auto output = environmentVariable(L"VARNELO_RECORDER_OUTPUT");
    if (!output) return 2;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 3;
    std::string record = "start\n";
    for (int i = 0; i < count; ++i) record += toUtf8(arguments[i]).value_or("<not UTF-16>") + "\n";
    LocalFree(arguments);
    auto file = AppendFile::open(*output);
    if (!file) return 4;
    return file->append(record) ? 0 : 5;
}

}  // namespace

int main() {
    const int status = record();
    if (status == 0 && environmentVariable(L"VARNELO_RECORDER_STAYS")) Sleep(INFINITE);
    return status;
}
