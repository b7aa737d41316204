// Frames shared by the benchmarks: the "typical" 16-slot message, built and read by path.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzPath.h"

// Keeps the first failing code of a series of calls.
inline void QzKeepFirstFailure(long& nFirst, long nCode)
{
    if (nFirst == qzSuccess)
        nFirst = nCode;
}

// Fills frame with the typical message: eleven scalars and texts, an Array of the Longs 1 to
// 10, an address Frame of four Strings and a Buff of the 256 bytes 0 to 255. Returns the
// first failing code, or qzSuccess.
inline long QzBuildTypicalFrame(CQzFrame& frame)
{
    static const CQzDateTime s_created(2026, 12, 21, 7, 5, 0);
    static const CQzBuffer s_blob = [] {
        unsigned char bytes[256];
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        return CQzBuffer(bytes, 256);
    }();
    static const char* const s_lines[] = {"lines.0", "lines.1", "lines.2", "lines.3", "lines.4",
                                          "lines.5", "lines.6", "lines.7", "lines.8", "lines.9"};
    long n = qzSuccess;
    QzKeepFirstFailure(n, frame.SetString("customer", "ACME Industrial Supplies Ltd"));
    QzKeepFirstFailure(n, frame.SetLong("order_id", 4711L));
    QzKeepFirstFailure(n, frame.SetLong("priority", 3L));
    QzKeepFirstFailure(n, frame.SetDouble("amount", 12345.678));
    QzKeepFirstFailure(n, frame.SetString("currency", "EUR"));
    QzKeepFirstFailure(n, frame.SetDate("created", s_created));
    QzKeepFirstFailure(n, frame.SetTrue("express"));
    QzKeepFirstFailure(n, frame.SetString("note", "deliver to dock 7 before noon"));
    QzKeepFirstFailure(n, frame.SetFloat("weight", 12.5f));
    QzKeepFirstFailure(n, frame.SetByte("code", static_cast<BYTE>(200)));
    QzKeepFirstFailure(n, frame.SetShort("qty", static_cast<short>(-5)));
    for (long i = 0; i < 10; ++i)
        QzKeepFirstFailure(n, frame.SetLong(s_lines[i], i + 1));
    QzKeepFirstFailure(n, frame.SetString("address.street", "12 Harbour Road"));
    QzKeepFirstFailure(n, frame.SetString("address.city", "Portsmouth"));
    QzKeepFirstFailure(n, frame.SetString("address.zip", "PO1 3AX"));
    QzKeepFirstFailure(n, frame.SetString("address.country", "UK"));
    // A private copy of the bytes, as a message built from fresh data would hold.
    QzKeepFirstFailure(n, frame.SetBuff("blob", s_blob.Copy()));
    QzKeepFirstFailure(n, frame.SetString("tag1", "alpha"));
    QzKeepFirstFailure(n, frame.SetString("tag2", "beta"));
    return n;
}

// Reads every value of the typical message back by path; returns a sum of what was read so
// that nothing is optimised away, or -1 when a read fails.
inline long QzReadTypicalFrame(CQzFrame& frame)
{
    static const char* const s_lines[] = {"lines.0", "lines.1", "lines.2", "lines.3", "lines.4",
                                          "lines.5", "lines.6", "lines.7", "lines.8", "lines.9"};
    static const char* const s_texts[] = {"customer",     "currency",       "note",
                                          "address.street", "address.city", "address.zip",
                                          "address.country", "tag1",        "tag2"};
    long nSum = 0, nLong = 0;
    long n = qzSuccess;
    CQzString s;
    for (const char* pszPath : s_texts) {
        QzKeepFirstFailure(n, frame.GetString(pszPath, &s));
        nSum += s.GetLength();
    }
    QzKeepFirstFailure(n, frame.GetLong("order_id", &nLong));
    nSum += nLong;
    QzKeepFirstFailure(n, frame.GetLong("priority", &nLong));
    nSum += nLong;
    for (const char* pszPath : s_lines) {
        QzKeepFirstFailure(n, frame.GetLong(pszPath, &nLong));
        nSum += nLong;
    }
    double d = 0;
    QzKeepFirstFailure(n, frame.GetDouble("amount", &d));
    // A date given its fields: the default one would read the clock, which is no part of
    // reading the frame.
    CQzDateTime t(2000, 1, 1, 0, 0, 0);
    QzKeepFirstFailure(n, frame.GetDate("created", &t));
    BOOL b = FALSE;
    QzKeepFirstFailure(n, frame.GetBool("express", &b));
    float f = 0;
    QzKeepFirstFailure(n, frame.GetFloat("weight", &f));
    BYTE by = 0;
    QzKeepFirstFailure(n, frame.GetByte("code", &by));
    short sh = 0;
    QzKeepFirstFailure(n, frame.GetShort("qty", &sh));
    CQzBuffer blob;
    QzKeepFirstFailure(n, frame.GetBuff("blob", &blob));
    nSum += static_cast<long>(d) + t.m_nYear + b + static_cast<long>(f) + by + sh + blob.GetLength();
    return n == qzSuccess ? nSum : -1;
}
