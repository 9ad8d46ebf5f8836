// printf-style formatting into a std::string, so that report formats stay exactly as written.
#pragma once
#include <cstdarg>
#include <string>

namespace veq {

std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrfmt(const char* fmt, va_list ap);

}  // namespace veq
