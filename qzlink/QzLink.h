// Umbrella header of the endpoint library.
#pragma once

#include "qzkernel/QzKernel.h"
#include "qzlink/QzBase64.h"
#include "qzlink/QzCallingEndpoint.h"
#include "qzlink/QzChannel.h"
#include "qzlink/QzChannelPipe.h"
#include "qzlink/QzChannelPipeClient.h"
#include "qzlink/QzChannelSocket.h"
#include "qzlink/QzChannelSocketClient.h"
#include "qzlink/QzCppEndpoint.h"
#include "qzlink/QzEndpoint.h"
#include "qzlink/QzFramedTransport.h"
#include "qzlink/QzHttpTransport.h"
#include "qzlink/QzMailText.h"
#include "qzlink/QzRasConnection.h"
#include "qzlink/QzSmtpTransport.h"
#include "qzlink/QzSocketTransport.h"
