// Shared set-up of the front end's MDM-file fuzz targets: the input written whole to a file of
// this process, the message sink silenced and the document reset before each case.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"

namespace wveqfuzz {

// Writes data to /tmp/<stem><pid>.mdm and resets the document; "" when the file cannot be made.
inline std::string inputfile(const char* stem, const uint8_t* data, size_t size) {
  static bool quiet = [] {
    wveq::setmsgsink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string path = "/tmp/" + std::string(stem) + std::to_string(getpid()) + ".mdm";
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return "";
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  wveq::resetall();
  return path;
}

}  // namespace wveqfuzz
