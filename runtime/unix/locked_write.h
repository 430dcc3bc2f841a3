// What the Linux write path needs of a held file besides the shared calls
// (runtime/locked_write.h): its descriptor, for the attributes and flags a
// new file is given from it. Defined in runtime/unix/locked_write.cpp.
#pragma once

#include "runtime/locked_write.h"

// The descriptor of a file that OpenHeldFile opened.
int HeldDescriptor(const HeldFile& file);
