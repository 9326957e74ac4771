#pragma once
// The name under which a server is trusted, in the settings' "trust" section and in a run's list
// of trusted servers, the same for FTPS and SFTP, so that one server has one name however it was
// typed: the host in lower case, an international name in its ASCII form ("xn--..."), without a
// final dot, an IPv6 address in its canonical text and in brackets, and the port always:
//   "Files.Example.org." 21 -> "files.example.org:21"
//   "0::1" 22               -> "[::1]:22"
//   "Пример.рф" 990         -> "xn--e1afmkfd.xn--p1ai:990"
#include <QString>
#include <QtGlobal>

#include <optional>

namespace transport {

QString trustKey(const QString& host, quint16 port);

// The same for a name as the settings file holds it ("Host:22", "[0::1]:22"); nothing for a text
// that is no host with a port (an IPv6 address carries its port only in brackets).
std::optional<QString> trustKeyOf(const QString& stored);

} // namespace transport
