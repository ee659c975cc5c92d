// The fixed English message texts of the library's exceptions and status
// reports. Placeholders are filled with FormatEnglish, never with the
// user's locale.
#pragma once

namespace NkText {

// Text helpers and IPv6 text.
inline constexpr char kNoEncodingSpecified[] = "No encoding specified.";
// Each text is an inline constexpr array, so every translation unit that includes this header
// shares one definition, and sizeof gives its length plus the terminating zero.
inline constexpr char kInvalidCharPos[] = "Invalid ACharPos in CharIsInSet.";
inline constexpr char kIndexOutOfBounds[] = "Index out of bounds.";
inline constexpr char kFailedTimeZoneInfo[] = "Failed attempting to retrieve time zone information.";
// %s takes the rejected text: FormatEnglish with "fe80::zz" gives "fe80::zz is not a valid IPv6
// address", with no closing period.
inline constexpr char kInvalidIPv6Address[] = "%s is not a valid IPv6 address";

// Socket stack.
inline constexpr char kStackClassUndefined[] = "Stack Class is undefined.";
inline constexpr char kStackAlreadyCreated[] = "Stack already created.";
// %s takes the cause of the failed load; the next text names the function that failed instead.
inline constexpr char kWinsockLoadError[] = "Error on loading Winsock2 library (%s)";
inline constexpr char kWinsockCallError[] = "Error on call Winsock2 library function %s";
inline constexpr char kWinsockInitError[] = "Winsock Initialization Error.";
// A number, a CRLF line break, then the text: FormatEnglish with {10009, "Bad file number."} gives
// the two lines "Socket Error # 10009" and "Bad file number."
inline constexpr char kSocketError[] = "Socket Error # %d\r\n%s";
inline constexpr char kIPVersionUnsupported[] =
    "The requested IPVersion / Address family is not supported.";
inline constexpr char kIPv6Unavailable[] = "IPv6 unavailable";
// %s takes the service name as it was given, e.g. "smtpx is not a valid service."
inline constexpr char kInvalidServiceName[] = "%s is not a valid service.";
inline constexpr char kPackageSizeTooBig[] = "Package Size Too Big.";
inline constexpr char kNotAllBytesSent[] = "Not all bytes sent.";
inline constexpr char kSetSizeExceeded[] = "Set Size Exceeded.";

// Socket handles.
inline constexpr char kCouldNotBindSocket[] =
    "Could not bind socket. Address and port are already in use.";
// Raised by TNkSocketHandle::Bind when ClientPortMin exceeds ClientPortMax: min 5000 and max 4000
// give "Invalid Port Range (5000 - 4000)".
inline constexpr char kInvalidPortRange[] = "Invalid Port Range (%d - %d)";
// Raised by Bind only after every port of the range has failed, with the same two limits, e.g.
// "Can not bind in port range (5000 - 5002)".
inline constexpr char kCannotBindRange[] = "Can not bind in port range (%d - %d)";
// Raised by SetIPVersion only for a changed value while a socket is held; the same value passes
// silently.
inline constexpr char kCannotSetIPVersionWhenConnected[] = "Cannot change IPVersion when connected";
// WaitReadable raises it on each check that finds no socket, including a socket closed by another
// thread between two checks of a split wait.
inline constexpr char kConnectionClosedGracefully[] = "Connection Closed Gracefully.";

// Byte buffer.
inline constexpr char kTooMuchDataInBuffer[] = "Too much data in buffer.";
inline constexpr char kNotEnoughDataInBuffer[] = "Not enough data in buffer.";
inline constexpr char kBufferMissingTerminator[] = "Buffer terminator must be specified.";
inline constexpr char kBufferInvalidStartPos[] = "Buffer start position is invalid.";

// I/O handlers, connections and clients.
inline constexpr char kCircularLink[] = "%s: Circular links are not allowed";
inline constexpr char kMaxLineLengthExceeded[] = "Max line length exceeded.";
inline constexpr char kNoDataToRead[] = "No data to read.";
inline constexpr char kObjectTypeNotSupported[] = "Object type not supported.";
inline constexpr char kMaximumNumberOfCaptureLineExceeded[] =
    "Maximum number of line allowed exceeded";
// The %s sits between escaped double quotes, so a name with spaces stays readable: File "my
// notes.txt" not found.
inline constexpr char kFileNotFound[] = "File \"%s\" not found";
inline constexpr char kReadTimeout[] = "Read Timeout";
// Same words as kStatusDisconnected below; the constant used, not the text, tells the two cases
// apart.
inline constexpr char kSocketClosed[] = "Disconnected.";
inline constexpr char kNotConnectedPeer[] = "Not Connected";
inline constexpr char kConnectTimeout[] = "Connect timed out.";
inline constexpr char kNotConnected[] = "Not connected.";
inline constexpr char kAlreadyConnected[] = "Already connected.";

// Threads, scheduler and server.
inline constexpr char kThreadTerminateAndWaitFor[] =
    "Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr char kSchedulerMaxThreadsExceeded[] =
    "The maximum number of threads for this scheduler is exceeded.";
inline constexpr char kThreadSchedulerThreadRequired[] = "Thread must be specified for the scheduler.";
inline constexpr char kCannotChangeSchedulerWhileActive[] =
    "Cannot change the scheduler while the server is Active.";

// HTTP server.
inline constexpr char kErrorParsingCommand[] = "Error in parsing command.";
inline constexpr char kUnsupportedAuthorisationScheme[] = "Unsupported authorization scheme.";
inline constexpr char kCannotSwitchSessionStateWhenActive[] =
    "Cannot change session state when the server is active.";
inline constexpr char kHeaderAlreadyWritten[] = "Header has already been written.";

// URI and HTTP client.
inline constexpr char kURIProtocolEmpty[] = "Protocol field is empty";
inline constexpr char kURIHostEmpty[] = "Host field is empty";
inline constexpr char kIOHandlerPropInvalid[] = "IOHandler value is not valid";
inline constexpr char kUnknownProtocol[] = "Unknown Protocol";
inline constexpr char kMethodRequiresVersion[] = "Request method requires HTTP version 1.1";
inline constexpr char kNotAcceptable[] = "Not Acceptable";

// Components and command replies.
inline constexpr char kOnlyOneAntiFreeze[] = "Only one TNkAntiFreeze can exist per application.";
// %s takes the rejected code as text, so a code that is not a number prints as given.
inline constexpr char kReplyInvalidCode[] = "Reply Code is not valid: %s";
// No placeholder: the text ends in a space, so whatever follows it is appended rather than
// formatted in.
inline constexpr char kReplyCodeAlreadyExists[] = "Reply already exists for ";

// MIME table, cookies, authentication.
inline constexpr char kExtensionEmpty[] = "Extension is empty";
inline constexpr char kMimeTypeEmpty[] = "Mimetype is empty";
inline constexpr char kExtensionAlreadyExists[] = "Extension already exits";
inline constexpr char kIndexOutOfRange[] = "Index out of range.";
inline constexpr char kZLibError[] = "ZLib error: %s";
// %s takes the class name under which the method is already registered.
inline constexpr char kAlreadyRegisteredAuthenticationMethod[] =
    "This authentication method is already registered with class name %s.";

// Transparent proxy and SOCKS.
inline constexpr char kTransparentProxyCannotBind[] = "Transparent proxy cannot bind.";
inline constexpr char kTransparentProxyUDPNotSupported[] = "UDP Not supported by this proxy.";
// The text for a UDP request made to a SOCKS version that has no UDP support.
inline constexpr char kSocksUDPNotSupported[] = "UDP is not support in this SOCKS version.";
inline constexpr char kSocksServerRespondError[] = "Socks server did not respond.";
inline constexpr char kSocksAuthMethodError[] = "Invalid socks authentication method.";
inline constexpr char kSocksAuthError[] = "Authentication error to socks server.";
inline constexpr char kSocksRequestFailed[] = "Request rejected or failed.";
inline constexpr char kSocksRequestServerFailed[] =
    "Request rejected because SOCKS server cannot connect.";
inline constexpr char kSocksRequestIdentFailed[] =
    "Request rejected because the client program and identd report different user-ids.";
// The texts from here down to kSocksServerAddressError each describe one refusal that a SOCKS
// server reports; kSocksUnknownError is the text for a failure that none of them names.
inline constexpr char kSocksServerGeneralError[] = "General SOCKS server failure.";
inline constexpr char kSocksServerPermissionError[] = "Connection not allowed by ruleset.";
inline constexpr char kSocksServerNetUnreachableError[] = "Network unreachable.";
inline constexpr char kSocksServerHostUnreachableError[] = "Host unreachable.";
inline constexpr char kSocksServerConnectionRefusedError[] = "Connection refused.";
inline constexpr char kSocksServerTTLExpiredError[] = "TTL expired.";
inline constexpr char kSocksServerCommandError[] = "Command not supported.";
inline constexpr char kSocksServerAddressError[] = "Address type not supported.";
inline constexpr char kSocksUnknownError[] = "Unknown socks error.";

// Status texts of connections, indexed by TNkStatus.
inline constexpr char kStatusResolving[] = "Resolving hostname %s.";
// %s takes the target being connected to, e.g. "Connecting to 192.0.2.10."
inline constexpr char kStatusConnecting[] = "Connecting to %s.";
inline constexpr char kStatusConnected[] = "Connected.";
inline constexpr char kStatusDisconnecting[] = "Disconnecting.";
inline constexpr char kStatusDisconnected[] = "Disconnected.";
// Passes a caller's text through unchanged: FormatEnglish with {"Idle"} gives "Idle".
inline constexpr char kStatusText[] = "%s";

}  // namespace NkText
