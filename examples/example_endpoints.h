// What the endpoint examples share: the parameter frame of an asynchronous endpoint, a step
// that prints its failure with the code's name and the endpoint's text, and a frame's text.
#pragma once

#include <cstdio>

#include "qzlink/QzLink.h"

// An asynchronous endpoint: no fixed peer, every Send and Receive names one. Channel type 0
// (TCP) takes the broker's host and port; type 1 (pipe) takes "." and the pipe's name.
inline CQzFrame ExampleParameters(long nChannelType, const char* pszAddress, const char* pszPort, const char* pszName)
{
    CQzFrame params;
    params.SetLong(QZ_PARAM_CHANNEL_TYPE, nChannelType);
    params.SetString(QZ_PARAM_BROKER_ADDRESS, pszAddress);
    params.SetString(QZ_PARAM_BROKER_PORT, pszPort);
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, QZ_MODE_ASYNC);
    params.SetString(QZ_PARAM_ENDPOINT_NAME, pszName);
    return params;
}

// The command line every example takes: the broker's address and port, and optionally the port
// of a second broker node of a cluster, where the example's other endpoints log in.
inline bool ExampleArguments(int argc, char** argv)
{
    if (argc == 3 || argc == 4)
        return true;
    std::fprintf(stderr, "usage: %s BROKER_ADDRESS BROKER_PORT [SECOND_NODE_PORT]\n", argv[0]);
    return false;
}

// The port for the example's other endpoints: the second node's, or the same broker's.
inline const char* ExampleSecondPort(int argc, char** argv)
{
    return argc == 4 ? argv[3] : argv[2];
}

inline const char* ExampleCodeName(long nCode)
{
    static CQzString s_name;
    s_name = QzGetReturnCodeName(nCode);
    return s_name;
}

// TRUE for qzSuccess; otherwise prints the step, the code and why.
inline bool ExampleCheck(const char* pszStep, long nCode, CQzEndpoint& endpoint)
{
    if (nCode == qzSuccess)
        return true;
    std::printf("%s failed: %s: %s\n", pszStep, ExampleCodeName(nCode), endpoint.GetLastErrorText());
    return false;
}

// The parameters of a call that names its peer (a name, or a pattern with '*').
inline CQzFrame ExamplePeer(const char* pszPeer)
{
    CQzFrame params;
    params.SetString(QZ_PARAM_PEER_NAME, pszPeer);
    return params;
}

inline CQzString ExampleText(CQzFrame& frame, const char* pszPath)
{
    CQzString s;
    frame.GetString(pszPath, &s);
    return s;
}
