// The failure texts several operations share, and the filling of their placeholders.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// A receive that failed while the reply of a download, PUT, POST or DELETE was read; "%d"
// takes the number the operation reports in the text.
inline constexpr char kReceiveFailed[] =
    "Socket failed to get data from the web server, Error code %d occured.";

// The text of a final status of 300 or more that has no result code of its own.
inline constexpr char kAnsweredWithStatus[] = "The web server answered with status %d.";

// A file a download (or a mirror's rewritten page) goes to that cannot be opened ("%s" the
// file, "%d" 40), and a text-mode file whose writing failed ("%s" the file).
inline constexpr char kOpenFileFailed[] = "Failed to open file(%s), Error code %d occured.";
inline constexpr char kWriteTextFailed[] = "Failed to write data to the file (%s).";

// A download that met more redirects than allowed; "%d" takes MaxRedirects.
inline constexpr char kTooManyRedirects[] = "Too many redirects (more than %d).";
// An operation that Abort ended (result 48).
inline constexpr char kOperationCancelled[] = "The operation was cancelled.";
// Its ErrorDetail.
inline constexpr char kCancelledDetail[] = "the operation was cancelled";
// The end of the ErrorDetail of a port that is no port ("the port 75237 ...").
inline constexpr char kNotAPortDetail[] = " is not a number from 1 to 65535";
// A proxy's non-2xx answer to CONNECT; "%s" takes the origin as CONNECT named it, "%d" the
// status.
inline constexpr char kTunnelRefused[] = "The proxy refused the tunnel to %s: status %d.";

// A reply that does not begin with a valid status line (result 49); "%s" takes the server as
// "host" or "host:port".
inline constexpr char kNotHttpText[] = "The reply from %s is not a valid HTTP response.";
// A reply whose transfer codings cannot be decoded (result 49); the server, then the coding.
inline constexpr char kUndecodableCodingText[] =
    "The reply from %s uses a transfer coding that cannot be decoded: %s.";

// A reply whose content codings, asked for by the request, cannot be decoded (result 49); the
// server, then the coding.
inline constexpr char kUndecodableContentText[] =
    "The reply from %s uses a content coding that cannot be decoded: %s.";
// A secure connection that failed in TLS (result 45): the server name, then OpenSSL's reason.
inline constexpr char kSecureConnectionFailedText[] =
    "The secure connection to %s could not be set up: %s.";

// "printf"-style filling of the component's failure texts: every "%s" takes text and every
// "%d" takes number, in the order they stand. Only those two placeholders occur.
std::string FormatText(std::string_view pattern, std::string_view text, long long number);
std::string FormatText(std::string_view pattern, long long number);
// The first "%s" takes text, the second text2 (a pattern without "%d").
std::string FormatTexts(std::string_view pattern, std::string_view text, std::string_view text2);

}  // namespace tarnwick
