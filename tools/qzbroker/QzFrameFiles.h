// What the broker allows of the files a received frame refers to. A frame from a client may
// carry a file's contents (they are written into the session's scratch folder when it is
// decoded) but never a bare path: storing such a frame would embed whatever file of the
// broker's machine the path names and hand it to the recipient.
#pragma once

#include <string>

class CQzFrame;

// qzSuccess when every File Ref in the frame, at any depth, is a file received into folder;
// qzInvalidFileRef otherwise.
long QzCheckReceivedFiles(CQzFrame& frame, const std::string& folder);
