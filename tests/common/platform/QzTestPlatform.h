// The few system calls the test fixtures make for themselves, one set per system.
#pragma once

#include <ctime>
#include <string>

// Creates a fresh directory whose name begins with pszPrefix under the system's temporary
// folder; its path in *pPath. False when none could be made.
bool QzTestMakeTempDir(const char* pszPrefix, std::string* pPath);
// Sets or removes a variable of the process environment.
void QzTestSetEnv(const char* pszName, const char* pszValue);
void QzTestUnsetEnv(const char* pszName);
// The local calendar time of t.
std::tm QzTestLocalTime(std::time_t t);
// Handles the window messages waiting for the calling thread (Windows; nothing elsewhere,
// where messages are handled on the sending thread).
void QzTestDispatchMessages();
// True where files carry owner/group/other permission bits (not on Windows).
bool QzTestHasOwnerModes();
// True when nHandle is an open descriptor of this process.
bool QzTestIsOpenDescriptor(int nHandle);

// Gives the registry calls of this process empty trees until QzTestEndScratchRegistry: the
// store at dbPath on POSIX, scratch keys of the real registry on Windows.
bool QzTestBeginScratchRegistry(const std::string& dbPath);
void QzTestEndScratchRegistry();

// Makes UTF-8 the narrow text of the process: the C.UTF-8 locale on POSIX; on Windows the
// test programs' manifest already made UTF-8 their ANSI code page. False when it is not.
bool QzTestSetUtf8Locale();
// Goes back to the plain C locale, in which only ASCII is narrow text. False where the narrow
// text cannot change at run time (Windows: the code page is the process's for its life).
bool QzTestSetCLocale();
