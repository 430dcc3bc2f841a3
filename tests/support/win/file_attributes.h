// For the Windows file tests: the file attributes read and set by name.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

inline DWORD Attributes(const std::string& name) { return GetFileAttributesA(name.c_str()); }

inline void SetAttributes(const std::string& name, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), attributes)) << name << ": " << GetLastError();
}
