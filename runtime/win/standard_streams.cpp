#include "runtime/standard_streams.h"

#include <windows.h>

namespace {

// WriteFile, not the C library, whose text mode would turn each LF of a
// CR LF into another CR LF.
void WriteAll(DWORD stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }
void WriteStandardError(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }
