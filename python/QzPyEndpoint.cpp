/*
 * Wraps a kit endpoint as the Python class Endpoint. The constructor turns keyword arguments into
 * a parameter frame and makes the endpoint; open or the with statement connects it. Opening,
 * closing, sending, receiving and removing go through Call, which gives up the GIL, takes the
 * endpoint's lock, runs the kit call and raises if its code is not success. Python objects are
 * converted to kit frames and strings before that point, as the kit call runs without the GIL.
 */
#include "QzPyEndpoint.h"

#include <memory>
#include <mutex>
#include <string>

#include "QzPyErrors.h"
#include "QzPyHandles.h"
#include "QzPyStreams.h"
#include "QzPyValues.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// The mutex makes this type impossible to copy or move, so the constructor makes it on the heap
// and hands it to pybind11 as a unique_ptr.
struct QzPyEndpoint {
    // Set once by the constructor and kept through close, so the same endpoint object can be
    // opened again.
    std::unique_ptr<CQzCppEndpoint> pEndpoint;
    // Remembered from the constructor for the channel property and the repr.
    long nChannel = QZ_CHANNEL_TCP;
    // Kit endpoints serve one thread at a time.
    std::mutex lock;
};

struct SQzChannelName {
    const char* pszName;
    long nType;
};
// Read in both directions: ChannelType goes from name to number and ChannelName from number to
// name, so a new channel needs just one more row, besides the texts that list the names.
const SQzChannelName kChannels[] = {
    {"tcp", QZ_CHANNEL_TCP}, {"pipe", QZ_CHANNEL_PIPE}, {"smtp", QZ_CHANNEL_SMTP}, {"http", QZ_CHANNEL_HTTP}};

// An int passes through without being compared with the table, leaving it to the endpoint to
// accept or refuse it. A name has to match exactly, so "TCP" raises.
long ChannelType(const py::object& channel)
{
    if (py::isinstance<py::int_>(channel))
        return channel.cast<long>();
    std::string name = QzPyText(channel.ptr());
    for (const SQzChannelName& c : kChannels)
        if (name == c.pszName)
            return c.nType;
    QzPyRaise(qzChannelInvalid, "the channel is \"tcp\", \"pipe\", \"http\" or \"smtp\", not \"" + name + "\"");
}

// The fallback serves a number that came in as an int and has no row in the table.
const char* ChannelName(long nType)
{
    for (const SQzChannelName& c : kChannels)
        if (nType == c.nType)
            return c.pszName;
    return "unknown";
}

// As with the channel, an int is taken as it is and a name has to match exactly.
long Mode(const py::object& mode)
{
    if (py::isinstance<py::int_>(mode))
        return mode.cast<long>();
    std::string name = QzPyText(mode.ptr());
    if (name == "sync")
        return QZ_MODE_SYNC;
    if (name == "async")
        return QZ_MODE_ASYNC;
    QzPyRaise(qzBadMode, "the mode is \"sync\" or \"async\", not \"" + name + "\"");
}

// A text parameter, when given (ports may be ints).
void SetText(CQzFrame& params, const char* pszSlot, const py::object& value)
{
    // None stores no slot at all, which is how a parameter is left to its default. An empty string
    // is not None, so it is stored.
    if (value.is_none())
        return;
    // An int becomes its decimal text, so port=8080 and port="8080" store the same string.
    std::string text = py::isinstance<py::int_>(value) ? std::to_string(value.cast<long>()) : QzPyText(value.ptr());
    QzPyCheck(params.SetString(pszSlot, text.c_str()));
}

// Every use of the kit endpoint from a method or property goes through this check, so none of them
// dereferences a null pointer.
CQzCppEndpoint& Live(QzPyEndpoint& self)
{
    if (!self.pEndpoint)
        QzPyRaise(qzChannelInvalid, "the endpoint was not made");
    return *self.pEndpoint;
}

