/*
 * Works on the name text alone, without touching the file system.
 */
#include "common/io/listingname.h"

#include <strings.h>

#include <cstdio>

namespace veq {

std::string listingextension(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // In "runs.v2/out" the last dot belongs to the directory, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

int ishtmlname(const std::string& name) {
  std::string ext = listingextension(name);
  return strncasecmp(ext.c_str(), ".htm", 4) == 0 ? 1 : 0;
}

std::string numberedlistingname(const std::string& base, int html, int k) {
  char buf[64];
  // Base "out" with k 3 gives "out_3.html" or "out.3".
  std::snprintf(buf, sizeof buf, html ? "_%d.html" : ".%d", k);
  return base + buf;
}

}  // namespace veq
