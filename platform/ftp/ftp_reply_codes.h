#pragma once
// Reply codes of RFC 959 that the client accepts or acts on, named once so that every
// operation's list of accepted codes reads as words.

namespace ftp_reply {

constexpr int DataConnectionAlreadyOpen = 125;
constexpr int FileStatusOk = 150;
constexpr int CommandOk = 200;
constexpr int FileStatus = 213;
constexpr int SystemType = 215;
constexpr int ServiceReady = 220;
constexpr int DataConnectionOpenNoTransfer = 225;
constexpr int ClosingDataConnection = 226;
constexpr int EnteringPassiveMode = 227;
constexpr int EnteringExtendedPassiveMode = 229;
constexpr int LoggedIn = 230;
constexpr int FileActionOk = 250;
constexpr int NeedPassword = 331;
constexpr int PendingFurtherInformation = 350;
constexpr int CannotOpenDataConnection = 425;
constexpr int TransferAborted = 426;
constexpr int FileUnavailable = 450;
constexpr int SyntaxError = 500;
constexpr int BadSequence = 503;

} // namespace ftp_reply
