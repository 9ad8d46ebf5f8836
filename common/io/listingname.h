// Names of the output listing: its extension, its mode and the numbered names of a series.
#pragma once
#include <string>

namespace veq {

// The part of the file name from its last dot ("" when the file name has no dot).
std::string listingextension(const std::string& name);
// 1 when the part of the name from its last dot begins with ".htm" (any case), else 0.
int ishtmlname(const std::string& name);
// The name of pass k of a series: "%s_%d.html" in HTML mode, "%s.%d" otherwise.
std::string numberedlistingname(const std::string& base, int html, int k);

}  // namespace veq
