// The files the window layer writes (graph pages, equation pictures, edited command files and
// templates): complete or not at all.
#pragma once
#include <QString>
#include <functional>

class QIODevice;

namespace wveq {

// Writes path through write(device). A regular file (or a new one) is written under a temporary
// name beside it and renamed into place only when every byte went out, so that a failed write
// leaves the previous file as it was; a device or a pipe (/dev/null, /dev/full, a FIFO) is
// written as it is, never replaced by a file. false when the file could not be opened, write
// returned false, or a write, flush or rename failed.
bool writeoutput(const QString& path, const std::function<bool(QIODevice&)>& write);

}  // namespace wveq
