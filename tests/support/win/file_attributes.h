// For the Windows file tests: the file attributes read and set by name,
// and the name of an open file.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

inline DWORD Attributes(const std::string& name) { return GetFileAttributesA(name.c_str()); }

inline void SetAttributes(const std::string& name, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), attributes)) << name << ": " << GetLastError();
}

// The last part of the name of an open file; "?" where it cannot be told.
inline std::string BaseNameOf(HANDLE file) {
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length == 0 || length >= path.size()) return "?";
  path.resize(length);
  const std::wstring base = path.substr(path.find_last_of(L"\\/") + 1);
  std::string narrow;
  for (const wchar_t c : base) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}
