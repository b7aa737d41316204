// Whole-file text operations of the broker (config, credentials, log) and its scratch folders.
#pragma once

#include <string>

// Whether the file's permissions let its group or others read it; FALSE with the system's reason
// in *pstrError when its status cannot be read.
bool QzFileReadableByOthers(const std::string& path, bool* pbReadable, std::string* pstrError);
// Reads the whole file; FALSE when it cannot be read.
bool QzReadTextFile(const std::string& path, std::string* pText);
// Replaces the file with the text, atomically (a temporary file renamed over it), with owner
// read and write permission only.
bool QzWritePrivateFile(const std::string& path, const std::string& text);
// Appends a line ending in "\n" to the file (created with owner read and write permission).
bool QzAppendTextLine(const std::string& path, const std::string& line);
// Opens the file for appending (creating it as QzAppendTextLine does) and closes it again:
// FALSE, with the system's reason in *pstrReason, when lines could not be appended.
bool QzCheckAppendable(const std::string& path, std::string* pstrReason);
// Writes the text to standard output or standard error and flushes.
void QzWriteStdout(const std::string& text);
void QzWriteStderr(const std::string& text);
// Creates a fresh private folder below parent ("" for the system's temporary folder), named
// with the prefix; "" on failure.
std::string QzMakeScratchFolder(const std::string& parent, const std::string& prefix);
// Removes a folder with the files directly in it (links are removed, never followed).
void QzRemoveScratchFolder(const std::string& path);
// This process's folder for scratch folders, "<root>/<process id>", made private. root is made
// if missing and must be a folder of this user's, never a link. First the process folders there
// of processes no longer running (and one of this process's id, left by an earlier process) are
// removed with the scratch folders named prefix... in them: *pnCleared counts those. "" with
// *pstrError on failure.
std::string QzOpenScratchRoot(const std::string& root, const std::string& prefix, int* pnCleared,
                              std::string* pstrError);
// Removes this process's folder of QzOpenScratchRoot, and root when no other is left there.
void QzCloseScratchRoot(const std::string& root, const std::string& processFolder);
// Reads the first line of standard input, without its line end; FALSE at end of input.
bool QzReadStdinLine(std::string* pLine);
