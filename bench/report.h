// The report: the machine, then each scenario's section as a table with
// the targets beside the figures. Printed, and written into the page of
// the docs between its markers, so that the prose around it stays.
#pragma once

#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

std::string Report(const Context& c, const std::vector<Section>& sections);

// Replaces what stands between the page's markers with `generated`; false,
// with the page unchanged, when it cannot.
bool WriteIntoPage(const std::string& path, const std::string& generated);

}  // namespace bench