// Runs fn on the endpoint without the GIL and with the endpoint's turn; a failed code raises
// with the endpoint's last error text.
template <typename Fn>
void Call(QzPyEndpoint& self, Fn fn)
{
    // The check comes while the GIL is still held, because a failure raises a Python exception.
    CQzCppEndpoint& endpoint = Live(self);
    long nCode = qzSuccess;
    std::string text;
    {
        // The GIL is released before the lock is taken: waiting for the lock with the GIL held
        // would stop all Python threads while another call waits on the network. At the end of the
        // block the lock goes first and the GIL is taken back after it, so no thread waits for the
        // GIL while holding the lock. Inside, fn must not touch Python objects.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(self.lock);
        nCode = fn(endpoint);
        // The text is copied while the lock is held, since the next call on this endpoint may
        // replace it. A null text becomes an empty one.
        if (nCode != qzSuccess)
            text = endpoint.GetLastErrorText() ? endpoint.GetLastErrorText() : "";
    }
    // Placed after the block because raising needs the GIL again.
    QzPyCheck(nCode, text.c_str());
}

// A qzkit.Frame to send, or a mapping made into one.
CQzFrame FrameArgument(const py::handle& frame)
{
    // A qzkit.Frame passes its own handle, which is how slots that Send adds reach the caller. A
    // mapping is copied into a new frame, so what Send stores at the top level of that frame does
    // not show up in the mapping.
    if (py::isinstance<QzPyFrame>(frame))
        return frame.cast<QzPyFrame&>().handle;
    CQzFrame made;
    QzPyCheck(made.GetError(), "cannot make a frame");
    QzPyFillFrame(made, frame.ptr());
    return made;
}

// Slots for arguments that are None are left out, so the endpoint's own peer applies when the call
// names none.
CQzFrame CallParameters(const py::object& peer, const py::object& messageId)
{
    CQzFrame params;
    SetText(params, QZ_PARAM_PEER_NAME, peer);
    SetText(params, QZ_PARAM_MESSAGE_ID, messageId);
    return params;
}

// Called before the request is built and sent, so an option that has no meaning in the synchronous
// mode raises by its name and nothing goes out.
void RequireAsync(QzPyEndpoint& self, const char* pszWhat)
{
    if (Live(self).GetMode() != QZ_MODE_ASYNC)
        QzPyRaise(qzModeIsNotAsync, std::string(pszWhat) + " needs the asynchronous mode");
}

// Receive under a time-out of its own, the endpoint's own restored after.
long ReceiveWithin(CQzCppEndpoint& endpoint, CQzFrame& frame, CQzFrame& params, long nTimeout)
{
    // A negative value means no time-out for this call; 0 is a time-out like any other.
    if (nTimeout < 0)
        return endpoint.Receive(frame, params);
    // With 5000 set on the endpoint and 200 asked for, this sets 200 and keeps 5000, which is put
    // back after the receive. All the steps run inside one Call, so no other send, receive or
    // time-out change gets in between.
    long nPrevious = endpoint.SetTimeout(nTimeout);
    long nCode = endpoint.Receive(frame, params);
    // The old value is put back only while the endpoint still reports a time-out that is not
    // negative. The code of the receive is returned either way.
    if (endpoint.GetTimeout() >= 0)
        endpoint.SetTimeout(nPrevious);
    return nCode;
}

// The pointer is tested first because char_traits::length must not be given null; a null text is
// passed on with length 0.
py::object Text(const char* psz) { return QzPyStr(psz, psz ? static_cast<long>(std::char_traits<char>::length(psz)) : 0); }

}  // namespace

