// The texts of a mail message sent by the SMTP transport: the date line, the MIME head with its
// text part, the check that keeps a header or command text on its line, and the transparency
// of the message body.
#pragma once

#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzString.h"

// The end of the attachment's part and of the message, then the end of the data.
extern const char QZ_MAIL_END_OF_DATA[];

// "DD Mon YYYY hh:mm:ss": no weekday and no time zone.
CQzString QzMailDateText(const CQzDateTime& time);

// TRUE when the text holds no CR and no LF, so that it cannot end a command or a header line
// and start one of its own.
BOOL QzIsMailLineText(const char* psz);

// TRUE unless a line of the text begins with the message's part boundary "--unique-boundary-1",
// which would end the text part there and let the text pose as the attachment.
BOOL QzIsMailBodyText(const char* psz);

// The text made fit for the body of a message: every line end (CR LF, a lone LF or a lone CR)
// becomes CR LF, and a line that begins with "." gets one more, so that no line of the text
// can end the data early; a receiving server removes the added dots again.
CQzString QzMailBodyText(const char* pszText);

// The message head up to the attachment's Base64 text: the header lines, the text part (its
// text as given; the caller makes it fit with QzMailBodyText) and the attachment's part head.
CQzString QzMailHead(const char* pszName, const char* pszFrom, const char* pszTo, const char* pszSubject,
                     const char* pszDate, const char* pszText, const char* pszFileName);
