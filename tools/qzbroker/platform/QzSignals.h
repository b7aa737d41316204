// The process signals of the broker: SIGINT and SIGTERM ask it to stop, SIGHUP asks it to open
// its log file anew (after a rotation), SIGPIPE is ignored (sends report a closed peer as an
// error instead).
#pragma once

class CQzWakeEvent;

// Routes SIGINT, SIGTERM and SIGHUP to pStop (signalled from the handler) and ignores SIGPIPE.
void QzInstallStopSignals(CQzWakeEvent* pStop);
// TRUE once SIGINT or SIGTERM arrived.
bool QzStopRequested();
// TRUE when SIGHUP arrived since the last call.
bool QzTakeReopenRequest();