void QzPyBindEndpoint(py::module_& m)
{
    py::class_<QzPyEndpoint>(m, "Endpoint", R"doc(A session with the broker.

Endpoint(channel="tcp", address=..., port=..., name=..., peer=..., mode="sync",
timeout_ms=..., password=..., proxy_address=..., proxy_port=..., tls=False, tls_ca_file=...,
tls_server_name=..., tls_cert_file=..., tls_key_file=...)

channel is "tcp", "pipe" (the broker's local pipe; port is then the pipe name), "http" or
"smtp". In the "sync" mode the peer is fixed at open() and receive() waits for whatever the
broker pushes to this endpoint; in the "async" mode every send() and receive() names its peer
(the endpoint's own peer unless given; receive peers may be patterns such as "shop*").
timeout_ms bounds connecting and the wait of a synchronous receive (5000 unless given).
With tls=True the tcp, http and smtp channels run over TLS: the server's certificate is checked
against tls_ca_file (the system's CAs unless given) and tls_server_name (the address unless
given); tls_cert_file and tls_key_file give a client certificate.

Use it as a context manager: `with qzkit.Endpoint(...) as ep:` opens and closes it. Every
failure raises qzkit.Error with the kit's return code, its name and the kit's last error text.
Calls that wait on the network release the GIL.)doc")
        .def(py::init([](py::object channel, py::object address, py::object port, py::object name, py::object peer,
                         py::object mode, py::object timeout, py::object password, py::object proxyAddress,
                         py::object proxyPort, bool bTls, py::object tlsCaFile, py::object tlsServerName,
                         py::object tlsCertFile, py::object tlsKeyFile) {
                 // All settings are gathered in one frame, which the endpoint gets at
                 // construction. A bad channel or mode raises here, before an endpoint exists.
                 CQzFrame params;
                 long nChannel = ChannelType(channel);
                 QzPyCheck(params.SetLong(QZ_PARAM_CHANNEL_TYPE, nChannel));
                 QzPyCheck(params.SetLong(QZ_PARAM_COMMUNICATION_MODE, Mode(mode)));
                 SetText(params, QZ_PARAM_BROKER_ADDRESS, address);
                 SetText(params, QZ_PARAM_BROKER_PORT, port);
                 SetText(params, QZ_PARAM_ENDPOINT_NAME, name);
                 SetText(params, QZ_PARAM_PEER_NAME, peer);
                 SetText(params, QZ_PARAM_PROXY_ADDRESS, proxyAddress);
                 SetText(params, QZ_PARAM_PROXY_PORT, proxyPort);
                 // Stored in both cases, as 1 or 0, unlike the optional texts around it, which are
                 // left out when they are None.
                 QzPyCheck(params.SetLong(QZ_PARAM_TLS, bTls ? 1 : 0));
                 SetText(params, QZ_PARAM_TLS_CA_FILE, tlsCaFile);
                 SetText(params, QZ_PARAM_TLS_SERVER_NAME, tlsServerName);
                 SetText(params, QZ_PARAM_TLS_CERT_FILE, tlsCertFile);
                 SetText(params, QZ_PARAM_TLS_KEY_FILE, tlsKeyFile);
                 // Left out when not given, so that the default applies.
                 if (!timeout.is_none())
                     QzPyCheck(params.SetLong(QZ_PARAM_TIMEOUT, timeout.cast<long>()));
                 // Held by a unique_ptr from the start, so an exception from the checks below also
                 // frees the endpoint.
                 auto self = std::make_unique<QzPyEndpoint>();
                 self->nChannel = nChannel;
                 self->pEndpoint = std::make_unique<CQzCppEndpoint>(params);
                 // The kit's constructor cannot return a code, so refused parameters show up only
                 // through GetError.
                 QzPyCheck(self->pEndpoint->GetError(), "the endpoint's parameters are refused");
                 // The password goes in through its own setter, once the endpoint has accepted its
                 // parameters, and is not put in the parameter frame. Nothing in this constructor
                 // calls Open.
                 if (!password.is_none())
                     QzPyCheck(self->pEndpoint->SetPassword(QzPyText(password.ptr()).c_str()));
                 return self;
             }),
             py::kw_only(), py::arg("channel") = "tcp", py::arg("address") = py::none(), py::arg("port") = py::none(),
             py::arg("name") = py::none(), py::arg("peer") = py::none(), py::arg("mode") = "sync",
             py::arg("timeout_ms") = py::none(), py::arg("password") = py::none(),
             py::arg("proxy_address") = py::none(), py::arg("proxy_port") = py::none(), py::arg("tls") = false,
             py::arg("tls_ca_file") = py::none(), py::arg("tls_server_name") = py::none(),
             py::arg("tls_cert_file") = py::none(), py::arg("tls_key_file") = py::none())
        .def(
            "open", [](QzPyEndpoint& self) { Call(self, [](CQzCppEndpoint& e) { return e.Open(CQzFrame()); }); },
            "Connects and, on tcp and pipe, logs in.")
        .def(
            "close",
            [](QzPyEndpoint& self) {
                // The lambda reports success itself, because Call needs a code and Close is not
                // asked for one.
                Call(self, [](CQzCppEndpoint& e) {
                    e.Close();
                    return qzSuccess;
                });
            },
            "Ends the session; it can be opened again.")
        .def(
            "send",
            [](QzPyEndpoint& self, py::handle frame, py::object peer, bool bStore, py::object messageId) {
                // Both frames are built while the GIL is held, since reading the arguments touches
                // Python objects. The lambda below then works on kit frames only.
                CQzFrame data = FrameArgument(frame);
                CQzFrame params = CallParameters(peer, messageId);
                if (bStore) {
                    RequireAsync(self, "store");
                    // Storing is an ordinary Send with this request added to its parameters.
                    QzPyCheck(params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_PUT_MESSAGE));
                }
                Call(self, [&](CQzCppEndpoint& e) { return e.Send(data, params); });
            },
            py::arg("frame"), py::kw_only(), py::arg("peer") = py::none(), py::arg("store") = false,
            py::arg("message_id") = py::none(),
            R"doc(Sends a frame (a qzkit.Frame, or a mapping made into one) to the peer.

peer names the peer of this call (async mode only). store=True (async mode) has the broker
keep the message for a peer that is not connected. message_id is copied into the frame as
"qz_message_id_param". A frame holding "ArrayOfPeerName" gets the peers it reached there.)doc")
        .def(
            "receive",
            [](QzPyEndpoint& self, py::object peer, py::object timeout, bool bLeave, py::object fileDirectory) {
                // A receive has no message id to pass, hence the None.
                CQzFrame params = CallParameters(peer, py::none());
                if (bLeave) {
                    RequireAsync(self, "leave");
                    QzPyCheck(params.SetTrue(QZ_LEAVE_MESSAGE));
                }
                // -1 tells ReceiveWithin to use the endpoint's own time-out. A negative number
                // from the caller has the same effect.
                long nTimeout = timeout.is_none() ? -1 : timeout.cast<long>();
                CQzFrame frame;
                // The directory has to be set before the receive, because files are written while
                // the incoming frame is decoded.
                if (!fileDirectory.is_none())
                    QzPyCheck(frame.SetFileDirectory(QzPyPath(fileDirectory).c_str()),
                              "the file directory must be a path of at most 259 characters");
                Call(self, [&](CQzCppEndpoint& e) { return ReceiveWithin(e, frame, params, nTimeout); });
                return QzPyFrame{frame};
            },
            py::kw_only(), py::arg("peer") = py::none(), py::arg("timeout_ms") = py::none(), py::arg("leave") = false,
            py::arg("file_directory") = py::none(),
            R"doc(Receives one frame.

sync mode: waits up to timeout_ms (the endpoint's time-out unless given) for the next frame
the broker pushes; qzkit.Error qzTimeout when none came (the endpoint stays open).
async mode: takes the oldest message from a peer matching peer (the endpoint's peer unless
given), which the frame names in "PeerName"; qzNoDataInQueue when there is none. leave=True
reads it without removing it. Files the frame carries are written to file_directory ("."
unless given); each goes with the last reference to it unless FileRef.rename() keeps it.)doc")
        .def(
            "remove",
            [](QzPyEndpoint& self, py::object peer, py::object messageId) {
                // Withdrawing messages is carried out as a Receive whose parameters hold the
                // remove request.
                RequireAsync(self, "remove");
                CQzFrame params = CallParameters(peer, py::none());
                QzPyCheck(params.SetString(QZ_ASYNC_REQUEST, QZ_REQUEST_REMOVE_MESSAGE));
                // The id travels as the data of the request, not in the message id slot that send
                // uses. Without it the request covers all the stored messages from that peer.
                if (!messageId.is_none())
                    QzPyCheck(params.SetString(QZ_ASYNC_REQUEST_DATA, QzPyText(messageId.ptr()).c_str()));
                // Receive needs a frame to fill; its contents are not returned.
                CQzFrame frame;
                Call(self, [&](CQzCppEndpoint& e) { return e.Receive(frame, params); });
            },
            py::kw_only(), py::arg("peer") = py::none(), py::arg("message_id") = py::none(),
            "Withdraws the stored messages for this endpoint from peer (all, or the one of message_id); async mode. "
            "qzNoDataInQueue when none was there.")
        .def("__enter__",
             [](QzPyEndpoint& self) -> QzPyEndpoint& {
                 // An endpoint that is already connected is used as it is, so calling open()
                 // before the with statement does not open it a second time.
                 if (!Live(self).IsConnected(FALSE))
                     Call(self, [](CQzCppEndpoint& e) { return e.Open(CQzFrame()); });
                 // Returned by reference, so that "as ep" names the same Python object and not a
                 // copy.
                 return self;
             })
        .def("__exit__",
             [](QzPyEndpoint& self, py::args) {
                 // Closes whether or not the with statement was what opened the endpoint. Nothing
                 // is returned, so Python sees None and an exception from the body goes on to the
                 // caller.
                 Call(self, [](CQzCppEndpoint& e) {
                     e.Close();
                     return qzSuccess;
                 });
             })
        .def_property_readonly("name", [](QzPyEndpoint& self) { return Text(Live(self).GetEndpointName()); })
        .def_property(
            "peer", [](QzPyEndpoint& self) { return Text(Live(self).GetPeerName()); },
            [](QzPyEndpoint& self, py::object peer) {
                // Converted while the GIL is held; the lambda uses only the C++ string.
                std::string name = QzPyText(peer.ptr());
                Call(self, [&](CQzCppEndpoint& e) { return e.SetPeerName(name.c_str()); });
            },
            "The peer; it can change while connected in the async mode only.")
        .def_property_readonly("mode",
                               [](QzPyEndpoint& self) { return Live(self).GetMode() == QZ_MODE_ASYNC ? "async" : "sync"; })
        .def_property_readonly("channel", [](QzPyEndpoint& self) { return ChannelName(self.nChannel); })
        .def_property_readonly("connected", [](QzPyEndpoint& self) { return Live(self).IsConnected(FALSE) != 0; })
        .def_property_readonly("last_error_text", [](QzPyEndpoint& self) { return Text(Live(self).GetLastErrorText()); })
        .def_property(
            "timeout_ms", [](QzPyEndpoint& self) { return Live(self).GetTimeout(); },
            [](QzPyEndpoint& self, long n) {
                // Call does not fit here, since it would take the result of SetTimeout, the
                // previous time-out, for a return code. The same order of GIL and lock is kept by
                // hand.
                CQzCppEndpoint& endpoint = Live(self);
                py::gil_scoped_release unlocked;
                std::lock_guard<std::mutex> turn(self.lock);
                endpoint.SetTimeout(n);
            },
            "The channel's time-out: connecting, and the wait of a synchronous receive.")
        .def_property_readonly("bytes_read", [](QzPyEndpoint& self) { return Live(self).GetBytesRead(); })
        .def_property_readonly("bytes_written", [](QzPyEndpoint& self) { return Live(self).GetBytesWritten(); })
        .def("__repr__", [](QzPyEndpoint& self) {
            CQzCppEndpoint& e = Live(self);
            return "<qzkit.Endpoint " + std::string(e.GetEndpointName()) + " " + ChannelName(self.nChannel) + " " +
                   (e.GetMode() == QZ_MODE_ASYNC ? "async" : "sync") + (e.IsConnected(FALSE) ? " open>" : " closed>");
        });
}
