// Offline views of a broker's database, for its operator: the queues, and the messages set
// aside (with their frames exported as files the inspection tool reads). The file is opened for
// reading only, so a running broker may keep using it.
#pragma once

#include <string>

// "NAME DEPTH OLDEST" lines, one per queue, in name order (the oldest message's arrival in UTC).
// 0, or 2 with *pstrError.
int QzReportQueues(const std::string& database, std::string* pstrOut, std::string* pstrError);
// "ID RECIPIENT SENDER MESSAGE_ID ARRIVED BYTES" lines, one per message set aside, in number
// order; with exportDir (an existing folder), each frame is also written there as
// "set-aside-ID.qzb", owner-only. 0, or 2 with *pstrError.
int QzReportSetAside(const std::string& database, const std::string& exportDir, std::string* pstrOut,
                     std::string* pstrError);
