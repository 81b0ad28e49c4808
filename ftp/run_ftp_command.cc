/*
 * Takes one parsed command of a session through a fixed order of checks and then hands it to the
 * handler of its verb. The restart point sees the verb first, then come the permission letters,
 * the verbs that get no answer, and the refusal after EPSV ALL; a check that stops the command
 * returns before the dispatch. The dispatch compares whole verbs in upper case, and its last
 * branch answers whatever no other branch took.
 */
#include "ftp/run_ftp_command.h"

#include <cstddef>
#include <string>

#include "core/server.h"
#include "ftp/change_directory.h"
#include "ftp/ftp_extended_ports.h"
#include "ftp/ftp_feature_commands.h"
#include "ftp/ftp_file_commands.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_machine_list.h"
#include "ftp/ftp_name_list.h"
#include "ftp/ftp_port_pasv.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_restart.h"
#include "ftp/ftp_retrieve.h"
#include "ftp/ftp_store.h"
#include "ftp/permission_letter.h"
#include "host/ascii_text.h"

namespace tarnwick {
namespace {

// The argument is compared as a whole after upper-casing, so "l 8" selects binary while "L 7" gets
// the syntax error and leaves transferType as it was.
void SetType(Server& server, FtpSlot& s, const FtpCommand& command) {
  std::string type = UpperCase(command.argument);
  if (type == "A" || type == "A N") {
    s.transferType = TransferType::kAscii;
    server.net.SendLine(s.controlHandle, kTypeNowAscii);
  } else if (type == "I" || type == "L 8") {
    s.transferType = TransferType::kBinary;
    server.net.SendLine(s.controlHandle, kTypeNowBinary);
  } else {
    server.net.SendLine(s.controlHandle, kSyntaxError);
  }
}

// CDUP and XCUP: CWD "..", its replies included.
void ChangeToParent(Server& server, int slot, const FtpCommand& command) {
  // Works on a copy because the command is const; clearing `argument` as well keeps text typed
  // after CDUP from reaching ChangeDirectory.
  FtpCommand parent = command;
  parent.rawArgument = "..";
  parent.argument.clear();
  ChangeDirectory(server, slot, parent);
}

}  // namespace

void RunFtpCommand(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  const std::string& verb = command.verb;
  // Runs before any check can return, so it sees refused verbs, ABOR and the empty verb too.
  CarryRestartPoint(s, verb);
  if (!IsPermitted(s.permissions, verb)) {
    server.net.SendLine(s.controlHandle, PermissionDeniedReply(PermissionFor(verb).replyCode, verb, command.argument));
    return;
  }
  // Must stay ahead of the dispatch, whose last branch would answer both as not implemented.
  // Neither has a permission rule, so the check above lets them through.
  if (verb.empty() || verb == "ABOR") return;  // no reply at all
  // Comes after the permission test, so a verb that fails both gets the permission reply.
  if (RefusedAfterEpsvAll(s, verb)) return server.net.SendLine(s.controlHandle, kRefusedAfterEpsvAll);

  if (verb == "TYPE") {
    SetType(server, s, command);
  } else if (verb == "PORT") {
    FtpPort(server, slot, command);
  } else if (verb == "RNFR") {
    FtpRenameFrom(server, slot, command);
  } else if (verb == "RNTO") {
    FtpRenameTo(server, slot, command);
  } else if (verb == "DELE") {
    FtpDelete(server, slot, command);
  } else if (verb == "MKD" || verb == "XMKD" || verb == "RMD" || verb == "XRMD") {
    // The four verbs share a handler, which receives the whole command and so still has the verb.
    // RETR, SIZE and MDTM below do the same, as do STOR and APPE.
    FtpDirectoryCommand(server, slot, command);
  } else if (verb == "PASV") {
    FtpPasv(server, slot, command);
  } else if (verb == "PWD" || verb == "XPWD") {
    FtpPrintDirectory(server, slot);
  } else if (verb == "CWD") {
    ChangeDirectory(server, slot, command);
  } else if (verb == "LIST") {
    FtpList(server, slot, command);
  } else if (verb == "NOOP") {
    server.net.SendLine(s.controlHandle, kNoopOkay);
  } else if (verb == "ALLO") {
    server.net.SendLine(s.controlHandle, kNoStorageNeeded);
  } else if (verb == "STOR" || verb == "APPE") {
    FtpStore(server, slot, command);
  } else if (verb == "RETR" || verb == "SIZE" || verb == "MDTM") {
    FtpRetrieve(server, slot, command);
  } else if (verb == "CDUP" || verb == "XCUP") {
    ChangeToParent(server, slot, command);
  } else if (verb == "EPSV") {
    FtpExtendedPassive(server, slot, command);
  } else if (verb == "EPRT") {
    FtpExtendedPort(server, slot, command);
  } else if (verb == "NLST") {
    FtpNameList(server, slot, command);
  } else if (verb == "MLSD") {
    FtpMachineList(server, slot, command);
  } else if (verb == "MLST") {
    FtpMachineListEntry(server, slot, command);
  } else if (verb == "REST") {
    FtpRestart(server, slot, command);
  } else if (IsFeatureCommand(verb)) {
    FtpFeatureCommand(server, slot, command);
  } else {
    // Reached only by verbs without a permission rule or an earlier branch.
    server.net.SendLine(s.controlHandle, NotImplementedReply(verb));
  }
}

}  // namespace tarnwick
