/*
 * Hands each message to the installed sink, or prints it with the caption to standard error when
 * none is set.
 */
#include "wveq/model/showmsg.h"

#include <cstdio>
#include <utility>

namespace wveq {

namespace {
MsgSink& sink() {
  static MsgSink s;
  return s;
}
}  // namespace

void setmsgsink(MsgSink s) { sink() = std::move(s); }

void showmsg(const std::string& text) {
  if (sink()) {
    sink()(text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", kMsgCaption, text.c_str());
}

}  // namespace wveq
