// The replies of the FTP server, by code: first the fixed texts, then the
// replies that carry a path, a number or a reason, each built by one
// function. Every reply is one SendLine; a multi-line one holds its CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_files.h"
#include "net/socket_layer.h"

namespace tarnwick {

// 1xx: the data connection is about to be used.
constexpr std::string_view kActiveOpening = "150 File status okay; about to open data connection.";
constexpr std::string_view kPassiveReady = "150 File status okay.";
constexpr std::string_view kPassiveUpload = "150 File status okay. (PASV mode)";

// 2xx: done.
constexpr std::string_view kPortOkay = "200 Command okay.";
constexpr std::string_view kTypeNowAscii = "200 TYPE is now ASCII";
constexpr std::string_view kTypeNowBinary = "200 TYPE is now 8-bit binary";
constexpr std::string_view kNoopOkay = "200 Acknowledged NOOP.";
constexpr std::string_view kNoStorageNeeded = "202 No storage allocation necessary.";
constexpr std::string_view kExtendedPassiveOnly = "200 EPSV ALL okay: PORT, EPRT and PASV are refused from now on.";
constexpr std::string_view kFeatures =
    "211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MLST type*;size*;modify*;\r\n REST STREAM\r\n SIZE\r\n211 End";
constexpr std::string_view kHelp =
    "214-The following commands are recognized:\r\n"
    " ABOR ALLO APPE CDUP CWD DELE EPRT EPSV FEAT HELP LIST MDTM MKD MLSD MLST NLST\r\n"
    " NOOP OPTS PASS PASV PORT PWD QUIT REST RETR RMD RNFR RNTO SIZE STAT STOR SYST\r\n"
    " TYPE USER XCUP XMKD XPWD XRMD\r\n"
    "214 Help OK.";
constexpr std::string_view kSystemType = "215 UNIX Type: L8";
constexpr std::string_view kGoodbye = "221 Goodbye.";
constexpr std::string_view kTooManyLogins = "221-Too many incorrect login attempts!";  // before kGoodbye
constexpr std::string_view kIdleGoodbye =
    "221-Your idle time has exceeded the maximum allowed by this server.\r\n221 Goodbye.";
constexpr std::string_view kDownloadDone = "226 Closing data connection. Requested file action successful.";
constexpr std::string_view kDownloadAborted = "226 Closing data connection. Client aborted!";
constexpr std::string_view kUploadDone = "226 Closed data connection. Requested file action was successful.";
constexpr std::string_view kLoggedIn = "230 OK. Current directory is /";
constexpr std::string_view kAcctObsolete =
    "230-The ACCT command is obsoleted, and this is a dummy message.\r\n"
    "230 You still must give a USER and PASS command to log in!";
constexpr std::string_view kFileActionOkay = "250 Okay.";
constexpr std::string_view kDirectoryRemoved = "250 The directory was successfully removed.";

// 3xx: more is needed.
constexpr std::string_view kRenamePending = "350 Requested file action pending further information.";

// 4xx: failed this time.
constexpr std::string_view kCannotOpen = "425 Can't open data connection.";
constexpr std::string_view kNotEstablished = "425 Data connection is not established.";
constexpr std::string_view kDownloadBroken = "426 Closing data connection. Broken socket!";
constexpr std::string_view kUploadAborted = "426 Closed data connection. Transfer aborted.";
constexpr std::string_view kFileLost = "451 Requested action aborted: the file vanished or shrank.";
constexpr std::string_view kListingFailed = "451 Requested action aborted: listing failed.";
constexpr std::string_view kLoginTimeExceeded = "421 Login time exceeded. Closing control connection.";
constexpr std::string_view kTooManyFromAddress = "421 Too many connections from your address; try again later.";

// 5xx: refused.
constexpr std::string_view kCommandTooLong = "500 Command line too long.";
constexpr std::string_view kSyntaxError = "501 Syntax error in parameters or arguments.";
constexpr std::string_view kOptionNotSupported = "501 Option not supported.";
constexpr std::string_view kRefusedAfterEpsvAll = "501 Only EPSV is accepted after EPSV ALL.";
constexpr std::string_view kPortWrongAddress = "501 PORT address does not match the control connection.";
constexpr std::string_view kBadSequence = "503 Bad sequence of commands.";
constexpr std::string_view kParameterNotImplemented = "504 Command not implemented for that parameter.";
constexpr std::string_view kNetworkProtocolNotSupported = "522 Network protocol not supported, use (1)";
constexpr std::string_view kLoginFailed = "530 Login authentication failed.";
constexpr std::string_view kWhoAreYou = "530 Please tell me who you are.";
constexpr std::string_view kNotLoggedIn = "530 Not logged in.";
constexpr std::string_view kRestartPastEnd = "554 Requested action not taken: invalid REST parameter.";

// The codes of the replies built from a path and a tail.
constexpr std::string_view kCodeStorageFailed = "452 ";
constexpr std::string_view kCodeFileUnavailable = "550 ";
constexpr std::string_view kCodeNameNotAllowed = "553 ";
// The tails of PathReply.
constexpr std::string_view kNotFoundTail = ": File not found.";
constexpr std::string_view kNoSuchDirectoryTail = ": No such file or directory.";
constexpr std::string_view kUnavailableTail = ": Requested action not taken. File unavailable.";
constexpr std::string_view kNameNotAllowedTail = ": Requested action not taken. File name not allowed.";

// 213: the size in plain digits.
std::string SizeReply(std::int64_t length);
// The three 220 lines after the welcome text: the control handle, the
// client's address, the idle time-out in minutes.
std::string GreetingReply(SocketHandle handle, std::string_view peer, std::int32_t timeoutMinutes);
// 227: the address for the client (myip) and the port's two bytes.
std::string PassiveModeReply(std::string_view address, std::int32_t high, std::int32_t low);
// 250: the new current directory, as the client writes it.
std::string CurrentDirectoryReply(std::string_view clientPath);
// 257: the directory in quotes; with `created`, the MKD wording after it.
std::string DirectoryReply(std::string_view clientPath, bool created);
// 213: the modification time, YYYYMMDDHHMMSS in UTC.
std::string ModificationTimeReply(std::string_view utcStamp);
// 229: the passive port between "|||" and "|".
std::string ExtendedPassiveReply(std::int32_t port);
// 350: the restart point REST took.
std::string RestartReply(std::int64_t position);
// 331: the user name, password still to come.
std::string UserOkayReply(std::string_view userName);
// 425: PASV could not listen on `port`, for `reason`.
std::string PassiveFailedReply(std::int32_t port, std::string_view reason);
// code + "Requested action not taken. (" + the words for `error` + ")":
// kCodeStorageFailed for an upload's file, kCodeFileUnavailable for a file
// command.
std::string NotTakenReply(std::string_view code, FileErrorCode error);
// 502, naming the verb.
std::string NotImplementedReply(std::string_view verb);
// 550: MKD, XMKD, RMD or XRMD failed, for the words of `error`.
std::string DirectoryFailedReply(FileErrorCode error);
// code + the path as the client sees it + one of the tails above.
std::string PathReply(std::string_view code, std::string_view clientPath, std::string_view tail);
// code (the permission rule's 550 or 553) + verb + argument + that the
// account's letters do not allow it.
std::string PermissionDeniedReply(std::string_view code, std::string_view verb, std::string_view argument);

}  // namespace tarnwick
