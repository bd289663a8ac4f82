// The files a run keeps records in (--log, --report): opened for appending
// without ever blocking on a FIFO that has no reader, and written one whole
// record at a time, so a full disk never leaves half a record for the next
// one to be glued to. One small platform file implements it.
// Threading: user-interface thread only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace isp {

// Opens `path` for appending (created when missing). A FIFO is taken only
// while a reader holds it open; what is neither a regular file, a FIFO nor a
// character device (a terminal, /dev/null) is refused. nullptr with the
// reason in `error` ("cannot open PATH: ...").
std::FILE* OpenRecordFile(const std::string& path, std::string& error);

// Appends `bytes` as one record and flushes it. On failure the file is cut
// back to where the record began (a regular file; a pipe keeps what it
// took), and false is returned with the errno in `error`.
bool AppendRecord(std::FILE* file, std::string_view bytes, int& error);

}  // namespace isp
