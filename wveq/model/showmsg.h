// The one message box of the front end (caption "WVEQ", information icon). Every message goes
// through one sink: the window layer installs a message box, tests a recorder.
#pragma once
#include <functional>
#include <string>

namespace wveq {

inline constexpr const char* kMsgCaption = "WVEQ";
inline constexpr const char* kNoMemory = "Unable to allocate memory!";

using MsgSink = std::function<void(const std::string& text)>;
// Installs sink (an empty one restores the default, which writes the text to standard error).
void setmsgsink(MsgSink sink);
void showmsg(const std::string& text);

}  // namespace wveq
