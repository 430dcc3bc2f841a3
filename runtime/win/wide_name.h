// File names for the wide-character Windows calls. The programs name their
// files in the ANSI code page, as the DOS programs did in theirs.
#pragma once

#include <string>

std::wstring WideName(const std::string& name);
