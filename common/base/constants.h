// The constants every layer shares: the missing-datum marker and the other special values, and
// the month names of the dates the files carry. The lowest layer: the numerical kits use these
// without the run machinery.
#pragma once

namespace veq {

// -1e36 marks a missing datum; any value below -1e34 counts as missing.
inline constexpr double missingval = -1.0e36;
inline constexpr double bigval = 1.0e36;
inline constexpr float fmissingval = -1.0e36f;
inline constexpr float fbigval = 1.0e36f;
// Largest numeric unit ID the record readers accept (twelve nines).
inline constexpr double maxnumid = 999999999999.0;

inline bool ismissing(double v) { return v < -1.0e34; }

inline constexpr const char* monthabbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace veq
