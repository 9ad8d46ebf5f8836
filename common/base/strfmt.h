// printf-style formatting into a std::string, so that report formats stay exactly as written.
#pragma once
#include <cstdarg>
#include <string>

namespace veq {

std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrfmt(const char* fmt, va_list ap);
// x by fmt (a single conversion of a double, such as "%6.3lf"); a value that is not finite, such
// as a correlation with a zero variance, prints as "." right-aligned in the width fmt gives 0, so
// that no listing shows nan or inf and the columns keep their places.
std::string finitefmt(const char* fmt, double x);

}  // namespace veq
