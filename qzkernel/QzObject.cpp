/*
 * Gives the base class's virtual functions their single out-of-line definitions.
 */
#include "qzkernel/QzObject.h"

CQzObject::~CQzObject() = default;

int CQzObject::Reserved1()
{
    return 6;
}
