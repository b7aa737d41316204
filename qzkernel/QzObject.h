// Base of the kit's data, channel, endpoint and extension classes: one error code per object.
#pragma once

#include "qzkernel/QzTypes.h"

class CQzObject {
public:
    CQzObject() : m_nError(0) {}
    CQzObject(const CQzObject& src) : m_nError(src.m_nError) {}
    CQzObject& operator=(const CQzObject& src)
    {
        m_nError = src.m_nError;
        return *this;
    }
    virtual ~CQzObject();
    // Kept for the layout of the virtual table; nothing calls it.
    virtual int Reserved1();

    long SetError(long nCode)
    {
        m_nError = nCode;
        return nCode;
    }
    long GetError() const { return m_nError; }
    BOOL IsValid() const { return m_nError == 0; }

protected:
    long m_nError;
};
