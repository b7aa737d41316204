// The typed JSON form of a frame or an array (README.md of this folder describes it): every
// slot with its type name, so that a collection read back from the JSON holds exactly the same
// values, and saving it gives the same bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "qzkernel/QzCollection.h"

// Keys keep the order in which they are written: name, type, value.
typedef nlohmann::ordered_json QzJson;

// Deepest nesting of frames and arrays the mapping follows, in either direction.
const int QZ_JSON_MAX_DEPTH = 256;

// Input that does not have the JSON form, with the place where it went wrong
// ("slots[2].value: ...").
class CQzJsonFormError : public std::runtime_error {
public:
    explicit CQzJsonFormError(const std::string& text) : std::runtime_error(text) {}
};

// Where the contents of File Refs come from and go to when they travel embedded.
class CQzJsonFileStage {
public:
    virtual ~CQzJsonFileStage() = default;
    // A new file holding bytes; its path, or "" when it cannot be made.
    virtual std::string StoreContents(const std::string& bytes) = 0;
};

// The JSON of a collection. bFilesEmbedded tells how its File Refs travelled: embedded ones
// show their name and contents (read from the local files the decoder made), the others
// their path, name and flags. Throws CQzJsonFormError when a value cannot be shown.
QzJson QzCollectionToJson(CQzCollection& collection, BOOL bFilesEmbedded);

// Reads the "kind" and "files" members of a JSON form.
struct SQzJsonHeader {
    BYTE nKind;            // qzKindFrame or qzKindArray
    BOOL bFilesEmbedded;
};
SQzJsonHeader QzReadJsonHeader(const QzJson& json);

// Fills an empty collection of the header's kind from the JSON's slots; embedded contents
// are staged as files through pStage. Throws CQzJsonFormError.
void QzJsonToCollection(const QzJson& json, CQzCollection& collection, CQzJsonFileStage* pStage);
