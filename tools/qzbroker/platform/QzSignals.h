// The process signals of the broker: SIGINT and SIGTERM ask it to stop, SIGPIPE is ignored
// (sends report a closed peer as an error instead).
#pragma once

class CQzWakeEvent;

// Routes SIGINT and SIGTERM to pStop (signalled from the handler) and ignores SIGPIPE.
void QzInstallStopSignals(CQzWakeEvent* pStop);
// TRUE once SIGINT or SIGTERM arrived.
bool QzStopRequested();
