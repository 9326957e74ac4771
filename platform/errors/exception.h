#pragma once
// Base of every failure the program reports to the user. The message is the exact text the
// error box shows; what() gives the same text in UTF-8 for logs and test output.
#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// "Cannot create file "<path>". <reason>": a file that could not be created or written whole.
class EFCreateError : public Exception {
public:
    EFCreateError(const QString& path, const QString& reason)
        : Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason)) {}
};

// "Cannot open file "<path>". <reason>": a file that could not be opened for reading.
class EFOpenError : public Exception {
public:
    EFOpenError(const QString& path, const QString& reason)
        : Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason)) {}
};

namespace errors {

// The system's own wording for an errno value, e.g. "No such file or directory"; on Windows for
// a GetLastError code, without the system's closing full stop.
QString systemErrorText(int errnoValue);

} // namespace errors
