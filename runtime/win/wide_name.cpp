/*
 * Measures with one call, then converts into a string of that size.
 */
#include "runtime/win/wide_name.h"

#include <windows.h>

std::wstring WideName(const std::string& name) {
  // MultiByteToWideChar rejects a length of zero.
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), length);
  return wide;
}
