// A tiny application built outside the tree against the installed kit.
#include <cstdio>

#include "qzaddon/QzAddon.h"
#include "qzkernel/QzKernel.h"
#include "qzlink/QzLink.h"

int main()
{
    CQzString name = QzGetReturnCodeName(qzTimeout);
    CQzPath path = CQzPath("order") + "lines" + 3L;
    std::printf("%s %s\n", static_cast<const char*>(name), static_cast<const char*>(path));
    return (name == "qzTimeout" && path.m_str == "order.lines.3") ? 0 : 1;
}
