// The two ways to the free names of an Alpine text: the full analysis of the
// wrapped text, and the quick one for small texts of the common shapes. The
// public analyze_browser_source tries the quick one first; they are exposed
// here for the test that checks that they agree.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "script_analysis/analysis.h"

namespace zelvo::script::detail {

// The wrapper's prefix and suffix together, at their longest.
inline constexpr std::size_t kWrapperLength = 62;

// By start, end, then name.
void sort_uses(std::vector<IdentifierUse>& uses);

// The wrapped text parsed as a module, with its semantic model.
BrowserSourceAnalysis analyze_browser_source_full(std::string_view input, BrowserMode mode);

// The text parsed on its own as the wrapper's body and its names resolved
// by one walk; none when the text is of a shape that it leaves to the full
// analysis. When it answers, its answer is the full analysis's.
std::optional<BrowserSourceAnalysis> analyze_browser_source_lean(std::string_view input, BrowserMode mode);

}  // namespace zelvo::script::detail
