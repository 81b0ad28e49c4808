/*
 * Puts together the replies that carry a value, as plain text: nothing is sent here and no state
 * is kept. Callers hand the result to SendLine on the control connection. Paths and reasons go in
 * unchanged, so a path must already be in the client's form, as ClientPath gives it.
 */
#include "ftp/ftp_replies.h"

#include "ftp/error_text.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr char kQuote = '"';

}  // namespace

std::string SizeReply(std::int64_t length) { return "213 " + PlainDigits(length); }

std::string GreetingReply(SocketHandle handle, std::string_view peer, std::int32_t timeoutMinutes) {
  // "220-" marks a line with more to follow; the blank in the last "220 " tells the client that
  // the reply ends there.
  return "220-You are connected on global handle #" + PlainDigits(handle) + "\r\n220-Your IP address is " +
         std::string(peer) + "\r\n220 You will be disconnected after" + NumberText(timeoutMinutes) +
         " minutes of inactivity.";
}

std::string PassiveModeReply(std::string_view address, std::int32_t high, std::int32_t low) {
  // Port 5001 arrives as 19 and 137, and the client computes 19 * 256 + 137.
  return "227 =" + std::string(address) + "," + PlainDigits(high) + "," + PlainDigits(low);
}

std::string CurrentDirectoryReply(std::string_view clientPath) {
  return "250 Okay. Current directory is " + std::string(clientPath);
}

std::string DirectoryReply(std::string_view clientPath, bool created) {
  // The quote is made a std::string first, since adding a char to the literal would move a pointer
  // instead of joining text.
  std::string reply = "257 " + std::string(1, kQuote) + std::string(clientPath) + kQuote;
  if (created) reply += " : The directory was successfully created.";
  return reply;
}

std::string ModificationTimeReply(std::string_view utcStamp) { return "213 " + std::string(utcStamp); }

std::string ExtendedPassiveReply(std::int32_t port) {
  // The empty fields between the bars are protocol and address, so the client reuses the control
  // connection's address.
  return "229 Entering Extended Passive Mode (|||" + PlainDigits(port) + "|)";
}

std::string RestartReply(std::int64_t position) {
  return "350 Restarting at " + PlainDigits(position) + ". Send STORE or RETRIEVE to initiate transfer";
}

std::string UserOkayReply(std::string_view userName) {
  return "331 User " + std::string(userName) + " OK. Password required.";
}

std::string PassiveFailedReply(std::int32_t port, std::string_view reason) {
  return "425 Can't open passive connection on port " + PlainDigits(port) + ": " + std::string(reason) + ".";
}

std::string NotTakenReply(std::string_view code, FileErrorCode error) {
  // `code` brings its own trailing blank, as in "452 ".
  return std::string(code) + "Requested action not taken. (" + ErrorText(error) + ")";
}

std::string NotImplementedReply(std::string_view verb) {
  return "502 Command not implemented. (" + std::string(verb) + ")";
}

std::string DirectoryFailedReply(FileErrorCode error) {
  return "550 Unable to create directory (" + ErrorText(error) + ")";
}

// Adds no separators: "550 ", "/a.txt" and ": File not found." give "550 /a.txt: File not found."
std::string PathReply(std::string_view code, std::string_view clientPath, std::string_view tail) {
  std::string reply(code);
  reply += clientPath;
  reply += tail;
  return reply;
}

std::string PermissionDeniedReply(std::string_view code, std::string_view verb, std::string_view argument) {
  std::string reply(code);
  reply += verb;
  reply += ' ';
  reply += argument;
  reply += " : Permission denied.";
  return reply;
}

}  // namespace tarnwick
